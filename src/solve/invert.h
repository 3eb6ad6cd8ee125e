// In-place Gauss-Jordan inversion with full pivoting, yielding the signed
// determinant.
#pragma once

namespace tarvek {

// Replaces the n x n matrix A (column-major, leading dimension lda) by its
// inverse and sets determinant to det(A). rowIndex and columnIndex are n
// integers of workspace each (they may be the same array). When a zero pivot
// is met, determinant is 0 and A is partly transformed and of no use.
// n <= 0 leaves A alone and gives determinant 1 (the empty product).
void InvertMatrix(double* A, int* rowIndex, int* columnIndex, int lda, int n, double& determinant);

}  // namespace tarvek
