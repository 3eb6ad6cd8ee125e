#include "molfit/evfit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/capacities.h"
#include "base/matrix.h"
#include "base/scan.h"
#include "model/records.h"
#include "model/timing.h"
#include "solve/eigen.h"
#include "solve/invert.h"

namespace tarvek {

namespace {

constexpr std::string_view kTooFewData =
    "(/' ** NR OF PARAMETERS (',I3,') IS .GE.',' NR OF DATA (', I3,') **')";
constexpr std::string_view kTableHeader =
    "(//' ITER   TIME   CHISQUARE LAMBDA CHANGE',               '  PARAM     VALUE      ERROR     "
    "GRADIENT')";
constexpr std::string_view kTableRule =
    "(1X,4('-'),3X,4('-'),3X,9('-'),1X,6('-'),1X,6('-'),2X,     "
    "5('-'),5X,5('-'),6X,5('-'),5X,8('-'))";
constexpr std::string_view kTableFirstLine = "(/I3,F8.2,E13.6,2F7.4,I4,E15.5,2E11.3)";
constexpr std::string_view kTableFurtherLine = "(38X,I4,E15.5,2E11.3)";
constexpr std::string_view kPermutation = "(1X,25I3)";
// A varied parameter on which no observed wavenumber depends: its row of the
// normal equations is zero, so the step leaves it where it is.
constexpr std::string_view kUndetermined =
    "(' * PARAMETER NR',I5,' IS NOT DETERMINED BY THE OBSERVED FREQUENCIES -- NOT CHANGED *')";

// A scale-factor pair term sqrt(s(a) s(b)) of two factors of opposite sign
// has no real value; the term is left out of the block matrix.
constexpr std::string_view kNegativePair =
    "(' * SCALE FACTORS',I5,' AND',I5,' OF A PAIR TERM HAVE A NEGATIVE PRODUCT -- TERM LEFT OUT "
    "*')";

constexpr std::string_view kBlankLabel = "      ";
constexpr double kAcceptLimit = 0.000005;
constexpr double kChangeLimit = 0.0005;

// Scale-factor pair (a, b) of a code p > NPARM.
bool pairOf(int p, int NPARM, int& a, int& b) {
  a = p % NPARM;
  if (a == 0) a = NPARM;
  b = (p - a) / NPARM;
  return b >= 1 && b <= NPARM;
}

double cpuNow(RunContext& run) {
  TID(run, ClockReading::kStageEnd, kBlankLabel);
  return run.clock.latest;
}

// Working storage of one call, allocated once and reused from block to block
// and from pass to pass.
struct Work {
  Matrix F{kLd, kLd};     // block matrix, then its eigenvectors U
  Matrix Uref{kLd, kLd};  // reference modes of the block
  std::vector<double> e = std::vector<double>(kLd + 1);
  std::vector<double> eref = std::vector<double>(kLd + 1);
  std::vector<double> scratch = std::vector<double>(std::max(kLd, kMaxVaried) + 1);
  std::vector<double> Ut;       // U transposed, n x n
  std::vector<double> overlap;  // n x n
  std::vector<int> perm = std::vector<int>(kLd + 1);
  std::vector<int> assigned = std::vector<int>(kLd + 1);
  std::vector<double> J;     // NV x kLd
  std::vector<double> Jm;    // one column of J
  std::vector<double> g, N;  // the current pass's normal equations
  CMatrixList list;
};

}  // namespace

// ------------------------------------------------------------------ kernels

void blockJacobian(const CMatrixList& list, const double* Ut, int ldut, int n,
                   const std::vector<int>& position, const ForceField& ff, int SCALF, int NV,
                   double* J, int ldj) {
  for (int kv = 1; kv <= NV; ++kv) {
    double* row = J + static_cast<std::size_t>(kv - 1) * ldj;
    for (int c = 0; c < n; ++c) row[c] = 0.0;
  }
  const int NPARM = ff.parameterCount();
  auto add = [&](int kv, int i, int k, double d) {
    double* row = J + static_cast<std::size_t>(kv - 1) * ldj;
    const double* ui = Ut + static_cast<std::size_t>(i - 1) * ldut;
    const double* uk = Ut + static_cast<std::size_t>(k - 1) * ldut;
    for (int c = 0; c < n; ++c) row[c] += ui[c] * d * uk[c];
  };
  const int m = list.count();
  for (int el = 0; el < m; ++el) {
    int i = 0, k = 0, p = 0;
    unpackIndex(list.packed[static_cast<std::size_t>(el)], i, k, p);
    const double c0 = list.values[static_cast<std::size_t>(el)];
    if (p >= 1 && p <= NPARM) {
      const int kv = position[static_cast<std::size_t>(p)];
      if (kv == 0) continue;
      double d = c0;
      if (i != k) d = 2.0 * c0;
      add(kv, i, k, d);
    } else if (p > NPARM && SCALF == 2 && NPARM > 0) {
      // F element c sqrt(value(a) value(b)): each scale factor of the pair
      // gets its half of the derivative (for a = b the halves add up to c).
      int a = 0, b = 0;
      if (!pairOf(p, NPARM, a, b)) continue;
      const double va = ff.parameter(a).value;
      const double vb = ff.parameter(b).value;
      if (!(va > 0.0 && vb > 0.0)) continue;
      const int kvb = position[static_cast<std::size_t>(b)];
      const int kva = position[static_cast<std::size_t>(a)];
      if (kvb != 0) {
        double d = c0 * 0.5 * std::sqrt(va / vb);
        if (i != k) d = 2.0 * d;
        add(kvb, i, k, d);
      }
      if (kva != 0) {
        double d = c0 * 0.5 * std::sqrt(vb / va);
        if (i != k) d = 2.0 * d;
        add(kva, i, k, d);
      }
    }
  }
}

namespace {

// Four doubles side by side (GCC's vector extension): lane y of a sum is the
// sum of one current mode; lanes never mix, so each is an ordinary sum.
typedef double Lanes4 __attribute__((vector_size(32)));

// |sum over l of Uref(l, r) Ut(l, c)| for one pair, as a plain dot product.
double plainOverlap(const double* Uref, int ld, const double* Ut, int n, int r, int c) {
  const std::size_t N = static_cast<std::size_t>(n);
  double sum = 0.0;
  for (int l = 0; l < n; ++l) sum += Uref[l + static_cast<std::size_t>(ld) * r] * Ut[l * N + c];
  return std::fabs(sum);
}

}  // namespace

void followModesTransposed(const double* Uref, int ld, const double* Ut, int n, int* perm,
                           double* overlap) {
  // Overlaps in tiles of 4 reference modes by 8 current modes, the current
  // modes contiguous in Ut (row l holds component l of every mode); every sum
  // runs over l = 1..n in order from 0, as a plain dot product does, so the
  // overlaps are the same bits.
  constexpr int kR = 4, kC = 8;
  const std::size_t N = static_cast<std::size_t>(n);
  const int rFull = n - n % kR, cFull = n - n % kC;
  for (int r0 = 0; r0 < rFull; r0 += kR) {
    const double* a0 = Uref + static_cast<std::size_t>(ld) * r0;
    for (int c0 = 0; c0 < cFull; c0 += kC) {
      Lanes4 sums[kR][2] = {};
      for (int l = 0; l < n; ++l) {
        Lanes4 u0, u1;
        std::memcpy(&u0, Ut + l * N + c0, sizeof u0);
        std::memcpy(&u1, Ut + l * N + c0 + 4, sizeof u1);
        for (int x = 0; x < kR; ++x) {
          const double a = a0[l + static_cast<std::size_t>(ld) * x];
          const Lanes4 av = {a, a, a, a};
          sums[x][0] += av * u0;
          sums[x][1] += av * u1;
        }
      }
      for (int x = 0; x < kR; ++x)
        for (int y = 0; y < 4; ++y) {
          overlap[(r0 + x) * N + (c0 + y)] = std::fabs(sums[x][0][y]);
          overlap[(r0 + x) * N + (c0 + 4 + y)] = std::fabs(sums[x][1][y]);
        }
    }
    for (int r = r0; r < r0 + kR; ++r)
      for (int c = cFull; c < n; ++c) overlap[r * N + c] = plainOverlap(Uref, ld, Ut, n, r, c);
  }
  for (int r = rFull; r < n; ++r)
    for (int c = 0; c < n; ++c) overlap[r * N + c] = plainOverlap(Uref, ld, Ut, n, r, c);
  // Greedy assignment in reference-mode order; taken modes are marked by a
  // negative permutation entry of their own.
  std::vector<char> taken(static_cast<std::size_t>(n), 0);
  for (int r = 0; r < n; ++r) {
    int best = -1;
    double bestValue = 0.0;
    const double* row = overlap + static_cast<std::size_t>(r) * n;
    for (int c = 0; c < n; ++c) {
      if (taken[static_cast<std::size_t>(c)]) continue;
      if (best < 0 || row[c] > bestValue) {
        best = c;
        bestValue = row[c];
      }
    }
    taken[static_cast<std::size_t>(best)] = 1;
    perm[r] = best + 1;
  }
}

namespace {

// Ut(l, c) = U(l, c) with the modes c contiguous (row l of Ut holds
// component l of every mode), for the passes that run over all modes at once.
// U is column-major with leading dimension ld.
void transposeModes(const double* U, int ld, int n, std::vector<double>& Ut) {
  Ut.resize(static_cast<std::size_t>(n) * n);
  for (int c = 0; c < n; ++c) {
    const double* col = U + static_cast<std::size_t>(ld) * c;
    for (int l = 0; l < n; ++l) Ut[static_cast<std::size_t>(l) * n + c] = col[l];
  }
}

}  // namespace

void followModes(const double* Uref, const double* U, int n, int ld, int* perm, double* overlap) {
  std::vector<double> Ut;
  transposeModes(U, ld, n, Ut);
  followModesTransposed(Uref, ld, Ut.data(), n, perm, overlap);
}

// -------------------------------------------------------------------- EVFIT

void EVFIT(RunContext& run, FitState& fit, int& NRITER, int MethodCode, int PRINT, int SAVASS,
           int SCALF) {
  ForceField& ff = run.forceField;
  ReportWriter& report = run.report;
  const int NPARM = ff.parameterCount();
  const int NOBS = fit.NOBS();
  const double eps = run.machineEpsilon;

  // Setup: the varied list and the positions in it.
  fit.varied.clear();
  std::vector<int> position(static_cast<std::size_t>(NPARM) + 1, 0);
  for (int p = 1; p <= NPARM; ++p)
    if (ff.parameter(p).variationRange != 0.0) {
      fit.varied.push_back(p);
      position[static_cast<std::size_t>(p)] = fit.NV();
    }
  const int NV = fit.NV();
  const std::size_t nv = static_cast<std::size_t>(NV);
  fit.gradient.assign(nv, 0.0);
  fit.normal.assign(nv * nv, 0.0);
  fit.haveNormalEquations = false;

  bool refine = !(NRITER < 0 || NV == 0 || NOBS == 0);
  bool tooFewData = false;
  double DF = static_cast<double>(NOBS - NV);
  if (NV > 0 && NRITER > 0 && DF <= 0.0) {
    // No step can be taken; the blocks are still solved for the current
    // parameters so that "umatrix" and the listings are right.
    report.write(kTooFewData, {NV, NOBS});
    tooFewData = true;
    refine = false;
  }

  WorkFile& reference = run.stageScratch;
  if (refine && !reference.isOpen()) reference.openScratch();
  run.umatrix.beginReplace();
  run.cmatrix.rewind();
  if (refine) {
    reference.rewind();
    reference.truncateHere();
  }
  WorkFile* output = refine ? &reference : &run.umatrix;

  Work w;
  w.J.assign(nv * kLd, 0.0);
  w.Jm.assign(nv + 1, 0.0);
  w.g.assign(nv, 0.0);
  w.N.assign(nv * nv, 0.0);
  std::vector<double> delta(nv, 0.0);
  std::vector<double> err(static_cast<std::size_t>(NPARM) + 1, 0.0);
  std::vector<double> A;  // scaled matrix / eigenvectors of N, NV x NV
  std::vector<double> mu, x, rho, damp;

  int ITER = 1;
  bool finalPass = false;
  double lambda = 0.0;
  double CHANGE = 0.0;
  double chiBest = 0.0, chi0 = 0.0, DCHI = 0.0;
  bool rejected = false;
  bool negativePairReported = false;
  const double startTime = cpuNow(run);

  if (NRITER != 0 && !tooFewData) {
    report.write(kTableHeader);
    report.write(kTableRule);
  }

  auto saveAccepted = [&]() {
    fit.gradient = w.g;
    fit.normal = w.N;
    fit.haveNormalEquations = true;
  };

  double chi = 0.0;
  for (;;) {
    // ---------------------------------------------------------------- pass
    chi = 0.0;
    std::fill(w.g.begin(), w.g.end(), 0.0);
    std::fill(w.N.begin(), w.N.end(), 0.0);
    for (int j = 1;; ++j) {
      const int NDIM = readCMatrixDimension(run.cmatrix);
      if (NDIM < 1) break;
      readCMatrixElements(run.cmatrix, w.list);

      // Assemble the lower triangle of F.
      Matrix& F = w.F;
      for (int k = 1; k <= NDIM; ++k)
        for (int i = k; i <= NDIM; ++i) F(i, k) = 0.0;
      const int m = w.list.count();
      for (int el = 0; el < m; ++el) {
        int i = 0, k = 0, p = 0;
        unpackIndex(w.list.packed[static_cast<std::size_t>(el)], i, k, p);
        const double c = w.list.values[static_cast<std::size_t>(el)];
        double v = 1.0;
        if (p == 0) {
          v = 1.0;
        } else if (p <= NPARM) {
          v = ff.parameter(p).value;
        } else {
          int a = 0, b = 0;
          if (SCALF != 2 || NPARM == 0 || !pairOf(p, NPARM, a, b)) continue;
          const double product = ff.parameter(a).value * ff.parameter(b).value;
          if (product < 0.0) {
            if (!negativePairReported) report.write(kNegativePair, {a, b});
            negativePairReported = true;
            continue;
          }
          v = std::sqrt(product);
        }
        F(i, k) += c * v;
      }
      symqrFailLine(EIGV_QR(F.view(NDIM, NDIM), VectorView::of(w.e, NDIM),
                            VectorView::of(w.scratch, NDIM), eps))
          .writeTo(report);

      if (NOBS == 0) {
        writeBlockModes(*output, NDIM, w.e.data(), F.data(), kLd);
        continue;
      }

      // Assignment of the block's observations to its modes.
      std::fill(w.assigned.begin(), w.assigned.begin() + NDIM + 1, 0);
      for (int k = 1; k <= NOBS; ++k) {
        const ObservedFrequency& o = fit.observations[static_cast<std::size_t>(k - 1)];
        if (o.blockNumber == j && o.modeNumber >= 1 && o.modeNumber <= NDIM)
          w.assigned[static_cast<std::size_t>(o.modeNumber)] = k;
      }
      for (int t = 1; t <= NDIM; ++t) w.perm[static_cast<std::size_t>(t)] = t;
      bool haveTransposed = false;  // w.Ut holds this block's modes

      if (ITER != 1) {
        readBlockModes(reference, NDIM, w.eref.data(), w.Uref.data(), kLd);
        w.overlap.resize(static_cast<std::size_t>(NDIM) * NDIM);
        transposeModes(F.data(), kLd, NDIM, w.Ut);
        haveTransposed = true;
        followModesTransposed(w.Uref.data(), kLd, w.Ut.data(), NDIM, w.perm.data() + 1,
                              w.overlap.data());
        if (PRINT >= -1) {
          FieldList values;
          for (int r = 1; r <= NDIM; ++r) values.emplace_back(w.perm[static_cast<std::size_t>(r)]);
          report.write(kPermutation, values);
        }
        if (finalPass) {
          for (int t = 1; t <= NDIM; ++t) {
            const int k = w.assigned[static_cast<std::size_t>(t)];
            if (k == 0) continue;
            ObservedFrequency& o = fit.observations[static_cast<std::size_t>(k - 1)];
            o.modeNumber = w.perm[static_cast<std::size_t>(o.modeNumber)];
          }
        }
      }
      if (ITER == 1 || finalPass) writeBlockModes(*output, NDIM, w.e.data(), F.data(), kLd);
      if (finalPass) continue;

      if (NV == 0 || tooFewData) {
        // Residuals only: there is no derivative to form.
        for (int t = 1; t <= NDIM; ++t) {
          const int k = w.assigned[static_cast<std::size_t>(t)];
          if (k == 0) continue;
          const ObservedFrequency& o = fit.observations[static_cast<std::size_t>(k - 1)];
          const double r = o.targetEigenvalue - w.e[static_cast<std::size_t>(t - 1)];
          chi += o.fitWeight * (r * r);
        }
        continue;
      }

      // Jacobian of the block, with the modes contiguous.
      if (!haveTransposed) transposeModes(F.data(), kLd, NDIM, w.Ut);
      blockJacobian(w.list, w.Ut.data(), NDIM, NDIM, position, ff, SCALF, NV, w.J.data(), kLd);

      // Normal equations of the observed modes.
      for (int t = 1; t <= NDIM; ++t) {
        const int k = w.assigned[static_cast<std::size_t>(t)];
        if (k == 0) continue;
        int mode = t;
        if (SAVASS > 0 && ITER > 1) mode = w.perm[static_cast<std::size_t>(t)];
        const ObservedFrequency& o = fit.observations[static_cast<std::size_t>(k - 1)];
        const double r = o.targetEigenvalue - w.e[static_cast<std::size_t>(mode - 1)];
        const double wt = o.fitWeight;
        for (int a = 1; a <= NV; ++a)
          w.Jm[static_cast<std::size_t>(a)] =
              w.J[static_cast<std::size_t>(a - 1) * kLd + (mode - 1)];
        for (int a = 1; a <= NV; ++a) {
          const double Ja = w.Jm[static_cast<std::size_t>(a)];
          double* Nrow = w.N.data() + static_cast<std::size_t>(a - 1) * nv;
          for (int b = a; b <= NV; ++b) Nrow[b - 1] += Ja * wt * w.Jm[static_cast<std::size_t>(b)];
          w.g[static_cast<std::size_t>(a - 1)] += Ja * wt * r;
        }
        chi += wt * (r * r);
      }
      if (ITER <= 1) chi0 = chi;
    }

    // ------------------------------------------------------ end of pass
    if (finalPass || NV == 0 || NOBS == 0 || tooFewData) break;

    auto Nd = [&](int a) { return w.N[static_cast<std::size_t>(a - 1) * nv + (a - 1)]; };
    if (NRITER > 0 && (ITER == 1 || MethodCode == kMmarq)) {
      if (MethodCode == kMgauss) {
        lambda = 1.0;
      } else if (MethodCode == kGauss) {
        lambda = 0.0;
      } else {
        double sum = 0.0;
        for (int a = 1; a <= NV; ++a) {
          const double ga = w.g[static_cast<std::size_t>(a - 1)];
          if (Nd(a) != 0.0) sum += ga * ga / Nd(a);
        }
        lambda = chi0 > 0.0 ? sum / chi0 : 0.0;
      }
    }
    if (refine && ITER == 1)
      for (int a = 1; a <= NV; ++a)
        if (Nd(a) == 0.0)
          report.write(kUndetermined, {fit.varied[static_cast<std::size_t>(a - 1)]});

    const double TIME = cpuNow(run) - startTime;
    {
      const int f = fit.varied[0];
      report.write(kTableFirstLine, {ITER - 1, TIME, chi, lambda, CHANGE, f, ff.parameter(f).value,
                                     err[static_cast<std::size_t>(f)], w.g[0]});
      for (int kv = 2; kv <= NV; ++kv) {
        const int p = fit.varied[static_cast<std::size_t>(kv - 1)];
        report.write(kTableFurtherLine, {p, ff.parameter(p).value, err[static_cast<std::size_t>(p)],
                                         w.g[static_cast<std::size_t>(kv - 1)]});
      }
    }

    if (ITER > 1) {
      DCHI = chi - chiBest;
      if (!rejected && std::fabs(DCHI) <= chiBest / 500.0 && CHANGE <= kChangeLimit) {
        run.cmatrix.rewind();
        reference.rewind();
        output = &run.umatrix;
        finalPass = true;
        saveAccepted();
        continue;
      }
    }

    if (DCHI <= kAcceptLimit) {
      chiBest = chi;
      rejected = false;
      saveAccepted();
      if (NRITER < 0) break;
      if (ITER > 1) {
        if (MethodCode == kMarq) lambda = lambda / 3.0;
        if (MethodCode == kMgauss) lambda = std::min(2.0 * lambda, 1.0);
      }
    } else if (MethodCode == kGauss) {
      // nothing is undone
    } else {
      rejected = true;
      w.g = fit.gradient;
      w.N = fit.normal;
      for (int kv = 1; kv <= NV; ++kv)
        ff.parameter(fit.varied[static_cast<std::size_t>(kv - 1)]).value -=
            delta[static_cast<std::size_t>(kv - 1)];
      if (MethodCode == kMarq) lambda = 2.0 * lambda;
      if (MethodCode == kMgauss) lambda = lambda / 4.0;
    }

    // Next iteration: a step, or the final pass at the iteration limit.
    for (;;) {
      ++ITER;
      run.cmatrix.rewind();
      reference.rewind();
      if (ITER > NRITER) {
        finalPass = true;
        output = &run.umatrix;
        ITER = -(ITER - 1);
        break;
      }
      const double sigma = std::sqrt(chi / DF);
      double sumSteps = 0.0, sumValues = 0.0;
      if (MethodCode == kMgauss) {
        // Eigen-decomposition of N, damped per eigenvector within the
        // variation ranges.
        A.assign(nv * nv, 0.0);
        for (int a = 1; a <= NV; ++a)
          for (int b = a; b <= NV; ++b) {
            const double v = w.N[static_cast<std::size_t>(a - 1) * nv + (b - 1)];
            A[static_cast<std::size_t>(a - 1) + nv * (b - 1)] = v;
            A[static_cast<std::size_t>(b - 1) + nv * (a - 1)] = v;
          }
        mu.assign(nv + 1, 0.0);
        symqrFailLine(EIGV_QR(MatrixView(A.data(), NV, NV, NV), VectorView::of(mu, NV),
                              VectorView::of(w.scratch, NV), eps))
            .writeTo(report);
        auto V = [&](int kv, int i) { return A[static_cast<std::size_t>(kv - 1) + nv * (i - 1)]; };
        x.assign(nv + 1, 0.0);
        rho.assign(nv + 1, 0.0);
        damp.assign(nv + 1, 0.0);
        for (int i = 1; i <= NV; ++i) {
          double xs = 0.0, rs = 0.0;
          for (int kv = 1; kv <= NV; ++kv) {
            xs += w.g[static_cast<std::size_t>(kv - 1)] * V(kv, i);
            rs += ff.parameter(fit.varied[static_cast<std::size_t>(kv - 1)]).variationRange *
                  std::fabs(V(kv, i));
          }
          x[static_cast<std::size_t>(i)] = xs;
          rho[static_cast<std::size_t>(i)] = rs;
          const double denom = rs * lambda;
          double dmp = 0.0;
          if (xs != 0.0) {
            if (denom != 0.0) {
              const double q = xs / denom;
              dmp = 0.25 * (q * q);
            } else {
              dmp = HUGE_VAL;  // no room at all along this direction
            }
          }
          damp[static_cast<std::size_t>(i)] = dmp;
        }
        for (int kv = 1; kv <= NV; ++kv) {
          const int p = fit.varied[static_cast<std::size_t>(kv - 1)];
          double step = 0.0, q = 0.0;
          for (int i = 1; i <= NV; ++i) {
            const double mi = mu[static_cast<std::size_t>(i - 1)];
            if (!(mi > 0.0)) continue;
            const double t = V(kv, i) / (mi + damp[static_cast<std::size_t>(i)] / mi);
            q += V(kv, i) * t;
            step += x[static_cast<std::size_t>(i)] * t;
          }
          delta[static_cast<std::size_t>(kv - 1)] = step;
          double& value = ff.parameter(p).value;
          sumSteps += step * step;
          sumValues += value * value;
          value += step;
          err[static_cast<std::size_t>(p)] = sigma * std::sqrt(q);
        }
      } else {
        // Scaled normal matrix with the damping on its diagonal.
        A.assign(nv * nv, 0.0);
        auto At = [&](int a, int b) -> double& {
          return A[static_cast<std::size_t>(a - 1) + nv * (b - 1)];
        };
        for (int a = 1; a <= NV; ++a) {
          At(a, a) = 1.0 + lambda;
          for (int b = 1; b < a; ++b) {
            const double nba = w.N[static_cast<std::size_t>(b - 1) * nv + (a - 1)];
            const double scale = std::sqrt(Nd(a) * Nd(b));
            const double v = scale != 0.0 ? nba / scale : 0.0;
            At(a, b) = v;
            At(b, a) = v;
          }
        }
        double D = 0.0;
        D = InvertMatrix(MatrixView(A.data(), NV, NV, NV));
        if (D == 0.0) {
          lambda = 2.0 * lambda;
          continue;
        }
        for (int kv = 1; kv <= NV; ++kv) {
          const int p = fit.varied[static_cast<std::size_t>(kv - 1)];
          double step = 0.0;
          if (Nd(kv) != 0.0) {
            double s = 0.0;
            for (int l = 1; l <= NV; ++l)
              if (Nd(l) != 0.0)
                s += At(kv, l) * w.g[static_cast<std::size_t>(l - 1)] / std::sqrt(Nd(l));
            step = s / std::sqrt(Nd(kv));
            err[static_cast<std::size_t>(p)] = sigma * std::sqrt(At(kv, kv) / Nd(kv));
          } else {
            err[static_cast<std::size_t>(p)] = 0.0;
          }
          delta[static_cast<std::size_t>(kv - 1)] = step;
          double& value = ff.parameter(p).value;
          sumSteps += step * step;
          sumValues += value * value;
          value += step;
        }
      }
      // Relative step length; with all values 0 the absolute length.
      CHANGE = sumValues > 0.0 ? std::sqrt(sumSteps / sumValues) : std::sqrt(sumSteps);
      break;
    }
  }

  // Return.
  if (finalPass) {
    NRITER = ITER;
    fit.chiSquare = chiBest;
  } else if (NV == 0 || NOBS == 0) {
    NRITER = ITER;
    fit.chiSquare = chi;
  } else if (tooFewData) {
    fit.chiSquare = chi;
  } else {
    fit.chiSquare = chiBest;  // evaluation only (NRITER < 0)
  }
  if (reference.isOpen()) reference.rewind();
  run.cmatrix.rewind();
  run.umatrix.commitReplace();
}

}  // namespace tarvek
