// In-place Gauss-Jordan inversion with full pivoting, yielding the signed
// determinant.
#pragma once

#include "base/matrix.h"

namespace tarvek {

// Replaces the n x n matrix A (n = A.rows()) by its inverse and returns
// det(A). When a zero pivot is met, the result is 0 and A is partly
// transformed and of no use. n <= 0 leaves A alone and gives 1 (the empty
// product); a leading dimension below n gives 0.
double invertMatrix(MatrixView A);

}  // namespace tarvek
