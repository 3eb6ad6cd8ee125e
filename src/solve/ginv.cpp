// Generalised inverse through the eigen-decomposition of P^T P: with
// P^T P = V L V^T, P (P^T P)^+ = (P V) L^+ V^T, where L^+ inverts only the
// eigenvalues at or above the cut-off.
#include "solve/ginv.h"

#include <cstddef>
#include <vector>

#include "base/report.h"
#include "solve/eigen.h"

namespace tarvek {

void GINV(double* P, double* G, double* eigenvalues, double* work, double* row, int ld, int nRows,
          int nCols, double eps, ReportWriter& report) {
  if (nRows < 0 || nCols <= 0 || ld < nRows || ld < nCols) return;
  const std::size_t L = static_cast<std::size_t>(ld);
  auto col = [&](double* M, int j) { return M + L * (j - 1) - 1; };  // 1-based rows

  // P is a B-matrix (or its transpose): most of its elements are exact
  // zeros. The sums below leave out the terms with a zero factor of P; such a
  // term is +-0, and a sum that starts at +0 never becomes -0, so every sum
  // is the same bits as over all terms.
  std::vector<int> start(static_cast<std::size_t>(nCols) + 2, 0);
  std::vector<int> rows;  // per column i, the rows k with P(k,i) != 0, ascending
  for (int i = 1; i <= nCols; ++i) {
    const double* pi = col(P, i);
    for (int k = 1; k <= nRows; ++k)
      if (pi[k] != 0.0) rows.push_back(k);
    start[static_cast<std::size_t>(i) + 1] = static_cast<int>(rows.size());
  }

  // Lower triangle of G = P^T P: G(i,j) = sum over k of P(k,i) P(k,j).
  for (int i = 1; i <= nCols; ++i) {
    const double* pi = col(P, i);
    const int first = start[static_cast<std::size_t>(i)];
    const int last = start[static_cast<std::size_t>(i) + 1];
    for (int j = 1; j <= i; ++j) {
      const double* pj = col(P, j);
      double s = 0.0;
      for (int t = first; t < last; ++t) {
        const int k = rows[static_cast<std::size_t>(t)];
        s = s + pi[k] * pj[k];
      }
      col(G, j)[i] = s;
    }
  }

  EIGV_QR(G, eigenvalues, work, nCols, ld, eps, report);

  double* r = row - 1;
  double* acc = work - 1;
  std::vector<int> nonzero;
  nonzero.reserve(static_cast<std::size_t>(nCols));
  for (int k = 1; k <= nRows; ++k) {
    // Row k of P V: P(k,j) = sum over l of P(k,l) G(l,j), over the l with
    // P(k,l) != 0.
    nonzero.clear();
    for (int l = 1; l <= nCols; ++l) {
      r[l] = col(P, l)[k];
      if (r[l] != 0.0) nonzero.push_back(l);
    }
    for (int j = 1; j <= nCols; ++j) {
      const double* gj = col(G, j);
      double s = 0.0;
      for (int l : nonzero) s = s + r[l] * gj[l];
      col(P, j)[k] = s;
    }
    // Row k of (P V) L^+ V^T: P(k,j) = sum over kept l of P(k,l) G(j,l) / lambda(l),
    // each sum running over l in increasing order, all j at once.
    for (int l = 1; l <= nCols; ++l) r[l] = col(P, l)[k];
    for (int j = 1; j <= nCols; ++j) acc[j] = 0.0;
    for (int l = 1; l <= nCols; ++l) {
      const double lambda = eigenvalues[l - 1];
      if (!(lambda >= kGinvCutoff)) continue;
      const double* gl = col(G, l);
      const double rl = r[l];
      for (int j = 1; j <= nCols; ++j) acc[j] = acc[j] + rl * gl[j] / lambda;
    }
    for (int j = 1; j <= nCols; ++j) col(P, j)[k] = acc[j];
  }
}

}  // namespace tarvek
