// Generalised inverse through the eigen-decomposition of P^T P: with
// P^T P = V L V^T, P (P^T P)^+ = (P V) L^+ V^T, where L^+ inverts only the
// eigenvalues at or above the cut-off.
#include "solve/ginv.h"

#include <cstddef>
#include <vector>

#include "solve/eigen.h"

namespace tarvek {

namespace {

// Row k of P replaced by row k of P (P^T P)^+; r and acc are nCols reals of
// workspace, nonzero a list of columns.
void rowOfResult(MatrixView P, ConstMatrixView G, ConstVectorView eigenvalues, VectorView r,
                 VectorView acc, std::vector<int>& nonzero, int k) {
  const int nCols = P.cols();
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

}  // namespace

int generalisedInverse(MatrixView P, MatrixView G, VectorView eigenvalues, VectorView work,
                       VectorView row, double eps, ThreadPool* threads) {
  ThreadPool serial(1);
  ThreadPool& pool = ThreadPool::forOrder(threads, std::max(P.rows(), P.cols()), serial);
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

  // Lower triangle of G = P^T P: G(i,j) = sum over k of P(k,i) P(k,j); the
  // rows i of G are independent.
  pool.forRange(
      nCols, 8,
      [&](int b, int e) {
        for (int i = b + 1; i <= e; ++i) {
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
      },
      4);

  const int fail =
      solveSymmetricEigenproblem(G.block(1, 1, nCols, nCols), eigenvalues, work, eps, &pool);

  // The rows of P are independent; each chunk of them has its own row and
  // sum vectors (those of the caller for the first chunk).
  pool.forRange(
      nRows, 8,
      [&](int b, int e) {
        std::vector<double> ownRow, ownAcc;
        VectorView r = row, acc = work;
        if (b != 0) {
          ownRow.assign(static_cast<std::size_t>(nCols), 0.0);
          ownAcc.assign(static_cast<std::size_t>(nCols), 0.0);
          r = VectorView::of(ownRow, nCols);
          acc = VectorView::of(ownAcc, nCols);
        }
        std::vector<int> nonzero;
        nonzero.reserve(static_cast<std::size_t>(nCols));
        for (int k = b + 1; k <= e; ++k) rowOfResult(P, G, eigenvalues, r, acc, nonzero, k);
      },
      4);
  return fail;
}

}  // namespace tarvek
