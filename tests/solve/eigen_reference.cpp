// Plain line-by-line form of the symmetric eigensolver: the loops run in the
// order in which the algorithm is stated, row-wise where it says so.
#include "solve/eigen_reference.h"

#include <cmath>
#include <cstddef>

#include "solve/eigen.h"

namespace tarvek::testing {

// Reduces A to tridiagonal form, then iterates until d holds the eigenvalues, unsorted, with the
// vectors in the columns of A if wanted. A normal end of the iteration leaves fail untouched, so
// the caller must set it to 0 first.
void SYMQR_reference(double* Ap, double* dp, double* ep, int n, int lda, int normTest,
                     int wantVectors, int tridiagonalInput, int& fail, double eps) {
  if (n <= 0 || lda < n) {
    fail = -1;
    return;
  }
  // Indices run from 1 and storage is by columns; lda is widened first so that the offset cannot
  // overflow int.
  auto A = [&](int i, int j) -> double& {
    return Ap[(i - 1) + static_cast<std::size_t>(lda) * (j - 1)];
  };
  auto d = [&](int i) -> double& { return dp[i - 1]; };
  auto e = [&](int i) -> double& { return ep[i - 1]; };

  if (n == 1) {
    if (!tridiagonalInput) d(1) = A(1, 1);
    if (wantVectors) A(1, 1) = 1.0;
    fail = 0;
    return;
  }

  // Householder reduction.
  if (!tridiagonalInput) {
    for (int k = 1; k <= n - 2; ++k) {
      d(k) = A(k, k);
      double scale = 0.0;
      for (int i = k + 1; i <= n; ++i) {
        double v = std::fabs(A(i, k));
        if (v > scale) scale = v;
      }
      // Nothing to eliminate in this column. The 1 on the diagonal stands in for h, by which the
      // accumulation divides later.
      if (scale == 0.0) {
        e(k) = 0.0;
        A(k, k) = 1.0;
        continue;
      }
      double sum = 0.0;
      for (int i = k + 1; i <= n; ++i) {
        A(i, k) = A(i, k) / scale;
        sum = sum + A(i, k) * A(i, k);
      }
      double sigma = std::sqrt(sum);
      // Giving sigma the sign of the leading element avoids cancellation in the sum below. Column
      // (3, 4) scales to (0.75, 1): sigma = 1.25, e = -5, leading element 2, h = 2.5.
      if (A(k + 1, k) < 0.0) sigma = -sigma;
      e(k) = -sigma * scale;
      A(k + 1, k) = A(k + 1, k) + sigma;
      double h = A(k + 1, k) * sigma;
      A(k, k) = h;
      double g = 0.0;
      for (int j = k + 1; j <= n; ++j) {
        double s = 0.0;
        // Only the lower triangle is read, so row j is taken up to the diagonal and column j below
        // it. The unused part of e serves as scratch space.
        for (int i = k + 1; i <= j; ++i) s = s + A(j, i) * A(i, k);
        for (int i = j + 1; i <= n; ++i) s = s + A(i, k) * A(i, j);
        e(j) = s / h;
        g = g + A(j, k) * e(j);
      }
      double K = g * 0.5 / h;
      for (int j = k + 1; j <= n; ++j) {
        // Row j needs e(i) for all i up to j in corrected form, so e(j) is corrected just before
        // its row is updated.
        e(j) = e(j) - A(j, k) * K;
        for (int i = k + 1; i <= j; ++i) A(j, i) = A(j, i) - A(j, k) * e(i) - A(i, k) * e(j);
      }
    }
    d(n - 1) = A(n - 1, n - 1);
    d(n) = A(n, n);
    e(n - 1) = A(n, n - 1);
  }

  // Accumulation of the reflections.
  if (wantVectors) {
    if (tridiagonalInput || n == 2) {
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) A(i, j) = (i == j) ? 1.0 : 0.0;
    } else {
      A(n, n) = 1.0;
      A(n - 1, n - 1) = 1.0;
      A(n - 1, n) = 0.0;
      A(n, n - 1) = 0.0;
      // Running backwards, each reflection touches only the block already built. Row k holds the
      // intermediate products until it is reset to a row of the identity.
      for (int k = n - 2; k >= 1; --k) {
        for (int j = k + 1; j <= n; ++j) {
          double s = 0.0;
          for (int i = k + 1; i <= n; ++i) s = s + A(i, k) * A(i, j);
          A(k, j) = s / A(k, k);
        }
        for (int j = k + 1; j <= n; ++j)
          for (int i = k + 1; i <= n; ++i) A(j, i) = A(j, i) - A(j, k) * A(k, i);
        for (int j = k + 1; j <= n; ++j) {
          A(k, j) = 0.0;
          A(j, k) = 0.0;
        }
        A(k, k) = 1.0;
      }
    }
  }

  // Tolerance.
  double t = 0.0;
  if (normTest) {
    // The norm is the largest row sum; the end rows have a single neighbour and are handled apart.
    double norm = std::fabs(d(1)) + std::fabs(e(1));
    double last = std::fabs(d(n)) + std::fabs(e(n - 1));
    if (last > norm) norm = last;
    for (int i = 2; i <= n - 1; ++i) {
      double v = std::fabs(d(i)) + std::fabs(e(i)) + std::fabs(e(i - 1));
      if (v > norm) norm = v;
    }
    t = eps * norm;
  }

  // QR iteration.
  e(n) = 0.0;
  int m = n;
  bool shiftOn = false;
  double previousShift = 0.0;
  for (;;) {
    int l = 1;
    for (int k = m - 1; k >= 1; --k) {
      if (!normTest) t = eps * std::fmin(std::fabs(d(k)), std::fabs(d(k + 1)));
      if (std::fabs(e(k)) <= t) {
        e(k) = 0.0;
        l = k + 1;
        break;
      }
    }
    if (l == m) {
      if (m == 2) return;
      m = m - 1;
      continue;
    }
    e(m) = e(m) + 1.0;
    if (e(m) > kMaxQrSweeps) {
      fail = m;
      return;
    }
    // The shift is the eigenvalue of the trailing 2 x 2 block nearer d(m). For diagonal 2, 2 and
    // off-diagonal 1: g = 0, w = 1, r = 1, so mu = 1.
    double g = (d(m - 1) - d(m)) / 2.0;
    double S = std::fmax(std::fabs(g), std::fabs(e(m - 1)));
    g = g / S;
    double w = (e(m - 1) / S) * (e(m - 1) / S);
    double r = std::sqrt(g * g + w);
    if (g < 0.0) r = -r;
    double mu = d(m) - S * w / (g + r);
    double sigma;
    if (shiftOn) {
      sigma = mu;
    } else if (std::fabs(mu - previousShift) < 0.5 * std::fabs(mu)) {
      shiftOn = true;
      sigma = mu;
    } else {
      previousShift = mu;
      sigma = 0.0;
    }
    double c, s;
    planeRotation(d(l) - sigma, e(l), r, c, s);
    for (int j = l; j <= m - 1; ++j) {
      if (wantVectors) {
        for (int i = 1; i <= n; ++i) {
          double tt = c * A(i, j) + s * A(i, j + 1);
          A(i, j + 1) = c * A(i, j + 1) - s * A(i, j);
          A(i, j) = tt;
        }
      }
      d(j) = c * d(j) + s * e(j);
      double T = c * e(j) + s * d(j + 1);
      d(j + 1) = c * d(j + 1) - s * e(j);
      e(j) = -s * sigma;
      d(j) = c * d(j) + s * T;
      if (j < m - 1) {
        // Divides by the larger of c and s, so a tiny divisor cannot spoil the next element.
        if (std::fabs(s) <= std::fabs(c)) {
          double Q = s / c;
          d(j + 1) = c * d(j + 1) - s * e(j);
          double x = d(j + 1) - sigma;
          double y = c * e(j + 1);
          planeRotation(x, y, r, c, s);
          e(j) = r * Q;
          e(j + 1) = y;
        } else {
          double x = c * e(j) + s * d(j + 1);
          double y = s * e(j + 1);
          d(j + 1) = c * x / s + sigma;
          e(j + 1) = c * e(j + 1);
          planeRotation(x, y, r, c, s);
          e(j) = r;
        }
      }
    }
    double T = c * e(m - 1) + s * d(m);
    d(m) = c * d(m) - s * e(m - 1);
    e(m - 1) = T;
  }
}

int EIGV_QR_reference(double* Ap, double* dp, double* ep, int n, int lda, double eps) {
  int fail = 0;
  SYMQR_reference(Ap, dp, ep, n, lda, 1, 1, 0, fail, eps);
  // Bad sizes leave nothing to sort. After a sweep limit the values are still sorted, and the
  // positive code is returned.
  if (fail == -1) return fail;
  for (int i = 1; i <= n - 1; ++i) {
    int kmin = i;
    for (int k = i + 1; k <= n; ++k)
      if (dp[k - 1] < dp[kmin - 1]) kmin = k;
    if (kmin != i) {
      double hold = dp[i - 1];
      dp[i - 1] = dp[kmin - 1];
      dp[kmin - 1] = hold;
      double* ci = Ap + static_cast<std::size_t>(lda) * (i - 1);
      double* ck = Ap + static_cast<std::size_t>(lda) * (kmin - 1);
      for (int r = 0; r < n; ++r) {
        double h = ci[r];
        ci[r] = ck[r];
        ck[r] = h;
      }
    }
  }
  return fail;
}

}  // namespace tarvek::testing
