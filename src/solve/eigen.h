// The symmetric eigensolver: Householder reduction to tridiagonal form with the
// reflections accumulated, then implicit QR sweeps with a delayed Wilkinson
// shift, and a selection sort of the eigenpairs into ascending order.
//
// Matrices are views (column-major, 1-based); n is the order A.rows(), and A
// has n columns.
#pragma once

#include <string_view>

#include "base/matrix.h"
#include "base/pending_lines.h"
#include "base/thread_pool.h"

namespace tarvek {

// Text of the line the caller writes when the QR iteration fails (free-format
// writing, followed by the value of fail).
inline constexpr std::string_view kSymqrFailText = "**SYMQR: FAIL = ";

// The " **SYMQR: FAIL = " line of a fail status, none for 0.
inline PendingLines symqrFailLine(int fail) {
  PendingLines lines;
  if (fail != 0) lines.addFreeError({FieldValue(kSymqrFailText), FieldValue(fail)});
  return lines;
}

// Largest number of QR sweeps spent on one eigenvalue.
inline constexpr int kMaxQrSweeps = 50;

// What one solution did, for the operation counts of the benchmarks.
struct EigenCounts {
  int order = 0;
  long long rotations = 0;   // plane rotations of the QR sweeps
  bool reduced = false;      // the Householder reduction ran
  bool accumulated = false;  // its reflections were accumulated
};

// All eigenvalues and eigenvectors of the real symmetric n x n matrix A.
//
// On entry only the LOWER triangle with the diagonal (A(i,j), i >= j) is read;
// the strict upper triangle may hold anything. On return column j of A holds
// the normalised eigenvector of d(j), and d(1..n) holds the eigenvalues in
// ascending order. e is n reals of workspace (its contents on return are of no
// use). eps is the machine epsilon, 2^-53.
//
// Returns fail: 0 when every eigenvalue was found; m when the m-th eigenvalue
// was not found within 50 sweeps (the results left so far are sorted all the
// same); -1 when n <= 0 or A.ld() < n (nothing is touched). A caller that
// reports it writes kSymqrFailText and fail by free-format writing.
//
// threads: the pool the accumulation of the reflections and the rotations of
// the eigenvectors are shared out on (none: the calling thread alone); the
// results are the same bits for every thread count. counts, when given,
// receives what the solution did.
int solveSymmetricEigenproblem(MatrixView A, VectorView d, VectorView e, double eps,
                               ThreadPool* threads = nullptr, EigenCounts* counts = nullptr);

// The working routine of solveSymmetricEigenproblem.
//  normTest:        a sub-diagonal element is negligible when at most eps times
//                   the infinity norm of the tridiagonal matrix;
//                   false: when at most eps times the smaller magnitude of its two
//                   neighbouring diagonal elements.
//  wantVectors:     accumulate the eigenvectors in A; false: A is not updated
//                   after the reduction (whose Householder vectors it holds
//                   below the diagonal; the strict upper triangle is work
//                   space when `threads` has more than one thread and n is
//                   not small).
//  tridiagonalInput: d(1..n) and e(1..n-1) already hold the tridiagonal
//                   matrix, A is not read (with wantVectors it starts as the
//                   identity).
// Returns fail: -1 when n <= 0 (or A.ld() < n); m when the m-th eigenvalue
// did not converge within 50 sweeps; otherwise 0. The eigenvalues come back in
// d unsorted.
int reduceAndIterate(MatrixView A, VectorView d, VectorView e, bool normTest, bool wantVectors,
                     bool tridiagonalInput, double eps, ThreadPool* threads = nullptr,
                     EigenCounts* counts = nullptr);

// The plane rotation taking (x, y) to (r, 0): r = sqrt(x^2 + y^2) >= 0,
// c = x / r, s = y / r, computed without overflow; x = y = 0 gives r = 0,
// c = 1, s = 0.
void planeRotation(double x, double y, double& r, double& c, double& s);

}  // namespace tarvek
