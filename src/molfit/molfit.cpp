#include "molfit/molfit.h"

#include <cmath>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/capacities.h"
#include "base/scan.h"
#include "model/manifest.h"
#include "model/records.h"
#include "molfit/evfit.h"
#include "molfit/fitreport.h"
#include "molfit/intens.h"
#include "molfit/results.h"
#include "solve/eigen.h"

namespace tarvek {

namespace {

constexpr std::string_view kObservedHeader =
    "(/' OBSERVED VIBRATIONS :'/1X,21('-')//                    ' VIBR (CM-1)  WEIGHT  MATRIX NR "
    "EIGENV. NR'/)";
constexpr std::string_view kObservedLine = "(1X,F8.1,F11.3,I8,I10)";
constexpr std::string_view kFitResults = "(/' FIT RESULTS:'/1X,3('-'),1X,7('-')/)";
constexpr std::string_view kBlockHeader =
    "(//1X,A79/1X,79('=')//1X,'MATRIX NR :',I3,'   DIMENSION :',I3//)";
constexpr std::string_view kWavenumberLabel = "(F8.0)";
constexpr std::string_view kCalcObsHeader = "(/' CALC. AND OBS. FREQUENCIES (CM-1):'/1X,34('-')/)";
constexpr std::string_view kModeNumbers = "(/' NR.  ',9I8)";
constexpr std::string_view kCalculated = "(' CALC. ',9F8.2)";
constexpr std::string_view kDifferences = "(' C-O   ',9(2X,F6.2))";
constexpr std::string_view kObserved = "(' OBS.  ',9F8.2)";
constexpr std::string_view kIrIntensities = "('IRINT. ',9F8.3)";
constexpr std::string_view kRamanActivities = "(' RACT. ',9F8.3)";
constexpr std::string_view kDepolarisation = "('DEPOL. ',9F8.3)";
constexpr std::string_view kRmsError = "(/' RMS FREQUENCY ERROR :',E10.3/)";

// Checks of the deck's parameter changes and observations; the item is skipped.
constexpr std::string_view kNoSuchParameter =
    "(' * PARAMETER NR',I5,' DOES NOT EXIST -- CHANGE SKIPPED *')";
constexpr std::string_view kIncompleteGroup =
    "(' * INCOMPLETE GROUP OF',I2,' NUMBERS ON DECK LINE',I6,' -- IGNORED *')";
constexpr std::string_view kNoSuchBlock =
    "(' * MATRIX NR',I5,' DOES NOT EXIST -- OBSERVATION SKIPPED *')";
constexpr std::string_view kNoSuchMode =
    "(' * EIGENV. NR',I5,' DOES NOT EXIST IN MATRIX NR',I4,' -- OBSERVATION SKIPPED *')";
constexpr std::string_view kTooManyObservations =
    "(' * MORE THAN',I5,' OBSERVATIONS -- OBSERVATION SKIPPED *')";
constexpr std::string_view kZeroWavenumber =
    "(' * WAVENUMBER 0 CANNOT BE WEIGHTED -- OBSERVATION SKIPPED *')";

// Eigenvalue to wavenumber; a negative eigenvalue gives a negative wavenumber.
double wavenumberOf(double e) {
  const double w = kWavenumberFactor * std::sqrt(std::fabs(e));
  return std::signbit(e) ? -w : w;
}

// Block dimensions from "cmatrix" (rewound afterwards).
std::vector<int> blockDimensions(WorkFile& cmatrix) {
  std::vector<int> dims;
  cmatrix.rewind();
  for (;;) {
    const int n = readCMatrixDimension(cmatrix);
    if (n < 1) break;
    dims.push_back(n);
    skipCMatrixElements(cmatrix);
  }
  cmatrix.rewind();
  return dims;
}

void readParameterChanges(RunContext& run) {
  ForceField& ff = run.forceField;
  double values[kNumbersPerLine];
  for (;;) {
    const DeckLine line = run.deck.require("the parameter changes");
    int column = 1;
    const int count = readNumbers(values, line, column, run.report);
    if (count == 0) return;
    if (line[column] == ';') return;
    if (count < 0) continue;
    for (int gr = 0; gr < (count + 2) / 3; ++gr) {
      if (3 * gr + 3 > count) {
        run.report.write(kIncompleteGroup, {count - 3 * gr, line.number()});
        break;
      }
      const int p = roundToInt(values[3 * gr]);
      if (p < 1 || p > ff.parameterCount()) {
        run.report.write(kNoSuchParameter, {p});
        continue;
      }
      ff.parameter(p).value = values[3 * gr + 1];
      ff.parameter(p).variationRange = values[3 * gr + 2];
    }
  }
}

void readObservations(RunContext& run, FitState& fit, int PRINT, int WEIGHT) {
  const std::vector<int> dims = blockDimensions(run.cmatrix);
  if (PRINT >= 0) run.report.write(kObservedHeader);
  double values[kNumbersPerLine];
  for (;;) {
    const DeckLine line = run.deck.require("the observed vibrations");
    int column = 1;
    const int count = readNumbers(values, line, column, run.report);
    if (count == 0) return;
    for (int gr = 0; gr < (count + 2) / 3; ++gr) {
      if (3 * gr + 3 > count) {
        run.report.write(kIncompleteGroup, {count - 3 * gr, line.number()});
        break;
      }
      const double v = values[3 * gr];
      const int block = roundToInt(values[3 * gr + 1]);
      const int mode = roundToInt(values[3 * gr + 2]);
      ObservedFrequency o;
      const double ratio = v / kWavenumberFactor;
      o.targetEigenvalue = ratio * ratio;
      const double t = o.targetEigenvalue;
      if (WEIGHT == 0)
        o.fitWeight = 1.0;
      else if (WEIGHT == 1)
        o.fitWeight = 1.0 / t;
      else
        o.fitWeight = 1.0 / (t * t);
      o.blockNumber = block;
      o.modeNumber = mode;
      if (PRINT >= 0) {
        const bool weighable = t != 0.0 || WEIGHT == 0;
        run.report.write(kObservedLine, {v, weighable ? 4.0 * t * o.fitWeight : 0.0, block, mode});
      }
      if (block < 1 || block > static_cast<int>(dims.size())) {
        run.report.write(kNoSuchBlock, {block});
      } else if (mode < 1 || mode > dims[static_cast<std::size_t>(block - 1)]) {
        run.report.write(kNoSuchMode, {mode, block});
      } else if (t == 0.0 && WEIGHT != 0) {
        run.report.write(kZeroWavenumber);
      } else if (fit.observationCount() >= kMaxObservations) {
        run.report.write(kTooManyObservations, {kMaxObservations});
      } else {
        fit.observations.push_back(o);
      }
    }
    if (line[column] == ';') return;
  }
}

// A line of the wavenumber table: the values first..last of one array.
void writeRow(ReportWriter& report, std::string_view templ, ConstVectorView a, int first,
              int last) {
  FieldList values;
  for (int i = first; i <= last; ++i) values.emplace_back(a(i));
  report.write(templ, values);
}

// The force field from "vibpot". A job whose force field holds no parameter
// leaves "vibpot" empty: that is an empty force field, not a damaged file (a
// file that ends inside its records still ends the run).
void loadForceField(RunContext& run) {
  run.vibpot.rewind();
  RecordReader probe;
  const bool written = run.vibpot.read(probe);
  run.vibpot.rewind();
  if (written)
    readVibpot(run.vibpot, run.forceField);
  else
    run.forceField.clear();
  run.vibpot.rewind();
  run.parametersInMemory = true;
}

void saveFittedParameters(RunContext& run) {
  run.vibpot.beginReplace();
  writeVibpot(run.vibpot, run.forceField);
  run.vibpot.commitReplace();
  run.vibpot.rewind();
}

// Values and variation ranges before the refinement, by parameter number
// (element 0 unused), for the parameter table.
struct StartingParameters {
  std::vector<double> values, ranges;
};
StartingParameters startingParameters(const ForceField& ff) {
  const int NPARM = ff.parameterCount();
  StartingParameters start;
  start.values.assign(static_cast<std::size_t>(NPARM) + 1, 0.0);
  start.ranges.assign(static_cast<std::size_t>(NPARM) + 1, 0.0);
  for (int p = 1; p <= NPARM; ++p) {
    start.values[static_cast<std::size_t>(p)] = ff.parameter(p).value;
    start.ranges[static_cast<std::size_t>(p)] = ff.parameter(p).variationRange;
  }
  return start;
}

// The per-block listings after the fit: calculated beside observed
// wavenumbers, intensities, and the mode listings the options ask for; the
// weights of the RMS frequency error are summed on the way.
class BlockListings {
 public:
  BlockListings(RunContext& run, const FitState& fit, const ControlParameters& options,
                const std::vector<ObservedFrequency>& given, FrequencyResults& results)
      : run_(run),
        report_(run.report),
        fit_(fit),
        given_(given),
        results_(results),
        scalf_(options.SCALF),
        print_(options.PRINT),
        jacob_(options.JACOB),
        filped_(options.FILPED),
        intens_(options.INTENS),
        intensityMode_(options.intensityMode()),
        haveObservations_(fit.observationCount() > 0) {}

  // Lists every block of "cmatrix"; returns the sum of the RMS weights.
  double listAll();

 private:
  void listBlock(int block, int n);
  void computeWavenumbers(int n);
  void compareWithObservations(int block, int n);
  void writeWavenumberTable(int n);
  void writeModeListings(int block, int n);
  void collectResults(int block, int n);

  RunContext& run_;
  ReportWriter& report_;
  const FitState& fit_;
  const std::vector<ObservedFrequency>& given_;  // the observations as read
  FrequencyResults& results_;
  const int scalf_;
  const int print_, jacob_, filped_, intens_;
  const IntensityMode intensityMode_;
  const bool haveObservations_;
  double rmsWeightSum_ = 0.0;

  Matrix U_{kLd, kLd};
  std::vector<double> e_ = std::vector<double>(kLd, 0.0);  // eigenvalues
  std::vector<double> w_ = std::vector<double>(kLd, 0.0);  // calculated wavenumbers
  std::vector<double> o_ = std::vector<double>(kLd, 0.0);  // observed wavenumbers, 0 = none
  std::vector<double> d_ = std::vector<double>(kLd, 0.0);  // calculated minus observed
  std::vector<std::string> modeLabels_;
  BMatrixRecord rec_;
  CMatrixList list_;
  SensitivityWork sensitivity_;
  IntensityResults intensities_;
  IntensityTables derivativeTables_;
};

double BlockListings::listAll() {
  run_.cmatrix.rewind();
  run_.umatrix.rewind();
  run_.bmatrix.rewind();
  for (int block = 1;; ++block) {
    const int n = readCMatrixDimension(run_.cmatrix);
    if (n < 1) break;
    listBlock(block, n);
  }
  return rmsWeightSum_;
}

void BlockListings::listBlock(int block, int n) {
  readBlockModes(run_.umatrix, n, e_.data(), U_.data(), kLd);
  readBMatrix(run_.bmatrix, n, rec_, true);
  if (intensityMode_ != IntensityMode::kNone) {
    const int vibrating = rec_.atomCount - rec_.equivalentCount;
    const int perAtom = vibrating > 0 ? std::max(n / vibrating, 1) : 1;
    computeIntensities(run_, intensities_, derivativeTables_, U_.view(n, n), rec_.masses, perAtom,
                       intens_, rec_.isotopeFlag, block);
  }
  report_.write(kBlockHeader, {rec_.title, block, n});
  computeWavenumbers(n);
  report_.write(kCalcObsHeader);
  if (haveObservations_) compareWithObservations(block, n);
  writeWavenumberTable(n);
  writeModeListings(block, n);
}

// w(i) from e(i), and the mode labels "(F8.0)" of the listings.
void BlockListings::computeWavenumbers(int n) {
  const ConstVectorView e(e_.data(), n);
  const VectorView w(w_.data(), n);
  modeLabels_.assign(static_cast<std::size_t>(n), std::string());
  for (int i = 1; i <= n; ++i) {
    w(i) = wavenumberOf(e(i));
    modeLabels_[static_cast<std::size_t>(i - 1)] = report_.toField(kWavenumberLabel, {w(i)}, 8);
  }
}

// o(m) of every observation of the block (a later one of the same mode
// replaces an earlier one in the table; each adds its own RMS weight), and
// d(i) = w(i) - o(i) where a mode is observed.
void BlockListings::compareWithObservations(int block, int n) {
  const ConstVectorView w(w_.data(), n);
  const VectorView o(o_.data(), n);
  const VectorView d(d_.data(), n);
  for (int i = 1; i <= n; ++i) o(i) = 0.0;
  for (const ObservedFrequency& obs : fit_.observations) {
    if (obs.blockNumber != block) continue;
    const int m = obs.modeNumber;
    if (m < 1 || m > n) continue;
    o(m) = kWavenumberFactor * std::sqrt(obs.targetEigenvalue);
    const double s = (o(m) + w(m)) / kWavenumberFactor;
    rmsWeightSum_ += s * s * obs.fitWeight;
  }
  for (int i = 1; i <= n; ++i) d(i) = o(i) != 0.0 ? w(i) - o(i) : 0.0;
}

// In groups of nine modes: numbers, calculated, and where asked the
// differences, observed wavenumbers and intensities.
void BlockListings::writeWavenumberTable(int n) {
  for (int first = 1; first <= n; first += 9) {
    const int last = std::min(first + 8, n);
    FieldList numbers;
    for (int i = first; i <= last; ++i) numbers.emplace_back(i);
    report_.write(kModeNumbers, numbers);
    writeRow(report_, kCalculated, ConstVectorView(w_.data(), n), first, last);
    if (haveObservations_) {
      writeRow(report_, kDifferences, ConstVectorView(d_.data(), n), first, last);
      writeRow(report_, kObserved, ConstVectorView(o_.data(), n), first, last);
    }
    if (intens_ > 0) {  // kListed, kListedWithTransitionMoments and above
      writeRow(report_, kIrIntensities, ConstVectorView(intensities_.ir.data(), n), first, last);
      writeRow(report_, kRamanActivities, ConstVectorView(intensities_.raman.data(), n), first,
               last);
      writeRow(report_, kDepolarisation, ConstVectorView(intensities_.depolarisation.data(), n),
               first, last);
    }
  }
}

// The block's C-matrix list is read whether or not the tables that use it are
// written.
void BlockListings::writeModeListings(int block, int n) {
  const ConstMatrixView U = U_.view(n, n);
  const ConstVectorView e(e_.data(), n);
  const ConstVectorView w(w_.data(), n);
  if (print_ > 0) writeCartesianEigenvectors(report_, rec_, U, modeLabels_);
  readCMatrixElements(run_.cmatrix, list_);
  collectResults(block, n);
  if (print_ < -1) return;
  const SignificantModes sig = significantModes(report_, e, w);
  writeSensitivityTables(run_, list_, U, w, sig, jacob_, filped_, rec_.title, block, sensitivity_);
  writeInternalEigenvectors(report_, rec_, U, sig, run_.threads.get());
}

// The block's part of the results file; the intensities only where they
// were computed.
void BlockListings::collectResults(int block, int n) {
  const bool computed = intensityMode_ != IntensityMode::kNone && !derivativeTables_.unavailable;
  const bool raman = computed && ramanPartOn(intensityMarker(run_, derivativeTables_));
  collectMatrix(results_, block, rec_.title, ConstVectorView(e_.data(), n),
                ConstVectorView(w_.data(), n), U_.view(n, n), list_, run_.forceField, fit_, given_,
                scalf_, computed ? &intensities_.ir : nullptr,
                raman ? &intensities_.raman : nullptr,
                raman ? &intensities_.depolarisation : nullptr);
}

// A hint on standard error when the observed wavenumbers leave a combination
// of the varied parameters undetermined: a singular value of the weighted
// Jacobian of the refinement (the square root of an eigenvalue of its normal
// matrix N) at most kUndeterminedTolerance times the largest. The report is
// not touched.
constexpr double kUndeterminedTolerance = 1.0e-6;

void hintUndeterminedCombinations(RunContext& run, const FitState& fit) {
  const int NV = fit.variedCount();
  if (!fit.haveNormalEquations || NV < 1 || fit.accepted.size() != NV) return;
  const ConstMatrixView N = fit.accepted.matrix();
  Matrix A(NV, NV);
  for (int a = 1; a <= NV; ++a)
    for (int b = a; b <= NV; ++b) A(b, a) = N(b, a);
  std::vector<double> mu(static_cast<std::size_t>(NV)), work(static_cast<std::size_t>(NV));
  if (solveSymmetricEigenproblem(A.view(), VectorView::of(mu, NV), VectorView::of(work, NV),
                                 run.machineEpsilon) != 0)
    return;  // no answer from the eigensolver: no hint
  // With no observation depending on any of them, all are undetermined.
  const double largest = std::sqrt(std::max(mu.back(), 0.0));
  int undetermined = 0;
  for (double m : mu)
    if (!(largest > 0.0) || std::sqrt(std::max(m, 0.0)) <= kUndeterminedTolerance * largest)
      ++undetermined;
  if (undetermined == 0) return;
  run.warnings.write("job " + std::to_string(run.jobNumber) + ": the observed wavenumbers leave " +
                     std::to_string(undetermined) + " combination" +
                     (undetermined == 1 ? "" : "s") +
                     " of the varied parameters undetermined; tarvek check names " +
                     (undetermined == 1 ? "it" : "them"));
}

std::string trimmedTitle(const std::string& title) {
  const auto first = title.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return title.substr(first, title.find_last_not_of(' ') - first + 1);
}

}  // namespace

int runFrequencyStage(RunContext& run, const ControlParameters& options, int MethodCode) {
  int NRITER = options.NRITER;  // rewritten by the refinement and the fit report
  loadForceField(run);
  if (options.NEWPAR > 0) readParameterChanges(run);
  const StartingParameters start = startingParameters(run.forceField);
  FitState fit;
  if (NRITER != 0) readObservations(run, fit, options.PRINT, options.WEIGHT);
  const std::vector<ObservedFrequency> given = fit.observations;

  NRITER =
      solveAndRefine(run, fit, NRITER, MethodCode, options.PRINT, options.SAVASS, options.SCALF);
  hintUndeterminedCombinations(run, fit);

  FrequencyResults results;
  const int outcome = NRITER;
  run.report.write(kFitResults);
  std::vector<double> errors;
  results.saved =
      writeFitReport(run, fit, start.values, start.ranges, NRITER, options.SCALF, &errors);
  if (results.saved) saveFittedParameters(run);
  collectParameters(results, run.forceField, fit, start.values, start.ranges, errors);
  const double DF = static_cast<double>(fit.observationCount() - fit.variedCount());
  if (fit.observationCount() > 0 && DF > 0.0) {
    results.limitReached = outcome < 1;
    results.iterations = NRITER - 1;
    results.sigma = std::sqrt(fit.chiSquare / DF);
  }
  results.chiSquare = fit.chiSquare;

  BlockListings listings(run, fit, options, given, results);
  const double rmsWeightSum = listings.listAll();
  if (fit.observationCount() > 0 && rmsWeightSum > 0.0) {
    const double rms = kWavenumberFactor * std::sqrt(fit.chiSquare / rmsWeightSum);
    run.fit.rmsError = rms;
    run.report.write(kRmsError, {rms});
    results.rmsError = rms;
  }
  const DateParts& d = run.date;
  results.job = jobId(d.year * 10000 + d.month * 100 + d.day, d.time, run.platform.processId(),
                      run.jobNumber);
  results.title = trimmedTitle(run.title);
  writeResultsFile(results);
  run.resultsPublished = true;
  run.bmatrix.rewind();
  run.cmatrix.rewind();
  run.umatrix.rewind();
  return NRITER;
}

}  // namespace tarvek
