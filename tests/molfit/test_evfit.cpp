#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/capacities.h"
#include "base/matrix.h"
#include "base/scan.h"
#include "model/records.h"
#include "molfit/evfit.h"
#include "molfit/fitreport.h"
#include "molfit/molfit.h"
#include "molfit/water.h"
#include "solve/eigen.h"
#include "support/run_support.h"

namespace tarvek {
namespace {

using testing::CapturedReport;
using testing::TempWorkDir;
using testing::TestRun;
namespace water = testing::water;

constexpr double kEps = 1.1102230246251565e-16;

ForceField waterForceField(const water::Constants& k, const std::array<double, 3>& ranges) {
  ForceField ff;
  const double v[3] = {k.fr, k.ftheta, k.frr};
  for (int p = 0; p < 3; ++p) {
    ff.terms.emplace_back();
    ForceFieldParameter par;
    par.value = v[p];
    par.variationRange = ranges[static_cast<std::size_t>(p)];
    par.firstTerm = par.lastTerm = p + 1;
    ff.parameters.push_back(par);
  }
  return ff;
}

// Eigenvalues and eigenvectors of F = sum of coefficient * factor.
void solve(const CMatrixList& list, const ForceField& ff, int scalf, int n, Matrix& U,
           std::vector<double>& e) {
  U.fill(0.0);
  e.assign(kLd, 0.0);
  const int P = ff.parameterCount();
  for (int el = 0; el < list.count(); ++el) {
    int i, k, p;
    unpackIndex(list.packed[el], i, k, p);
    double v = 1.0;
    if (p >= 1 && p <= P) v = ff.parameter(p).value;
    if (p > P) {
      if (scalf != 2) continue;
      int a = p % P;
      if (a == 0) a = P;
      const int b = (p - a) / P;
      v = std::sqrt(ff.parameter(a).value * ff.parameter(b).value);
    }
    U(i, k) += list.values[el] * v;
  }
  std::vector<double> work(kLd);
  solveSymmetricEigenproblem(U.view(n, n), VectorView::of(e, n), VectorView::of(work, n), kEps);
}

std::vector<double> transposed(const Matrix& U, int n) {
  std::vector<double> Ut(static_cast<std::size_t>(n) * n);
  for (int i = 1; i <= n; ++i)
    for (int c = 1; c <= n; ++c) Ut[(i - 1) * n + (c - 1)] = U(i, c);
  return Ut;
}

// ------------------------------------------------------------ the Jacobian

TEST(BlockJacobian, MatchesNumericalDerivativesOfTheEigenvalues) {
  const water::Constants k;
  ForceField ff = waterForceField(k, {0.1, 0.1, 0.1});
  const CMatrixList list = water::cMatrix(water::kMassH);
  Matrix U;
  std::vector<double> e;
  solve(list, ff, 0, 9, U, e);
  std::vector<int> position = {0, 1, 2, 3};
  std::vector<double> J(3 * kLd, 0.0);
  blockJacobian(list, transposed(U, 9).data(), 9, 9, position, ff, 0, 3, J.data(), kLd);
  for (int p = 1; p <= 3; ++p) {
    const double h = 1e-5;
    ForceField up = ff, down = ff;
    up.parameter(p).value += h;
    down.parameter(p).value -= h;
    Matrix Uu, Ud;
    std::vector<double> eu, ed;
    solve(list, up, 0, 9, Uu, eu);
    solve(list, down, 0, 9, Ud, ed);
    for (int c = 7; c <= 9; ++c) {
      const double numeric = (eu[c - 1] - ed[c - 1]) / (2 * h);
      EXPECT_NEAR(J[(p - 1) * kLd + (c - 1)], numeric, 1e-7) << "parameter " << p << " mode " << c;
    }
  }
}

TEST(BlockJacobian, ScaleFactorPairsGetTheCompleteDerivative) {
  // F = s1 C1 + s2 C2 + sqrt(s1 s2) C(pair 1,2): the pair code is 1 + 2 * 2.
  const CMatrixList water1 = water::cMatrix(water::kMassH);
  CMatrixList list;
  for (int el = 0; el < water1.count(); ++el) {
    int i, k, p;
    unpackIndex(water1.packed[el], i, k, p);
    const int code = p == 3 ? 1 + 2 * 2 : p;
    list.packed.push_back(packIndex(i, k, code));
    list.values.push_back(water1.values[el]);
  }
  ForceField ff;
  for (double v : {0.93, 1.08}) {
    ff.terms.emplace_back();
    ForceFieldParameter par;
    par.value = v;
    par.variationRange = 0.1;
    par.firstTerm = par.lastTerm = 1;
    ff.parameters.push_back(par);
  }
  Matrix U;
  std::vector<double> e;
  solve(list, ff, 2, 9, U, e);
  std::vector<int> position = {0, 1, 2};
  std::vector<double> J(2 * kLd, 0.0);
  blockJacobian(list, transposed(U, 9).data(), 9, 9, position, ff, 2, 2, J.data(), kLd);
  for (int p = 1; p <= 2; ++p) {
    const double h = 1e-6;
    ForceField up = ff, down = ff;
    up.parameter(p).value += h;
    down.parameter(p).value -= h;
    Matrix Uu, Ud;
    std::vector<double> eu, ed;
    solve(list, up, 2, 9, Uu, eu);
    solve(list, down, 2, 9, Ud, ed);
    for (int c = 7; c <= 9; ++c)
      EXPECT_NEAR(J[(p - 1) * kLd + (c - 1)], (eu[c - 1] - ed[c - 1]) / (2 * h), 1e-6)
          << "scale factor " << p << " mode " << c;
  }
}

TEST(BlockJacobian, BitIdenticalToThePlainLoopOverEntriesAndModes) {
  // Random entries over a 77 x 77 block with parameters 1..5 (3 varied).
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int n = 77;
  Matrix U;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) U(i, j) = u(gen);
  CMatrixList list;
  for (int el = 0; el < 500; ++el) {
    int i = 1 + static_cast<int>(gen() % n), k = 1 + static_cast<int>(gen() % n);
    if (i < k) std::swap(i, k);
    list.packed.push_back(packIndex(i, k, static_cast<int>(gen() % 6)));
    list.values.push_back(u(gen));
  }
  ForceField ff;
  for (int p = 1; p <= 5; ++p) {
    ff.terms.emplace_back();
    ForceFieldParameter par;
    par.value = 1.0 + p;
    par.variationRange = (p % 2 == 1) ? 0.1 : 0.0;
    ff.parameters.push_back(par);
  }
  std::vector<int> position = {0, 1, 0, 2, 0, 3};
  // Every thread count gives the bits of the plain form (the modes are shared
  // out among the threads from order 64 on).
  for (int threads : {1, 2, 7}) {
    ThreadPool pool(threads);
    std::vector<double> J(3 * kLd, 0.0);
    blockJacobian(list, transposed(U, n).data(), n, n, position, ff, 0, 3, J.data(), kLd, &pool);
    // Plain form: J(kv, c) += U(i, c) * d * U(k, c) over the entries in order.
    std::vector<double> plain(3 * static_cast<std::size_t>(n), 0.0);
    for (int el = 0; el < list.count(); ++el) {
      int i, k, p;
      unpackIndex(list.packed[el], i, k, p);
      if (p < 1 || position[p] == 0) continue;
      double d = list.values[el];
      if (i != k) d = 2.0 * d;
      for (int c = 1; c <= n; ++c) plain[(position[p] - 1) * n + (c - 1)] += U(i, c) * d * U(k, c);
    }
    for (int kv = 1; kv <= 3; ++kv)
      for (int c = 1; c <= n; ++c) {
        const double a = J[(kv - 1) * kLd + (c - 1)], b = plain[(kv - 1) * n + (c - 1)];
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << threads << ": " << kv << "," << c;
      }
  }
}

// ----------------------------------------------------------- mode following

TEST(FollowModes, TakenModesAreSkippedAndTiesGoToTheLowerNumber) {
  struct Case {
    const char* name;
    std::vector<double> U;  // 3 x 3 column-major (ld 3)
    std::vector<int> perm;
  };
  const double h = std::sqrt(0.5);
  const std::vector<Case> cases = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 2, 3}},
      {"swapped", {0, 1, 0, 1, 0, 0, 0, 0, 1}, {2, 1, 3}},
      // Reference modes 1 and 2 both overlap most with current mode 1; the
      // second then takes the better of the rest, mode 2 on a tie with 3.
      {"collision", {h, h, 0, 0.5, -0.5, h, 0.5, -0.5, -h}, {1, 2, 3}},
      // All overlaps equal: the lowest free mode each time.
      {"all equal", {h, h, 0, h, -h, 0, 0, 0, 1}, {1, 2, 3}},
      {"sign flips do not matter", {0, 0, -1, -1, 0, 0, 0, 1, 0}, {2, 3, 1}},
  };
  const std::vector<double> I = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (const Case& c : cases) {
    std::vector<int> perm(3);
    std::vector<double> overlap(9);
    followModes(I.data(), c.U.data(), 3, 3, perm.data(), overlap.data());
    EXPECT_EQ(perm, c.perm) << c.name;
  }
}

TEST(FollowModes, NeverAssignsAModeTwiceAndOverlapsEqualPlainDotProducts) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Orders from 64 on share the overlaps out among the threads.
  for (int threads : {1, 2, 7})
    for (int n : {1, 2, 5, 13, 40, 70, 131}) {
      ThreadPool pool(threads);
      std::vector<double> A(static_cast<std::size_t>(n) * n), B(A.size());
      for (double& x : A) x = u(gen);
      for (double& x : B) x = u(gen);
      std::vector<int> perm(n);
      std::vector<double> overlap(A.size());
      followModes(A.data(), B.data(), n, n, perm.data(), overlap.data(), &pool);
      std::vector<int> sorted = perm;
      std::sort(sorted.begin(), sorted.end());
      for (int i = 0; i < n; ++i) EXPECT_EQ(sorted[i], i + 1) << "n = " << n;
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
          double s = 0.0;
          for (int l = 0; l < n; ++l) s += A[r * n + l] * B[c * n + l];
          const double plain = std::fabs(s);
          EXPECT_EQ(std::memcmp(&plain, &overlap[r * n + c], sizeof plain), 0) << n;
        }
    }
}

// ------------------------------------------------------- rules of a pass

TEST(RulesOfAPass, ConvergenceNeedsAnAcceptedPassASmallChiSquareChangeAndASmallStep) {
  // With a best chi-square of 500 the allowed change is 500 / 500 = 1.
  struct Case {
    const char* name;
    bool rejected;
    double chiChange, chiBest, change;
    bool converged;
  };
  const Case cases[] = {
      {"fall by exactly a 500th, step at the limit", false, -1.0, 500.0, 0.0005, true},
      {"rise by exactly a 500th", false, 1.0, 500.0, 0.0, true},
      {"fall by more than a 500th", false, -1.0000001, 500.0, 0.0, false},
      {"step above the limit", false, 0.0, 500.0, 0.0005001, false},
      {"a rejected pass never converges", true, 0.0, 500.0, 0.0, false},
      {"an exact fit that stays exact", false, 0.0, 0.0, 0.0, true},
      {"an exact fit that is left", false, 1e-300, 0.0, 0.0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fitHasConverged(c.rejected, c.chiChange, c.chiBest, c.change), c.converged) << c.name;
}

TEST(RulesOfAPass, APassIsAcceptedUpToAChiSquareRiseOfFiveMillionths) {
  EXPECT_TRUE(passIsAccepted(-1.0));
  EXPECT_TRUE(passIsAccepted(0.0));
  EXPECT_TRUE(passIsAccepted(4e-6));
  EXPECT_TRUE(passIsAccepted(5e-6));
  EXPECT_FALSE(passIsAccepted(6e-6));
}

TEST(RulesOfAPass, DampingAfterAcceptanceAndRejectionByMethod) {
  struct Case {
    FitMethod method;
    double lambda, accepted, rejected;
  };
  const Case cases[] = {
      {kMarq, 0.75, 0.25, 1.5},      // divided by 3, doubled
      {kMgauss, 0.25, 0.5, 0.0625},  // doubled, quartered
      {kMgauss, 0.5, 1.0, 0.125},    // 2 lambda equal to 1 is kept
      {kMgauss, 0.75, 1.0, 0.1875},  // 2 lambda above 1 is cut to 1
      {kMmarq, 0.75, 0.75, 0.75},    // computed afresh after every pass
      {kGauss, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dampingAfterAcceptance(c.method, c.lambda), c.accepted)
        << c.method << " " << c.lambda;
    EXPECT_EQ(dampingAfterRejection(c.method, c.lambda), c.rejected) << c.method << " " << c.lambda;
  }
}

// ----------------------------------------------------- the whole refinement

struct WaterFit {
  TempWorkDir dir;
  std::unique_ptr<TestRun> t;
};

std::unique_ptr<WaterFit> waterFit(const std::string& deck, const water::Constants& start,
                                   const std::array<double, 3>& ranges, bool withD2O) {
  auto f = std::make_unique<WaterFit>();
  f->t = std::make_unique<TestRun>(deck);
  water::writeWorkFiles(f->t->run, start, ranges, withD2O);
  return f;
}

std::vector<double> umatrixWavenumbers(RunContext& run, int blocks) {
  std::vector<double> w;
  run.umatrix.rewind();
  Matrix U;
  std::vector<double> e(kLd);
  for (int b = 0; b < blocks; ++b) {
    readBlockModes(run.umatrix, 9, e.data(), U.data(), kLd);
    for (int i = 7; i <= 9; ++i) w.push_back(kWavenumberFactor * std::sqrt(e[i - 1]));
  }
  run.umatrix.rewind();
  return w;
}

TEST(Evfit, WavenumbersOfWaterMatchTheGfMethod) {
  const water::Constants k;
  auto f = waterFit("", k, {0, 0, 0}, true);
  readVibpot(f->t->run.vibpot, f->t->run.forceField);
  int NRITER = 0;
  FitState fit;
  NRITER = solveAndRefine(f->t->run, fit, NRITER, kMarq, -2, 0, 0);
  EXPECT_EQ(NRITER, 1);
  const std::vector<double> w = umatrixWavenumbers(f->t->run, 2);
  const auto h2o = water::gfWavenumbers(k, water::kMassH);
  const auto d2o = water::gfWavenumbers(k, water::kMassD);
  for (int m = 0; m < 3; ++m) {
    EXPECT_NEAR(w[m], h2o[m], 0.01) << "H2O mode " << m + 7;
    EXPECT_NEAR(w[3 + m], d2o[m], 0.01) << "D2O mode " << m + 7;
  }
}

struct MethodCase {
  const char* name;
  int method;
};

class EveryMethod : public ::testing::TestWithParam<MethodCase> {};

TEST_P(EveryMethod, ConvergesToTheKnownForceConstants) {
  const water::Constants truth;
  water::Constants start;
  start.fr = truth.fr * 1.05;
  start.ftheta = truth.ftheta * 0.96;
  start.frr = truth.frr * 1.08;
  const std::string deck = water::observationLines(truth, true);
  auto f = waterFit(deck, start, {0.5, 0.1, 0.1}, true);
  RunContext& run = f->t->run;
  int NRITER = 30;
  NRITER = runFrequencyStage(run, {.PRINT = -2, .NRITER = NRITER}, GetParam().method);
  const std::string text = f->t->report.text();
  EXPECT_EQ(text.find("CONVERGENCE LIMIT NOT REACHED"), std::string::npos) << text;
  EXPECT_GT(NRITER, 1);
  EXPECT_LT(NRITER, 30);
  EXPECT_NEAR(run.forceField.parameter(1).value, truth.fr, 1e-5);
  EXPECT_NEAR(run.forceField.parameter(2).value, truth.ftheta, 1e-6);
  EXPECT_NEAR(run.forceField.parameter(3).value, truth.frr, 1e-5);
  EXPECT_TRUE(std::isfinite(run.fit.sigma));
  EXPECT_DOUBLE_EQ(run.fit.degreesOfFreedom, 3.0);
  EXPECT_EQ(run.fit.iterations, NRITER - 1);
  EXPECT_NE(text.find("CORRELATION MATRIX:"), std::string::npos);
  EXPECT_EQ(text.find("nan"), std::string::npos);
  EXPECT_EQ(text.find("NaN"), std::string::npos);
  EXPECT_EQ(text.find("inf"), std::string::npos);
  // "vibpot" holds the fitted values; the next call starts from them.
  ForceField saved;
  readVibpot(run.vibpot, saved);
  run.vibpot.rewind();
  for (int p = 1; p <= 3; ++p)
    EXPECT_EQ(saved.parameter(p).value, run.forceField.parameter(p).value) << p;
  const std::vector<double> w = umatrixWavenumbers(run, 2);
  const auto h2o = water::gfWavenumbers(truth, water::kMassH);
  for (int m = 0; m < 3; ++m) EXPECT_NEAR(w[m], h2o[m], 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Methods, EveryMethod,
                         ::testing::Values(MethodCase{"MARQ", kMarq}, MethodCase{"MMARQ", kMmarq},
                                           MethodCase{"GAUSS", kGauss},
                                           MethodCase{"MGAUSS", kMgauss}),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> iterationLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.size() > 40 && l[0] == ' ' && l[1] == ' ' && l[2] >= '0' && l[2] <= '9' &&
        l.substr(3, 1) == " " && l.find('E') != std::string::npos)
      out.push_back(l);
  return out;
}

TEST(Evfit, OneIterationIsAnEvaluationThatReachesTheLimit) {
  const water::Constants truth;
  water::Constants start;
  start.fr = 8.0;
  auto f = waterFit(water::observationLines(truth, true), start, {0.5, 0.1, 0.1}, true);
  int NRITER = 1;
  NRITER = runFrequencyStage(f->t->run, {.PRINT = -2, .NRITER = NRITER}, kMarq);
  const auto lines = f->t->report.lines();
  EXPECT_EQ(iterationLines(lines).size(), 1u);
  const std::string text = f->t->report.text();
  EXPECT_NE(text.find(" * WARNING * -- CONVERGENCE LIMIT NOT REACHED"), std::string::npos);
  EXPECT_NE(text.find(" NR OF ITERATIONS :    0"), std::string::npos);
  EXPECT_EQ(NRITER, 1);
  EXPECT_EQ(f->t->run.forceField.parameter(1).value, 8.0);  // no step was taken
}

TEST(Evfit, GaussWithASingularNormalMatrixUsesEveryIterationWithoutAStep) {
  // Parameters 1 and 3 carry the same C-matrix (the stretch constant's), so
  // their Jacobian rows are the same numbers and the scaled normal matrix is
  // [[1, 1], [1, 1]]: its determinant is 0. With GAUSS (lambda = 0) every
  // iteration is spent on the singular matrix, no step is taken, and the
  // limit is reached after the evaluation of the starting values.
  const water::Constants truth;
  water::Constants start;
  start.fr = 8.0;
  start.frr = 0.0;
  auto f = waterFit(water::observationLines(truth, false), start, {0.5, 0.0, 0.1}, false);
  RunContext& run = f->t->run;
  const CMatrixList water = water::cMatrix(water::kMassH);
  CMatrixList twin;
  for (int pass = 1; pass <= 3; ++pass)
    for (int el = 0; el < water.count(); ++el) {
      int i = 0, k = 0, p = 0;
      unpackIndex(water.packed[static_cast<std::size_t>(el)], i, k, p);
      if (p == 3) continue;
      if (pass == 3 && p != 1) continue;
      if (pass != 3 && p != pass) continue;
      twin.packed.push_back(packIndex(i, k, pass));
      twin.values.push_back(water.values[static_cast<std::size_t>(el)]);
    }
  run.cmatrix.rewind();
  run.cmatrix.truncateHere();
  writeCMatrix(run.cmatrix, 9, twin);
  writeCMatrixEnd(run.cmatrix);
  run.cmatrix.rewind();

  int NRITER = 4;
  NRITER = runFrequencyStage(run, {.PRINT = -2, .NRITER = NRITER}, kGauss);
  const std::string text = f->t->report.text();
  EXPECT_EQ(iterationLines(f->t->report.lines()).size(), 1u) << text;
  EXPECT_NE(text.find(" * WARNING * -- CONVERGENCE LIMIT NOT REACHED"), std::string::npos);
  EXPECT_NE(text.find(" NR OF ITERATIONS :    3"), std::string::npos) << text;
  EXPECT_NE(text.find(" *COVARIANCE MATRIX NOT POS. DEFINITE*"), std::string::npos);
  EXPECT_EQ(NRITER, 4);
  EXPECT_EQ(run.forceField.parameter(1).value, 8.0);
  EXPECT_EQ(run.forceField.parameter(3).value, 0.0);
}

TEST(Evfit, NegativeIterationCountEvaluatesOnlyAndIsMadePositive) {
  const water::Constants truth;
  water::Constants start;
  start.fr = 8.0;
  auto f = waterFit(water::observationLines(truth, true), start, {0.5, 0.1, 0.1}, true);
  int NRITER = -2;
  NRITER = runFrequencyStage(f->t->run, {.PRINT = -2, .NRITER = NRITER}, kMarq);
  const std::string text = f->t->report.text();
  EXPECT_EQ(iterationLines(f->t->report.lines()).size(), 1u);
  EXPECT_NE(text.find(" * WARNING * -- CONVERGENCE LIMIT NOT REACHED"), std::string::npos);
  EXPECT_NE(text.find(" NR OF ITERATIONS :    1"), std::string::npos);
  EXPECT_EQ(NRITER, 2);
  EXPECT_EQ(f->t->run.forceField.parameter(1).value, 8.0);
}

TEST(Evfit, TooFewDataStillSolvesEveryBlock) {
  const water::Constants truth;
  water::Constants start;
  start.fr = 8.0;
  // Three observations (H2O only) for three varied parameters.
  auto f = waterFit(water::observationLines(truth, false), start, {0.5, 0.1, 0.1}, true);
  int NRITER = 5;
  NRITER = runFrequencyStage(f->t->run, {.PRINT = -2, .NRITER = NRITER}, kMarq);
  const auto lines = f->t->report.lines();
  auto it = std::find(lines.begin(), lines.end(),
                      " ** NR OF PARAMETERS (  3) IS .GE. NR OF DATA (  3) **");
  ASSERT_NE(it, lines.end());
  EXPECT_EQ(*(it - 1), "");
  EXPECT_TRUE(iterationLines(lines).empty());
  EXPECT_NE(f->t->report.text().find(" *COVARIANCE MATRIX NOT POS. DEFINITE*"), std::string::npos);
  EXPECT_EQ(NRITER, 5);
  // "umatrix" holds the modes of the starting values; "vibpot" is unchanged.
  const std::vector<double> w = umatrixWavenumbers(f->t->run, 2);
  const auto h2o = water::gfWavenumbers(start, water::kMassH);
  const auto d2o = water::gfWavenumbers(start, water::kMassD);
  for (int m = 0; m < 3; ++m) {
    EXPECT_NEAR(w[m], h2o[m], 0.01);
    EXPECT_NEAR(w[3 + m], d2o[m], 0.01);
  }
  ForceField saved;
  readVibpot(f->t->run.vibpot, saved);
  EXPECT_EQ(saved.parameter(1).value, 8.0);
}

TEST(Evfit, ObservationsWithoutVariedParametersGiveResidualStatistics) {
  const water::Constants truth;
  water::Constants start = truth;
  start.fr = truth.fr * 1.01;
  auto f = waterFit(water::observationLines(truth, true), start, {0, 0, 0}, true);
  int NRITER = 5;
  NRITER = runFrequencyStage(f->t->run, {.PRINT = -2, .NRITER = NRITER}, kMarq);
  EXPECT_EQ(NRITER, 1);
  // Weighted RMS of the wavenumber differences, from the GF values.
  const auto h2o = water::gfWavenumbers(start, water::kMassH);
  const auto d2o = water::gfWavenumbers(start, water::kMassD);
  const auto oh = water::gfWavenumbers(truth, water::kMassH);
  const auto od = water::gfWavenumbers(truth, water::kMassD);
  double num = 0.0, den = 0.0;
  for (int m = 0; m < 3; ++m)
    for (auto [c, o] : {std::pair{h2o[m], oh[m]}, std::pair{d2o[m], od[m]}}) {
      num += (o - c) * (o - c) * (o + c) * (o + c);
      den += (o + c) * (o + c);
    }
  EXPECT_NEAR(f->t->run.fit.rmsError, std::sqrt(num / den), 1e-3);
  EXPECT_GT(f->t->run.fit.rmsError, 1.0);
  EXPECT_NE(f->t->report.text().find(" RMS FREQUENCY ERROR :"), std::string::npos);
}

// ------------------------------------------- synthetic blocks of the tests below

// Writes "cmatrix" with the given blocks (dimension, C-matrix list) and opens
// "umatrix" and the iteration scratch file.
void writeBlocks(RunContext& run, const std::vector<std::pair<int, CMatrixList>>& blocks) {
  run.cmatrix.createNew();
  run.umatrix.openOrCreate();
  if (!run.stageScratch.isOpen()) run.stageScratch.openScratch();
  for (const auto& [n, list] : blocks) writeCMatrix(run.cmatrix, n, list);
  writeCMatrixEnd(run.cmatrix);
  run.cmatrix.rewind();
}

ForceField oneParameter(double value, double range) {
  ForceField ff;
  ff.terms.emplace_back();
  ForceFieldParameter par;
  par.value = value;
  par.variationRange = range;
  par.firstTerm = par.lastTerm = 1;
  ff.parameters.push_back(par);
  return ff;
}

// F = [[x, b], [b, a]], x = parameter 1: the entries (1,1) x, (2,1) b, (2,2) a.
CMatrixList twoByTwo(double a, double b) {
  CMatrixList list;
  list.packed = {packIndex(1, 1, 1), packIndex(2, 1, 0), packIndex(2, 2, 0)};
  list.values = {1.0, b, a};
  return list;
}

// Closed-form eigenvalues of [[x, b], [b, a]] and their derivatives by x.
struct TwoByTwoModes {
  double lower, upper, dLower, dUpper;
};
TwoByTwoModes twoByTwoModes(double x, double a, double b) {
  const double h = 0.5 * (x - a), root = std::sqrt(h * h + b * b);
  return {0.5 * (x + a) - root, 0.5 * (x + a) + root, 0.5 - 0.5 * h / root, 0.5 + 0.5 * h / root};
}

ObservedFrequency observed(double target, int block, int mode) {
  ObservedFrequency o;
  o.targetEigenvalue = target;
  o.fitWeight = 1.0;
  o.blockNumber = block;
  o.modeNumber = mode;
  return o;
}

// ------------------------------------------------- acceptance of a pass

// Both modes of the 2 x 2 block observed (targets t1, t2), one varied
// parameter x: the first step by the normal equations (N + lambda diag N) d = g
// with lambda = (g^2 / N) / chi0 for MARQ and 0 for GAUSS, and the chi-square
// before and after it, all in closed form.
struct FirstStep {
  double chi0, chi1, x1;
};
constexpr double kA = 1.0, kB = 0.1, kX0 = 0.95, kT2 = 0.9;
FirstStep firstStep(double t1, bool gauss) {
  const TwoByTwoModes m = twoByTwoModes(kX0, kA, kB);
  const double r1 = t1 - m.lower, r2 = kT2 - m.upper;
  const double g = m.dLower * r1 + m.dUpper * r2;
  const double N = m.dLower * m.dLower + m.dUpper * m.dUpper;
  const double chi0 = r1 * r1 + r2 * r2;
  const double lambda = gauss ? 0.0 : (g * g / N) / chi0;
  const double x1 = kX0 + g / (N * (1.0 + lambda));
  const TwoByTwoModes m1 = twoByTwoModes(x1, kA, kB);
  const double s1 = t1 - m1.lower, s2 = kT2 - m1.upper;
  return {chi0, s1 * s1 + s2 * s2, x1};
}

// The target t1 in [0.94, 0.95] for which the first step raises chi-square by
// `rise` (the step overshoots near the avoided crossing), by bisection.
double targetForRise(double rise, bool gauss) {
  double lo = 0.9, hi = gauss ? 0.93 : 0.95;  // chi falls at lo and rises by more than 1e-5 at hi
  for (int it = 0; it < 200; ++it) {
    const double mid = 0.5 * (lo + hi);
    const FirstStep s = firstStep(mid, gauss);
    if (s.chi1 - s.chi0 < rise)
      lo = mid;
    else
      hi = mid;
  }
  return 0.5 * (lo + hi);
}

TEST(Evfit, PassesAreAcceptedUpToAChiSquareRiseOfFiveMillionths) {
  struct Case {
    const char* name;
    int method;
    double rise;
    bool accepted;
  };
  const Case cases[] = {
      {"MARQ, rise 4e-6: accepted", kMarq, 4e-6, true},
      {"MARQ, rise 6e-6: rejected and undone", kMarq, 6e-6, false},
      {"GAUSS, rise 4e-6: accepted", kGauss, 4e-6, true},
      {"GAUSS, rise 6e-6: rejected, nothing undone", kGauss, 6e-6, false},
  };
  for (const Case& c : cases) {
    const bool gauss = c.method == kGauss;
    const double t1 = targetForRise(c.rise, gauss);
    const FirstStep s = firstStep(t1, gauss);
    ASSERT_NEAR(s.chi1 - s.chi0, c.rise, 1e-12) << c.name;
    ASSERT_GT(std::fabs(s.x1 - kX0) / kX0, 0.0005) << c.name;  // the step is not "converged"

    TempWorkDir dir;
    TestRun t;
    writeBlocks(t.run, {{2, twoByTwo(kA, kB)}});
    t.run.forceField = oneParameter(kX0, 0.1);
    FitState fit;
    fit.observations = {observed(t1, 1, 1), observed(kT2, 1, 2)};
    // Two passes: the start and one step; then the limit is reached and the
    // final pass runs with the last accepted values.
    int NRITER = 2;
    NRITER = solveAndRefine(t.run, fit, NRITER, c.method, -2, 0, 0);
    EXPECT_EQ(NRITER, -2) << c.name;
    const double x = t.run.forceField.parameter(1).value;
    if (c.accepted || gauss)
      EXPECT_NEAR(x, s.x1, 1e-12) << c.name;
    else
      EXPECT_NEAR(x, kX0, 1e-15) << c.name;
    // ChiSquare is that of the last accepted pass.
    EXPECT_NEAR(fit.chiSquare, c.accepted ? s.chi1 : s.chi0, 1e-13) << c.name;
  }
}

// ------------------------------------------------------- mode following

// The x-like mode of the 2 x 2 block starts as mode 1 (x0 < a) and is observed
// above a: it can only be reached by following it across the avoided crossing.
// Block 2 (a constant 1 x 1 block, matched exactly) gives the second datum.
struct CrossingCase {
  TempWorkDir dir;
  TestRun t;
  FitState fit;
};
constexpr double kCrossA = 1.0, kCrossB = 0.02, kCrossX0 = 0.8, kCrossTarget = 1.2;

std::unique_ptr<CrossingCase> crossing() {
  auto c = std::make_unique<CrossingCase>();
  CMatrixList constant;
  constant.packed = {packIndex(1, 1, 0)};
  constant.values = {0.5};
  writeBlocks(c->t.run, {{2, twoByTwo(kCrossA, kCrossB)}, {1, constant}});
  c->t.run.forceField = oneParameter(kCrossX0, 0.5);
  c->fit.observations = {observed(kCrossTarget, 1, 1), observed(0.5, 2, 1)};
  return c;
}

TEST(Evfit, SavedAssignmentsFollowTheObservedModeAcrossACrossing) {
  auto c = crossing();
  int NRITER = 30;
  NRITER = solveAndRefine(c->t.run, c->fit, NRITER, kMarq, -1, 1, 0);
  ASSERT_GT(NRITER, 1) << c->t.report.text();  // converged
  // The upper eigenvalue equals the target where (x - t)(a - t) = b^2.
  const double expected = kCrossTarget - kCrossB * kCrossB / (kCrossTarget - kCrossA);
  EXPECT_NEAR(c->t.run.forceField.parameter(1).value, expected, 1e-7);
  EXPECT_LT(c->fit.chiSquare, 1e-14);
  // The observation now names the followed mode, and every pass after the
  // first printed the permutation of both blocks: block 1 crossed, block 2 not.
  EXPECT_EQ(c->fit.observations[0].modeNumber, 2);
  EXPECT_EQ(c->fit.observations[1].modeNumber, 1);
  // Permutation lines: block 1 then block 2 in every pass after the first.
  // After the first step (half the Gauss-Newton step, as lambda = 1 for a
  // single residual) the x-like reference mode overlaps more with the new
  // lower mode, so the first line is "1 2"; from then on the modes have crossed.
  const TwoByTwoModes m0 = twoByTwoModes(kCrossX0, kCrossA, kCrossB);
  const double x1 = kCrossX0 + (kCrossTarget - m0.lower) / (2.0 * m0.dLower);
  const TwoByTwoModes m1 = twoByTwoModes(x1, kCrossA, kCrossB);
  auto unit = [](double e, double x) {  // eigenvector (b, e - x), normalised
    const double n = std::hypot(kCrossB, e - x);
    return std::pair{kCrossB / n, (e - x) / n};
  };
  const auto ref = unit(m0.lower, kCrossX0), lo = unit(m1.lower, x1), up = unit(m1.upper, x1);
  const double toLower = std::fabs(ref.first * lo.first + ref.second * lo.second);
  const double toUpper = std::fabs(ref.first * up.first + ref.second * up.second);
  ASSERT_GT(toLower, toUpper);
  std::vector<std::string> perms;
  for (const std::string& l : c->t.report.lines())
    if (l == "   1  2" || l == "   2  1" || l == "   1") perms.push_back(l);
  ASSERT_EQ(perms.size(), 2u * static_cast<std::size_t>(NRITER)) << c->t.report.text();
  for (std::size_t i = 0; i < perms.size(); i += 2) {
    EXPECT_EQ(perms[i], i == 0 ? "   1  2" : "   2  1") << "pass " << i / 2 + 2;
    EXPECT_EQ(perms[i + 1], "   1") << "pass " << i / 2 + 2;
  }
}

TEST(Evfit, WithoutSavedAssignmentsTheGivenModeIsFittedButTheFinalPassRenumbers) {
  auto c = crossing();
  int NRITER = 6;
  NRITER = solveAndRefine(c->t.run, c->fit, NRITER, kMarq, -2, 0, 0);
  // Mode 1 stays below a and can never reach the target: the limit is reached.
  EXPECT_EQ(NRITER, -6);
  const double x = c->t.run.forceField.parameter(1).value;
  EXPECT_TRUE(std::isfinite(x));
  EXPECT_GT(x, kCrossA);
  const TwoByTwoModes m = twoByTwoModes(x, kCrossA, kCrossB);
  EXPECT_NEAR(c->fit.chiSquare, (kCrossTarget - m.lower) * (kCrossTarget - m.lower), 1e-12);
  // The x-like reference mode is now the upper one.
  EXPECT_EQ(c->fit.observations[0].modeNumber, 2);
}

// ------------------------------------------------- scale-factor pair terms

TEST(Evfit, APairTermOfFactorsOfOppositeSignIsLeftOutWithAMessage) {
  // Water with the stretch-stretch term as the pair of scale factors 1 and 2
  // (code 1 + 2 * 2); factor 2 negative makes sqrt(s1 s2) imaginary.
  const CMatrixList water1 = water::cMatrix(water::kMassH);
  CMatrixList list, withoutPair;
  for (int el = 0; el < water1.count(); ++el) {
    int i, k, p;
    unpackIndex(water1.packed[el], i, k, p);
    list.packed.push_back(packIndex(i, k, p == 3 ? 1 + 2 * 2 : p));
    list.values.push_back(water1.values[el]);
    if (p != 3) {
      withoutPair.packed.push_back(water1.packed[el]);
      withoutPair.values.push_back(water1.values[el]);
    }
  }
  TempWorkDir dir;
  TestRun t;
  writeBlocks(t.run, {{9, list}, {9, list}});
  ForceField ff;
  for (double v : {0.93, -1.08}) {
    ff.terms.emplace_back();
    ForceFieldParameter par;
    par.value = v;
    par.firstTerm = par.lastTerm = static_cast<int>(ff.terms.size());
    ff.parameters.push_back(par);
  }
  t.run.forceField = ff;
  FitState fit;
  int NRITER = 0;
  NRITER = solveAndRefine(t.run, fit, NRITER, kMarq, 0, 0, 2);
  const auto lines = t.report.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       std::string(" * SCALE FACTORS    1 AND    2 OF A PAIR TERM HAVE A NEGATIVE "
                                   "PRODUCT -- TERM LEFT OUT *")),
            1)
      << t.report.text();
  // The modes are those of the matrix without the pair term.
  Matrix U;
  std::vector<double> expected;
  solve(withoutPair, ff, 2, 9, U, expected);
  std::vector<double> e(kLd);
  t.run.umatrix.rewind();
  for (int block = 1; block <= 2; ++block) {
    readBlockModes(t.run.umatrix, 9, e.data(), U.data(), kLd);
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(e[i], expected[i]) << block << " " << i;
  }
}

// ------------------------------------------------------------- capacities

TEST(Evfit, AThousandVariedParameters) {
  // Two diagonal blocks: block 1 carries parameters 1..10, block 2 parameters
  // 991..999; the other 981 varied parameters (1000 among them, which no
  // C-matrix element can carry) are not determined by any observation.
  TempWorkDir dir;
  TestRun t;
  CMatrixList first, second;
  for (int i = 1; i <= 10; ++i) {
    first.packed.push_back(packIndex(i, i, i));
    first.values.push_back(1.0);
  }
  for (int i = 1; i <= 9; ++i) {
    second.packed.push_back(packIndex(i, i, 990 + i));
    second.values.push_back(1.0);
  }
  writeBlocks(t.run, {{10, first}, {9, second}});
  ForceField ff;
  for (int p = 1; p <= kMaxVaried; ++p) {
    ff.terms.emplace_back();
    ForceFieldParameter par;
    par.value = p <= 10 ? p : p > 990 && p < 1000 ? 1.0 + 0.5 * (p - 990) : 2.0;
    par.variationRange = 0.1;
    par.firstTerm = par.lastTerm = p;
    ff.parameters.push_back(par);
  }
  t.run.forceField = ff;
  // Targets 20 % above the starting eigenvalues; mode 1 of block 1 observed
  // again and again to give more data than varied parameters.
  FitState fit;
  for (int i = 1; i <= 10; ++i) fit.observations.push_back(observed(1.2 * i, 1, i));
  for (int i = 1; i <= 9; ++i) fit.observations.push_back(observed(1.2 * (1.0 + 0.5 * i), 2, i));
  while (fit.observationCount() < kMaxVaried + 1) fit.observations.push_back(observed(1.2, 1, 1));
  int NRITER = 5;
  NRITER = solveAndRefine(t.run, fit, NRITER, kGauss, -2, 0, 0);
  ASSERT_EQ(fit.variedCount(), kMaxVaried);
  EXPECT_GT(NRITER, 1);  // converged: a linear model needs one Gauss-Newton step
  for (int p = 1; p <= kMaxVaried; ++p) {
    const double start = ff.parameter(p).value;
    const bool determined = p <= 10 || (p > 990 && p < 1000);
    EXPECT_NEAR(t.run.forceField.parameter(p).value, determined ? 1.2 * start : start, 1e-12) << p;
  }
  const auto lines = t.report.lines();
  const long undetermined = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("IS NOT DETERMINED BY THE OBSERVED FREQUENCIES") != std::string::npos;
  });
  EXPECT_EQ(undetermined, kMaxVaried - 19);

  // The fit report over all 1000: errors of the undetermined ones are 0.
  std::vector<double> initial(kMaxVaried + 1, 0.0), ranges(kMaxVaried + 1, 0.1);
  for (int p = 1; p <= kMaxVaried; ++p) initial[p] = ff.parameter(p).value;
  TestRun quiet;  // a report of its own for the fit report
  quiet.run.forceField = t.run.forceField;
  int n = NRITER;
  EXPECT_TRUE(writeFitReport(quiet.run, fit, initial, ranges, n, 0));
  const std::string text = quiet.report.text();
  EXPECT_NE(text.find(" CORRELATION MATRIX:"), std::string::npos);
  EXPECT_EQ(text.find("nan"), std::string::npos);
  EXPECT_NE(text.find(" 1000 "), std::string::npos);
}

}  // namespace
}  // namespace tarvek
