// The eigenproblem of every block for the current force field, and the damped
// least-squares refinement of the varied parameters against observed
// wavenumbers (four methods, mode following through the iterations).
#pragma once

#include <vector>

#include "model/context.h"

namespace tarvek {

// Refinement methods (the MethodCode of a job).
enum FitMethod : int { kMarq = 0, kMmarq = 1, kMgauss = 2, kGauss = 3 };

// One observed wavenumber.
struct ObservedFrequency {
  double targetEigenvalue = 0.0;  // (wavenumber / WavenumberFactor)^2
  double fitWeight = 1.0;
  int blockNumber = 0;  // "MATRIX NR"
  int modeNumber = 0;   // column of the block's eigenvector matrix
};

// Working data of one frequency-stage call shared by the refinement and the
// fit report.
struct FitState {
  std::vector<ObservedFrequency> observations;  // at most kMaxObservations
  double chiSquare = 0.0;   // weighted squared eigenvalue residuals of the last accepted pass
  std::vector<int> varied;  // numbers of the varied parameters, increasing
  // Normal equations of the last accepted pass: g(1..NV) and N (NV x NV,
  // N(a, b) at (a-1) NV + (b-1); the upper triangle, b >= a, is the part kept).
  std::vector<double> gradient;
  std::vector<double> normal;
  bool haveNormalEquations = false;

  int NOBS() const { return static_cast<int>(observations.size()); }
  int NV() const { return static_cast<int>(varied.size()); }
  double N(int a, int b) const {
    return normal[static_cast<std::size_t>(a - 1) * NV() + static_cast<std::size_t>(b - 1)];
  }
};

// Solves every block of "cmatrix" for the current parameters, refines when
// NRITER > 0 and there are observations and varied parameters, and writes the
// modes of the final parameters to "umatrix" (rewritten from its start).
// NRITER is rewritten as the refinement's outcome.
void EVFIT(RunContext& run, FitState& fit, int& NRITER, int MethodCode, int PRINT, int SAVASS,
           int SCALF);

// ---------------------------------------------------------------- kernels
// The inner kernels of the refinement, exposed for their tests.

// Derivatives of the eigenvalues of one block with respect to the varied
// parameters, one pass over the C-matrix entries with the modes innermost.
//   Ut: the eigenvectors transposed, row i (mode components of coordinate i)
//       at Ut[(i-1)*ldut .. ], that is Ut[(i-1)*ldut + (c-1)] = U(i, c);
//   position[p] (p = 0..NPARM): position of parameter p in the varied list, 0
//       when not varied;
//   J: NV rows, J[(kv-1)*ldj + (c-1)] = derivative of eigenvalue c, cleared here.
// With SCALF = 2 the pair entries p > NPARM credit both scale factors of the
// pair with their half of the derivative.
void blockJacobian(const CMatrixList& list, const double* Ut, int ldut, int n,
                   const std::vector<int>& position, const ForceField& ff, int SCALF, int NV,
                   double* J, int ldj);

// Mode following: perm[r-1] = the current mode of greatest overlap
// |sum_l Uref(l, r) U(l, c)| with reference mode r, among the modes not taken
// by reference modes 1..r-1 (lowest number on ties). Uref and U are
// column-major with leading dimension ld; overlap is n*n reals of workspace.
void followModes(const double* Uref, const double* U, int n, int ld, int* perm, double* overlap);
// The same with the current modes given transposed: Ut is n x n, row l holds
// component l of every mode (Ut[l n + c] = U(l, c)).
void followModesTransposed(const double* Uref, int ld, const double* Ut, int n, int* perm,
                           double* overlap);

}  // namespace tarvek
