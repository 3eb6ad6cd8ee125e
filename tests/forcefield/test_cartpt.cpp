// Potential-function C-matrices: the Cartesian Hessian of every term against
// numerical second derivatives of its energy, and the special cases of the
// pair, angle and torsion terms.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "forcefield/terms.h"

namespace tarvek {
namespace {

using testing::FfFixture;
using Energy = std::function<double(const std::vector<double>&)>;

// ------------------------------------------------------- independent energies

struct V3 {
  double x, y, z;
};
// Atom numbers start at 1 as in the model, while X is a flat array from 0, so atom 2 is read from
// X[3], X[4] and X[5].
V3 at(const std::vector<double>& X, int a) { return {X[3 * a - 3], X[3 * a - 2], X[3 * a - 1]}; }
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dotv(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 crossv(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double norm(V3 a) { return std::sqrt(dotv(a, a)); }

double distance(const std::vector<double>& X, int a, int b) {
  return norm(sub(at(X, b), at(X, a)));
}

// The angle at atom b, in radians from 0 to pi. The slope of acos is unbounded at both ends, so
// this function cannot be differenced for a linear angle; the near-linear test uses 1 - |cos|
// instead.
double angle(const std::vector<double>& X, int a, int b, int c) {
  const V3 u = sub(at(X, a), at(X, b));
  const V3 w = sub(at(X, c), at(X, b));
  return std::acos(dotv(u, w) / (norm(u) * norm(w)));
}

// Angle between the bond 2-1 and the plane of atoms 2, 3, 4.
double wagAngle(const std::vector<double>& X, int a1, int a2, int a3, int a4) {
  // The normal n is perpendicular to the plane, so the cosine between bond and normal is the sine
  // of the angle between bond and plane. Exchanging a3 and a4 reverses n and with it the sign of
  // the result, so atom order matters when the reference value is not 0.
  const V3 p1 = sub(at(X, a1), at(X, a2));
  const V3 n = crossv(sub(at(X, a3), at(X, a2)), sub(at(X, a4), at(X, a2)));
  return std::asin(dotv(p1, n) / (norm(p1) * norm(n)));
}

// Signed dihedral angle 1-2-3-4 (0 for cis).
double dihedral(const std::vector<double>& X, int a1, int a2, int a3, int a4) {
  // The two arguments of atan2 are the sine and cosine of the dihedral, both multiplied by |d1 x
  // d2| |d2 x d3|. The common factor cancels, so nothing has to be normalized, and the sign
  // survives, with a result between -pi and pi.
  const V3 d1 = sub(at(X, a2), at(X, a1));
  const V3 d2 = sub(at(X, a3), at(X, a2));
  const V3 d3 = sub(at(X, a4), at(X, a3));
  return std::atan2(norm(d2) * dotv(d1, crossv(d2, d3)), dotv(crossv(d1, d2), crossv(d2, d3)));
}

// Four-point central difference for d2E/dXi dXj. X is taken by value, so the caller's coordinates
// stay as they were.
double numericalSecond(const Energy& E, std::vector<double> X, int i, int j) {
  const double h = 1e-4;
  const double xi = X[i], xj = X[j];
  auto eval = [&](double di, double dj) {
    // Both coordinates are reset before the steps are added, and the steps are added rather than
    // assigned, so that i == j works too: eval(h, h) then moves the one coordinate by 2h, eval(h,
    // -h) leaves it in place, and the quotient becomes (E(x+2h) - 2E(x) + E(x-2h)) / 4h^2.
    X[i] = xi;
    X[j] = xj;
    X[i] += di;
    X[j] += dj;
    return E(X);
  };
  return (eval(h, h) - eval(h, -h) - eval(-h, h) + eval(-h, -h)) / (4.0 * h * h);
}

// Central difference for one coordinate. The step can be smaller than in numericalSecond because
// rounding error is divided by h here and by h squared there.
double numericalFirst(const std::function<double(const std::vector<double>&)>& f,
                      std::vector<double> X, int i) {
  const double h = 1e-6;
  const double xi = X[i];
  X[i] = xi + h;
  const double up = f(X);
  X[i] = xi - h;
  const double down = f(X);
  return (up - down) / (2.0 * h);
}

// Compares the C-matrix of the last run with differences of E over the first `atoms` atoms. Only
// elements with i >= j are read, so the upper triangle is not tested here.
void expectHessian(const FfFixture& f, const Energy& E, int atoms, double tolerance = 2e-6) {
  const std::vector<double> X(f.model.coords.begin(), f.model.coords.begin() + 3 * atoms);
  for (int j = 0; j < 3 * atoms; ++j) {
    for (int i = j; i < 3 * atoms; ++i) {
      const double expected = numericalSecond(E, X, i, j);
      // The tolerance is absolute for elements up to 1 and relative above: with 2e-6, an element
      // of 50 may be off by 1e-4 and one of 0.01 by 2e-6. The matrix counts from 1, the difference
      // routine from 0.
      EXPECT_NEAR((*f.C)(i + 1, j + 1), expected, tolerance * std::max(1.0, std::fabs(expected)))
          << "element (" << i + 1 << "," << j + 1 << ")";
    }
  }
}

// A non-symmetric four-atom geometry.
void fourAtoms(FfFixture& f) {
  f.atom("A1", 0.10, 0.20, -0.10);
  f.atom("A2", 1.30, 0.05, 0.20);
  f.atom("A3", 1.85, 1.25, -0.30);
  f.atom("A4", 3.05, 1.10, 0.55);
  // Only the Coulomb case depends on these charges; its expected energy repeats the product 0.4 *
  // -0.3, so the two places must change together.
  f.model.atom(1).charge = 0.4;
  f.model.atom(2).charge = -0.3;
}

// ------------------------------------------------------------ the term table

struct TermCase {
  const char* what;
  std::vector<std::pair<int, std::vector<int>>> rows;  // type, atoms
  int NBTYP;
  int pairIndex;
  double factor;   // the term's factor (pairIndex 0)
  double partner;  // the value of parameter p + 1
  Energy energy;
};

class PotentialTerms : public ::testing::TestWithParam<TermCase> {};

// Builds one group from the rows of the case, runs a single parameter and compares the whole 12 x
// 12 lower triangle. Atoms that take no part in the term are thereby checked to have zero
// elements.
TEST_P(PotentialTerms, HessianEqualsTheNumericalSecondDerivative) {
  const TermCase& c = GetParam();
  FfFixture f;
  fourAtoms(f);
  f.group("G");
  bool first = true;
  for (const auto& [type, atoms] : c.rows) {
    // Rows after the first are joined to it and share its internal coordinate. The row coefficient
    // is 0.5, yet no expected energy contains it: a potential term must not be scaled by it. The
    // atom list is left empty because the case holds a vector, and the slots are filled on the
    // next line.
    f.row(type, {}, !first, 0, 0.5);
    for (size_t k = 0; k < atoms.size(); ++k) f.model.ics.rows.back().slot[k] = atoms[k];
    first = false;
  }
  // With pairIndex 0 the factor of the term carries the reference value v: a length, an angle in
  // radians, or the periodicity of a torsion.
  const int t = f.term("G", "", c.factor);
  int p;
  if (c.pairIndex == 0) {
    p = f.parameter(1.0, t, t, 0);
  } else {
    p = f.parameter(1.0, t, t, c.pairIndex);
    // The partner has to be appended directly after p, since parameters are numbered in order of
    // creation and the pair takes consecutive indices. Only p is run.
    f.parameter(c.partner, t, t, c.pairIndex + 1);
  }
  f.run(p, c.NBTYP);
  expectHessian(f, c.energy, 4);
  EXPECT_EQ(f.report.text(), "");
}

// The factor 0.5 makes the second derivative exactly 1 and the first r - v. It serves lengths and
// angles alike.
double harmonic(double r, double v) { return 0.5 * (r - v) * (r - v); }

INSTANTIATE_TEST_SUITE_P(
    Generic, PotentialTerms,
    ::testing::Values(
        TermCase{"harmonic stretch",
                 {{kStretch, {1, 2}}},
                 2,
                 0,
                 1.1,
                 0.0,
                 [](const std::vector<double>& X) { return harmonic(distance(X, 1, 2), 1.1); }},
        TermCase{"harmonic non-bonded pair",
                 {{kPair, {1, 3}}},
                 2,
                 0,
                 1.7,
                 0.0,
                 [](const std::vector<double>& X) { return harmonic(distance(X, 1, 3), 1.7); }},
        TermCase{"two rows joined by + are two terms",
                 {{kStretch, {1, 2}}, {kStretch, {3, 4}}},
                 2,
                 0,
                 1.3,
                 0.0,
                 [](const std::vector<double>& X) {
                   // The energy is a sum of two separate wells, so the blocks between atoms 1, 2
                   // and atoms 3, 4 must be zero. One well in the combined length r12 + r34 would
                   // fill them.
                   return harmonic(distance(X, 1, 2), 1.3) + harmonic(distance(X, 3, 4), 1.3);
                 }},
        TermCase{"12-6 well with the partner distance",
                 {{kStretch, {1, 2}}},
                 3,
                 1,
                 1.0,
                 1.35,
                 [](const std::vector<double>& X) {
                   // The well has its minimum of -1 at x = 1, which is where the distance equals
                   // the partner value 1.35. Atoms 1 and 2 are about 1.246 apart, so the first
                   // derivative is not zero and its part of the Hessian is tested as well.
                   const double x = distance(X, 1, 2) / 1.35;
                   return std::pow(x, -12) - 2.0 * std::pow(x, -6);
                 }},
        TermCase{
            "repulsion",
            {{kPair, {1, 2}}},
            2,
            1,
            1.0,
            7.0,
            [](const std::vector<double>& X) { return std::pow(distance(X, 1, 2) / 2.0, -12); }},
        TermCase{
            "dispersion",
            {{kPair, {1, 3}}},
            2,
            2,
            1.0,
            0.0,
            [](const std::vector<double>& X) { return -std::pow(distance(X, 1, 3) / 2.0, -6); }},
        TermCase{
            "Coulomb",
            {{kPair, {1, 2}}},
            2,
            3,
            1.0,
            0.0,
            [](const std::vector<double>& X) { return 2.30713 * 0.4 * -0.3 / distance(X, 1, 2); }},
        TermCase{"harmonic about 0 for a fourth pair",
                 {{kStretch, {2, 4}}},
                 2,
                 4,
                 1.0,
                 0.0,
                 [](const std::vector<double>& X) { return harmonic(distance(X, 2, 4), 0.0); }},
        TermCase{"valence angle",
                 {{kBend, {1, 2, 3}}},
                 2,
                 0,
                 1.7,
                 0.0,
                 [](const std::vector<double>& X) { return harmonic(angle(X, 1, 2, 3), 1.7); }},
        TermCase{"valence angle of another centre",
                 {{kBend, {2, 3, 4}}},
                 2,
                 0,
                 2.9,
                 0.0,
                 [](const std::vector<double>& X) { return harmonic(angle(X, 2, 3, 4), 2.9); }},
        TermCase{
            "out-of-plane wag",
            {{kWag, {1, 2, 3, 4}}},
            2,
            0,
            0.1,
            0.0,
            [](const std::vector<double>& X) { return harmonic(wagAngle(X, 1, 2, 3, 4), 0.1); }},
        TermCase{
            "out-of-plane wag, other order",
            {{kWag, {4, 3, 1, 2}}},
            2,
            0,
            -0.3,
            0.0,
            [](const std::vector<double>& X) { return harmonic(wagAngle(X, 4, 3, 1, 2), -0.3); }},
        TermCase{"torsion n = 2",
                 {{kTorsion, {1, 2, 3, 4}}},
                 2,
                 0,
                 2.0,
                 0.0,
                 [](const std::vector<double>& X) {
                   // The size of v is the periodicity and its sign is the sign of the cosine: v =
                   // 2 gives 1 + cos 2 phi, with minima at 90 and 270 degrees.
                   return 0.5 * (1.0 + std::cos(2.0 * dihedral(X, 1, 2, 3, 4)));
                 }},
        TermCase{"torsion v = 0 is n = 3",
                 {{kTorsion, {1, 2, 3, 4}}},
                 2,
                 0,
                 0.0,
                 0.0,
                 [](const std::vector<double>& X) {
                   return 0.5 * (1.0 + std::cos(3.0 * dihedral(X, 1, 2, 3, 4)));
                 }},
        TermCase{"torsion v = -1",
                 {{kTorsion, {4, 3, 2, 1}}},
                 2,
                 0,
                 -1.0,
                 0.0,
                 [](const std::vector<double>& X) {
                   // The row lists the atoms as 4, 3, 2, 1 while the energy uses 1, 2, 3, 4.
                   // Reading a chain backwards leaves its dihedral unchanged, so both describe the
                   // same torsion.
                   return 0.5 * (1.0 - std::cos(dihedral(X, 1, 2, 3, 4)));
                 }}));

// ----------------------------------------------------------- special cases

// Two atoms along u = (0.6, 0.8, 0) at distance 1.
void diatomic(FfFixture& f, int type = kStretch) {
  f.atom("A", 0.0, 0.0, 0.0);
  f.atom("B", 0.6, 0.8, 0.0);
  // The group must exist before the row is added, because a row extends the last group in the
  // list.
  f.group("G");
  f.row(type, {1, 2});
}

// For a pair energy V(r) the 3 x 3 block of one atom is V'' u u' + (V'/r)(I - u u'), and the block
// between the two atoms is its negative. `uu` is therefore V'' and `identity` is V'/r, worked out
// by hand for r = 1.
struct BlockCase {
  const char* what;
  int NBTYP;
  int pairIndex;
  double factor;
  double partner;
  double uu;        // coefficient of u u'
  double identity;  // coefficient of (I - u u')
};

class PairBlocks : public ::testing::TestWithParam<BlockCase> {};

// Checks the blocks against closed formulas instead of differences, which allows a tolerance of
// 1e-12.
TEST_P(PairBlocks, BlockOfTheTwoAtoms) {
  const BlockCase& c = GetParam();
  FfFixture f;
  diatomic(f);
  f.model.atom(1).charge = 1.0;
  f.model.atom(2).charge = -1.0;
  const int t = f.term("G", "", c.factor);
  const int p = f.parameter(1.0, t, t, c.pairIndex);
  if (c.pairIndex != 0) f.parameter(c.partner, t, t, c.pairIndex + 1);
  f.run(p, c.NBTYP);
  const double u[3] = {0.6, 0.8, 0.0};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double delta = i == j ? 1.0 : 0.0;
      const double block = c.uu * u[i] * u[j] + c.identity * (delta - u[i] * u[j]);
      // Rows 4 to 6 belong to atom 2 and columns 1 to 3 to atom 1, so this block lies wholly below
      // the diagonal and all nine elements are compared.
      EXPECT_NEAR((*f.C)(4 + i, 1 + j), -block, 1e-12) << c.what;
      EXPECT_NEAR((*f.C)(4 + i, 4 + j), block, 1e-12) << c.what;
      if (i >= j) {
        EXPECT_NEAR((*f.C)(1 + i, 1 + j), block, 1e-12) << c.what;
      }
    }
  }
}

// Worked at r = 1. Harmonic with v = 0.5: V'' = 1 and V'/r = 0.5. The 12-6 well at its minimum:
// V'' = 156 - 84 = 72 and V' = -12 + 12 = 0. Coulomb with V = -2.30713/r: V'' = -2 * 2.30713 =
// -4.61426 and V' = 2.30713.
INSTANTIATE_TEST_SUITE_P(
    Edges, PairBlocks,
    ::testing::Values(BlockCase{"harmonic at r = v", 2, 0, 1.0, 0.0, 1.0, 0.0},
                      BlockCase{"harmonic at r = 2v", 2, 0, 0.5, 0.0, 1.0, 0.5},
                      BlockCase{"12-6 at r = v", 3, 1, 1.0, 1.0, 72.0, 0.0},
                      BlockCase{"Coulomb +1 -1 at 1 A", 2, 3, 1.0, 0.0, -4.61426, 2.30713}));

TEST(PotentialTerms, NearLinearAngleAddsTheHessianOfOneMinusCosine) {
  // A linear three-atom angle: only the Hessian of 1 - |cos|, whatever v.
  for (double v : {0.3, 2.5}) {
    FfFixture f;
    f.atom("A", -1.0, 0.0, 0.0);
    f.atom("B", 0.1, 0.0, 0.0);
    f.atom("C", 1.3, 0.0, 0.0);
    f.group("G");
    f.row(kBend, {1, 2, 3});
    f.run(f.single("G", "", v), 2);
    // The energy leaves v out, so both passes of the loop must give the same matrix. At a straight
    // angle the cosine is near -1, far from the kink of fabs at 0, and the function is smooth
    // enough to difference.
    expectHessian(
        f,
        [](const std::vector<double>& X) {
          const V3 a = sub(at(X, 1), at(X, 2));
          const V3 b = sub(at(X, 3), at(X, 2));
          return 1.0 - std::fabs(dotv(a, b) / (norm(a) * norm(b)));
        },
        3);
  }
}

// A torsion 1-2-3-4 at dihedral phi about the x axis.
void torsionAt(FfFixture& f, double phiDegrees) {
  // Atoms 2 and 3 lie on the x axis with bond angles of 110 and 115 degrees at them, so neither
  // end is collinear. Atom 1 is on the +y side; phi = 0 puts atom 4 on that side too (cis), and a
  // positive phi turns it towards +z, matching the sign of dihedral().
  const double t1 = 110.0 * kDegree, t2 = 115.0 * kDegree, phi = phiDegrees * kDegree;
  f.atom("A1", 1.1 * std::cos(t1), 1.1 * std::sin(t1), 0.0);
  f.atom("A2", 0.0, 0.0, 0.0);
  f.atom("A3", 1.5, 0.0, 0.0);
  f.atom("A4", 1.5 - 1.2 * std::cos(t2), 1.2 * std::sin(t2) * std::cos(phi),
         1.2 * std::sin(t2) * std::sin(phi));
  f.group("G");
  f.row(kTorsion, {1, 2, 3, 4});
}

// The energy is 0.5 (1 ± cos n phi), whose curvature at a minimum is n^2 / 2: 4.5 for n = 3 and 2
// for n = 2. The angle must be a true minimum for the given v, otherwise a V' term would appear
// that the test does not expect.
struct MinimumCase {
  double v;
  double phiDegrees;
  double curvature;  // V'' at the minimum
};

class TorsionMinima : public ::testing::TestWithParam<MinimumCase> {};

// At a minimum V' = 0 and the Hessian is V'' grad(phi) grad(phi)', the cis and
// trans minima included (there the near-linear form holds).
TEST_P(TorsionMinima, HessianIsCurvatureTimesGradientSquare) {
  const MinimumCase& c = GetParam();
  FfFixture f;
  torsionAt(f, c.phiDegrees);
  f.run(f.single("G", "", c.v), 2);
  const std::vector<double> X(f.model.coords.begin(), f.model.coords.begin() + 12);
  // The dihedral's gradient; near trans it is taken from the dihedral minus pi
  // so that no branch cut lies in the difference quotients.
  const bool nearTrans = std::fabs(c.phiDegrees - 180.0) < 90.0;
  auto tau = [nearTrans](const std::vector<double>& Y) {
    const double d = dihedral(Y, 1, 2, 3, 4);
    // At trans a small step can take the dihedral from just below pi to just above -pi. Shifted,
    // pi - e becomes -e and -pi + e becomes e, so the difference stays small; the constant shift
    // does not alter the gradient.
    return nearTrans ? std::remainder(d - kPi, 2.0 * kPi) : d;
  };
  double g[12];
  for (int i = 0; i < 12; ++i) g[i] = numericalFirst(tau, X, i);
  for (int j = 0; j < 12; ++j) {
    for (int i = j; i < 12; ++i) {
      EXPECT_NEAR((*f.C)(i + 1, j + 1), c.curvature * g[i] * g[j], 1e-7) << i << "," << j;
    }
  }
}

// v = 0 acts as n = 3 with minima at 60, 180 and 300 degrees; v = -2 gives 1 - cos 2 phi with
// minima at cis and trans; v = 2 has one at 90 degrees.
INSTANTIATE_TEST_SUITE_P(
    Periodicities, TorsionMinima,
    ::testing::Values(MinimumCase{0.0, 60.0, 4.5}, MinimumCase{0.0, 180.0, 4.5},
                      MinimumCase{0.0, 300.0, 4.5}, MinimumCase{-2.0, 0.0, 2.0},
                      MinimumCase{-2.0, 180.0, 2.0}, MinimumCase{2.0, 90.0, 2.0}));

TEST(PotentialTerms, SubunitAtomAddsAtItsReferenceAtom) {
  // Atom 3 repeats atom 1: the pair 2-3 is evaluated at atom 3's position and
  // its blocks land on the rows and columns of atoms 1 and 2.
  FfFixture f;
  f.atom("A", 0.0, 0.0, 0.0);
  f.atom("B", 1.0, 0.2, -0.1);
  f.atom("A'", 1.7, 1.1, 0.4, 1);
  f.group("G");
  f.row(kStretch, {2, 3});
  f.run(f.single("G", "", 0.9), 2);
  // Position of atom 3 minus that of atom 2, and its length. Using atom 1's own position would
  // give (-1.0, -0.2, 0.1) and a different block, so the test tells the two apart.
  const double d[3] = {0.7, 0.9, 0.5};
  const double r = std::sqrt(0.49 + 0.81 + 0.25);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double delta = i == j ? 1.0 : 0.0;
      const double uu = d[i] * d[j] / (r * r);
      // Harmonic pair with V'' = 1 and V'/r = (r - 0.9)/r.
      const double block = (r - 0.9) * (delta - uu) / r + uu;
      if (i >= j) {
        EXPECT_NEAR((*f.C)(1 + i, 1 + j), block, 1e-12);
        EXPECT_NEAR((*f.C)(4 + i, 4 + j), block, 1e-12);
      }
      EXPECT_NEAR((*f.C)(4 + i, 1 + j), -block, 1e-12);
      // The repeated atom's own diagonal block must stay exactly zero, since its share has gone to
      // atom 1.
      EXPECT_EQ((*f.C)(7 + i, 7 + j), 0.0);
    }
  }
}

TEST(PotentialTerms, DegenerateRowsAreReportedAndAddNothing) {
  struct Case {
    int type;
    std::vector<std::vector<double>> positions;
    std::string line;
  };
  // Each geometry makes a needed direction undefined: zero-length bonds for the stretch and bend,
  // plane atoms 2, 3, 4 on one line for the wag, and atoms 1, 2, 3 on one line for the torsion.
  // The last case is a row type without a potential.
  const std::vector<Case> cases = {
      {kStretch,
       {{1, 1, 1}, {1, 1, 1}},
       " *WARNING* GROUP G        ROW    1 HAS COINCIDENT ATOMS: TERM IGNORED"},
      {kBend,
       {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}},
       " *WARNING* GROUP G        ROW    1 HAS COINCIDENT ATOMS: TERM IGNORED"},
      {kWag,
       {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
       " *WARNING* GROUP G        ROW    1 WAG WITH A COLLINEAR PLANE OR A BOND NORMAL TO IT: TERM "
       "IGNORED"},
      {kTorsion,
       {{2, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}},
       " *WARNING* GROUP G        ROW    1 TORSION WITH A COLLINEAR END: TERM IGNORED"},
      {kAtomEntry,
       {{0, 0, 0}},
       " *WARNING* GROUP G        ROW    1 IS AN ATOM ENTRY: NO POTENTIAL TERM"},
  };
  for (const Case& c : cases) {
    FfFixture f;
    std::vector<int> atoms;
    for (const auto& x : c.positions) {
      atoms.push_back(f.atom("X" + std::to_string(atoms.size() + 1), x[0], x[1], x[2]));
    }
    f.group("G");
    // row() clears the fifth slot, so the atom entry's value there has to be set after this call.
    f.row(c.type, {});
    for (size_t k = 0; k < atoms.size(); ++k) f.model.ics.rows.back().slot[k] = atoms[k];
    if (c.type == kAtomEntry) f.model.ics.rows.back().slot[4] = 2;
    f.run(f.single("G", "", 1.0), 2);
    EXPECT_EQ(f.report.lines(), std::vector<std::string>{c.line});
    EXPECT_TRUE(f.nonZero(3 * f.model.atomCount).empty()) << c.line;
    // The report collects text over both runs, so a count still at 1 shows that the second run
    // printed nothing. single() appends a new term and parameter, and the run uses that new index.
    f.run(f.single("G", "", 1.0), 2, -1);  // not repeated when warnings are off
    EXPECT_EQ(f.report.lines().size(), 1u);
  }
}

// ------------------------------------------------------------------ angleDerivatives

TEST(Angder, DerivativesOfTheAngleBetweenTwoVectors) {
  const Vec3 a{{0.7, -0.2, 0.4}};
  const Vec3 b{{-0.1, 0.9, 0.3}};
  auto theta = [](const std::vector<double>& v) {
    const V3 x{v[0], v[1], v[2]}, y{v[3], v[4], v[5]};
    return std::acos(dotv(x, y) / (norm(x) * norm(y)));
  };
  // The six variables are the components of a followed by those of b, the same order as in g and
  // h. Here the cosine is about -0.16, well away from a straight angle.
  const std::vector<double> v0 = {a[0], a[1], a[2], b[0], b[1], b[2]};
  const double ra = std::sqrt(0.49 + 0.04 + 0.16);
  const double rb = std::sqrt(0.01 + 0.81 + 0.09);
  const double c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (ra * rb);
  // The last argument multiplies gradient and Hessian alike, so -1 must flip the sign of both. All
  // 36 elements of h are compared, not just one triangle.
  for (double s : {1.0, -1.0}) {
    const AngleDerivatives d = angleDerivatives(a, b, ra, rb, c, s);
    const auto& g = d.g;
    const auto& h = d.h;
    EXPECT_FALSE(d.nearLinear);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(g[i], s * numericalFirst(theta, v0, i), 1e-8);
      for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(h[i][j], s * numericalSecond(theta, v0, i, j), 1e-6);
      }
    }
  }
}

TEST(Angder, ParallelVectorsSetTheNearLinearFlag) {
  const Vec3 a{{1.0, 2.0, 0.5}};
  const Vec3 b{{-2.0, -4.0, -1.0}};
  const double ra = std::sqrt(5.25), rb = std::sqrt(21.0);
  // b is -2a, so the cosine is passed as exactly -1 rather than computed with rounding. In this
  // case g and h no longer describe the angle, whose derivatives are singular here.
  const AngleDerivatives d = angleDerivatives(a, b, ra, rb, -1.0, 1.0);
  const auto& g = d.g;
  const auto& h = d.h;
  EXPECT_TRUE(d.nearLinear);
  // 1 - |c| = 1 + c: at antiparallel vectors its gradient vanishes and its
  // Hessian is that of 1 + cos.
  auto f = [](const std::vector<double>& v) {
    const V3 x{v[0], v[1], v[2]}, y{v[3], v[4], v[5]};
    return 1.0 + dotv(x, y) / (norm(x) * norm(y));
  };
  const std::vector<double> v0 = {a[0], a[1], a[2], b[0], b[1], b[2]};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(g[i], 0.0, 1e-12);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(h[i][j], numericalSecond(f, v0, i, j), 1e-6);
  }
}

}  // namespace
}  // namespace tarvek
