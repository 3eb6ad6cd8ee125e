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

namespace tarvek {

namespace {

// Columns of the reduction whose contributions to p = A u are formed together.
constexpr int kProductColumns = 4;

// Reduces the lower triangle of A to tridiagonal form: diagonal to d(1..n),
// sub-diagonal to e(1..n-1). The Householder vectors u stay in the columns
// below the diagonal and h = u(k+1) sigma in A(k,k).
void householderReduce(MatrixView A, VectorView d, VectorView e, int n) {
  for (int k = 1; k <= n - 2; ++k) {
    const VectorView u = A.col(k);  // u(i) = A(i,k)
    const VectorView p = e;         // p(j) is kept in e(j)
    d(k) = u(k);
    double scale = 0.0;
    for (int i = k + 1; i <= n; ++i) {
      double v = std::fabs(u(i));
      if (v > scale) scale = v;
    }
    if (scale == 0.0) {
      e(k) = 0.0;
      u(k) = 1.0;
      continue;
    }
    double sum = 0.0;
    for (int i = k + 1; i <= n; ++i) {
      u(i) = u(i) / scale;
      sum = sum + u(i) * u(i);
    }
    double sigma = std::sqrt(sum);
    if (u(k + 1) < 0.0) sigma = -sigma;
    e(k) = -sigma * scale;
    u(k + 1) = u(k + 1) + sigma;
    const double h = u(k + 1) * sigma;
    u(k) = h;

    // p(j) = (sum over i = k+1..j of A(j,i) u(i) + sum over i = j+1..n of
    // u(i) A(i,j)) / h, each as one running sum in increasing i. Column c
    // supplies term c of every p(r), r >= c, and the terms c+1..n of p(c),
    // which complete it.
    for (int j = k + 1; j <= n; ++j) p(j) = 0.0;
    double g = 0.0;
    int c0 = k + 1;
    // Blocks of kProductColumns columns: the leading triangle of the block
    // element by element, then the rows below it with one running sum per
    // column of the block.
    for (; c0 + kProductColumns - 1 <= n; c0 += kProductColumns) {
      constexpr int C = kProductColumns;
      const int top = c0 + C - 1;
      ConstVectorView col[C];
      double uc[C], pc[C];
      for (int b = 0; b < C; ++b) {
        col[b] = A.col(c0 + b);
        uc[b] = u(c0 + b);
      }
      for (int b = 0; b < C; ++b) {
        const int c = c0 + b;
        pc[b] = p(c) + col[b](c) * uc[b];
        for (int r = c + 1; r <= top; ++r) {
          p(r) = p(r) + col[b](r) * uc[b];
          pc[b] = pc[b] + u(r) * col[b](r);
        }
      }
      for (int r = top + 1; r <= n; ++r) {
        const double ur = u(r);
        double pr = p(r);
        for (int b = 0; b < C; ++b) {
          const double a = col[b](r);
          pr = pr + a * uc[b];
          pc[b] = pc[b] + ur * a;
        }
        p(r) = pr;
      }
      for (int b = 0; b < C; ++b) {
        p(c0 + b) = pc[b] / h;
        g = g + u(c0 + b) * p(c0 + b);
      }
    }
    for (int c = c0; c <= n; ++c) {
      const ConstVectorView col = A.col(c);
      const double ucc = u(c);
      double pcc = p(c) + col(c) * ucc;
      for (int r = c + 1; r <= n; ++r) {
        p(r) = p(r) + col(r) * ucc;
        pcc = pcc + u(r) * col(r);
      }
      p(c) = pcc / h;
      g = g + u(c) * p(c);
    }
    const double K = g * 0.5 / h;
    for (int j = k + 1; j <= n; ++j) p(j) = p(j) - u(j) * K;  // q(j)
    // A(j,i) = A(j,i) - u(j) q(i) - u(i) q(j), lower triangle, by columns.
    for (int i = k + 1; i <= n; ++i) {
      const VectorView col = A.col(i);
      const double qi = p(i);
      const double ui = u(i);
      for (int j = i; j <= n; ++j) col(j) = col(j) - u(j) * qi - ui * p(j);
    }
  }
  d(n - 1) = A(n - 1, n - 1);
  d(n) = A(n, n);
  e(n - 1) = A(n, n - 1);
}

void setIdentity(MatrixView A, int n) {
  for (int j = 1; j <= n; ++j) {
    const VectorView col = A.col(j);
    for (int i = 1; i <= n; ++i) col(i) = 0.0;
    col(j) = 1.0;
  }
}

// Columns whose inner products with one vector are formed together: their
// independent running sums keep the floating-point units busy.
constexpr int kDotColumns = 16;

// Replaces the reflections stored by householderReduce with their product.
void accumulateReflections(MatrixView A, int n) {
  A(n, n) = 1.0;
  A(n - 1, n - 1) = 1.0;
  A(n - 1, n) = 0.0;
  A(n, n - 1) = 0.0;
  for (int k = n - 2; k >= 1; --k) {
    const VectorView u = A.col(k);  // u(i) = A(i,k)
    const double h = u(k);
    // Row k: A(k,j) = (sum over i = k+1..n of u(i) A(i,j)) / h. Several
    // columns at a time, each with its own running sum in increasing i.
    int j = k + 1;
    for (; j + kDotColumns - 1 <= n; j += kDotColumns) {
      ConstVectorView col[kDotColumns];
      double s[kDotColumns];
      for (int c = 0; c < kDotColumns; ++c) {
        col[c] = A.col(j + c);
        s[c] = 0.0;
      }
      for (int i = k + 1; i <= n; ++i) {
        const double ui = u(i);
        for (int c = 0; c < kDotColumns; ++c) s[c] = s[c] + ui * col[c](i);
      }
      for (int c = 0; c < kDotColumns; ++c) A(k, j + c) = s[c] / h;
    }
    for (; j <= n; ++j) {
      const ConstVectorView col = A.col(j);
      double s = 0.0;
      for (int i = k + 1; i <= n; ++i) s = s + u(i) * col(i);
      A(k, j) = s / h;
    }
    // A(j,i) = A(j,i) - u(j) A(k,i), by columns.
    for (int i = k + 1; i <= n; ++i) {
      const VectorView col = A.col(i);
      const double w = A(k, i);
      for (int j = k + 1; j <= n; ++j) col(j) = col(j) - u(j) * w;
    }
    for (int j = k + 1; j <= n; ++j) {
      A(k, j) = 0.0;
      u(j) = 0.0;
    }
    u(k) = 1.0;
  }
}

}  // namespace

void planeRotation(double x, double y, double& r, double& c, double& s) {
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

int reduceAndIterate(MatrixView A, VectorView D, VectorView E, bool normTest, bool wantVectors,
                     bool tridiagonalInput, double eps) {
  const int n = A.rows();
  if (n <= 0 || A.ld() < n) return -1;
  if (n == 1) {
    if (!tridiagonalInput) D(1) = A(1, 1);
    if (wantVectors) A(1, 1) = 1.0;
    return 0;
  }

  if (!tridiagonalInput) householderReduce(A, D, E, n);

  if (wantVectors) {
    if (tridiagonalInput || n == 2)
      setIdentity(A, n);
    else
      accumulateReflections(A, n);
  }

  double t = 0.0;
  if (normTest) {
    double norm = std::fabs(D(1)) + std::fabs(E(1));
    const double last = std::fabs(D(n)) + std::fabs(E(n - 1));
    if (last > norm) norm = last;
    for (int i = 2; i <= n - 1; ++i) {
      const double v = std::fabs(D(i)) + std::fabs(E(i)) + std::fabs(E(i - 1));
      if (v > norm) norm = v;
    }
    t = eps * norm;
  }

  E(n) = 0.0;
  int m = n;
  bool shiftOn = false;
  double previousShift = 0.0;
  for (;;) {
    // Deflation scan from the bottom of the active block.
    int l = 1;
    for (int k = m - 1; k >= 1; --k) {
      if (!normTest) t = eps * std::fmin(std::fabs(D(k)), std::fabs(D(k + 1)));
      if (std::fabs(E(k)) <= t) {
        E(k) = 0.0;
        l = k + 1;
        break;
      }
    }
    if (l == m) {
      if (m == 2) return 0;
      m = m - 1;
      continue;
    }
    // E(m) counts the sweeps spent on eigenvalue m.
    E(m) = E(m) + 1.0;
    if (E(m) > kMaxQrSweeps) return m;
    // Wilkinson shift from the trailing 2 x 2 block.
    double g = (D(m - 1) - D(m)) / 2.0;
    const double S = std::fmax(std::fabs(g), std::fabs(E(m - 1)));
    g = g / S;
    const double w = (E(m - 1) / S) * (E(m - 1) / S);
    double r = std::sqrt(g * g + w);
    if (g < 0.0) r = -r;
    const double mu = D(m) - S * w / (g + r);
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
    planeRotation(D(l) - sigma, E(l), r, c, s);
    for (int j = l; j <= m - 1; ++j) {
      if (wantVectors) {
        const VectorView cj = A.col(j);
        const VectorView cj1 = A.col(j + 1);
        for (int i = 1; i <= n; ++i) {
          const double tt = c * cj(i) + s * cj1(i);
          cj1(i) = c * cj1(i) - s * cj(i);
          cj(i) = tt;
        }
      }
      D(j) = c * D(j) + s * E(j);
      const double T = c * E(j) + s * D(j + 1);
      D(j + 1) = c * D(j + 1) - s * E(j);
      E(j) = -s * sigma;
      D(j) = c * D(j) + s * T;
      if (j < m - 1) {
        if (std::fabs(s) <= std::fabs(c)) {
          const double Q = s / c;
          D(j + 1) = c * D(j + 1) - s * E(j);
          const double x = D(j + 1) - sigma;
          const double y = c * E(j + 1);
          planeRotation(x, y, r, c, s);
          E(j) = r * Q;
          E(j + 1) = y;
        } else {
          const double x = c * E(j) + s * D(j + 1);
          const double y = s * E(j + 1);
          D(j + 1) = c * x / s + sigma;
          E(j + 1) = c * E(j + 1);
          planeRotation(x, y, r, c, s);
          E(j) = r;
        }
      }
    }
    const double T = c * E(m - 1) + s * D(m);
    D(m) = c * D(m) - s * E(m - 1);
    E(m - 1) = T;
  }
}

int solveSymmetricEigenproblem(MatrixView A, VectorView d, VectorView e, double eps) {
  const int fail = reduceAndIterate(A, d, e, true, true, false, eps);
  if (fail == -1) return fail;
  // Selection sort into ascending order; among equal values the first is kept.
  const int n = A.rows();
  for (int i = 1; i <= n - 1; ++i) {
    int kmin = i;
    for (int k = i + 1; k <= n; ++k)
      if (d(k) < d(kmin)) kmin = k;
    if (kmin != i) {
      const double hold = d(i);
      d(i) = d(kmin);
      d(kmin) = hold;
      const VectorView ci = A.col(i);
      const VectorView ck = A.col(kmin);
      for (int r = 1; r <= n; ++r) {
        const double h = ci(r);
        ci(r) = ck(r);
        ck(r) = h;
      }
    }
  }
  return fail;
}

}  // namespace tarvek
