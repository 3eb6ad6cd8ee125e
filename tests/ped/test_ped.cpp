// The PED stage on water, with work files written here: the P.E.D. over
// internal and symmetry coordinates against an independent Wilson GF
// calculation, both paths to the force constants, the isotopic block, the
// complete P.E.D. and the summary file; and the kernels against their plain
// full-sum forms.
#include "ped/ped.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/capacities.h"
#include "base/errors.h"
#include "base/scan.h"
#include "model/records.h"
#include "solve/eigen.h"
#include "support/run_support.h"
#include "support/water_fixture.h"

namespace tarvek {
namespace {

using testing::readLines;
using testing::TempWorkDir;
using testing::TestRun;
using Mat = std::vector<std::vector<double>>;  // small dense matrices, 0-based

// ------------------------------------------------------------ water geometry

using testing::water::kMassD;
using testing::water::kMassH;
using testing::water::kMassO;
constexpr double kR = testing::water::kBondLength;  // O-H, Angstrom
constexpr double kAlpha = testing::water::kBondAngle * kDegree;

// O at the origin, the molecule in the yz plane, the hydrogens below it.
std::array<double, 9> waterPositions() { return testing::water::equilibrium(1, -1.0); }

// The internal coordinates r1 (O-H2), r2 (O-H3), alpha (H2-O-H3).
std::array<double, 3> internals(const std::array<double, 9>& x) {
  double u[3], v[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = x[3 + k] - x[k];
    v[k] = x[6 + k] - x[k];
  }
  const double r1 = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  const double r2 = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double c = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (r1 * r2);
  return {r1, r2, std::acos(c)};
}

// The B-matrix by central differences of the internal coordinates.
Mat numericalB() {
  const double h = 1e-5;
  Mat B(3, std::vector<double>(9));
  const auto x0 = waterPositions();
  for (int k = 0; k < 9; ++k) {
    auto xp = x0, xm = x0;
    xp[k] += h;
    xm[k] -= h;
    const auto qp = internals(xp), qm = internals(xm);
    for (int i = 0; i < 3; ++i) {
      const double d = (qp[i] - qm[i]) / (2 * h);
      B[i][k] = std::fabs(d) < 1e-12 ? 0.0 : d;  // exact zeros by symmetry
    }
  }
  return B;
}

Mat multiply(const Mat& a, const Mat& b) {
  Mat r(a.size(), std::vector<double>(b[0].size(), 0.0));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b[0].size(); ++j)
      for (std::size_t k = 0; k < b.size(); ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

Mat transpose(const Mat& a) {
  Mat r(a[0].size(), std::vector<double>(a.size()));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < a[0].size(); ++j) r[j][i] = a[i][j];
  return r;
}

// Cyclic Jacobi rotations: eigenvalues ascending, eigenvectors as columns.
void jacobi(Mat a, std::vector<double>& values, Mat& vectors) {
  const std::size_t n = a.size();
  vectors.assign(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) vectors[i][i] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0;
    for (std::size_t p = 0; p < n; ++p)
      for (std::size_t q = p + 1; q < n; ++q) off += a[p][q] * a[p][q];
    if (off < 1e-30) break;
    for (std::size_t p = 0; p < n; ++p)
      for (std::size_t q = p + 1; q < n; ++q) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (std::size_t k = 0; k < n; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double vkp = vectors[k][p], vkq = vectors[k][q];
          vectors[k][p] = c * vkp - s * vkq;
          vectors[k][q] = s * vkp + c * vkq;
        }
      }
  }
  values.resize(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = a[i][i];
  // Ascending order.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (values[j] < values[i]) {
        std::swap(values[i], values[j]);
        for (std::size_t k = 0; k < n; ++k) std::swap(vectors[k][i], vectors[k][j]);
      }
}

// Independent normal coordinate analysis in the Wilson GF form, over the
// coordinates S = U q: G = U B M^-1 B^T U^T, F given over S. With G = C C^T
// (Cholesky), C^T F C z = lambda z and l = C z solve G F l = lambda l; the
// P.E.D. terms are F_st l_s l_t / (l^T F l).
struct GFResult {
  std::vector<double> lambda;
  Mat ped;  // ped[s][k]: l_s^2 F_ss / l^T F l
  Mat l;    // l[s][k], normalised so that l^T F l = lambda
};

GFResult solveGF(const Mat& B, const std::vector<double>& masses, const Mat& U, const Mat& F) {
  Mat Minv(9, std::vector<double>(9, 0.0));
  for (int k = 0; k < 9; ++k) Minv[k][k] = 1.0 / masses[k / 3];
  const Mat UB = multiply(U, B);
  const Mat G = multiply(multiply(UB, Minv), transpose(UB));
  const std::size_t n = G.size();
  Mat C(n, std::vector<double>(n, 0.0));
  for (std::size_t j = 0; j < n; ++j) {
    double d = G[j][j];
    for (std::size_t k = 0; k < j; ++k) d -= C[j][k] * C[j][k];
    C[j][j] = std::sqrt(d);
    for (std::size_t i = j + 1; i < n; ++i) {
      double v = G[i][j];
      for (std::size_t k = 0; k < j; ++k) v -= C[i][k] * C[j][k];
      C[i][j] = v / C[j][j];
    }
  }
  std::vector<double> values;
  Mat Z;
  jacobi(multiply(multiply(transpose(C), F), C), values, Z);
  GFResult r;
  r.lambda = values;
  r.l = multiply(C, Z);
  r.ped.assign(n, std::vector<double>(n));
  for (std::size_t k = 0; k < n; ++k) {
    double energy = 0;
    for (std::size_t s = 0; s < n; ++s)
      for (std::size_t t = 0; t < n; ++t) energy += F[s][t] * r.l[s][k] * r.l[t][k];
    const double scale = std::sqrt(values[k] / energy);
    for (std::size_t s = 0; s < n; ++s) r.l[s][k] *= scale;
    for (std::size_t s = 0; s < n; ++s) r.ped[s][k] = r.l[s][k] * r.l[s][k] * F[s][s] / values[k];
  }
  return r;
}

Mat identity3() { return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; }
Mat symmetryU() {
  const double h = 1 / std::sqrt(2.0);
  return {{h, h, 0}, {h, -h, 0}, {0, 0, 1}};
}

// ------------------------------------------------------------- the work files

struct WaterBlock {
  std::vector<double> masses;  // O, H, H
  int isotopeFlag = 0;
};

// Mass-weighted Cartesian force constants Hmw = M^-1/2 B^T F B M^-1/2.
Mat massWeightedHessian(const Mat& B, const std::vector<double>& masses, const Mat& F) {
  Mat H = multiply(multiply(transpose(B), F), B);
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j) H[i][j] /= std::sqrt(masses[i / 3] * masses[j / 3]);
  return H;
}

// Writes "cmatrix", "bmatrix", "vibpot" and "umatrix" for the blocks. The
// force field is F over (r1, r2, alpha). With cartesianElements the C-matrix
// elements carry 2 Hmw under parameter 1, whose value is the scale 0.5 (for
// the Cartesian path); otherwise the parameters are the diagonal constants of
// the groups OH and HOH (for the C-matrix path).
void writeWaterFiles(RunContext& run, const std::vector<WaterBlock>& blocks, const Mat& F,
                     bool cartesianElements) {
  const Mat B = numericalB();
  run.cmatrix.createNew();
  run.bmatrix.createNew();
  run.vibpot.createNew();
  run.umatrix.createNew();

  ForceField ff;
  ParameterTerm oh, hoh;
  oh.name1 = "OH      ";
  hoh.name1 = "HOH     ";
  ff.terms = {oh, hoh};
  ForceFieldParameter p1, p2;
  p1.firstTerm = p1.lastTerm = 1;
  p2.firstTerm = p2.lastTerm = 2;
  p1.value = cartesianElements ? 0.5 : F[0][0];
  p2.value = cartesianElements ? 1.0 : F[2][2];
  ff.parameters = {p1, p2};
  writeVibpot(run.vibpot, ff);

  const auto x = waterPositions();
  for (const WaterBlock& blk : blocks) {
    auto m = std::make_unique<MoleculeModel>();
    m->title = blankName(80);
    m->title.replace(0, 12, " WATER BLOCK");
    m->atomCount = 3;
    m->columnCount = 9;
    m->isotopeFlag = blk.isotopeFlag;
    const char* names[3] = {"O     ", "H1    ", "H2    "};
    for (int a = 1; a <= 3; ++a) {
      m->atom(a).name = names[a - 1];
      m->atom(a).mass = blk.masses[a - 1];
      m->atom(a).equivalent = a;
      for (int k = 1; k <= 3; ++k) m->coord(a, k) = x[3 * (a - 1) + k - 1];
    }
    CoordinateGroup g1, g2;
    g1.name = "OH      ";
    g1.lastRow = 2;
    g2.name = "HOH     ";
    g2.lastRow = 3;
    m->ics.groups = {g1, g2};
    ElementaryCoordinate s1, s2, bend;
    s1.type = s2.type = kStretch;
    s1.slot = {1, 2, 0, 0, 0};
    s1.internal = 1;
    s1.lengthOrCosine = kR;
    s2.slot = {1, 3, 0, 0, 0};
    s2.internal = 2;
    s2.lengthOrCosine = kR;
    bend.type = kBend;
    bend.slot = {2, 1, 3, 0, 0};
    bend.internal = 3;
    bend.lengthOrCosine = std::cos(kAlpha);
    m->ics.rows = {s1, s2, bend};
    m->ics.internalCount = 3;
    for (int i = 1; i <= 3; ++i)
      for (int k = 1; k <= 9; ++k) m->B(i, k) = B[i - 1][k - 1];
    m->blockCount = 1;
    m->coefficients[0] = 0.0;
    writeBMatrix(run.bmatrix, *m);

    const Mat H = massWeightedHessian(B, blk.masses, F);
    CMatrixList list;
    for (int i = 1; i <= 9; ++i)
      for (int j = 1; j <= i; ++j)
        if (H[i - 1][j - 1] != 0.0) {
          list.packed.push_back(packIndex(i, j, 1));
          list.values.push_back(2.0 * H[i - 1][j - 1]);
        }
    writeCMatrix(run.cmatrix, 9, list);

    auto A = std::make_unique<Matrix>();
    for (int i = 1; i <= 9; ++i)
      for (int j = 1; j <= 9; ++j) (*A)(i, j) = H[i - 1][j - 1];
    std::vector<double> d(9), e(9);
    solveSymmetricEigenproblem(A->view(9, 9), VectorView::of(d, 9), VectorView::of(e, 9),
                               1.1102230246251565e-16);
    writeBlockModes(run.umatrix, 9, d.data(), A->data(), kLd);
  }
  writeCMatrixEnd(run.cmatrix);
  run.cmatrix.rewind();
  run.bmatrix.rewind();
  run.vibpot.rewind();
  run.umatrix.rewind();
  for (WorkFile* f : {&run.cmatrix, &run.bmatrix, &run.vibpot, &run.umatrix}) f->publish();
  run.stageScratch.openScratch();
}

const std::vector<double> kH2O = {kMassO, kMassH, kMassH};
const std::vector<double> kD2O = {kMassO, kMassD, kMassD};
const Mat kDiagonalF = {{8.45, 0, 0}, {0, 8.45, 0}, {0, 0, 0.76}};
const Mat kCoupledF = {{8.45, -0.10, 0.25}, {-0.10, 8.45, 0.25}, {0.25, 0.25, 0.76}};

// ------------------------------------------------------------ report reading

std::string frequencyLabel(double lambda) {
  const long w = std::lround(kWavenumberFactor * std::sqrt(lambda));
  std::string s = std::to_string(w) + ".";
  return std::string(8 - s.size(), ' ') + s;
}

// The values of the listing line of `label` that follows the heading line
// `heading` (searched from line `from`); `from` is moved past the heading.
std::vector<double> listedRow(const std::vector<std::string>& lines, const std::string& heading,
                              const std::string& label, std::size_t& from) {
  std::size_t h = from;
  while (h < lines.size() && lines[h] != heading) ++h;
  EXPECT_LT(h, lines.size()) << "no heading " << heading;
  std::vector<double> values;
  for (std::size_t i = h + 1; i < lines.size(); ++i) {
    if (lines[i].rfind(" " + label, 0) != 0) continue;
    for (std::size_t c = 9; c + 10 <= lines[i].size(); c += 10)
      values.push_back(std::stod(lines[i].substr(c, 10)));
    break;
  }
  return values;
}

const std::string kPedHeading = " P.E.D. IN SYMMETRY COORDINATES";

// The P.E.D. lines of the report (three decimals) against the GF values.
void expectListedPed(const std::vector<std::string>& lines, const GFResult& gf, std::size_t& from) {
  for (int k = 0; k < 3; ++k) {
    std::size_t at = from;
    std::vector<double> row = listedRow(lines, kPedHeading, frequencyLabel(gf.lambda[k]), at);
    ASSERT_EQ(row.size(), 3u) << "mode " << k + 1;
    for (int s = 0; s < 3; ++s)
      EXPECT_NEAR(row[s], gf.ped[s][k], 5.0001e-4) << "coordinate " << s + 1 << " mode " << k + 1;
    if (k == 2) from = at + 1;
  }
}

// ------------------------------------------------------------------- kernels

TEST(PedKernels, LMatrixFromTheSparseBMatrixEqualsTheFullSumBitForBit) {
  auto B = std::make_unique<Matrix>();
  auto V = std::make_unique<Matrix>();
  auto L = std::make_unique<Matrix>();
  // Order 72: large enough for the columns to be shared out among threads.
  const int NINT = 70, N3 = 72;
  for (int i = 1; i <= NINT; ++i)
    for (int k = 1; k <= N3; ++k)
      if ((i * 5 + k * 3) % 4 == 0) (*B)(i, k) = std::sin(0.37 * i * k) * (1 + i);
  for (int k = 1; k <= N3; ++k)
    for (int f = 1; f <= N3; ++f) (*V)(k, f) = std::cos(0.21 * k + 0.53 * f) / (k + 0.5);
  std::vector<double> sqrtMass(N3 + 1);
  for (int k = 1; k <= N3; ++k) sqrtMass[k] = std::sqrt(1.0 + 3.7 * ((k - 1) / 3));
  const std::vector<int> modes = {2, 5, 6, 11};
  // Every thread count: each column of L is the one sum.
  std::vector<int> many(N3);
  for (int f = 1; f <= N3; ++f) many[f - 1] = f;
  for (int threads : {1, 2, 7}) {
    ThreadPool pool(threads);
    for (const std::vector<int>& ms : {modes, many}) {
      formLMatrix(*B, nonZeroColumns(B->view(NINT, N3)), NINT, *V, ms, sqrtMass, *L, &pool);
      for (std::size_t n = 0; n < ms.size(); ++n)
        for (int i = 1; i <= NINT; ++i) {
          double sum = 0.0;
          for (int k = 1; k <= N3; ++k) sum += (*B)(i, k) * (*V)(k, ms[n]) / sqrtMass[k];
          EXPECT_EQ((*L)(i, static_cast<int>(n) + 1), sum) << threads << ": " << i << "," << n + 1;
        }
    }
  }
}

TEST(PedKernels, CartesianTransformEqualsThePlainProducts) {
  // Large enough for the rows and columns to be shared out among threads.
  const int NINT = 64, N3 = 66;
  for (int threads : {1, 2, 7}) {
    ThreadPool pool(threads);
    auto A = std::make_unique<Matrix>();
    auto F = std::make_unique<Matrix>();
    for (int i = 1; i <= NINT; ++i)
      for (int k = 1; k <= N3; ++k) (*A)(i, k) = std::sin(1.1 * i - 0.4 * k) * (k % 3 + 1);
    for (int i = 1; i <= N3; ++i)
      for (int j = 1; j <= i; ++j) (*F)(i, j) = (*F)(j, i) = std::cos(0.3 * i * j) * 10.0 / (i + j);
    // The plain products as stated: F := F A^T row by row, then F := A F column
    // by column.
    double FA[N3 + 1][NINT + 1], AFA[NINT + 1][NINT + 1];
    for (int i = 1; i <= N3; ++i)
      for (int j = 1; j <= NINT; ++j) {
        double sum = 0.0;
        for (int k = 1; k <= N3; ++k) sum += (*F)(i, k) * (*A)(j, k);
        FA[i][j] = sum;
      }
    for (int j = 1; j <= NINT; ++j)
      for (int i = 1; i <= NINT; ++i) {
        double sum = 0.0;
        for (int k = 1; k <= N3; ++k) sum += (*A)(i, k) * FA[k][j];
        AFA[i][j] = sum;
      }
    transformCartesianF(*A, NINT, N3, *F, &pool);
    for (int i = 1; i <= NINT; ++i)
      for (int j = 1; j <= NINT; ++j)
        EXPECT_EQ((*F)(i, j), AFA[i][j]) << threads << ": " << i << "," << j;
  }
}

TEST(PedKernels, WaterPedEqualsTheGFCalculation) {
  // L = B M^-1/2 V from the Cartesian modes, P.E.D. = L^2 F_ss / lambda,
  // against the GF calculation, in internal and in symmetry coordinates.
  TempWorkDir dir;
  TestRun t;
  writeWaterFiles(t.run, {{kH2O, 0}}, kDiagonalF, false);
  const Mat B = numericalB();
  auto Bm = std::make_unique<Matrix>();
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 9; ++k) (*Bm)(i, k) = B[i - 1][k - 1];
  std::vector<double> e(9);
  auto V = std::make_unique<Matrix>();
  readBlockModes(t.run.umatrix, 9, e.data(), V->data(), kLd);
  std::vector<int> modes;
  std::vector<double> lambda;
  for (int f = 1; f <= 9; ++f)
    if (e[f - 1] >= kVibrationalEigenvalue) {
      modes.push_back(f);
      lambda.push_back(e[f - 1]);
    }
  ASSERT_EQ(modes.size(), 3u);
  std::vector<double> sqrtMass(10);
  for (int k = 1; k <= 9; ++k) sqrtMass[k] = std::sqrt(kH2O[(k - 1) / 3]);
  auto L = std::make_unique<Matrix>();
  formLMatrix(*Bm, nonZeroColumns(Bm->view(3, 9)), 3, *V, modes, sqrtMass, *L);

  for (bool symmetry : {false, true}) {
    const Mat U = symmetry ? symmetryU() : identity3();
    const Mat FS = multiply(multiply(U, kDiagonalF), transpose(U));
    const GFResult gf = solveGF(B, kH2O, U, FS);
    auto LS = std::make_unique<Matrix>();
    for (int s = 1; s <= 3; ++s)
      for (int k = 1; k <= 3; ++k) {
        double sum = 0;
        for (int i = 1; i <= 3; ++i) sum += U[s - 1][i - 1] * (*L)(i, k);
        (*LS)(s, k) = sum;
      }
    std::vector<double> diag = {0, FS[0][0], FS[1][1], FS[2][2]};
    auto P = std::make_unique<Matrix>();
    pedFractions(*LS, diag, lambda, 3, *P);
    for (int k = 1; k <= 3; ++k) {
      EXPECT_NEAR(lambda[k - 1], gf.lambda[k - 1], 1e-8 * gf.lambda[k - 1]);
      for (int s = 1; s <= 3; ++s)
        EXPECT_NEAR((*P)(s, k), gf.ped[s - 1][k - 1], 1e-8) << "symmetry " << symmetry;
    }
    if (symmetry) {
      // The antisymmetric stretch is all S2; the A1 modes mix slightly
      // through the kinematics only.
      EXPECT_NEAR((*P)(2, 3), 1.0, 1e-9);
      EXPECT_GT((*P)(3, 1), 0.99);
      EXPECT_GT((*P)(1, 1), 1e-4);
      EXPECT_GT((*P)(1, 2), 0.99);
    } else {
      // Each O-H stretch carries half of every stretching mode.
      EXPECT_NEAR((*P)(1, 3), 0.5, 1e-9);
      EXPECT_NEAR((*P)(1, 2), (*P)(2, 2), 1e-9);
    }
  }
}

TEST(PedKernels, CompletePedOfAModeWithNinePairsTakesThreeLines) {
  TempWorkDir dir;
  TestRun t;
  auto F = std::make_unique<Matrix>();
  auto L = std::make_unique<Matrix>();
  // With L = 1 and lambda = 100 the terms are F_ss and 2 F_st percent.
  const double diag[4] = {10, 20, 30, 40};
  for (int s = 1; s <= 4; ++s) (*F)(s, s) = diag[s - 1];
  (*F)(2, 1) = 3;   //  6
  (*F)(3, 1) = -4;  // -8
  (*F)(3, 2) = 1;   //  2: not above 5
  (*F)(4, 1) = 5;   // 10
  (*F)(4, 2) = 6;   // 12
  (*F)(4, 3) = 7;   // 14
  for (int s = 1; s <= 4; ++s) {
    (*L)(s, 1) = 1.0;
    (*L)(s, 2) = 0.1;  // second mode: all terms at most 0.4 %
  }
  (*F)(1, 1) = 10;
  writeCompletePed(t.run, *F, *L, 4,
                   std::string(" WATER ENDS HERE AFTER TWENTY") + std::string(51, ' '),
                   {100.0, 100.0}, 2);
  t.run.finishJobFiles();  // the end of the job names "pedout"
  EXPECT_EQ(readLines("pedout"),
            (std::vector<std::string>{
                "", "", " Complete PED for  WATER ENDS HERE AFT (contributions more than 5%)",
                "   13028.: f( 1, 1)( 10) f( 2, 1)(  6) f( 2, 2)( 20) f( 3, 1)( -8)",
                "           f( 3, 3)( 30) f( 4, 1)( 10) f( 4, 2)( 12) f( 4, 3)( 14)",
                "           f( 4, 4)( 40)", "   13028.:"}));
}

// ----------------------------------------------------------------- the stage

TEST(PedStage, InternalCoordinatesWithTheCMatrixPathMatchTheGFCalculation) {
  TempWorkDir dir;
  TestRun t;
  writeWaterFiles(t.run, {{kH2O, 0}}, kDiagonalF, false);
  runPedStage(t.run, {.pedOption = 2, .FILPED = 3});
  const std::vector<std::string> lines = t.report.lines();
  const std::string text = t.report.text();
  EXPECT_NE(text.find(" MATRIX NR:  1   DIMENSION :  9"), std::string::npos);
  EXPECT_NE(text.find(" F-MATRIX IN INTERNAL COORDINATES:"), std::string::npos);
  EXPECT_NE(text.find(" L-MATRIX IN INTERNAL COORDINATES:"), std::string::npos);
  EXPECT_EQ(text.find("SYMMETRY COORDINATES:"), std::string::npos);
  // The F-matrix rebuilt from the parameters.
  std::size_t from = 0;
  EXPECT_EQ(listedRow(lines, " F-MATRIX IN INTERNAL COORDINATES:", "HOH     ", from),
            (std::vector<double>{0.0, 0.0, 0.76}));
  const GFResult gf = solveGF(numericalB(), kH2O, identity3(), kDiagonalF);
  from = 0;
  expectListedPed(lines, gf, from);

  // The summary groups the two stretches named OH.
  t.run.finishJobFiles();  // the end of the job names "pedout"
  std::vector<std::string> summary = readLines("pedout");
  ASSERT_EQ(summary.size(), 8u);
  EXPECT_EQ(summary[3], "    Freq.   Main % contributions to the P.E.D. in sym. coordinates");
  const auto pct = [&](int s, int k) { return roundToInt(100 * gf.ped[s][k]); };
  ASSERT_EQ(pct(2, 0), 100);  // the bend is pure HOH
  EXPECT_EQ(summary[5], " " + frequencyLabel(gf.lambda[0]) + "   HOH     (100)");
  EXPECT_EQ(summary[7], " " + frequencyLabel(gf.lambda[2]) + "   OH      (100)");
  // The files are rewound for the next job.
  EXPECT_EQ(readCMatrixDimension(t.run.cmatrix), 9);
}

TEST(PedStage, TheForceFieldInMemoryIsUsedWhicheverJobLeftIt) {
  // "vibpot" holds 8.45 for the OH stretch; the force field in memory (left
  // by an earlier job of the run, whose frequency stage did not save it)
  // holds 7.0, and the F-matrix is built from that one.
  TempWorkDir dir;
  TestRun t;
  writeWaterFiles(t.run, {{kH2O, 0}}, kDiagonalF, false);
  readVibpot(t.run.vibpot, t.run.forceField);
  t.run.vibpot.rewind();
  t.run.forceField.parameter(1).value = 7.0;
  t.run.parametersInMemory = false;  // as at the start of a later job
  runPedStage(t.run, {.pedOption = 2});
  const std::vector<std::string> lines = t.report.lines();
  std::size_t from = 0;
  EXPECT_EQ(listedRow(lines, " F-MATRIX IN INTERNAL COORDINATES:", "OH      ", from),
            (std::vector<double>{7.0}));
  from = 0;
  EXPECT_EQ(listedRow(lines, " F-MATRIX IN INTERNAL COORDINATES:", "HOH     ", from),
            (std::vector<double>{0.0, 0.0, 0.76}));
  EXPECT_EQ(t.run.forceField.parameter(1).value, 7.0);
}

TEST(PedStage, SymmetryCoordinatesFromTheDeck) {
  TempWorkDir dir;
  TestRun t("S1: 1 1 2 1,\nS2: 1 1 2 -1;\nNEXT JOB\n");
  writeWaterFiles(t.run, {{kH2O, 0}}, kDiagonalF, false);
  runPedStage(t.run, {.pedOption = 1, .FILPED = 2});
  const std::vector<std::string> lines = t.report.lines();
  const std::string text = t.report.text();
  EXPECT_NE(text.find(" INPUT SYMMETRY COORDINATES:"), std::string::npos);
  EXPECT_NE(text.find(" F-MATRIX IN SYMMETRY COORDINATES:"), std::string::npos);
  EXPECT_NE(text.find(" L-MATRIX IN SYMMETRY COORDINATES:"), std::string::npos);
  EXPECT_EQ(t.deck->lineNumber(), 2);
  const GFResult gf = solveGF(numericalB(), kH2O, symmetryU(), kDiagonalF);
  std::size_t from = 0;
  expectListedPed(lines, gf, from);
  // Mode 2 of the summary: the antisymmetric stretch is all S2.
  t.run.finishJobFiles();  // the end of the job names "pedout"
  std::vector<std::string> summary = readLines("pedout");
  ASSERT_EQ(summary.size(), 8u);
  EXPECT_EQ(summary[7], " " + frequencyLabel(gf.lambda[2]) + "   S2      (100)");
}

TEST(PedStage, CartesianPathAndTheIsotopicBlock) {
  // SCALF = 1: the force constants come from the Cartesian elements through
  // the generalised inverse of B; the isotopic block reuses them with its own
  // masses and modes. The complete P.E.D. goes to "pedout".
  TempWorkDir dir;
  TestRun t("S1: 1 1 2 1,\nS2: 1 1 2 -1;\n");
  writeWaterFiles(t.run, {{kH2O, 0}, {kD2O, 1}}, kCoupledF, true);
  runPedStage(t.run, {.pedOption = 1, .FILPED = 4, .SCALF = 1});
  const std::vector<std::string> lines = t.report.lines();
  const std::string text = t.report.text();
  EXPECT_NE(text.find(" The F-matrix in cart. coord. (upper triangle)"), std::string::npos);
  EXPECT_NE(text.find(" MATRIX NR:  2   DIMENSION :  9"), std::string::npos);
  // One F-matrix and one set of symmetry coordinates, for the first block.
  EXPECT_EQ(text.find(" F-MATRIX IN INTERNAL COORDINATES:"),
            text.rfind(" F-MATRIX IN INTERNAL COORDINATES:"));
  EXPECT_EQ(text.find(" INPUT SYMMETRY COORDINATES:"), text.rfind(" INPUT SYMMETRY COORDINATES:"));
  EXPECT_EQ(text.find(kPedHeading), std::string::npos);  // FILPED = 4: not in the report
  std::size_t from = 0;
  EXPECT_EQ(listedRow(lines, " F-MATRIX IN INTERNAL COORDINATES:", "HOH     ", from),
            (std::vector<double>{0.25, 0.25, 0.76}));

  const Mat U = symmetryU();
  const Mat FS = multiply(multiply(U, kCoupledF), transpose(U));
  std::vector<std::string> expected;
  for (const auto& masses : {kH2O, kD2O}) {
    const GFResult gf = solveGF(numericalB(), masses, U, FS);
    expected.push_back("");
    expected.push_back("");
    expected.push_back(" Complete PED for  WATER BLOCK         (contributions more than 5%)");
    for (int k = 0; k < 3; ++k) {
      std::string line = " " + frequencyLabel(gf.lambda[k]) + ":";
      int count = 0;
      for (int s = 0; s < 3; ++s)
        for (int t2 = 0; t2 <= s; ++t2) {
          double P = FS[s][t2] * gf.l[s][k] * gf.l[t2][k] / gf.lambda[k] * (s == t2 ? 1 : 2) * 100;
          if (std::fabs(P) <= 5) continue;
          ASSERT_GT(std::fabs(std::fabs(P - std::trunc(P)) - 0.5), 1e-3) << "a rounding tie";
          char buf[32];
          std::snprintf(buf, sizeof buf, " f(%2d,%2d)(%3d)", s + 1, t2 + 1, roundToInt(P));
          line += buf;
          ++count;
        }
      ASSERT_LE(count, 4);
      expected.push_back(line);
    }
  }
  t.run.finishJobFiles();  // the end of the job names "pedout"
  EXPECT_EQ(readLines("pedout"), expected);
}

TEST(PedStage, ASymmetryInputErrorEndsTheStage) {
  TempWorkDir dir;
  TestRun t("S1: 1 1 2 1, S2: 7 1;\nLEFT\n");
  writeWaterFiles(t.run, {{kH2O, 0}, {kD2O, 1}}, kDiagonalF, false);
  runPedStage(t.run, {.pedOption = 1, .FILPED = 2});
  const std::vector<std::string> lines = t.report.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), " * ERROR IN SYMM. COORD. INPUT *");
  EXPECT_EQ(t.report.text().find("MATRIX NR:  2"), std::string::npos);
  EXPECT_EQ(t.deck->lineNumber(), 1);
  EXPECT_FALSE(std::filesystem::exists("pedout"));
  EXPECT_EQ(readCMatrixDimension(t.run.cmatrix), 9);
}

TEST(PedStage, FiledOneAndAboveFourWriteNoSummary) {
  for (int filped : {1, 5}) {
    TempWorkDir dir;
    TestRun t;
    writeWaterFiles(t.run, {{kH2O, 0}}, kDiagonalF, false);
    runPedStage(t.run, {.pedOption = 2, .FILPED = filped});
    EXPECT_NE(t.report.text().find(kPedHeading), std::string::npos) << filped;
    EXPECT_FALSE(std::filesystem::exists("pedout")) << filped;
  }
}

TEST(PedStage, TwoJobsAppendToTheSummaryFile) {
  TempWorkDir dir;
  TestRun t;
  writeWaterFiles(t.run, {{kH2O, 0}}, kDiagonalF, false);
  runPedStage(t.run, {.pedOption = 2, .FILPED = 3});
  runPedStage(t.run, {.pedOption = 2, .FILPED = 3});  // a later job on the same files
  // The end of the job names "pedout".
  t.run.finishJobFiles();
  std::vector<std::string> summary = readLines("pedout");
  ASSERT_EQ(summary.size(), 16u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(summary[i], summary[i + 8]) << i;
}

}  // namespace
}  // namespace tarvek
