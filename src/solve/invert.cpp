// Gauss-Jordan inversion with full pivoting. Row and column interchanges negate
// the row or column moved out of the pivot position, so that the product of
// the pivots is the signed determinant; the interchanges are undone on the
// inverse at the end, in reverse order.
#include "solve/invert.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace tarvek {

double invertMatrix(MatrixView A) {
  const int n = A.rows();
  if (n <= 0) return 1.0;
  if (A.ld() < n) return 0.0;  // not a valid matrix: nothing can be inverted
  // The pivot rows and columns of each step, undone in reverse order.
  std::vector<int> rowIndex(static_cast<std::size_t>(n) + 1);
  std::vector<int> columnIndex(static_cast<std::size_t>(n) + 1);

  double D = 1.0;
  for (int k = 1; k <= n; ++k) {
    // Largest magnitude in the remaining block; among equal magnitudes the
    // last one in row-major search order.
    double pivot = 0.0;
    int pr = k, pc = k;
    for (int i = k; i <= n; ++i) {
      for (int j = k; j <= n; ++j) {
        if (std::fabs(A(i, j)) >= std::fabs(pivot)) {
          pivot = A(i, j);
          pr = i;
          pc = j;
        }
      }
    }
    rowIndex[k] = pr;
    columnIndex[k] = pc;
    if (pivot == 0.0) return 0.0;
    if (pr > k) {
      for (int j = 1; j <= n; ++j) {
        const double hold = A(k, j);
        A(k, j) = A(pr, j);
        A(pr, j) = -hold;
      }
    }
    if (pc > k) {
      for (int i = 1; i <= n; ++i) {
        const double hold = A(i, k);
        A(i, k) = A(i, pc);
        A(i, pc) = -hold;
      }
    }
    for (int i = 1; i <= n; ++i)
      if (i != k) A(i, k) = -A(i, k) / pivot;
    // Elimination, column by column (every element is updated once).
    for (int j = 1; j <= n; ++j) {
      if (j == k) continue;
      const double akj = A(k, j);
      const VectorView col = A.col(j);
      const ConstVectorView colk = A.col(k);
      for (int i = 1; i <= n; ++i)
        if (i != k) col(i) = col(i) + colk(i) * akj;
    }
    for (int j = 1; j <= n; ++j)
      if (j != k) A(k, j) = A(k, j) / pivot;
    D = D * pivot;
    A(k, k) = 1.0 / pivot;
  }

  for (int k = n; k >= 1; --k) {
    const int i = rowIndex[k];
    if (i > k) {
      for (int j = 1; j <= n; ++j) {
        const double hold = A(j, k);
        A(j, k) = -A(j, i);
        A(j, i) = hold;
      }
    }
    const int j = columnIndex[k];
    if (j > k) {
      for (int c = 1; c <= n; ++c) {
        const double hold = A(k, c);
        A(k, c) = -A(j, c);
        A(j, c) = hold;
      }
    }
  }
  return D;
}

}  // namespace tarvek
