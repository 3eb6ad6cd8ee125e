// Plain line-by-line form of the symmetric eigensolver, kept as the yardstick
// for the reordered production form: both must give bit-identical results.
#pragma once

namespace tarvek::testing {

// Same contract as reduceAndIterate (src/solve/eigen.h).
void SYMQR_reference(double* A, double* d, double* e, int n, int lda, int normTest, int wantVectors,
                     int tridiagonalInput, int& fail, double eps);

// Same contract as solveSymmetricEigenproblem without the report line; returns fail.
int EIGV_QR_reference(double* A, double* d, double* e, int n, int lda, double eps);

}  // namespace tarvek::testing
