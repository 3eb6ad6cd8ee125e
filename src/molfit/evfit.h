// The eigenproblem of every block for the current force field, and the damped
// least-squares refinement of the varied parameters against observed
// wavenumbers (four methods, mode following through the iterations).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/matrix.h"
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

// The normal equations N delta = g of one pass, summed over its blocks: the
// gradient g(1..NV) and the symmetric normal matrix N (NV x NV, leading
// dimension NV), of which the lower triangle N(b, a), b >= a, is the part
// formed and kept.
class NormalEquations {
 public:
  explicit NormalEquations(int nv = 0) : gradient_(static_cast<std::size_t>(nv), 0.0), N_(nv, nv) {}

  int size() const { return static_cast<int>(gradient_.size()); }
  VectorView gradient() { return VectorView(gradient_.data(), size()); }
  ConstVectorView gradient() const { return ConstVectorView(gradient_.data(), size()); }
  MatrixView matrix() { return N_.view(); }
  ConstMatrixView matrix() const { return N_.view(); }
  void clear() {
    std::fill(gradient_.begin(), gradient_.end(), 0.0);
    N_.fill(0.0);
  }

 private:
  std::vector<double> gradient_;
  Matrix N_;
};

// Working data of one frequency-stage call shared by the refinement and the
// fit report.
struct FitState {
  std::vector<ObservedFrequency> observations;  // at most kMaxObservations
  double chiSquare = 0.0;    // weighted squared eigenvalue residuals of the last accepted pass
  std::vector<int> varied;   // numbers of the varied parameters, increasing
  NormalEquations accepted;  // of the last accepted pass
  bool haveNormalEquations = false;

  int observationCount() const { return static_cast<int>(observations.size()); }
  int variedCount() const { return static_cast<int>(varied.size()); }
};

// Solves every block of "cmatrix" for the current parameters, refines when
// NRITER > 0 and there are observations and varied parameters, and writes the
// modes of the final parameters to "umatrix" (rewritten from its start).
// Returns NRITER as the refinement leaves it (its outcome).
[[nodiscard]] int solveAndRefine(RunContext& run, FitState& fit, int NRITER, int MethodCode,
                                 int PRINT, int SAVASS, int SCALF);

// ------------------------------------------------------- rules of a pass
// How the refinement judges a pass and changes its damping, exposed for their
// tests.

// The fit has converged when the last pass was not rejected, chi-square
// changed by at most a 500th of the best chi-square and the relative step
// length was at most 0.0005.
bool fitHasConverged(bool lastPassRejected, double chiChange, double chiBest, double change);
// A pass is accepted when its chi-square exceeds the best one by at most
// 0.000005.
bool passIsAccepted(double chiChange);
// The damping after an accepted pass (from the second pass on): MARQ divides
// it by 3, MGAUSS doubles it up to 1, the others keep it.
double dampingAfterAcceptance(FitMethod method, double lambda);
// The damping after a rejected pass: MARQ doubles it, MGAUSS quarters it, the
// others keep it (MMARQ computes it afresh at the end of the next pass).
double dampingAfterRejection(FitMethod method, double lambda);

// ---------------------------------------------------------------- kernels
// The inner kernels of the refinement, exposed for their tests.

// Derivatives of the eigenvalues of one block with respect to the varied
// parameters, one pass over the C-matrix entries with the modes innermost.
//   Ut: the eigenvectors transposed, row i (mode components of coordinate i)
//       at Ut[(i-1)*ldut .. ], that is Ut[(i-1)*ldut + (c-1)] = U(i, c);
//   position[p] (p = 0..NPARM): position of parameter p in the varied list, 0
//       when not varied;
//   J: column kv (leading dimension ldj) holds the derivatives of the n
//       eigenvalues by varied parameter kv, J[(kv-1)*ldj + (c-1)] for
//       eigenvalue c; cleared here.
// With SCALF = 2 the pair entries p > NPARM credit both scale factors of the
// pair with their half of the derivative.
// threads: the pool the modes are shared out on (none: the calling thread
// alone); every derivative is the same sum whatever the thread count.
void blockJacobian(const CMatrixList& list, const double* Ut, int ldut, int n,
                   const std::vector<int>& position, const ForceField& ff, int SCALF, int NV,
                   double* J, int ldj, ThreadPool* threads = nullptr);

// Mode following: perm[r-1] = the current mode of greatest overlap
// |sum_l Uref(l, r) U(l, c)| with reference mode r, among the modes not taken
// by reference modes 1..r-1 (lowest number on ties). Uref and U are
// column-major with leading dimension ld; overlap is n*n reals of workspace.
// threads: the pool the overlaps are shared out on, by reference modes (none:
// the calling thread alone); the result does not depend on the thread count.
void followModes(const double* Uref, const double* U, int n, int ld, int* perm, double* overlap,
                 ThreadPool* threads = nullptr);
// The same with the current modes given transposed: Ut is n x n, row l holds
// component l of every mode (Ut[l n + c] = U(l, c)).
void followModesTransposed(const double* Uref, int ld, const double* Ut, int n, int* perm,
                           double* overlap, ThreadPool* threads = nullptr);

}  // namespace tarvek
