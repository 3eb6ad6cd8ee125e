// Gauss-Jordan inversion with full pivoting: hand-computed inverses and signed
// determinants, singular matrices, and A A^-1 = I on larger matrices with a
// determinant known from their triangular factors.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "solve/invert.h"

namespace tarvek {
namespace {

struct Case {
  const char* name;
  int n;
  std::vector<double> a;        // column-major, n x n
  std::vector<double> inverse;  // column-major; empty when singular
  double determinant;
};

TEST(invertMatrix, HandComputedInversesAndDeterminants) {
  const Case cases[] = {
      {"swap", 2, {0, 1, 1, 0}, {0, 1, 1, 0}, -1.0},
      {"zero 1x1", 1, {0}, {}, 0.0},
      {"1x1", 1, {4}, {0.25}, 4.0},
      // [[1, 2], [3, 4]]: det -2, inverse [[-2, 1], [1.5, -0.5]].
      {"2x2", 2, {1, 3, 2, 4}, {-2, 1.5, 1, -0.5}, -2.0},
      // diag(2, 4, 8) with the rows permuted cyclically: det +64.
      {"cyclic", 3, {0, 2, 0, 0, 0, 4, 8, 0, 0}, {0, 0, 0.125, 0.5, 0, 0, 0, 0.25, 0}, 64.0},
      // Rows 1 and 3 of diag(1, 2, 4) interchanged: det -8.
      {"one swap", 3, {0, 0, 1, 0, 2, 0, 4, 0, 0}, {0, 0, 0.25, 0, 0.5, 0, 1, 0, 0}, -8.0},
      // [[2, -1, 0], [-1, 2, -1], [0, -1, 2]]: det 4, inverse [[3,2,1],[2,4,2],[1,2,3]]/4.
      {"tridiagonal",
       3,
       {2, -1, 0, -1, 2, -1, 0, -1, 2},
       {0.75, 0.5, 0.25, 0.5, 1.0, 0.5, 0.25, 0.5, 0.75},
       4.0},
      {"singular 2x2", 2, {1, 2, 2, 4}, {}, 0.0},
      {"zero column", 3, {1, 2, 3, 0, 0, 0, 4, 5, 7}, {}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> a = c.a;
    const double det = invertMatrix(MatrixView(a.data(), c.n, c.n, c.n));
    EXPECT_NEAR(det, c.determinant, 1e-13 * std::fabs(c.determinant));
    if (c.inverse.empty()) {
      EXPECT_EQ(det, 0.0);
      continue;
    }
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], c.inverse[k], 1e-15) << k;
  }
}

TEST(invertMatrix, EmptyMatrixHasDeterminantOne) {
  EXPECT_EQ(invertMatrix(MatrixView(nullptr, 1, 0, 0)), 1.0);
  // A leading dimension below the order is no matrix: nothing to invert.
  double a[4] = {1, 0, 0, 1};
  EXPECT_EQ(invertMatrix(MatrixView(a, 1, 2, 2)), 0.0);
}

// A = L U with unit lower L and upper U, rows then permuted by p: the
// determinant is sign(p) times the product of U's diagonal.
TEST(invertMatrix, LargerMatricesGiveIdentityAndFactorDeterminant) {
  for (int n : {5, 40, 120}) {
    const int lda = n + 5;
    std::mt19937_64 gen(n);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> L(n * n, 0.0), U(n * n, 0.0);
    double det = 1.0;
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        if (i > j) L[i + n * j] = 0.3 * dist(gen);
        if (i < j) U[i + n * j] = 0.3 * dist(gen);
      }
      L[j + n * j] = 1.0;
      U[j + n * j] = (j % 3 == 0 ? -1.0 : 1.0) * (1.0 + 0.05 * (j % 7));
      det *= U[j + n * j];
    }
    // Reverse the row order: floor(n/2) interchanges.
    if ((n / 2) % 2 == 1) det = -det;
    std::vector<double> A(lda * n, -999.0), orig(n * n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int k = 0; k < n; ++k) s += L[i + n * k] * U[k + n * j];
        orig[(n - 1 - i) + n * j] = s;
        A[(n - 1 - i) + lda * j] = s;
      }
    const double d = invertMatrix(MatrixView(A.data(), lda, n, n));
    EXPECT_NEAR(d, det, 1e-10 * std::fabs(det)) << n;
    double worst = 0.0;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int k = 0; k < n; ++k) s += orig[i + n * k] * A[k + lda * j];
        worst = std::max(worst, std::fabs(s - (i == j ? 1.0 : 0.0)));
      }
    EXPECT_LT(worst, 1e-11) << n;
    for (int j = 0; j < n; ++j)
      for (int i = n; i < lda; ++i) EXPECT_EQ(A[i + lda * j], -999.0);  // padding untouched
  }
}

}  // namespace
}  // namespace tarvek
