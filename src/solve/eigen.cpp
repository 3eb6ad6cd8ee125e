// Symmetric eigensolver: Householder tridiagonalisation with accumulated
// reflections, implicit QR sweeps with a delayed Wilkinson shift, selection
// sort.
//
// The matrix is column-major, so every loop over matrix elements runs down a
// column. Where the algorithm walks a row (the products p = A u of the
// reduction, the row of inner products of the accumulation) the loops are
// reordered so that each element still receives exactly the same operations in
// the same order as in the row-wise statement; the results do not depend on the
// loop order, bit for bit.
#include "solve/eigen.h"

#include <cmath>
#include <cstddef>

#include "base/report.h"

namespace tarvek {

namespace {

// Columns of the reduction whose contributions to p = A u are formed together.
constexpr int kProductColumns = 4;

// Reduces the lower triangle of A to tridiagonal form: diagonal to d(1..n),
// sub-diagonal to e(1..n-1). The Householder vectors u stay in the columns
// below the diagonal and h = u(k+1) sigma in A(k,k).
void householderReduce(double* A, double* d, double* e, int n, std::size_t lda) {
  for (int k = 1; k <= n - 2; ++k) {
    double* u = A + lda * (k - 1) - 1;  // u[i] = A(i,k), 1-based rows
    double* p = e - 1;                  // p[j] = e(j)
    d[k - 1] = u[k];
    double scale = 0.0;
    for (int i = k + 1; i <= n; ++i) {
      double v = std::fabs(u[i]);
      if (v > scale) scale = v;
    }
    if (scale == 0.0) {
      e[k - 1] = 0.0;
      u[k] = 1.0;
      continue;
    }
    double sum = 0.0;
    for (int i = k + 1; i <= n; ++i) {
      u[i] = u[i] / scale;
      sum = sum + u[i] * u[i];
    }
    double sigma = std::sqrt(sum);
    if (u[k + 1] < 0.0) sigma = -sigma;
    e[k - 1] = -sigma * scale;
    u[k + 1] = u[k + 1] + sigma;
    const double h = u[k + 1] * sigma;
    u[k] = h;

    // p(j) = (sum over i = k+1..j of A(j,i) u(i) + sum over i = j+1..n of
    // u(i) A(i,j)) / h, each as one running sum in increasing i. Column c
    // supplies term c of every p(r), r >= c, and the terms c+1..n of p(c),
    // which complete it.
    for (int j = k + 1; j <= n; ++j) p[j] = 0.0;
    double g = 0.0;
    int c0 = k + 1;
    // Blocks of kProductColumns columns: the leading triangle of the block
    // element by element, then the rows below it with one running sum per
    // column of the block.
    for (; c0 + kProductColumns - 1 <= n; c0 += kProductColumns) {
      constexpr int C = kProductColumns;
      const int top = c0 + C - 1;
      const double* col[C];
      double uc[C], pc[C];
      for (int b = 0; b < C; ++b) {
        col[b] = A + lda * (c0 + b - 1) - 1;
        uc[b] = u[c0 + b];
      }
      for (int b = 0; b < C; ++b) {
        const int c = c0 + b;
        pc[b] = p[c] + col[b][c] * uc[b];
        for (int r = c + 1; r <= top; ++r) {
          p[r] = p[r] + col[b][r] * uc[b];
          pc[b] = pc[b] + u[r] * col[b][r];
        }
      }
      for (int r = top + 1; r <= n; ++r) {
        const double ur = u[r];
        double pr = p[r];
        for (int b = 0; b < C; ++b) {
          const double a = col[b][r];
          pr = pr + a * uc[b];
          pc[b] = pc[b] + ur * a;
        }
        p[r] = pr;
      }
      for (int b = 0; b < C; ++b) {
        p[c0 + b] = pc[b] / h;
        g = g + u[c0 + b] * p[c0 + b];
      }
    }
    for (int c = c0; c <= n; ++c) {
      const double* col = A + lda * (c - 1) - 1;
      const double ucc = u[c];
      double pcc = p[c] + col[c] * ucc;
      for (int r = c + 1; r <= n; ++r) {
        p[r] = p[r] + col[r] * ucc;
        pcc = pcc + u[r] * col[r];
      }
      p[c] = pcc / h;
      g = g + u[c] * p[c];
    }
    const double K = g * 0.5 / h;
    for (int j = k + 1; j <= n; ++j) p[j] = p[j] - u[j] * K;  // q(j)
    // A(j,i) = A(j,i) - u(j) q(i) - u(i) q(j), lower triangle, by columns.
    for (int i = k + 1; i <= n; ++i) {
      double* col = A + lda * (i - 1) - 1;
      const double qi = p[i];
      const double ui = u[i];
      for (int j = i; j <= n; ++j) col[j] = col[j] - u[j] * qi - ui * p[j];
    }
  }
  d[n - 2] = A[(n - 2) + lda * (n - 2)];
  d[n - 1] = A[(n - 1) + lda * (n - 1)];
  e[n - 2] = A[(n - 1) + lda * (n - 2)];
}

void setIdentity(double* A, int n, std::size_t lda) {
  for (int j = 0; j < n; ++j) {
    double* col = A + lda * j;
    for (int i = 0; i < n; ++i) col[i] = 0.0;
    col[j] = 1.0;
  }
}

// Columns whose inner products with one vector are formed together: their
// independent running sums keep the floating-point units busy.
constexpr int kDotColumns = 16;

// Replaces the reflections stored by householderReduce with their product.
void accumulateReflections(double* A, int n, std::size_t lda) {
  auto at = [&](int i, int j) -> double& { return A[(i - 1) + lda * (j - 1)]; };
  at(n, n) = 1.0;
  at(n - 1, n - 1) = 1.0;
  at(n - 1, n) = 0.0;
  at(n, n - 1) = 0.0;
  for (int k = n - 2; k >= 1; --k) {
    double* u = A + lda * (k - 1) - 1;  // u[i] = A(i,k)
    const double h = u[k];
    // Row k: A(k,j) = (sum over i = k+1..n of u(i) A(i,j)) / h. Several
    // columns at a time, each with its own running sum in increasing i.
    int j = k + 1;
    for (; j + kDotColumns - 1 <= n; j += kDotColumns) {
      const double* col[kDotColumns];
      double s[kDotColumns];
      for (int c = 0; c < kDotColumns; ++c) {
        col[c] = A + lda * (j + c - 1) - 1;
        s[c] = 0.0;
      }
      for (int i = k + 1; i <= n; ++i) {
        const double ui = u[i];
        for (int c = 0; c < kDotColumns; ++c) s[c] = s[c] + ui * col[c][i];
      }
      for (int c = 0; c < kDotColumns; ++c) at(k, j + c) = s[c] / h;
    }
    for (; j <= n; ++j) {
      const double* col = A + lda * (j - 1) - 1;
      double s = 0.0;
      for (int i = k + 1; i <= n; ++i) s = s + u[i] * col[i];
      at(k, j) = s / h;
    }
    // A(j,i) = A(j,i) - u(j) A(k,i), by columns.
    for (int i = k + 1; i <= n; ++i) {
      double* col = A + lda * (i - 1) - 1;
      const double w = at(k, i);
      for (int j = k + 1; j <= n; ++j) col[j] = col[j] - u[j] * w;
    }
    for (int j = k + 1; j <= n; ++j) {
      at(k, j) = 0.0;
      u[j] = 0.0;
    }
    u[k] = 1.0;
  }
}

}  // namespace

void ROTGEN(double x, double y, double& r, double& c, double& s) {
  const double a = std::fabs(x);
  const double b = std::fabs(y);
  if (a >= b && a > 0.0) {
    const double q = b / a;
    r = a * std::sqrt(1.0 + q * q);
  } else if (b > a) {
    const double q = a / b;
    r = b * std::sqrt(1.0 + q * q);
  } else if (a == 0.0 && b == 0.0) {
    r = 0.0;
    c = 1.0;
    s = 0.0;
    return;
  } else {
    // A NaN argument: no rotation exists; pass the NaN on.
    r = a + b;
  }
  c = x / r;
  s = y / r;
}

void SYMQR(double* A, double* d, double* e, int n, int lda, int normTest, int wantVectors,
           int tridiagonalInput, int& fail, double eps) {
  if (n <= 0 || lda < n) {
    fail = -1;
    return;
  }
  const std::size_t ld = static_cast<std::size_t>(lda);
  if (n == 1) {
    if (!tridiagonalInput) d[0] = A[0];
    if (wantVectors) A[0] = 1.0;
    fail = 0;
    return;
  }

  if (!tridiagonalInput) householderReduce(A, d, e, n, ld);

  if (wantVectors) {
    if (tridiagonalInput || n == 2)
      setIdentity(A, n, ld);
    else
      accumulateReflections(A, n, ld);
  }

  // 1-based views of d and e.
  double* D = d - 1;
  double* E = e - 1;

  double t = 0.0;
  if (normTest) {
    double norm = std::fabs(D[1]) + std::fabs(E[1]);
    const double last = std::fabs(D[n]) + std::fabs(E[n - 1]);
    if (last > norm) norm = last;
    for (int i = 2; i <= n - 1; ++i) {
      const double v = std::fabs(D[i]) + std::fabs(E[i]) + std::fabs(E[i - 1]);
      if (v > norm) norm = v;
    }
    t = eps * norm;
  }

  E[n] = 0.0;
  int m = n;
  bool shiftOn = false;
  double previousShift = 0.0;
  for (;;) {
    // Deflation scan from the bottom of the active block.
    int l = 1;
    for (int k = m - 1; k >= 1; --k) {
      if (!normTest) t = eps * std::fmin(std::fabs(D[k]), std::fabs(D[k + 1]));
      if (std::fabs(E[k]) <= t) {
        E[k] = 0.0;
        l = k + 1;
        break;
      }
    }
    if (l == m) {
      if (m == 2) return;
      m = m - 1;
      continue;
    }
    // E(m) counts the sweeps spent on eigenvalue m.
    E[m] = E[m] + 1.0;
    if (E[m] > kMaxQrSweeps) {
      fail = m;
      return;
    }
    // Wilkinson shift from the trailing 2 x 2 block.
    double g = (D[m - 1] - D[m]) / 2.0;
    const double S = std::fmax(std::fabs(g), std::fabs(E[m - 1]));
    g = g / S;
    const double w = (E[m - 1] / S) * (E[m - 1] / S);
    double r = std::sqrt(g * g + w);
    if (g < 0.0) r = -r;
    const double mu = D[m] - S * w / (g + r);
    // The shift is switched on once it has settled.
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
    ROTGEN(D[l] - sigma, E[l], r, c, s);
    for (int j = l; j <= m - 1; ++j) {
      if (wantVectors) {
        double* cj = A + ld * (j - 1);
        double* cj1 = A + ld * j;
        for (int i = 0; i < n; ++i) {
          const double tt = c * cj[i] + s * cj1[i];
          cj1[i] = c * cj1[i] - s * cj[i];
          cj[i] = tt;
        }
      }
      D[j] = c * D[j] + s * E[j];
      const double T = c * E[j] + s * D[j + 1];
      D[j + 1] = c * D[j + 1] - s * E[j];
      E[j] = -s * sigma;
      D[j] = c * D[j] + s * T;
      if (j < m - 1) {
        if (std::fabs(s) <= std::fabs(c)) {
          const double Q = s / c;
          D[j + 1] = c * D[j + 1] - s * E[j];
          const double x = D[j + 1] - sigma;
          const double y = c * E[j + 1];
          ROTGEN(x, y, r, c, s);
          E[j] = r * Q;
          E[j + 1] = y;
        } else {
          const double x = c * E[j] + s * D[j + 1];
          const double y = s * E[j + 1];
          D[j + 1] = c * x / s + sigma;
          E[j + 1] = c * E[j + 1];
          ROTGEN(x, y, r, c, s);
          E[j] = r;
        }
      }
    }
    const double T = c * E[m - 1] + s * D[m];
    D[m] = c * D[m] - s * E[m - 1];
    E[m - 1] = T;
  }
}

void EIGV_QR(double* A, double* d, double* e, int n, int lda, double eps, ReportWriter& report) {
  int fail = 0;
  SYMQR(A, d, e, n, lda, 1, 1, 0, fail, eps);
  if (fail != 0) report.writeFree({FieldValue(kSymqrFailText), FieldValue(fail)});
  if (fail == -1) return;
  // Selection sort into ascending order; among equal values the first is kept.
  const std::size_t ld = static_cast<std::size_t>(lda);
  for (int i = 0; i < n - 1; ++i) {
    int kmin = i;
    for (int k = i + 1; k < n; ++k)
      if (d[k] < d[kmin]) kmin = k;
    if (kmin != i) {
      const double hold = d[i];
      d[i] = d[kmin];
      d[kmin] = hold;
      double* ci = A + ld * i;
      double* ck = A + ld * kmin;
      for (int r = 0; r < n; ++r) {
        const double h = ci[r];
        ci[r] = ck[r];
        ck[r] = h;
      }
    }
  }
}

}  // namespace tarvek
