// The symmetric eigensolver: Householder reduction to tridiagonal form with the
// reflections accumulated, then implicit QR sweeps with a delayed Wilkinson
// shift, and a selection sort of the eigenpairs into ascending order.
//
// Matrices are column-major with leading dimension lda; indices in the comments
// are 1-based as in the rest of the program.
#pragma once

#include <string_view>

namespace tarvek {

class ReportWriter;

// Text of the line written when the QR iteration fails (free-format writing,
// followed by the value of fail).
inline constexpr std::string_view kSymqrFailText = "**SYMQR: FAIL = ";

// Largest number of QR sweeps spent on one eigenvalue.
inline constexpr int kMaxQrSweeps = 50;

// All eigenvalues and eigenvectors of the real symmetric n x n matrix A.
//
// On entry only the LOWER triangle with the diagonal (A(i,j), i >= j) is read;
// the strict upper triangle may hold anything. On return column j of A holds
// the normalised eigenvector of d(j), and d(1..n) holds the eigenvalues in
// ascending order. e is n reals of workspace (its contents on return are of no
// use). eps is the machine epsilon, 2^-53.
//
// When the QR iteration does not converge (fail = m: the m-th eigenvalue was
// not found within 50 sweeps; fail = -1: n <= 0 or lda < n), one line
// " **SYMQR: FAIL = " with the value of fail is written to report by
// free-format writing, and the results left so far are sorted all the same.
void EIGV_QR(double* A, double* d, double* e, int n, int lda, double eps, ReportWriter& report);

// The working routine of EIGV_QR.
//  normTest   != 0: a sub-diagonal element is negligible when at most eps times
//                   the infinity norm of the tridiagonal matrix;
//             == 0: when at most eps times the smaller magnitude of its two
//                   neighbouring diagonal elements.
//  wantVectors != 0: accumulate the eigenvectors in A; 0: A is not updated
//                   after the reduction.
//  tridiagonalInput != 0: d(1..n) and e(1..n-1) already hold the tridiagonal
//                   matrix, A is not read (with wantVectors it starts as the
//                   identity).
//  fail (out): -1 when n <= 0 (or lda < n); m when the m-th eigenvalue did not
//                   converge within 50 sweeps; otherwise left as the caller set it.
// The eigenvalues come back in d unsorted.
void SYMQR(double* A, double* d, double* e, int n, int lda, int normTest, int wantVectors,
           int tridiagonalInput, int& fail, double eps);

// The plane rotation taking (x, y) to (r, 0): r = sqrt(x^2 + y^2) >= 0,
// c = x / r, s = y / r, computed without overflow; x = y = 0 gives r = 0,
// c = 1, s = 0.
void ROTGEN(double x, double y, double& r, double& c, double& s);

}  // namespace tarvek
