// The generalised inverse P (P^T P)^+ used to carry Cartesian force constants
// into internal coordinates.
#pragma once

#include "base/matrix.h"
#include "base/thread_pool.h"

namespace tarvek {

// Eigenvalues of P^T P below this are left out of the generalised inverse
// (translations, rotations, redundancies); an eigenvalue equal to it is kept.
inline constexpr double kGinvCutoff = 5.0e-6;

// P: nRows x nCols, replaced by P (P^T P)^+, the Moore-Penrose inverse of P
// transposed. G (nCols x nCols) receives the eigenvectors of P^T P as columns
// and eigenvalues (nCols) their eigenvalues in ascending order. work and row
// are nCols reals each of workspace. Returns the eigensolver's fail status
// (see solveSymmetricEigenproblem; the results are used as they are when it is not 0).
// nCols <= 0, nRows < 0 or a leading dimension below nRows or nCols leaves
// everything alone and returns 0. threads: the pool the columns of P^T P, the
// eigensolver and the rows of the result are shared out on (none: the calling
// thread alone); the results are the same bits for every thread count.
int generalisedInverse(MatrixView P, MatrixView G, VectorView eigenvalues, VectorView work,
                       VectorView row, double eps, ThreadPool* threads = nullptr);

}  // namespace tarvek
