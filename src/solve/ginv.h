// The generalised inverse P (P^T P)^+ used to carry Cartesian force constants
// into internal coordinates.
#pragma once

namespace tarvek {

class ReportWriter;

// Eigenvalues of P^T P below this are left out of the generalised inverse
// (translations, rotations, redundancies); an eigenvalue equal to it is kept.
inline constexpr double kGinvCutoff = 5.0e-6;

// P: nRows x nCols (leading dimension ld), replaced by P (P^T P)^+, the
// Moore-Penrose inverse of P transposed. G (nCols x nCols, leading dimension
// ld) receives the eigenvectors of P^T P as columns and eigenvalues (nCols)
// their eigenvalues in ascending order. work and row are nCols reals each of
// workspace. A failure of the eigensolver is reported on report and the
// results are used as they are. nCols <= 0, nRows < 0 or ld too small leaves everything
// alone.
void GINV(double* P, double* G, double* eigenvalues, double* work, double* row, int ld, int nRows,
          int nCols, double eps, ReportWriter& report);

}  // namespace tarvek
