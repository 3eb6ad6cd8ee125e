// The symmetric eigensolver: known spectra, the defining relations A V = V L
// and V^T V = I on random matrices, and bit-identity of the production form
// with the plain line-by-line form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "solve/eigen.h"
#include "solve/eigen_reference.h"
#include "support/test_support.h"

namespace tarvek {
namespace {

constexpr double kEps = 1.1102230246251565e-16;  // 2^-53

// A column-major n x n matrix with leading dimension ld.
struct Square {
  Square(int n_, int ld_)
      : n(n_), ld(ld_), a(static_cast<std::size_t>(ld_) * std::max(n_, 1), 0.0) {}
  double& operator()(int i, int j) { return a[(i - 1) + static_cast<std::size_t>(ld) * (j - 1)]; }
  double operator()(int i, int j) const {
    return a[(i - 1) + static_cast<std::size_t>(ld) * (j - 1)];
  }
  // The n x n matrix.
  MatrixView view() { return MatrixView(a.data(), ld, n, n); }
  int n, ld;
  std::vector<double> a;
};

VectorView vec(std::vector<double>& v, int n) { return VectorView(v.data(), n); }

// Random symmetric matrix, entries uniform in [-1, 1], both triangles set.
Square randomSymmetric(int n, int ld, unsigned seed) {
  Square s(n, ld);
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  for (int j = 1; j <= n; ++j)
    for (int i = j; i <= n; ++i) s(i, j) = s(j, i) = dist(gen);
  return s;
}

struct Eigen {
  Square vectors;
  std::vector<double> values;
  std::string report;
};

Eigen solve(const Square& input) {
  Eigen r{input, std::vector<double>(std::max(input.n, 1)), ""};
  std::vector<double> work(std::max(input.n, 1));
  testing::CapturedReport rep;
  symqrFailLine(solveSymmetricEigenproblem(r.vectors.view(), vec(r.values, input.n),
                                           vec(work, input.n), kEps))
      .writeTo(rep.writer);
  r.report = rep.text();
  return r;
}

// Largest |(A V - V L)(i,j)| relative to the largest |A(i,j)|, and largest
// |(V^T V - I)(i,j)|.
struct Residuals {
  double eigen = 0.0;
  double orthogonality = 0.0;
};

Residuals residuals(const Square& A, const Eigen& r) {
  const int n = A.n;
  double amax = 0.0;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) amax = std::max(amax, std::fabs(A(i, j)));
  if (amax == 0.0) amax = 1.0;
  Residuals res;
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) {
      double av = 0.0;
      for (int k = 1; k <= n; ++k) av += A(i, k) * r.vectors(k, j);
      res.eigen = std::max(res.eigen, std::fabs(av - r.vectors(i, j) * r.values[j - 1]) / amax);
      double vv = 0.0;
      for (int k = 1; k <= n; ++k) vv += r.vectors(k, i) * r.vectors(k, j);
      res.orthogonality = std::max(res.orthogonality, std::fabs(vv - (i == j ? 1.0 : 0.0)));
    }
  }
  return res;
}

bool ascending(const std::vector<double>& d, int n) {
  for (int i = 1; i < n; ++i)
    if (d[i] < d[i - 1]) return false;
  return true;
}

// ---------------------------------------------------------------- planeRotation

struct RotCase {
  double x, y, r, c, s;
};

TEST(Rotgen, TakesPairToRadiusAndZero) {
  const double big = 1e300, tiny = 1e-300;
  const RotCase cases[] = {
      {3.0, 4.0, 5.0, 0.6, 0.8},
      {-3.0, 4.0, 5.0, -0.6, 0.8},
      {4.0, -3.0, 5.0, 0.8, -0.6},
      {0.0, -2.0, 2.0, 0.0, -1.0},
      {-7.0, 0.0, 7.0, -1.0, 0.0},
      {0.0, 0.0, 0.0, 1.0, 0.0},
      {big, big, big * std::sqrt(2.0), 1.0 / std::sqrt(2.0), 1.0 / std::sqrt(2.0)},
      {tiny, -tiny, tiny * std::sqrt(2.0), 1.0 / std::sqrt(2.0), -1.0 / std::sqrt(2.0)},
  };
  for (const RotCase& k : cases) {
    double r = -1, c = -1, s = -1;
    planeRotation(k.x, k.y, r, c, s);
    SCOPED_TRACE(::testing::PrintToString(k.x) + ", " + ::testing::PrintToString(k.y));
    EXPECT_NEAR(r, k.r, 4e-16 * k.r);
    EXPECT_NEAR(c, k.c, 4e-16);
    EXPECT_NEAR(s, k.s, 4e-16);
    EXPECT_GE(r, 0.0);
    EXPECT_TRUE(std::isfinite(r));
  }
}

// ---------------------------------------------------------------- small cases

TEST(EigvQr, OrderOneGivesTheElementAndUnitVector) {
  Square a(1, 1);
  a(1, 1) = -2.5;
  Eigen r = solve(a);
  EXPECT_EQ(r.values[0], -2.5);
  EXPECT_EQ(r.vectors(1, 1), 1.0);
  EXPECT_EQ(r.report, "");
}

TEST(EigvQr, OrderTwoIsSolvedBySweepsFromTheIdentity) {
  // [[2, 1], [1, 2]]: eigenvalues 1 and 3, vectors (1, -1)/sqrt2, (1, 1)/sqrt2.
  Square a(2, 2);
  a(1, 1) = 2.0;
  a(2, 1) = 1.0;
  a(2, 2) = 2.0;
  a(1, 2) = 99.0;  // upper triangle is not read
  Eigen r = solve(a);
  EXPECT_NEAR(r.values[0], 1.0, 4 * kEps);
  EXPECT_NEAR(r.values[1], 3.0, 8 * kEps);
  const double h = 1.0 / std::sqrt(2.0);
  EXPECT_NEAR(std::fabs(r.vectors(1, 1)), h, 4 * kEps);
  EXPECT_NEAR(r.vectors(1, 1) + r.vectors(2, 1), 0.0, 4 * kEps);
  EXPECT_NEAR(std::fabs(r.vectors(1, 2)), h, 4 * kEps);
  EXPECT_NEAR(r.vectors(1, 2) - r.vectors(2, 2), 0.0, 4 * kEps);
}

TEST(EigvQr, ZeroMatrixGivesZerosAndTheIdentity) {
  for (int n : {2, 3, 7}) {
    Square a(n, n + 2);
    Eigen r = solve(a);
    for (int j = 1; j <= n; ++j) {
      EXPECT_EQ(r.values[j - 1], 0.0);
      for (int i = 1; i <= n; ++i) EXPECT_EQ(r.vectors(i, j), i == j ? 1.0 : 0.0) << n;
    }
  }
}

TEST(EigvQr, DiagonalMatrixIsSortedWithItsAxes) {
  // diag(3, 1, 2): eigenvalues 1, 2, 3 with the unit vectors along axes 2, 3, 1.
  Square a(3, 3);
  a(1, 1) = 3.0;
  a(2, 2) = 1.0;
  a(3, 3) = 2.0;
  Eigen r = solve(a);
  EXPECT_EQ(r.values, (std::vector<double>{1.0, 2.0, 3.0}));
  const int axis[] = {2, 3, 1};
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i)
      EXPECT_EQ(std::fabs(r.vectors(i, j)), i == axis[j - 1] ? 1.0 : 0.0) << i << "," << j;
}

TEST(EigvQr, UpperTriangleIsIgnored) {
  for (int n : {2, 3, 10, 40}) {
    Square a = randomSymmetric(n, n, 11u + n);
    Square b = a;
    std::mt19937 gen(5);
    for (int j = 2; j <= n; ++j)
      for (int i = 1; i < j; ++i) b(i, j) = std::uniform_real_distribution<double>(-50, 50)(gen);
    Eigen ra = solve(a), rb = solve(b);
    EXPECT_EQ(0, std::memcmp(ra.values.data(), rb.values.data(), sizeof(double) * n)) << n;
    EXPECT_EQ(0, std::memcmp(ra.vectors.a.data(), rb.vectors.a.data(),
                             sizeof(double) * ra.vectors.a.size()))
        << n;
  }
}

TEST(EigvQr, NonPositiveOrderReportsFailMinusOne) {
  for (int n : {0, -3}) {
    double a = 7.0, d = 8.0, e = 9.0;
    testing::CapturedReport rep;
    symqrFailLine(solveSymmetricEigenproblem(MatrixView(&a, 1, n, n), VectorView(&d, n),
                                             VectorView(&e, n), kEps))
        .writeTo(rep.writer);
    EXPECT_EQ(rep.text(), " **SYMQR: FAIL =           -1\n");
    EXPECT_EQ(a, 7.0);
    EXPECT_EQ(d, 8.0);
  }
}

TEST(Symqr, FailAndOrderOneContract) {
  double a = 0, d = 0, e = 0;
  EXPECT_EQ(reduceAndIterate(MatrixView(&a, 1, 0, 0), VectorView(&d, 0), VectorView(&e, 0), true,
                             true, false, kEps),
            -1);
  // A leading dimension below the order.
  std::vector<double> a4(4, 0.0), d2(2), e2(2);
  EXPECT_EQ(reduceAndIterate(MatrixView(a4.data(), 1, 2, 2), vec(d2, 2), vec(e2, 2), true, true,
                             false, kEps),
            -1);
  // Tridiagonal input of order 1: d is kept, A becomes 1.
  a = 42.0;
  d = -3.0;
  EXPECT_EQ(reduceAndIterate(MatrixView(&a, 1, 1, 1), VectorView(&d, 1), VectorView(&e, 1), true,
                             true, true, kEps),
            0);
  EXPECT_EQ(d, -3.0);
  EXPECT_EQ(a, 1.0);
}

TEST(EigvQr, NoConvergenceReportsTheEigenvalueNumber) {
  // A NaN never becomes negligible: the last eigenvalue uses up its 50 sweeps.
  const int n = 4;
  Square a = randomSymmetric(n, n, 3);
  a(3, 2) = std::numeric_limits<double>::quiet_NaN();
  Square b = a;
  std::vector<double> d(n), e(n);
  EXPECT_EQ(reduceAndIterate(b.view(), vec(d, n), vec(e, n), true, true, false, kEps), n);
  EXPECT_EQ(e[n - 1], kMaxQrSweeps + 1);
  Eigen r = solve(a);
  EXPECT_EQ(r.report, " **SYMQR: FAIL =            4\n");
}

// ---------------------------------------------------------------- known spectra

TEST(Symqr, TridiagonalInputMatchesKnownSpectrum) {
  // tridiag(-1, 2, -1) of order n: eigenvalues 2 - 2 cos(k pi / (n + 1)).
  for (bool normTest : {true, false}) {
    for (int n : {2, 5, 30}) {
      Square v(n, n);
      for (double& x : v.a) x = 123.0;  // not read
      std::vector<double> d(n, 2.0), e(n, -1.0);
      ASSERT_EQ(reduceAndIterate(v.view(), vec(d, n), vec(e, n), normTest, true, true, kEps), 0);
      std::vector<double> sorted = d;
      std::sort(sorted.begin(), sorted.end());
      for (int k = 1; k <= n; ++k)
        EXPECT_NEAR(sorted[k - 1], 2.0 - 2.0 * std::cos(k * std::numbers::pi / (n + 1)), 1e-14)
            << n;
      // Columns of v are eigenvectors of the tridiagonal matrix.
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
          double tv = 2.0 * v(i, j) - (i > 1 ? v(i - 1, j) : 0.0) - (i < n ? v(i + 1, j) : 0.0);
          EXPECT_NEAR(tv, d[j - 1] * v(i, j), 1e-13);
        }
    }
  }
}

TEST(EigvQr, DegenerateEigenvaluesKeepAnOrthonormalBasis) {
  // Q diag(lambda) Q^T with a random orthogonal Q (product of reflections) and
  // repeated eigenvalues.
  const int n = 9;
  const std::vector<double> lambda = {-1, -1, 0.5, 2, 2, 2, 2, 7, 7};
  Square q(n, n);
  for (int i = 1; i <= n; ++i) q(i, i) = 1.0;
  std::mt19937_64 gen(21);
  std::normal_distribution<double> dist;
  for (int rep = 0; rep < 3; ++rep) {
    std::vector<double> v(n);
    double vv = 0;
    for (double& x : v) {
      x = dist(gen);
      vv += x * x;
    }
    for (int j = 1; j <= n; ++j) {  // q := (I - 2 v v^T / v^T v) q
      double s = 0;
      for (int i = 1; i <= n; ++i) s += v[i - 1] * q(i, j);
      for (int i = 1; i <= n; ++i) q(i, j) -= 2.0 * s / vv * v[i - 1];
    }
  }
  Square a(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      double s = 0;
      for (int k = 1; k <= n; ++k) s += q(i, k) * lambda[k - 1] * q(j, k);
      a(i, j) = s;
    }
  Eigen r = solve(a);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(r.values[k], lambda[k], 1e-14);
  Residuals res = residuals(a, r);
  EXPECT_LT(res.eigen, 1e-14);
  EXPECT_LT(res.orthogonality, 1e-14);
}

// ---------------------------------------------------------------- random matrices

TEST(EigvQr, RandomMatricesSatisfyTheEigenRelations) {
  struct Case {
    int n, ld;
    unsigned seed;
  };
  for (const Case& c :
       {Case{3, 3, 1}, Case{10, 12, 2}, Case{57, 600, 3}, Case{200, 200, 4}, Case{600, 600, 5}}) {
    Square a = randomSymmetric(c.n, c.ld, c.seed);
    Eigen r = solve(a);
    EXPECT_EQ(r.report, "");
    EXPECT_TRUE(ascending(r.values, c.n)) << c.n;
    Residuals res = residuals(a, r);
    // Backward-stable bounds: a small multiple of n eps.
    EXPECT_LT(res.eigen, 4.0 * c.n * kEps) << c.n;
    EXPECT_LT(res.orthogonality, 4.0 * c.n * kEps) << c.n;
  }
}

TEST(Symqr, EigenvaluesDoNotDependOnVectorAccumulation) {
  // d and e never read A during the sweeps, so the values are the same bits.
  for (bool normTest : {true, false}) {
    for (int n : {2, 3, 25, 80}) {
      Square a = randomSymmetric(n, n, 40u + n);
      Square b = a;
      std::vector<double> d1(n), e1(n), d2(n), e2(n);
      EXPECT_EQ(reduceAndIterate(a.view(), vec(d1, n), vec(e1, n), normTest, true, false, kEps), 0);
      EXPECT_EQ(reduceAndIterate(b.view(), vec(d2, n), vec(e2, n), normTest, false, false, kEps),
                0);
      EXPECT_EQ(0, std::memcmp(d1.data(), d2.data(), sizeof(double) * n)) << n;
    }
  }
}

// ---------------------------------------------------------------- bit identity

TEST(EigvQr, ProductionFormIsBitIdenticalToLineByLineForm) {
  struct Flags {
    int normTest, wantVectors, tridiagonalInput;
  };
  const Flags flags[] = {{1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 1}};
  for (int n : {1, 2, 3, 10, 57, 200}) {
    for (const Flags& f : flags) {
      const int ld = n + 3;
      Square a = randomSymmetric(n, ld, 100u + n);
      Square b = a;
      std::vector<double> d1(n), e1(n), d2(n), e2(n);
      if (f.tridiagonalInput) {
        std::mt19937 gen(n);
        for (int i = 0; i < n; ++i) {
          d1[i] = d2[i] = std::uniform_real_distribution<double>(-2, 2)(gen);
          e1[i] = e2[i] = std::uniform_real_distribution<double>(-1, 1)(gen);
        }
      }
      int f2 = 0;
      const int f1 = reduceAndIterate(a.view(), vec(d1, n), vec(e1, n), f.normTest, f.wantVectors,
                                      f.tridiagonalInput, kEps);
      testing::SYMQR_reference(b.a.data(), d2.data(), e2.data(), n, ld, f.normTest, f.wantVectors,
                               f.tridiagonalInput, f2, kEps);
      SCOPED_TRACE("n=" + std::to_string(n) + " flags " + std::to_string(f.normTest) +
                   std::to_string(f.wantVectors) + std::to_string(f.tridiagonalInput));
      EXPECT_EQ(f1, f2);
      EXPECT_EQ(0, std::memcmp(d1.data(), d2.data(), sizeof(double) * n));
      EXPECT_EQ(0, std::memcmp(a.a.data(), b.a.data(), sizeof(double) * a.a.size()));
    }
    // The whole solver, sort included.
    Square a = randomSymmetric(n, n, 300u + n);
    Square b = a;
    std::vector<double> d1(n), e1(n), d2(n), e2(n);
    EXPECT_EQ(0, solveSymmetricEigenproblem(a.view(), vec(d1, n), vec(e1, n), kEps));
    EXPECT_EQ(0, testing::EIGV_QR_reference(b.a.data(), d2.data(), e2.data(), n, n, kEps));
    EXPECT_EQ(0, std::memcmp(d1.data(), d2.data(), sizeof(double) * n)) << n;
    EXPECT_EQ(0, std::memcmp(a.a.data(), b.a.data(), sizeof(double) * a.a.size())) << n;
  }
}

// Several threads share out the accumulation of the reflections and the
// rotations of the eigenvectors by columns and rows; every element is still
// computed by the same operations in the same order, so the results are the
// bits of the line-by-line form for every thread count. The orders cover row
// and column chunks that do not divide evenly and several batches of kept
// rotations (order 333); the NaN case fails after 50 sweeps with rotations
// still kept.
TEST(EigvQr, SameBitsForEveryThreadCount) {
  for (int threads : {1, 2, 7}) {
    ThreadPool pool(threads);
    for (int n : {3, 17, 70, 333}) {
      for (bool nan : {false, true}) {
        const int ld = n + 2;
        Square a = randomSymmetric(n, ld, 900u + n);
        if (nan) a(n, n - 1) = std::numeric_limits<double>::quiet_NaN();
        Square b = a;
        std::vector<double> d1(n), e1(n), d2(n), e2(n);
        SCOPED_TRACE("threads=" + std::to_string(threads) + " n=" + std::to_string(n) +
                     (nan ? " NaN" : ""));
        EigenCounts counts;
        const int f1 =
            solveSymmetricEigenproblem(a.view(), vec(d1, n), vec(e1, n), kEps, &pool, &counts);
        const int f2 = testing::EIGV_QR_reference(b.a.data(), d2.data(), e2.data(), n, ld, kEps);
        EXPECT_EQ(f1, f2);
        EXPECT_EQ(nan, f1 != 0);
        EXPECT_GT(counts.rotations, 0);
        // Same bits, except that a NaN may come out with another sign or
        // payload: which NaN operand an operation passes on is the
        // compiler's choice.
        auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
          for (std::size_t i = 0; i < x.size(); ++i)
            if (std::memcmp(&x[i], &y[i], sizeof(double)) != 0 &&
                !(std::isnan(x[i]) && std::isnan(y[i])))
              return false;
          return true;
        };
        EXPECT_TRUE(same(d1, d2));
        EXPECT_TRUE(same(a.a, b.a));
      }
    }
  }
}

// Eigenvalues alone on several threads: the reduction is shared out (in the
// arrangement that uses the upper triangle as work space), the eigenvalues
// and the Householder vectors below the diagonal are the bits of the
// line-by-line form.
TEST(Symqr, EigenvaluesAloneSameBitsOnThreads) {
  ThreadPool pool(3);
  for (int n : {70, 333}) {
    const int ld = n + 1;
    Square a = randomSymmetric(n, ld, 700u + n);
    Square b = a;
    std::vector<double> d1(n), e1(n), d2(n), e2(n);
    int f2 = 0;
    EXPECT_EQ(reduceAndIterate(a.view(), vec(d1, n), vec(e1, n), true, false, false, kEps, &pool),
              0);
    testing::SYMQR_reference(b.a.data(), d2.data(), e2.data(), n, ld, 1, 0, 0, f2, kEps);
    EXPECT_EQ(f2, 0);
    EXPECT_EQ(0, std::memcmp(d1.data(), d2.data(), sizeof(double) * n)) << n;
    bool lowerSame = true;
    for (int j = 1; j <= n; ++j)
      for (int i = j; i <= n; ++i)
        lowerSame = lowerSame && std::memcmp(&a(i, j), &b(i, j), sizeof(double)) == 0;
    EXPECT_TRUE(lowerSame) << n;
  }
}

}  // namespace
}  // namespace tarvek
