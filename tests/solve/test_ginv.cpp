// The generalised inverse P (P^T P)^+: a hand-computed B-matrix row, the
// Penrose conditions for full-rank and rank-deficient P, the eigen-decomposition
// left in G, and the eigenvalue cut-off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "solve/eigen.h"
#include "solve/ginv.h"
#include "support/test_support.h"

namespace tarvek {
namespace {

constexpr double kEps = 1.1102230246251565e-16;

struct Dense {
  Dense(int r, int c, int ld_)
      : rows(r), cols(c), ld(ld_), a(static_cast<std::size_t>(ld_) * ld_, 0.0) {}
  double& operator()(int i, int j) { return a[(i - 1) + static_cast<std::size_t>(ld) * (j - 1)]; }
  MatrixView view() { return MatrixView(a.data(), ld, rows, cols); }
  double operator()(int i, int j) const {
    return a[(i - 1) + static_cast<std::size_t>(ld) * (j - 1)];
  }
  int rows, cols, ld;
  std::vector<double> a;
};

struct Result {
  Dense X, G;
  std::vector<double> eigenvalues;
  std::string report;
};

Result ginv(const Dense& P) {
  Result r{P, Dense(P.cols, P.cols, P.ld), std::vector<double>(P.cols), ""};
  std::vector<double> work(P.cols), row(P.cols);
  testing::CapturedReport rep;
  const int n = P.cols;
  symqrFailLine(generalisedInverse(r.X.view(), r.G.view(), VectorView::of(r.eigenvalues, n),
                                   VectorView::of(work, n), VectorView::of(row, n), kEps))
      .writeTo(rep.writer);
  r.report = rep.text();
  return r;
}

// C = A^T B (A is m x p, B is m x q).
Dense transposeTimes(const Dense& A, const Dense& B) {
  Dense C(A.cols, B.cols, std::max(A.cols, B.cols));
  for (int j = 1; j <= B.cols; ++j)
    for (int i = 1; i <= A.cols; ++i) {
      double s = 0;
      for (int k = 1; k <= A.rows; ++k) s += A(k, i) * B(k, j);
      C(i, j) = s;
    }
  return C;
}

// C = A B^T (A is m x p, B is q x p).
Dense timesTranspose(const Dense& A, const Dense& B) {
  Dense C(A.rows, B.rows, std::max(A.rows, B.rows));
  for (int j = 1; j <= B.rows; ++j)
    for (int i = 1; i <= A.rows; ++i) {
      double s = 0;
      for (int k = 1; k <= A.cols; ++k) s += A(i, k) * B(j, k);
      C(i, j) = s;
    }
  return C;
}

double maxDiff(const Dense& A, const Dense& B) {
  double w = 0;
  for (int j = 1; j <= A.cols; ++j)
    for (int i = 1; i <= A.rows; ++i) w = std::max(w, std::fabs(A(i, j) - B(i, j)));
  return w;
}

Dense randomMatrix(int rows, int cols, int ld, unsigned seed) {
  Dense P(rows, cols, ld);
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  for (int j = 1; j <= cols; ++j)
    for (int i = 1; i <= rows; ++i) P(i, j) = dist(gen);
  return P;
}

TEST(Ginv, StretchRowOfADiatomic) {
  // B = [-1 0 0 1 0 0]: B^T B has eigenvalue 2 once and 0 five times, so
  // B (B^T B)^+ = B / 2.
  Dense P(1, 6, 6);
  P(1, 1) = -1.0;
  P(1, 4) = 1.0;
  Result r = ginv(P);
  EXPECT_EQ(r.report, "");
  const double expected[] = {-0.5, 0, 0, 0.5, 0, 0};
  for (int j = 1; j <= 6; ++j) EXPECT_NEAR(r.X(1, j), expected[j - 1], 1e-15) << j;
  EXPECT_NEAR(r.eigenvalues[5], 2.0, 1e-15);
  for (int j = 0; j < 5; ++j) EXPECT_NEAR(r.eigenvalues[j], 0.0, 1e-15);
}

TEST(Ginv, FullColumnRankSatisfiesTransposeIdentity) {
  // X = P (P^T P)^-1 gives P^T X = I, and G holds the eigen-decomposition of P^T P.
  struct Case {
    int rows, cols, ld;
  };
  for (const Case& c : {Case{8, 5, 8}, Case{30, 12, 40}, Case{90, 60, 90}}) {
    Dense P = randomMatrix(c.rows, c.cols, c.ld, 7u + c.rows);
    Result r = ginv(P);
    Dense PtX = transposeTimes(P, r.X);
    Dense I(c.cols, c.cols, c.cols);
    for (int i = 1; i <= c.cols; ++i) I(i, i) = 1.0;
    EXPECT_LT(maxDiff(PtX, I), 1e-12) << c.rows;
    Dense PtP = transposeTimes(P, P);
    for (int j = 1; j <= c.cols; ++j) {
      if (j > 1) {
        EXPECT_LE(r.eigenvalues[j - 2], r.eigenvalues[j - 1]);
      }
      for (int i = 1; i <= c.cols; ++i) {
        double s = 0;
        for (int k = 1; k <= c.cols; ++k) s += PtP(i, k) * r.G(k, j);
        EXPECT_NEAR(s, r.G(i, j) * r.eigenvalues[j - 1], 1e-12);
      }
    }
  }
}

TEST(Ginv, RankDeficientGivesMoorePenroseInverse) {
  // Redundant columns: M = X^T must satisfy P M P = P, M P M = M and make
  // P M and M P symmetric.
  const int rows = 9, cols = 6;
  Dense P = randomMatrix(rows, cols, 10, 99);
  for (int i = 1; i <= rows; ++i) {
    P(i, 5) = P(i, 1) + 2.0 * P(i, 2);
    P(i, 6) = P(i, 3) - P(i, 4);
  }
  Result r = ginv(P);
  EXPECT_NEAR(r.eigenvalues[0], 0.0, 1e-13);
  EXPECT_NEAR(r.eigenvalues[1], 0.0, 1e-13);
  EXPECT_GT(r.eigenvalues[2], 1e-3);
  Dense M(cols, rows, 10);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) M(j, i) = r.X(i, j);
  Dense PM = timesTranspose(P, r.X);  // P X^T = P M, rows x rows
  Dense MP = transposeTimes(r.X, P);  // X^T P = M P, cols x cols
  Dense PMt(rows, rows, rows), MPt(cols, cols, cols);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= rows; ++j) PMt(i, j) = PM(j, i);
  for (int i = 1; i <= cols; ++i)
    for (int j = 1; j <= cols; ++j) MPt(i, j) = MP(j, i);
  EXPECT_LT(maxDiff(PM, PMt), 1e-12);
  EXPECT_LT(maxDiff(MP, MPt), 1e-12);
  // P (M P) = P and (M P) M = M.
  Dense PMP(rows, cols, 10), MPM(cols, rows, 10);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) {
      double s = 0;
      for (int k = 1; k <= cols; ++k) s += P(i, k) * MP(k, j);
      PMP(i, j) = s;
    }
  for (int i = 1; i <= cols; ++i)
    for (int j = 1; j <= rows; ++j) {
      double s = 0;
      for (int k = 1; k <= cols; ++k) s += MP(i, k) * M(k, j);
      MPM(i, j) = s;
    }
  EXPECT_LT(maxDiff(PMP, P), 1e-12);
  EXPECT_LT(maxDiff(MPM, M), 1e-12);
}

TEST(Ginv, EigenvalueAtTheCutOffTakesPartAndBelowIsDropped) {
  // 1 x 1: P^T P = x^2; x^2 >= 5e-6 gives 1/x, below gives 0.
  double atCut = std::sqrt(kGinvCutoff);
  for (int step = 0; step < 8 && atCut * atCut != kGinvCutoff; ++step)
    atCut = std::nextafter(atCut, atCut * atCut < kGinvCutoff ? 1.0 : 0.0);
  ASSERT_EQ(atCut * atCut, kGinvCutoff);
  double below = atCut;
  while (below * below >= kGinvCutoff) below = std::nextafter(below, 0.0);
  struct Case {
    double x, expected;
  };
  for (const Case& c :
       {Case{atCut, 1.0 / atCut}, Case{below, 0.0}, Case{0.0, 0.0}, Case{-2.0, -0.5}}) {
    Dense P(1, 1, 1);
    P(1, 1) = c.x;
    Result r = ginv(P);
    EXPECT_NEAR(r.X(1, 1), c.expected, 1e-12 * std::fabs(c.expected)) << c.x;
    EXPECT_EQ(r.G(1, 1), 1.0);
  }
}

}  // namespace
}  // namespace tarvek

namespace tarvek {
namespace {

// The straightforward form: every sum over all terms, zeros included.
void ginvDense(Dense& P, Dense& G, std::vector<double>& lambda) {
  const int n = P.cols, m = P.rows;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int k = 1; k <= m; ++k) s = s + P(k, i) * P(k, j);
      G(i, j) = s;
    }
  std::vector<double> work(n);
  solveSymmetricEigenproblem(G.view(), VectorView::of(lambda, n), VectorView::of(work, n), kEps);
  std::vector<double> r(n + 1), acc(n + 1);
  for (int k = 1; k <= m; ++k) {
    for (int l = 1; l <= n; ++l) r[l] = P(k, l);
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int l = 1; l <= n; ++l) s = s + r[l] * G(l, j);
      P(k, j) = s;
    }
    for (int l = 1; l <= n; ++l) r[l] = P(k, l);
    for (int j = 1; j <= n; ++j) acc[j] = 0.0;
    for (int l = 1; l <= n; ++l) {
      if (!(lambda[l - 1] >= kGinvCutoff)) continue;
      for (int j = 1; j <= n; ++j) acc[j] = acc[j] + r[l] * G(j, l) / lambda[l - 1];
    }
    for (int j = 1; j <= n; ++j) P(k, j) = acc[j];
  }
}

TEST(Ginv, SparseMatrixGivesTheSameBitsAsTheFullSums) {
  // A B-matrix-like P: each row touches a few columns, with exact zeros,
  // negative values and a rank deficiency (column 7 repeats column 2).
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> pick(1, 12);
  Dense P(9, 12, 20);
  for (int k = 1; k <= 9; ++k)
    for (int t = 0; t < 4; ++t) P(k, pick(gen)) = u(gen);
  for (int k = 1; k <= 9; ++k) P(k, 7) = P(k, 2);
  Result fast = ginv(P);
  Dense X = P, G(12, 12, 20);
  std::vector<double> lambda(12);
  ginvDense(X, G, lambda);
  EXPECT_EQ(std::memcmp(fast.X.a.data(), X.a.data(), X.a.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(fast.eigenvalues.data(), lambda.data(), lambda.size() * sizeof(double)), 0);
}

}  // namespace
}  // namespace tarvek
