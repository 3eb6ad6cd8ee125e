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

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "base/lanes.h"

namespace tarvek {

namespace {

// Columns of the reduction whose contributions to p = A u are formed together.
constexpr int kProductColumns = 4;

// The Householder vector of reduction step k in the column u: u(k+1..n)
// divided by their largest magnitude, e(k) = -sigma scale, u(k+1) increased by
// sigma and u(k) = h = u(k+1) sigma. When the column below the diagonal is
// zero, e(k) = 0, u(k) = 1 and the result is false (the step is skipped).
bool formHouseholderVector(VectorView u, VectorView e, int k, int n) {
  double scale = 0.0;
  for (int i = k + 1; i <= n; ++i) {
    double v = std::fabs(u(i));
    if (v > scale) scale = v;
  }
  if (scale == 0.0) {
    e(k) = 0.0;
    u(k) = 1.0;
    return false;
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
  return true;
}

// Reduces the lower triangle of A to tridiagonal form: diagonal to d(1..n),
// sub-diagonal to e(1..n-1). The Householder vectors u stay in the columns
// below the diagonal and h = u(k+1) sigma in A(k,k).
void householderReduce(MatrixView A, VectorView d, VectorView e, int n) {
  for (int k = 1; k <= n - 2; ++k) {
    const VectorView u = A.col(k);  // u(i) = A(i,k)
    const VectorView p = e;         // p(j) is kept in e(j)
    d(k) = u(k);
    if (!formHouseholderVector(u, e, k, n)) continue;
    const double h = u(k);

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

// One pending rank-two update of the reduction, A(r,i) = A(r,i) - u(r) q(i)
// - u(i) q(r) in that order for the lower triangle (r >= i); the upper
// triangle, which the product form below keeps as the mirror image of the
// lower one, gets the same value as its lower twin: A(r,i) = A(r,i) - u(i)
// q(r) - u(r) q(i) for r < i.
struct RankTwo {
  const double* u = nullptr;  // u(r) = u[r - 1]
  const double* q = nullptr;  // q(r) = q[r]
};

inline double updatedLower(double a, const RankTwo& w, int r, int i) {
  return a - w.u[r - 1] * w.q[i] - w.u[i - 1] * w.q[r];
}
inline double updatedUpper(double a, const RankTwo& w, int r, int i) {
  return a - w.u[i - 1] * w.q[r] - w.u[r - 1] * w.q[i];
}

constexpr int kSlabRows = 16;  // rows whose sums of p = A u stay in registers

// Rows r..r+V kLanes-1 of columns k+1..n: the pending update (when
// `pending`), then p(r) = sum over i = k+1..n of A(r,i) u(i), one running sum
// per row in increasing i, the rows side by side in V vector registers.
template <int V>
void updateAndMultiplyBlock(double* data, std::ptrdiff_t ld, int n, int k, int r, bool pending,
                            const RankTwo& w, const double* u, double* p) {
  constexpr int R = kLanes * V;
  VecD acc[V], ur[V], qr[V];
  for (int v = 0; v < V; ++v) {
    acc[v] = splat(0.0);
    if (pending) {
      ur[v] = loadv(w.u + (r - 1) + kLanes * v);
      qr[v] = loadv(w.q + r + kLanes * v);
    }
  }
  for (int i = k + 1; i <= n; ++i) {
    double* a = data + (r - 1) + ld * (i - 1);
    if (pending) {
      const VecD ui = splat(w.u[i - 1]), qi = splat(w.q[i]);
      if (r >= i) {
        for (int v = 0; v < V; ++v)
          storev(a + kLanes * v, loadv(a + kLanes * v) - ur[v] * qi - ui * qr[v]);
      } else if (r + R - 1 < i) {
        for (int v = 0; v < V; ++v)
          storev(a + kLanes * v, loadv(a + kLanes * v) - ui * qr[v] - ur[v] * qi);
      } else {
        for (int t = 0; t < R; ++t)
          a[t] = r + t >= i ? updatedLower(a[t], w, r + t, i) : updatedUpper(a[t], w, r + t, i);
      }
    }
    const VecD ui = splat(u[i - 1]);
    for (int v = 0; v < V; ++v) acc[v] = acc[v] + loadv(a + kLanes * v) * ui;
  }
  for (int v = 0; v < V; ++v) storev(p + r + kLanes * v, acc[v]);
}

// Rows r0..r1 of columns k+1..n, as updateAndMultiplyBlock: blocks of 16 rows,
// then of one vector register's rows, then single rows.
void updateAndMultiplyRows(MatrixView A, int n, int k, int r0, int r1, bool pending,
                           const RankTwo& w, const double* u, double* p) {
  const std::ptrdiff_t ld = A.ld();
  double* const data = A.data();  // data[(r - 1) + ld * (i - 1)] = A(r,i)
  int r = r0;
  for (; r + kSlabRows - 1 <= r1; r += kSlabRows)
    updateAndMultiplyBlock<kSlabRows / kLanes>(data, ld, n, k, r, pending, w, u, p);
  for (; r + kLanes - 1 <= r1; r += kLanes)
    updateAndMultiplyBlock<1>(data, ld, n, k, r, pending, w, u, p);
  for (; r <= r1; ++r) {
    double acc = 0.0;
    for (int i = k + 1; i <= n; ++i) {
      double& a = data[(r - 1) + ld * (i - 1)];
      if (pending) a = r >= i ? updatedLower(a, w, r, i) : updatedUpper(a, w, r, i);
      acc = acc + a * u[i - 1];
    }
    p[r] = acc;
  }
}

// The reduction of householderReduce in another arrangement, for the cases
// where A's upper triangle may be used (the eigenvectors are accumulated
// afterwards, or the reduction is shared out among threads). The upper
// triangle is made the mirror image of the lower one;
// then p(j) = sum over i of A(i,j) u(i) runs down column j, and, by symmetry,
// the same sums (the same terms in the same order) can be formed for a block
// of rows at a time across the columns, with the rank-two update of the
// previous step applied to each element just before it is used. The rows are
// independent of each other and are shared out among the threads.
void householderReduceMirrored(MatrixView A, VectorView d, VectorView e, int n, ThreadPool& pool) {
  // Steps with fewer rows than this run on the calling thread alone: the wait
  // for the threads would cost more than their share of the work.
  constexpr int kSharedStepRows = 128;
  ThreadPool serial(1);
  // Upper triangle := lower, in tiles.
  constexpr int kTile = 32;
  for (int j0 = 1; j0 <= n; j0 += kTile)
    for (int i0 = 1; i0 <= j0; i0 += kTile)
      for (int j = j0; j <= std::min(j0 + kTile - 1, n); ++j)
        for (int i = i0; i <= std::min(i0 + kTile - 1, j - 1); ++i) A(i, j) = A(j, i);

  std::vector<double> qPrev(static_cast<std::size_t>(n) + 1), qCur(qPrev.size()), p(qPrev.size());
  RankTwo pendingUpdate;
  bool pending = false;
  // The pending update on columns c0..n, rows c0..n (both triangles).
  auto flushPending = [&](int c0) {
    pool.forRange(n - c0 + 1, 8, [&](int b, int end) {
      for (int i = c0 + b; i < c0 + end; ++i)
        for (int r = c0; r <= n; ++r)
          A(r, i) = r >= i ? updatedLower(A(r, i), pendingUpdate, r, i)
                           : updatedUpper(A(r, i), pendingUpdate, r, i);
    });
  };
  for (int k = 1; k <= n - 2; ++k) {
    const VectorView u = A.col(k);  // u(i) = A(i,k)
    if (pending)
      for (int r = k; r <= n; ++r) u(r) = updatedLower(u(r), pendingUpdate, r, k);
    d(k) = u(k);
    if (!formHouseholderVector(u, e, k, n)) {
      // The column below the diagonal is zero: the step is skipped (the
      // pending update touches only rows and columns k+1..n).
      if (pending) flushPending(k + 1);
      pending = false;
      continue;
    }
    const double h = u(k);

    const double* uk = u.data();  // uk[i - 1] = u(i)
    const int rows = n - k;
    // Rows k+1..n in blocks of kSlabRows rows, each thread one run of
    // consecutive blocks: its rows form one stretch of every column, so that
    // two threads meet in at most one cache line of a column, and the stretch
    // moves only a little from one step to the next (each thread finds its
    // rows still in its own cache).
    const int firstBlock = k / kSlabRows, endBlock = (n - 1) / kSlabRows + 1;
    ThreadPool& stepPool = rows >= kSharedStepRows ? pool : serial;
    stepPool.forEachThread([&](int part, int parts) {
      const int blocks = endBlock - firstBlock;
      const int last = firstBlock + blocks * (part + 1) / parts;
      for (int b = firstBlock + blocks * part / parts; b < last; ++b) {
        const int r0 = std::max(k + 1, b * kSlabRows + 1);
        const int r1 = std::min(n, (b + 1) * kSlabRows);
        updateAndMultiplyRows(A, n, k, r0, r1, pending, pendingUpdate, uk, p.data());
      }
    });
    double g = 0.0;
    for (int c = k + 1; c <= n; ++c) {
      p[c] = p[c] / h;
      g = g + u(c) * p[c];
    }
    const double K = g * 0.5 / h;
    for (int j = k + 1; j <= n; ++j) qCur[j] = p[j] - u(j) * K;
    std::swap(qPrev, qCur);
    pendingUpdate = RankTwo{uk, qPrev.data()};
    pending = true;
  }
  if (pending)
    for (int i = n - 1; i <= n; ++i)
      for (int r = i; r <= n; ++r) A(r, i) = updatedLower(A(r, i), pendingUpdate, r, i);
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

// Columns of the accumulated product carried together through all the
// reflections, interleaved row by row in a work block: the inner products of
// one reflection with all of them are formed side by side in vector
// registers, each still one running sum in increasing row order.
constexpr int kBlockColumns = 16;

// The product of the reflections stored by householderReduce, which takes
// their place in A.
//
// Reflection k acts on column j (j > k) of the product as A(k,j) = (sum over
// i = k+1..n of u(i) A(i,j)) / h, A(i,j) = A(i,j) - u(i) A(k,j) for
// i = k+1..n, and then A(k,j) = 0; a column starts as the unit vector e_j and
// receives the reflections k = j-1 down to 1. It needs nothing of the other
// columns, so the reflections are first copied out of A and then blocks of
// columns are carried through all of them independently, on several threads.
class ReflectionProduct {
 public:
  ReflectionProduct(MatrixView A, int n)
      : A_(A),
        n_(n),
        ldU_(static_cast<std::size_t>(n) + 1),
        U_(ldU_ * static_cast<std::size_t>(n - 1)) {
    // U_[k * ldU_ + i] = A(i,k), k <= n-2
    for (int k = 1; k <= n - 2; ++k) {
      bool finite = true;
      for (int i = k; i <= n; ++i) {
        U_[k * ldU_ + i] = A(i, k);
        finite = finite && std::isfinite(A(i, k));
      }
      finite_[static_cast<std::size_t>(k)] = finite;
    }
  }

  // Blocks of columns 2..n; the rightmost blocks, which have the most
  // reflections, come first.
  int blocks() const { return (n_ - 1 + kBlockColumns - 1) / kBlockColumns; }

  // Work storage of a thread for carryBlock.
  std::vector<double> workBlock() const { return std::vector<double>((ldU_ + 1) * kBlockColumns); }

  // Carries block b through all its reflections and puts it in A.
  void carryBlock(int b, std::vector<double>& T) const {
    const MatrixView A = A_;
    const int n = n_;
    const int j1 = n - b * kBlockColumns;
    const int j0 = std::max(2, j1 - kBlockColumns + 1);
    const int width = j1 - j0 + 1;
    std::fill(T.begin(), T.end(), 0.0);
    for (int c = 0; c < width; ++c) T[(j0 + c) * kBlockColumns + c] = 1.0;
    for (int k = std::min(j1 - 1, n - 2); k >= 1; --k) {
      const double* u = &U_[k * ldU_];
      const double h = u[k];
      // A whole block takes the reflection in vector registers, also where
      // some of its columns (j <= k) do not take part: those hold zeros in
      // rows k+1..n (a column j is e_j until reflection j-1), whose sum is +0
      // and whose update leaves +0, the same bits, as long as the reflection
      // is finite; their row k keeps its value.
      if (width == kBlockColumns && (k < j0 || finite_[static_cast<std::size_t>(k)])) {
        constexpr int V = kBlockColumns / kLanes;
        VecD s[V];
        for (int v = 0; v < V; ++v) s[v] = splat(0.0);
        for (int i = k + 1; i <= n; ++i) {
          const VecD ui = splat(u[i]);
          const double* t = &T[i * kBlockColumns];
          for (int v = 0; v < V; ++v) s[v] = s[v] + ui * loadv(t + kLanes * v);
        }
        const VecD hv = splat(h);
        for (int v = 0; v < V; ++v) s[v] = s[v] / hv;
        for (int i = k + 1; i <= n; ++i) {
          const VecD ui = splat(u[i]);
          double* t = &T[i * kBlockColumns];
          for (int v = 0; v < V; ++v) storev(t + kLanes * v, loadv(t + kLanes * v) - ui * s[v]);
        }
        if (k < j0) {
          for (int v = 0; v < V; ++v) storev(&T[k * kBlockColumns + kLanes * v], splat(0.0));
        } else {
          for (int c = k + 1 - j0; c < width; ++c) T[k * kBlockColumns + c] = 0.0;
        }
      } else {
        // Only the columns j > k take part.
        for (int c = std::max(0, k + 1 - j0); c < width; ++c) {
          double sum = 0.0;
          for (int i = k + 1; i <= n; ++i) sum = sum + u[i] * T[i * kBlockColumns + c];
          const double wc = sum / h;
          for (int i = k + 1; i <= n; ++i)
            T[i * kBlockColumns + c] = T[i * kBlockColumns + c] - u[i] * wc;
          T[k * kBlockColumns + c] = 0.0;
        }
      }
    }
    for (int c = 0; c < width; ++c) {
      const VectorView col = A.col(j0 + c);
      for (int i = 1; i <= n; ++i) col(i) = T[i * kBlockColumns + c];
    }
  }

  // Column 1 of the product, which no reflection touches.
  void finishFirstColumn() const {
    const VectorView first = A_.col(1);
    first(1) = 1.0;
    for (int i = 2; i <= n_; ++i) first(i) = 0.0;
  }

 private:
  MatrixView A_;
  int n_;
  std::size_t ldU_;
  std::vector<double> U_;
  std::vector<char> finite_ = std::vector<char>(static_cast<std::size_t>(n_) + 1, 0);
};

// Replaces the reflections stored by householderReduce with their product.
void accumulateReflections(MatrixView A, int n, ThreadPool& pool) {
  const ReflectionProduct product(A, n);
  pool.forChunks(product.blocks(), 1, [&](int b0, int b1) {
    std::vector<double> T = product.workBlock();
    for (int b = b0; b < b1; ++b) product.carryBlock(b, T);
  });
  product.finishFirstColumn();
}

// Plane rotations of the QR sweeps, kept until they are applied to the
// eigenvectors. The sweeps never read the eigenvectors, so the rotations of
// many sweeps can be applied together: row by row, each element still
// receives every rotation in the order of the sweeps, and the rows are
// independent of each other.
class RotationQueue {
 public:
  // A sweep starting at column l; its rotations follow with add().
  void startSweep(int l) { sweeps_.push_back({l, static_cast<int>(c_.size()), 0}); }
  void add(double c, double s) {
    c_.push_back(c);
    s_.push_back(s);
    ++sweeps_.back().count;
  }
  long long size() const { return static_cast<long long>(c_.size()); }

  // The rows of A in chunks of kChunkRows: their number, and the application
  // of every rotation kept to chunk b (0-based), for a loop in which the
  // threads take the chunks one by one.
  static int chunks(int n) { return (n + kChunkRows - 1) / kChunkRows; }
  void applyChunk(MatrixView A, int n, int b) const {
    applyToRows(A, b * kChunkRows + 1, std::min((b + 1) * kChunkRows, n));
  }

  // Applies every rotation kept to rows 1..n of A and empties the queue.
  void apply(MatrixView A, int n, ThreadPool& pool) {
    if (!c_.empty())
      pool.forChunks(chunks(n), 1, [&](int b0, int b1) {
        for (int b = b0; b < b1; ++b) applyChunk(A, n, b);
      });
    clear();
  }

  void clear() {
    sweeps_.clear();
    c_.clear();
    s_.clear();
  }

 private:
  static constexpr int kRowBlock = 16;  // rows carried through a sweep together
  static constexpr int kChunkRows = 2 * kRowBlock;

  struct Sweep {
    int l;
    int first;  // index of its first rotation
    int count;  // rotations j = l .. l + count - 1
  };

  // Rows r..r+V kLanes-1: rotation j of a sweep takes columns j and j+1 to
  // t = c A(i,j) + s A(i,j+1) and c A(i,j+1) - s A(i,j); the new column j+1 is
  // the next rotation's column j and stays in registers.
  template <int V>
  void applyToBlock(MatrixView A, int r) const {
    const std::ptrdiff_t ld = A.ld();
    for (const Sweep& sw : sweeps_) {
      const double* cs = c_.data() + sw.first;
      const double* ss = s_.data() + sw.first;
      double* colj = &A(r, sw.l);
      VecD xv[V];
      for (int v = 0; v < V; ++v) xv[v] = loadv(colj + kLanes * v);
      for (int t = 0; t < sw.count; ++t) {
        const VecD c = splat(cs[t]), s = splat(ss[t]);
        double* next = colj + ld;
        for (int v = 0; v < V; ++v) {
          const VecD y = loadv(next + kLanes * v);
          storev(colj + kLanes * v, c * xv[v] + s * y);
          xv[v] = c * y - s * xv[v];
        }
        colj = next;
      }
      for (int v = 0; v < V; ++v) storev(colj + kLanes * v, xv[v]);
    }
  }

  // Rows r0..r1, the same by single rows.
  void applyToSingleRows(MatrixView A, int r0, int r1) const {
    const std::ptrdiff_t ld = A.ld();
    for (int r = r0; r <= r1; ++r)
      for (const Sweep& sw : sweeps_) {
        const double* cs = c_.data() + sw.first;
        const double* ss = s_.data() + sw.first;
        double* colj = &A(r, sw.l);
        double x = *colj;
        for (int t = 0; t < sw.count; ++t) {
          const double c = cs[t], s = ss[t];
          double* next = colj + ld;
          const double y = *next;
          *colj = c * x + s * y;
          x = c * y - s * x;
          colj = next;
        }
        *colj = x;
      }
  }

  void applyToRows(MatrixView A, int r0, int r1) const {
    int r = r0;
    for (; r + kRowBlock - 1 <= r1; r += kRowBlock) applyToBlock<kRowBlock / kLanes>(A, r);
    for (; r + kLanes - 1 <= r1; r += kLanes) applyToBlock<1>(A, r);
    applyToSingleRows(A, r, r1);
  }

  std::vector<Sweep> sweeps_;
  std::vector<double> c_, s_;
};

// The implicit QR sweeps on the tridiagonal matrix (diagonal D(1..n),
// sub-diagonal E(1..n-1)), resumable: run() goes on from where the previous
// call stopped, keeping the rotations of each sweep in a queue.
class QrSweeps {
 public:
  QrSweeps(VectorView D, VectorView E, int n, bool normTest, double eps)
      : d_(D), e_(E), m_(n), normTest_(normTest), eps_(eps) {
    if (normTest) {
      double norm = std::fabs(D(1)) + std::fabs(E(1));
      const double last = std::fabs(D(n)) + std::fabs(E(n - 1));
      if (last > norm) norm = last;
      for (int i = 2; i <= n - 1; ++i) {
        const double v = std::fabs(D(i)) + std::fabs(E(i)) + std::fabs(E(i - 1));
        if (v > norm) norm = v;
      }
      t_ = eps * norm;
    }
    E(n) = 0.0;
  }

  // Runs sweeps until every eigenvalue is found (0) or one is not found
  // within kMaxQrSweeps sweeps (its number m); no value when, before a
  // sweep, `rotations` holds `limit` rotations or more or `stop` is set: the
  // sweep then waits for the next call.
  std::optional<int> run(RotationQueue& rotations, long long limit,
                         const std::atomic<bool>* stop = nullptr) {
    const VectorView D = d_, E = e_;
    for (;;) {
      // Deflation scan from the bottom of the active block.
      int l = 1;
      for (int k = m_ - 1; k >= 1; --k) {
        if (!normTest_) t_ = eps_ * std::fmin(std::fabs(D(k)), std::fabs(D(k + 1)));
        if (std::fabs(E(k)) <= t_) {
          E(k) = 0.0;
          l = k + 1;
          break;
        }
      }
      if (l == m_) {
        if (m_ == 2) return 0;
        m_ = m_ - 1;
        continue;
      }
      if (rotations.size() >= limit || (stop && stop->load(std::memory_order_acquire)))
        return std::nullopt;
      sweep(l, rotations);
      if (failed_) return m_;
    }
  }

 private:
  // One sweep over rows and columns l..m of the active block, after the
  // sweep count of eigenvalue m (kept in E(m)) has gone up; failed_ when it
  // has passed kMaxQrSweeps.
  void sweep(int l, RotationQueue& rotations) {
    const VectorView D = d_, E = e_;
    const int m = m_;
    E(m) = E(m) + 1.0;
    if (E(m) > kMaxQrSweeps) {
      failed_ = true;
      return;
    }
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
    if (shiftOn_) {
      sigma = mu;
    } else if (std::fabs(mu - previousShift_) < 0.5 * std::fabs(mu)) {
      shiftOn_ = true;
      sigma = mu;
    } else {
      previousShift_ = mu;
      sigma = 0.0;
    }

    double c, s;
    planeRotation(D(l) - sigma, E(l), r, c, s);
    rotations.startSweep(l);
    for (int j = l; j <= m - 1; ++j) {
      // Columns j and j+1 of the eigenvectors are rotated by (c, s) later.
      rotations.add(c, s);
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

  VectorView d_, e_;
  int m_;  // the active block ends at row m_
  bool normTest_;
  double eps_;
  double t_ = 0.0;  // the threshold of a negligible sub-diagonal element
  bool shiftOn_ = false;
  double previousShift_ = 0.0;
  bool failed_ = false;
};

// The product of the reflections, formed by the other threads block by
// block while one thread runs the sweeps, which need only the tridiagonal
// matrix; their rotations wait in `rotations` until the product is complete.
// The thread of the sweeps stops at the first sweep after the last block is
// done and then takes blocks too (all of them, should no other thread come).
// Returns what the sweeps returned.
std::optional<int> accumulateBesideSweeps(MatrixView A, int n, ThreadPool& pool, QrSweeps& sweeps,
                                          RotationQueue& rotations) {
  const ReflectionProduct product(A, n);
  const int blocks = product.blocks();
  std::atomic<int> nextBlock{0}, doneBlocks{0};
  std::atomic<bool> complete{false};
  std::optional<int> fail;
  pool.forEachThread([&](int part, int) {
    if (part == 0) fail = sweeps.run(rotations, std::numeric_limits<long long>::max(), &complete);
    std::vector<double> T;
    for (int b = nextBlock++; b < blocks; b = nextBlock++) {
      if (T.empty()) T = product.workBlock();
      product.carryBlock(b, T);
      if (++doneBlocks == blocks) complete.store(true, std::memory_order_release);
    }
  });
  product.finishFirstColumn();
  return fail;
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
                     bool tridiagonalInput, double eps, ThreadPool* threads, EigenCounts* counts) {
  const int n = A.rows();
  ThreadPool serial(1);
  ThreadPool& pool = ThreadPool::forOrder(threads, n, serial);
  if (n <= 0 || A.ld() < n) return -1;
  if (n == 1) {
    if (!tridiagonalInput) D(1) = A(1, 1);
    if (wantVectors) A(1, 1) = 1.0;
    return 0;
  }

  if (!tridiagonalInput) {
    // The arrangement that shares out among threads uses the upper triangle.
    if (n > 2 && (wantVectors || pool.size() > 1))
      householderReduceMirrored(A, D, E, n, pool);
    else
      householderReduce(A, D, E, n);
  }

  // Rotations kept before they are applied: many, so that each row block
  // receives many sweeps at a time; fewer when another thread applies them
  // while the sweeps go on, so that the first and the last queue, which are
  // not applied side by side with sweeps, are short.
  const bool sideBySide = wantVectors && pool.size() > 1;
  const long long limit = sideBySide ? 1 << 13 : 1 << 15;
  RotationQueue queues[2];
  long long rotationCount = 0;
  QrSweeps sweeps(D, E, n, normTest, eps);
  std::optional<int> fail;
  bool swept = false;  // the first sweeps have run
  if (wantVectors) {
    if (tridiagonalInput || n == 2) {
      setIdentity(A, n);
    } else if (sideBySide) {
      fail = accumulateBesideSweeps(A, n, pool, sweeps, queues[0]);
      swept = true;
    } else {
      accumulateReflections(A, n, pool);
    }
  }
  if (!swept) fail = sweeps.run(queues[0], limit);
  int current = 0;  // the queue the sweeps have just filled
  if (sideBySide) {
    // The sweeps never read the eigenvectors: while the other threads apply
    // one queue of rotations to the rows, chunk by chunk, one thread runs the
    // sweeps that fill the other queue and then takes chunks too. The queues
    // are applied in the order they were filled, so every element still
    // receives the rotations in sweep order.
    const int chunks = RotationQueue::chunks(n);
    while (!fail) {
      RotationQueue& filled = queues[current];
      RotationQueue& next = queues[1 - current];
      std::atomic<int> nextChunk{0};
      pool.forEachThread([&](int part, int) {
        if (part == 0) fail = sweeps.run(next, limit);
        for (int b = nextChunk++; b < chunks; b = nextChunk++) filled.applyChunk(A, n, b);
      });
      rotationCount += filled.size();
      filled.clear();
      current = 1 - current;
    }
  } else {
    while (!fail) {
      rotationCount += queues[0].size();
      if (wantVectors)
        queues[0].apply(A, n, pool);
      else
        queues[0].clear();
      fail = sweeps.run(queues[0], limit);
    }
  }
  // The rotations still kept, after the last sweep.
  rotationCount += queues[current].size();
  if (wantVectors) queues[current].apply(A, n, pool);
  if (counts) {
    counts->order = n;
    counts->rotations = rotationCount;
    counts->reduced = !tridiagonalInput;
    counts->accumulated = wantVectors && !tridiagonalInput && n > 2;
  }
  return *fail;
}

int solveSymmetricEigenproblem(MatrixView A, VectorView d, VectorView e, double eps,
                               ThreadPool* threads, EigenCounts* counts) {
  const int fail = reduceAndIterate(A, d, e, true, true, false, eps, threads, counts);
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
