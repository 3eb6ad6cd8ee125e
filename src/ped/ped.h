// The potential energy distribution stage.
#pragma once

#include <string>
#include <vector>

#include "base/matrix.h"
#include "base/thread_pool.h"
#include "model/context.h"

namespace tarvek {

// For every matrix of the work files: the force constants in internal (or
// symmetry) coordinates, the L-matrix of the vibrational modes and their
// potential energy distribution, in the report and, by FILPED, in "pedout".
// With the option PED equal to 1 the symmetry coordinates are read from the
// deck. Input errors end the stage, not the run.
void runPedStage(RunContext& run, const ControlParameters& options);

// ----------------------------------------------------------- the kernels

// A mode counts as vibrational when its eigenvalue is at least this.
inline constexpr double kVibrationalEigenvalue = 1.0e-6;
// The complete P.E.D. lists the terms above this many percent ...
inline constexpr double kCompletePedThreshold = 5.0;
// ... and at most this many of them per mode.
inline constexpr int kMaxCompletePedTerms = 600;

// L(i, n) = sum over k = 1..N3 of B(i, k) V(k, f) / sqrtMass[k] for the
// vibrational modes f (modes[n - 1] = f), i = 1..NINT. The sum runs over the
// non-zero elements of B's row i only (bRows[i] from nonZeroColumns), in
// ascending k: the terms left out are exact zeros, so the result equals the
// full sum bit for bit. sqrtMass is 1-based (element k for column k).
void formLMatrix(const Matrix& B, const std::vector<std::vector<int>>& bRows, int NINT,
                 const Matrix& V, const std::vector<int>& modes,
                 const std::vector<double>& sqrtMass, Matrix& L, ThreadPool* threads = nullptr);

// F := A F A^T for the N3 x N3 symmetric F (both triangles) and the
// NINT x N3 matrix A: first F := F A^T row by row, then F := A F column by
// column; F is then NINT x NINT.
// threads: the pool the rows and columns are shared out on (none: the calling
// thread alone); every element is the same sum whatever the thread count.
void transformCartesianF(const Matrix& A, int NINT, int N3, Matrix& F,
                         ThreadPool* threads = nullptr);

// P(s, k) = L(s, k)^2 diagonalF[s] / lambda[k - 1], s = 1..NS, k = 1..NF:
// the share of coordinate s in the potential energy of mode k (a fraction;
// only the diagonal force constants take part). diagonalF is 1-based.
void pedFractions(const Matrix& L, const std::vector<double>& diagonalF,
                  const std::vector<double>& lambda, int NS, Matrix& P);

// One term of the complete P.E.D.: coordinates s >= t, percentage P.
struct PedTerm {
  int s = 0;
  int t = 0;
  double percent = 0.0;
};

// The terms P = F(s,t) L(s,k) L(t,k) / lambda (doubled for t < s) times 100
// with |P| above 5, for s = 1..NS, t = 1..s, in this order, at most 600.
std::vector<PedTerm> completePedTerms(const Matrix& F, const Matrix& L, int NS, int k,
                                      double lambda);

// Writes the complete P.E.D. of one matrix to "pedout" (created on the first
// write of the run): the heading with the title, then per mode (eigenvalue
// lambda[k - 1] of column k of L) its wavenumber and the terms of
// completePedTerms, four to a line.
void writeCompletePed(RunContext& run, const Matrix& F, const Matrix& L, int NS,
                      const std::string& title, const std::vector<double>& lambda, int NF);

}  // namespace tarvek
