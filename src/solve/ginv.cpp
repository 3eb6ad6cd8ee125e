// Generalised inverse through the eigen-decomposition of P^T P: with
// P^T P = V L V^T, P (P^T P)^+ = (P V) L^+ V^T, where L^+ inverts only the
// eigenvalues at or above the cut-off.
#include "solve/ginv.h"

#include <cstddef>
#include <vector>

#include "solve/eigen.h"

namespace tarvek {

int generalisedInverse(MatrixView P, MatrixView G, VectorView eigenvalues, VectorView work,
                       VectorView row, double eps) {
  const int nRows = P.rows();
  const int nCols = P.cols();
  if (nRows < 0 || nCols <= 0 || P.ld() < nRows || P.ld() < nCols || G.ld() < nCols) return 0;

  // P is a B-matrix (or its transpose): most of its elements are exact
  // zeros. The sums below leave out the terms with a zero factor of P; such a
  // term is +-0, and a sum that starts at +0 never becomes -0, so every sum
  // is the same bits as over all terms.
  std::vector<std::size_t> start(static_cast<std::size_t>(nCols) + 2, 0);
  std::vector<int> rows;  // per column i, the rows k with P(k,i) != 0, ascending
  for (int i = 1; i <= nCols; ++i) {
    const ConstVectorView pi = P.col(i);
    for (int k = 1; k <= nRows; ++k)
      if (pi(k) != 0.0) rows.push_back(k);
    start[i + 1] = rows.size();
  }

  // Lower triangle of G = P^T P: G(i,j) = sum over k of P(k,i) P(k,j).
  for (int i = 1; i <= nCols; ++i) {
    const ConstVectorView pi = P.col(i);
    for (int j = 1; j <= i; ++j) {
      const ConstVectorView pj = P.col(j);
      double s = 0.0;
      for (std::size_t t = start[i]; t < start[i + 1]; ++t) {
        const int k = rows[t];
        s = s + pi(k) * pj(k);
      }
      G(i, j) = s;
    }
  }

  const int fail = solveSymmetricEigenproblem(G.block(1, 1, nCols, nCols), eigenvalues, work, eps);

  const VectorView r = row;
  const VectorView acc = work;
  std::vector<int> nonzero;
  nonzero.reserve(static_cast<std::size_t>(nCols));
  for (int k = 1; k <= nRows; ++k) {
    // Row k of P V: P(k,j) = sum over l of P(k,l) G(l,j), over the l with
    // P(k,l) != 0.
    nonzero.clear();
    for (int l = 1; l <= nCols; ++l) {
      r(l) = P(k, l);
      if (r(l) != 0.0) nonzero.push_back(l);
    }
    for (int j = 1; j <= nCols; ++j) {
      const ConstVectorView gj = G.col(j);
      double s = 0.0;
      for (int l : nonzero) s = s + r(l) * gj(l);
      P(k, j) = s;
    }
    // Row k of (P V) L^+ V^T: P(k,j) = sum over kept l of P(k,l) G(j,l) / lambda(l),
    // each sum running over l in increasing order, all j at once.
    for (int l = 1; l <= nCols; ++l) r(l) = P(k, l);
    for (int j = 1; j <= nCols; ++j) acc(j) = 0.0;
    for (int l = 1; l <= nCols; ++l) {
      const double lambda = eigenvalues(l);
      if (!(lambda >= kGinvCutoff)) continue;
      const ConstVectorView gl = G.col(l);
      const double rl = r(l);
      for (int j = 1; j <= nCols; ++j) acc(j) = acc(j) + rl * gl(j) / lambda;
    }
    for (int j = 1; j <= nCols; ++j) P(k, j) = acc(j);
  }
  return fail;
}

}  // namespace tarvek
