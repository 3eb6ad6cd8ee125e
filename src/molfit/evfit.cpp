#include "molfit/evfit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/capacities.h"
#include "base/lanes.h"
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

using IndexView = BasicVectorView<int>;

// Scale-factor pair (a, b) of a code p > NPARM.
bool scaleFactorPair(int p, int NPARM, int& a, int& b) {
  a = p % NPARM;
  if (a == 0) a = NPARM;
  b = (p - a) / NPARM;
  return b >= 1 && b <= NPARM;
}

double cpuSeconds(RunContext& run) {
  markTime(run, ClockReading::kStageEnd, kBlankLabel);
  return run.clock.latest;
}

// Ut(c, l) = U(l, c): column l of the transposed modes holds component l of
// every mode, for the passes that run over all modes at once.
void transposeModes(ConstMatrixView U, std::vector<double>& Ut) {
  const int n = U.rows();
  Ut.resize(static_cast<std::size_t>(n) * n);
  const MatrixView byComponent(Ut.data(), n, n, n);
  for (int c = 1; c <= n; ++c) {
    const double* mode = U.column(c);
    for (int l = 1; l <= n; ++l) byComponent(c, l) = mode[l - 1];
  }
}

// The column of the derivatives of one varied parameter gains the term
// d U(i, c) U(k, c) of one C-matrix entry for every mode c.
void addEntryDerivative(double* column, ConstMatrixView modesByCoordinate, int i, int k, double d) {
  const int n = modesByCoordinate.rows();
  const double* ui = modesByCoordinate.column(i);
  const double* uk = modesByCoordinate.column(k);
  for (int c = 0; c < n; ++c) column[c] += ui[c] * d * uk[c];
}

}  // namespace

// ------------------------------------------------------------ rules of a pass

bool fitHasConverged(bool lastPassRejected, double chiChange, double chiBest, double change) {
  return !lastPassRejected && std::fabs(chiChange) <= chiBest / 500.0 && change <= kChangeLimit;
}

bool passIsAccepted(double chiChange) { return chiChange <= kAcceptLimit; }

double dampingAfterAcceptance(FitMethod method, double lambda) {
  if (method == kMarq) return lambda / 3.0;
  if (method == kMgauss) return std::min(2.0 * lambda, 1.0);
  return lambda;
}

double dampingAfterRejection(FitMethod method, double lambda) {
  if (method == kMarq) return 2.0 * lambda;
  if (method == kMgauss) return lambda / 4.0;
  return lambda;
}

// ------------------------------------------------------------------ kernels

namespace {

// Modes c0..c1-1 (0-based) of blockJacobian: every entry in list order, so
// each derivative receives its terms in the same order whatever the split.
void jacobianOfModes(const CMatrixList& list, ConstMatrixView modesByCoordinate,
                     const std::vector<int>& position, const ForceField& ff, int SCALF, int NV,
                     MatrixView jacobian, int c0, int c1) {
  // Rows c0..c1-1 of the transposed modes and of the Jacobian.
  const ConstMatrixView modes(modesByCoordinate.column(1) + c0, modesByCoordinate.ld(), c1 - c0,
                              modesByCoordinate.cols());
  const MatrixView J(jacobian.column(1) + c0, jacobian.ld(), c1 - c0, NV);
  for (int kv = 1; kv <= NV; ++kv) std::fill_n(J.column(kv), c1 - c0, 0.0);
  const int NPARM = ff.parameterCount();
  for (std::size_t el = 0; el < list.packed.size(); ++el) {
    int i = 0, k = 0, p = 0;
    unpackIndex(list.packed[el], i, k, p);
    const double c0v = list.values[el];
    if (p >= 1 && p <= NPARM) {
      const int kv = position[static_cast<std::size_t>(p)];
      if (kv == 0) continue;
      double d = c0v;
      if (i != k) d = 2.0 * c0v;  // the entry stands for F(i, k) and F(k, i)
      addEntryDerivative(J.column(kv), modes, i, k, d);
    } else if (p > NPARM && SCALF == 2 && NPARM > 0) {
      // F element c sqrt(value(a) value(b)): each scale factor of the pair
      // gets its half of the derivative (for a = b the halves add up to c).
      int a = 0, b = 0;
      if (!scaleFactorPair(p, NPARM, a, b)) continue;
      const double va = ff.parameter(a).value;
      const double vb = ff.parameter(b).value;
      if (!(va > 0.0 && vb > 0.0)) continue;
      const int kvb = position[static_cast<std::size_t>(b)];
      const int kva = position[static_cast<std::size_t>(a)];
      if (kvb != 0) {
        double d = c0v * 0.5 * std::sqrt(va / vb);
        if (i != k) d = 2.0 * d;
        addEntryDerivative(J.column(kvb), modes, i, k, d);
      }
      if (kva != 0) {
        double d = c0v * 0.5 * std::sqrt(vb / va);
        if (i != k) d = 2.0 * d;
        addEntryDerivative(J.column(kva), modes, i, k, d);
      }
    }
  }
}

}  // namespace

void blockJacobian(const CMatrixList& list, const double* Ut, int ldut, int n,
                   const std::vector<int>& position, const ForceField& ff, int SCALF, int NV,
                   double* J, int ldj, ThreadPool* threads) {
  // Column i of the transposed modes holds component i of every mode.
  const ConstMatrixView modesByCoordinate(Ut, ldut, n, n);
  const MatrixView jacobian(J, ldj, n, NV);
  ThreadPool serial(1);
  ThreadPool& pool = ThreadPool::forOrder(threads, n, serial);
  // The modes are shared out in blocks of 16 (two cache lines of a column).
  pool.forRange((n + 15) / 16, 1, [&](int b, int e) {
    jacobianOfModes(list, modesByCoordinate, position, ff, SCALF, NV, jacobian, 16 * b,
                    std::min(16 * e, n));
  });
}

namespace {

// |sum over l of reference(l, r) byComponent(c, l)| for one pair, as a plain
// dot product.
double plainOverlap(ConstMatrixView reference, ConstMatrixView byComponent, int r, int c) {
  double sum = 0.0;
  for (int l = 1; l <= reference.rows(); ++l) sum += reference(l, r) * byComponent(c, l);
  return std::fabs(sum);
}

// overlaps(c, r) = |reference mode r . current mode c| for all pairs, in tiles
// of reference modes (8 with 512-bit vectors, whose 32 registers hold their
// 16 sums; else 4) by two vector registers of current modes, the current
// modes contiguous in each column of byComponent: each pass over the current
// modes, which do not stay in the cache, serves as many reference modes as
// the registers allow. Lane y of a sum is the sum
// of one current mode (lanes never mix); every sum runs over l = 1..n in
// order from 0, as a plain dot product does, so the overlaps are the same
// bits.
void modeOverlaps(ConstMatrixView reference, ConstMatrixView byComponent, MatrixView overlaps,
                  ThreadPool& pool) {
  constexpr int kR = kLanes == 8 ? 8 : 4, kC = 2 * kLanes;
  const int n = reference.rows();
  const int rFull = n - n % kR, cFull = n - n % kC;
  const int tiles = rFull / kR;
  // The tiles of reference modes (columns of overlaps) are independent; the
  // reference modes past the last whole tile come as one more item.
  pool.forRange(tiles + (rFull < n ? 1 : 0), 1, [&](int tb, int te) {
    for (int t = tb; t < te; ++t) {
      if (t == tiles) {
        for (int r = rFull + 1; r <= n; ++r)
          for (int c = 1; c <= n; ++c) overlaps(c, r) = plainOverlap(reference, byComponent, r, c);
        continue;
      }
      const int r0 = t * kR;
      for (int c0 = 0; c0 < cFull; c0 += kC) {
        VecD sums[kR][2] = {};
        for (int l = 1; l <= n; ++l) {
          const double* current = byComponent.column(l) + c0;
          const VecD u0 = loadv(current), u1 = loadv(current + kLanes);
          for (int x = 0; x < kR; ++x) {
            const VecD av = splat(reference(l, r0 + 1 + x));
            sums[x][0] += av * u0;
            sums[x][1] += av * u1;
          }
        }
        for (int x = 0; x < kR; ++x)
          for (int y = 0; y < kLanes; ++y) {
            overlaps(c0 + 1 + y, r0 + 1 + x) = std::fabs(sums[x][0][y]);
            overlaps(c0 + 1 + kLanes + y, r0 + 1 + x) = std::fabs(sums[x][1][y]);
          }
      }
      for (int r = r0 + 1; r <= r0 + kR; ++r)
        for (int c = cFull + 1; c <= n; ++c)
          overlaps(c, r) = plainOverlap(reference, byComponent, r, c);
    }
  });
}

}  // namespace

void followModesTransposed(const double* Uref, int ld, const double* Ut, int n, int* perm,
                           double* overlap, ThreadPool* threads) {
  const ConstMatrixView reference(Uref, ld, n, n);  // column r: reference mode r
  const ConstMatrixView byComponent(Ut, n, n, n);   // column l: component l of every mode
  const MatrixView overlaps(overlap, n, n, n);      // column r: overlaps of reference mode r
  ThreadPool serial(1);
  modeOverlaps(reference, byComponent, overlaps, ThreadPool::forOrder(threads, n, serial));
  // Greedy assignment in reference-mode order: each reference mode takes the
  // free current mode of greatest overlap, the lowest number on ties.
  std::vector<char> taken(static_cast<std::size_t>(n) + 1, 0);
  for (int r = 1; r <= n; ++r) {
    int best = 0;
    double bestValue = 0.0;
    for (int c = 1; c <= n; ++c) {
      if (taken[static_cast<std::size_t>(c)]) continue;
      if (best == 0 || overlaps(c, r) > bestValue) {
        best = c;
        bestValue = overlaps(c, r);
      }
    }
    taken[static_cast<std::size_t>(best)] = 1;
    perm[r - 1] = best;
  }
}

void followModes(const double* Uref, const double* U, int n, int ld, int* perm, double* overlap,
                 ThreadPool* threads) {
  std::vector<double> Ut;
  transposeModes(ConstMatrixView(U, ld, n, n), Ut);
  followModesTransposed(Uref, ld, Ut.data(), n, perm, overlap, threads);
}

// ---------------------------------------------------------------- refinement

namespace {

// Sums of one step for its relative length CHANGE.
struct StepLength {
  double squaredSteps = 0.0;
  double squaredValues = 0.0;  // of the values before the step
  // Relative step length; with all values 0 the absolute length.
  double change() const {
    return squaredValues > 0.0 ? std::sqrt(squaredSteps / squaredValues) : std::sqrt(squaredSteps);
  }
};

// One call of the refinement. A pass evaluates every block for the current
// parameter values; between passes the refinement judges the pass and takes a
// damped step. Pass 1 evaluates the starting values and, when refining, keeps
// the modes of every block as the reference of the mode following; the final
// pass (after convergence or at the iteration limit) recomputes every block
// with the accepted values, renumbers the observed modes and writes
// "umatrix".
class Refinement {
 public:
  Refinement(RunContext& run, FitState& fit, int NRITER, int MethodCode, int PRINT, int SAVASS,
             int SCALF);
  // Runs the passes; returns NRITER as the refinement leaves it.
  int run();

 private:
  // Setup.
  void listVariedParameters();
  void checkDegreesOfFreedom();
  void prepareFiles();
  void allocateWork();
  void writeTableHeader();

  // A pass over the blocks.
  void evaluatePass();
  void evaluateBlock(int block, int n);
  void assembleBlockMatrix(int n);
  std::optional<double> entryFactor(int p);
  void solveBlockEigenproblem(int n);
  void writeModes(int n);
  void assignObservations(int block, int n);
  void followBlockModes(int n);
  void addResiduals(int n);
  void formJacobian(int n);
  void addNormalEquations(int n);

  // Between passes.
  void chooseDamping();
  void reportUndeterminedParameters();
  void writeIterationLines();
  void startFinalPassAfterConvergence();
  bool acceptOrUndo();
  void prepareNextPass();
  bool takeDampedStep();
  bool marquardtStep(double sigma, StepLength& length);
  void eigenvectorStep(double sigma, StepLength& length);
  void applyStep(int kv, double step, StepLength& length);
  void saveAccepted();
  void rewindForNextPass();
  void beginFinalPass();
  int finish();

  const ObservedFrequency& observation(int k) const {
    return fit_.observations[static_cast<std::size_t>(k - 1)];
  }
  int variedParameter(int kv) const { return fit_.varied[static_cast<std::size_t>(kv - 1)]; }
  VectorView eigenvalues(int n) { return VectorView(eigenvalues_.data(), n); }
  IndexView assigned(int n) { return IndexView(assigned_.data(), n); }
  IndexView permutation(int n) { return IndexView(perm_.data(), n); }
  VectorView delta() { return VectorView(delta_.data(), nv_); }
  VectorView errors() { return VectorView(errors_.data(), nparm_); }

  RunContext& run_;
  FitState& fit_;
  ForceField& ff_;
  ReportWriter& report_;
  WorkFile& reference_;  // the iteration scratch file: the modes of pass 1
  WorkFile* output_ = nullptr;

  // Options.
  const int nriter_;  // NRITER as given: the pass limit; negative evaluates once
  const FitMethod method_;
  const int print_;
  const int savass_;  // > 0: residuals compare the followed mode
  const int scalf_;
  const double eps_;

  const int nparm_;
  const int nobs_;
  int nv_ = 0;
  std::vector<int> position_;  // position_[p]: position of parameter p in the varied list, or 0
  double degreesOfFreedom_ = 0.0;
  bool refine_ = false;      // steps are taken, the modes are followed
  bool tooFewData_ = false;  // NRITER > 0 with no more observations than varied parameters
  bool fitting_ = false;     // normal equations are formed and the passes judged

  // State between passes.
  int pass_ = 1;  // ITER; in the final pass at the limit, minus the passes before it
  bool finalPass_ = false;
  double lambda_ = 0.0;
  double change_ = 0.0;     // CHANGE of the last step
  double chi_ = 0.0;        // chi-square of the current pass
  double chiBest_ = 0.0;    // of the last accepted pass
  double chiFirst_ = 0.0;   // of pass 1
  double chiChange_ = 0.0;  // DCHI
  bool rejected_ = false;   // the last pass was rejected and its step undone
  bool negativePairReported_ = false;
  double startTime_ = 0.0;

  // Working storage, allocated once and reused from block to block and from
  // pass to pass.
  CMatrixList list_;
  Matrix F_{kLd, kLd};               // block matrix, then its eigenvectors U
  Matrix referenceModes_{kLd, kLd};  // of the block, from pass 1
  std::vector<double> eigenvalues_ = std::vector<double>(kLd + 1);
  std::vector<double> referenceEigenvalues_ = std::vector<double>(kLd + 1);
  std::vector<double> scratch_ = std::vector<double>(std::max(kLd, kMaxVaried) + 1);
  std::vector<double> modesTransposed_;                // U transposed, n x n
  bool haveTransposed_ = false;                        // modesTransposed_ holds this block's modes
  std::vector<double> overlap_;                        // n x n
  std::vector<int> perm_ = std::vector<int>(kLd);      // perm(r): what reference mode r has become
  std::vector<int> assigned_ = std::vector<int>(kLd);  // assigned(t): observation of mode t, or 0
  std::vector<double> jacobian_;                       // J(c, kv), leading dimension kLd
  std::vector<double> compared_;                       // J(m, 1..NV) of the compared mode m
  NormalEquations current_;                            // of the current pass
  std::vector<double> delta_;   // the last step, by position in the varied list
  std::vector<double> errors_;  // "ERROR" column, by parameter number
  Matrix scaled_{0, 0};         // the scaled normal matrix, or the eigenvectors of N
  std::vector<double> mu_, x_, damping_;
};

Refinement::Refinement(RunContext& run, FitState& fit, int NRITER, int MethodCode, int PRINT,
                       int SAVASS, int SCALF)
    : run_(run),
      fit_(fit),
      ff_(run.forceField),
      report_(run.report),
      reference_(run.stageScratch),
      nriter_(NRITER),
      method_(static_cast<FitMethod>(MethodCode)),
      print_(PRINT),
      savass_(SAVASS),
      scalf_(SCALF),
      eps_(run.machineEpsilon),
      nparm_(run.forceField.parameterCount()),
      nobs_(fit.observationCount()) {
  listVariedParameters();
  checkDegreesOfFreedom();
  prepareFiles();
  allocateWork();
  startTime_ = cpuSeconds(run_);
}

// The varied parameters (variation range not 0) in increasing order.
void Refinement::listVariedParameters() {
  fit_.varied.clear();
  position_.assign(static_cast<std::size_t>(nparm_) + 1, 0);
  for (int p = 1; p <= nparm_; ++p)
    if (ff_.parameter(p).variationRange != 0.0) {
      fit_.varied.push_back(p);
      position_[static_cast<std::size_t>(p)] = fit_.variedCount();
    }
  nv_ = fit_.variedCount();
  fit_.accepted = NormalEquations(nv_);
  fit_.haveNormalEquations = false;
}

// No step can be taken with no more observations than varied parameters; the
// blocks are still solved for the current parameters so that "umatrix" and
// the listings are right.
void Refinement::checkDegreesOfFreedom() {
  refine_ = !(nriter_ < 0 || nv_ == 0 || nobs_ == 0);
  degreesOfFreedom_ = static_cast<double>(nobs_ - nv_);
  if (nv_ > 0 && nriter_ > 0 && degreesOfFreedom_ <= 0.0) {
    report_.write(kTooFewData, {nv_, nobs_});
    tooFewData_ = true;
    refine_ = false;
  }
  fitting_ = nv_ > 0 && nobs_ > 0 && !tooFewData_;
}

// "umatrix" is written anew (it replaces the old file when complete); a refinement writes the modes
// of pass 1 to the iteration scratch file and "umatrix" only in the final pass.
void Refinement::prepareFiles() {
  if (refine_ && !reference_.isOpen()) reference_.openScratch();
  run_.umatrix.beginReplace();
  run_.cmatrix.rewind();
  if (refine_) {
    reference_.rewind();
    reference_.truncateHere();
  }
  output_ = refine_ ? &reference_ : &run_.umatrix;
}

void Refinement::allocateWork() {
  const std::size_t nv = static_cast<std::size_t>(nv_);
  jacobian_.assign(nv * kLd, 0.0);
  compared_.assign(nv, 0.0);
  current_ = NormalEquations(nv_);
  delta_.assign(nv, 0.0);
  errors_.assign(static_cast<std::size_t>(nparm_), 0.0);
  scaled_ = Matrix(nv_, nv_);
  mu_.assign(nv + 1, 0.0);
  x_.assign(nv + 1, 0.0);
  damping_.assign(nv + 1, 0.0);
}

void Refinement::writeTableHeader() {
  report_.write(kTableHeader);
  report_.write(kTableRule);
}

// The order of the refinement at a glance: passes over the blocks, each
// judged against the best so far, until the fit converges or the iteration
// limit is reached; then the final pass.
int Refinement::run() {
  if (nriter_ != 0 && !tooFewData_) writeTableHeader();
  for (;;) {
    evaluatePass();  // assemble, solve, follow the modes, normal equations
    if (finalPass_ || !fitting_) break;
    if (pass_ == 1) chiFirst_ = chi_;
    chooseDamping();
    if (refine_ && pass_ == 1) reportUndeterminedParameters();
    writeIterationLines();
    if (pass_ > 1) {
      chiChange_ = chi_ - chiBest_;
      if (fitHasConverged(rejected_, chiChange_, chiBest_, change_)) {
        startFinalPassAfterConvergence();
        continue;
      }
    }
    if (!acceptOrUndo()) break;  // an evaluation without a step (NRITER < 0) ends here
    prepareNextPass();           // a damped step, or the final pass at the iteration limit
  }
  return finish();
}

// ------------------------------------------------------------------- a pass

void Refinement::evaluatePass() {
  chi_ = 0.0;
  current_.clear();
  for (int block = 1;; ++block) {
    const int n = readCMatrixDimension(run_.cmatrix);
    if (n < 1) break;
    readCMatrixElements(run_.cmatrix, list_);
    evaluateBlock(block, n);
  }
}

// One block in one pass. Without observations there is only the one pass,
// which writes the modes; a refinement writes them in pass 1 (the reference)
// and in the final pass, which forms no normal equations.
void Refinement::evaluateBlock(int block, int n) {
  assembleBlockMatrix(n);
  solveBlockEigenproblem(n);
  if (nobs_ == 0) {
    writeModes(n);
    return;
  }
  assignObservations(block, n);
  haveTransposed_ = false;
  if (pass_ != 1) followBlockModes(n);
  if (pass_ == 1 || finalPass_) writeModes(n);
  if (finalPass_) return;
  if (!fitting_) {
    addResiduals(n);  // there is no derivative to form
    return;
  }
  formJacobian(n);
  addNormalEquations(n);
}

// F = sum over the block's C-matrix entries of coefficient * factor. Packed
// entries hold i >= k: the lower triangle with the diagonal is filled, the
// triangle that the eigensolver reads.
void Refinement::assembleBlockMatrix(int n) {
  const MatrixView F = F_.view();
  for (int k = 1; k <= n; ++k)
    for (int i = k; i <= n; ++i) F(i, k) = 0.0;
  for (std::size_t el = 0; el < list_.packed.size(); ++el) {
    int i = 0, k = 0, p = 0;
    unpackIndex(list_.packed[el], i, k, p);
    const std::optional<double> factor = entryFactor(p);
    if (!factor) continue;
    F(i, k) += list_.values[el] * *factor;
  }
}

// The factor of an entry's coefficient: 1 for no parameter, the parameter's
// value, or with SCALF = 2 sqrt(value(a) value(b)) of a pair of scale
// factors. None when the entry is left out.
std::optional<double> Refinement::entryFactor(int p) {
  if (p == 0) return 1.0;
  if (p <= nparm_) return ff_.parameter(p).value;
  int a = 0, b = 0;
  if (scalf_ != 2 || nparm_ == 0 || !scaleFactorPair(p, nparm_, a, b)) return std::nullopt;
  const double product = ff_.parameter(a).value * ff_.parameter(b).value;
  if (product < 0.0) {
    if (!negativePairReported_) report_.write(kNegativePair, {a, b});
    negativePairReported_ = true;
    return std::nullopt;
  }
  return std::sqrt(product);
}

// Eigenvalues ascending, the eigenvectors U in place of F.
void Refinement::solveBlockEigenproblem(int n) {
  run_.writeLines(symqrFailLine(
      solveSymmetricEigenproblem(F_.view(n, n), VectorView(eigenvalues_.data(), n),
                                 VectorView(scratch_.data(), n), eps_, run_.threads.get())));
}

void Refinement::writeModes(int n) {
  writeBlockModes(*output_, n, eigenvalues_.data(), F_.data(), kLd);
}

// assigned(t): the observation of mode t of this block (a later observation
// of the same mode replaces an earlier one); every mode compared with itself
// until it is followed.
void Refinement::assignObservations(int block, int n) {
  const IndexView assignedTo = assigned(n);
  for (int t = 1; t <= n; ++t) assignedTo(t) = 0;
  for (int k = 1; k <= nobs_; ++k) {
    const ObservedFrequency& o = observation(k);
    if (o.blockNumber == block && o.modeNumber >= 1 && o.modeNumber <= n)
      assignedTo(o.modeNumber) = k;
  }
  const IndexView perm = permutation(n);
  for (int t = 1; t <= n; ++t) perm(t) = t;
}

// Every pass after the first: perm(r) = the current mode that reference mode
// r of pass 1 has become. The final pass renumbers the assigned observations.
void Refinement::followBlockModes(int n) {
  readBlockModes(reference_, n, referenceEigenvalues_.data(), referenceModes_.data(), kLd);
  overlap_.resize(static_cast<std::size_t>(n) * n);
  transposeModes(F_.view(n, n), modesTransposed_);
  haveTransposed_ = true;
  followModesTransposed(referenceModes_.data(), kLd, modesTransposed_.data(), n, perm_.data(),
                        overlap_.data(), run_.threads.get());
  const IndexView perm = permutation(n);
  if (print_ >= -1) {
    FieldList values;
    for (int r = 1; r <= n; ++r) values.emplace_back(perm(r));
    report_.write(kPermutation, values);
  }
  if (!finalPass_) return;
  const IndexView assignedTo = assigned(n);
  for (int t = 1; t <= n; ++t) {
    const int k = assignedTo(t);
    if (k == 0) continue;
    ObservedFrequency& o = fit_.observations[static_cast<std::size_t>(k - 1)];
    o.modeNumber = perm(o.modeNumber);
  }
}

void Refinement::addResiduals(int n) {
  const VectorView e = eigenvalues(n);
  const IndexView assignedTo = assigned(n);
  for (int t = 1; t <= n; ++t) {
    const int k = assignedTo(t);
    if (k == 0) continue;
    const ObservedFrequency& o = observation(k);
    const double r = o.targetEigenvalue - e(t);
    chi_ += o.fitWeight * (r * r);
  }
}

// J(c, kv): derivative of eigenvalue c by varied parameter kv.
void Refinement::formJacobian(int n) {
  if (!haveTransposed_) transposeModes(F_.view(n, n), modesTransposed_);
  blockJacobian(list_, modesTransposed_.data(), n, n, position_, ff_, scalf_, nv_, jacobian_.data(),
                kLd, run_.threads.get());
}

// The observed modes add to N(b, a) (b >= a), g(a) and chi-square. The
// compared mode is the mode of the observation, or with SAVASS > 0 after
// pass 1 the mode that it has been followed to.
void Refinement::addNormalEquations(int n) {
  const VectorView e = eigenvalues(n);
  const IndexView assignedTo = assigned(n);
  const IndexView perm = permutation(n);
  const ConstMatrixView J(jacobian_.data(), kLd, n, nv_);
  const VectorView Jm(compared_.data(), nv_);
  const VectorView g = current_.gradient();
  const MatrixView N = current_.matrix();
  for (int t = 1; t <= n; ++t) {
    const int k = assignedTo(t);
    if (k == 0) continue;
    int mode = t;
    if (savass_ > 0 && pass_ > 1) mode = perm(t);
    const ObservedFrequency& o = observation(k);
    const double r = o.targetEigenvalue - e(mode);
    const double wt = o.fitWeight;
    for (int a = 1; a <= nv_; ++a) Jm(a) = J(mode, a);
    for (int a = 1; a <= nv_; ++a) {
      const double Ja = Jm(a);
      for (int b = a; b <= nv_; ++b) N(b, a) += Ja * wt * Jm(b);
      g(a) += Ja * wt * r;
    }
    chi_ += wt * (r * r);
  }
}

// ----------------------------------------------------------- between passes

// Only with NRITER > 0, after pass 1 for all methods and after every pass for
// MMARQ: MGAUSS starts from 1, GAUSS has none, MARQ and MMARQ take
// (sum of g(a)^2 / N(a, a)) / chi-square of pass 1.
void Refinement::chooseDamping() {
  if (!(nriter_ > 0 && (pass_ == 1 || method_ == kMmarq))) return;
  if (method_ == kMgauss) {
    lambda_ = 1.0;
  } else if (method_ == kGauss) {
    lambda_ = 0.0;
  } else {
    const ConstVectorView g = current_.gradient();
    const ConstMatrixView N = current_.matrix();
    double sum = 0.0;
    for (int a = 1; a <= nv_; ++a) {
      const double ga = g(a);
      if (N(a, a) != 0.0) sum += ga * ga / N(a, a);
    }
    lambda_ = chiFirst_ > 0.0 ? sum / chiFirst_ : 0.0;
  }
}

void Refinement::reportUndeterminedParameters() {
  const ConstMatrixView N = current_.matrix();
  for (int a = 1; a <= nv_; ++a)
    if (N(a, a) == 0.0) report_.write(kUndetermined, {variedParameter(a)});
}

// One line per varied parameter; the first also shows the pass (numbered from
// 0, the starting values), its time, chi-square, damping and step length.
void Refinement::writeIterationLines() {
  const double time = cpuSeconds(run_) - startTime_;
  const ConstVectorView g = current_.gradient();
  const VectorView err = errors();
  const int f = variedParameter(1);
  report_.write(kTableFirstLine,
                {pass_ - 1, time, chi_, lambda_, change_, f, ff_.parameter(f).value, err(f), g(1)});
  for (int kv = 2; kv <= nv_; ++kv) {
    const int p = variedParameter(kv);
    report_.write(kTableFurtherLine, {p, ff_.parameter(p).value, err(p), g(kv)});
  }
}

void Refinement::startFinalPassAfterConvergence() {
  rewindForNextPass();
  beginFinalPass();
  saveAccepted();
}

// Accepts the pass, or rejects it and undoes its step. False when the run is
// an evaluation only (NRITER < 0), which ends with the accepted first pass.
bool Refinement::acceptOrUndo() {
  if (passIsAccepted(chiChange_)) {
    chiBest_ = chi_;
    rejected_ = false;
    saveAccepted();
    if (nriter_ < 0) return false;
    if (pass_ > 1) lambda_ = dampingAfterAcceptance(method_, lambda_);
    return true;
  }
  if (method_ == kGauss) return true;  // a Gauss-Newton step is never undone
  rejected_ = true;
  current_ = fit_.accepted;
  const VectorView step = delta();
  for (int kv = 1; kv <= nv_; ++kv) ff_.parameter(variedParameter(kv)).value -= step(kv);
  lambda_ = dampingAfterRejection(method_, lambda_);
  return true;
}

// The next pass: after a damped step, or the final pass with the accepted
// values at the iteration limit. A singular scaled normal matrix doubles the
// damping and uses up an iteration without a step.
void Refinement::prepareNextPass() {
  for (;;) {
    ++pass_;
    rewindForNextPass();
    if (pass_ > nriter_) {
      beginFinalPass();
      pass_ = -(pass_ - 1);
      return;
    }
    if (takeDampedStep()) return;
    lambda_ = 2.0 * lambda_;
  }
}

bool Refinement::takeDampedStep() {
  const double sigma = std::sqrt(chi_ / degreesOfFreedom_);
  StepLength length;
  if (method_ == kMgauss) {
    eigenvectorStep(sigma, length);
  } else if (!marquardtStep(sigma, length)) {
    return false;
  }
  change_ = length.change();
  return true;
}

// MARQ, MMARQ, GAUSS: the solution of (N + lambda diag(N)) delta = g through
// the scaled matrix A(a, b) = N(a, b) / sqrt(N(a, a) N(b, b)) with 1 + lambda
// on its diagonal, and its inverse. False when A is singular.
bool Refinement::marquardtStep(double sigma, StepLength& length) {
  const ConstVectorView g = current_.gradient();
  const ConstMatrixView N = current_.matrix();
  scaled_.fill(0.0);
  const MatrixView A = scaled_.view();
  for (int a = 1; a <= nv_; ++a) {
    A(a, a) = 1.0 + lambda_;
    for (int b = 1; b < a; ++b) {
      const double scale = std::sqrt(N(a, a) * N(b, b));
      const double v = scale != 0.0 ? N(a, b) / scale : 0.0;
      A(a, b) = v;
      A(b, a) = v;
    }
  }
  const double D = invertMatrix(scaled_.view(nv_, nv_));
  if (D == 0.0) return false;
  const VectorView err = errors();
  for (int kv = 1; kv <= nv_; ++kv) {
    const int p = variedParameter(kv);
    double step = 0.0;
    if (N(kv, kv) != 0.0) {
      double s = 0.0;
      for (int l = 1; l <= nv_; ++l)
        if (N(l, l) != 0.0) s += A(kv, l) * g(l) / std::sqrt(N(l, l));
      step = s / std::sqrt(N(kv, kv));
      err(p) = sigma * std::sqrt(A(kv, kv) / N(kv, kv));
    } else {
      err(p) = 0.0;
    }
    applyStep(kv, step, length);
  }
  return true;
}

// MGAUSS: the step in the eigenvectors V(., i) of N, each direction damped by
// 0.25 (x(i) / (rho(i) lambda))^2 with x(i) = g . V(., i) and rho(i) the
// variation ranges along it, so that lambda scales a trust region measured in
// the variation ranges. Directions with eigenvalue mu(i) <= 0 get no step.
void Refinement::eigenvectorStep(double sigma, StepLength& length) {
  const ConstVectorView g = current_.gradient();
  const ConstMatrixView N = current_.matrix();
  scaled_.fill(0.0);
  const MatrixView V = scaled_.view();
  for (int a = 1; a <= nv_; ++a)
    for (int b = a; b <= nv_; ++b) {
      const double v = N(b, a);
      V(a, b) = v;
      V(b, a) = v;
    }
  std::fill(mu_.begin(), mu_.end(), 0.0);
  run_.writeLines(symqrFailLine(
      solveSymmetricEigenproblem(scaled_.view(nv_, nv_), VectorView(mu_.data(), nv_),
                                 VectorView(scratch_.data(), nv_), eps_, run_.threads.get())));
  const ConstVectorView mu(mu_.data(), nv_);
  const VectorView x(x_.data(), nv_);
  const VectorView damping(damping_.data(), nv_);
  for (int i = 1; i <= nv_; ++i) {
    double xs = 0.0, rs = 0.0;
    for (int kv = 1; kv <= nv_; ++kv) {
      xs += g(kv) * V(kv, i);
      rs += ff_.parameter(variedParameter(kv)).variationRange * std::fabs(V(kv, i));
    }
    x(i) = xs;
    const double denom = rs * lambda_;
    double dmp = 0.0;
    if (xs != 0.0) {
      if (denom != 0.0) {
        const double q = xs / denom;
        dmp = 0.25 * (q * q);
      } else {
        dmp = HUGE_VAL;  // no room at all along this direction
      }
    }
    damping(i) = dmp;
  }
  const VectorView err = errors();
  for (int kv = 1; kv <= nv_; ++kv) {
    double step = 0.0, q = 0.0;
    for (int i = 1; i <= nv_; ++i) {
      const double mi = mu(i);
      if (!(mi > 0.0)) continue;
      const double t = V(kv, i) / (mi + damping(i) / mi);
      q += V(kv, i) * t;
      step += x(i) * t;
    }
    applyStep(kv, step, length);
    err(variedParameter(kv)) = sigma * std::sqrt(q);
  }
}

void Refinement::applyStep(int kv, double step, StepLength& length) {
  delta()(kv) = step;
  double& value = ff_.parameter(variedParameter(kv)).value;
  length.squaredSteps += step * step;
  length.squaredValues += value * value;
  value += step;
}

void Refinement::saveAccepted() {
  fit_.accepted = current_;
  fit_.haveNormalEquations = true;
}

void Refinement::rewindForNextPass() {
  run_.cmatrix.rewind();
  reference_.rewind();
}

void Refinement::beginFinalPass() {
  finalPass_ = true;
  output_ = &run_.umatrix;
}

// NRITER on return: the pass number after a final pass (negative at the
// limit), 1 when nothing was refined for want of observations or varied
// parameters, else unchanged.
int Refinement::finish() {
  int nriter = nriter_;
  if (finalPass_) {
    nriter = pass_;
    fit_.chiSquare = chiBest_;
  } else if (nv_ == 0 || nobs_ == 0) {
    nriter = pass_;
    fit_.chiSquare = chi_;
  } else if (tooFewData_) {
    fit_.chiSquare = chi_;
  } else {
    fit_.chiSquare = chiBest_;  // evaluation only (NRITER < 0)
  }
  if (reference_.isOpen()) reference_.rewind();
  run_.cmatrix.rewind();
  run_.umatrix.commitReplace();
  return nriter;
}

}  // namespace

int solveAndRefine(RunContext& run, FitState& fit, int NRITER, int MethodCode, int PRINT,
                   int SAVASS, int SCALF) {
  Refinement refinement(run, fit, NRITER, MethodCode, PRINT, SAVASS, SCALF);
  return refinement.run();
}

}  // namespace tarvek
