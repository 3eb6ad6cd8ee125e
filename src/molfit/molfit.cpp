#include "molfit/molfit.h"

#include <cmath>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/capacities.h"
#include "base/scan.h"
#include "model/records.h"
#include "molfit/evfit.h"
#include "molfit/fitreport.h"
#include "molfit/intens.h"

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
    const int count = NUMBIN(values, line, column, run.report);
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
    const int count = NUMBIN(values, line, column, run.report);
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
      } else if (fit.NOBS() >= kMaxObservations) {
        run.report.write(kTooManyObservations, {kMaxObservations});
      } else {
        fit.observations.push_back(o);
      }
    }
    if (line[column] == ';') return;
  }
}

// A line of the wavenumber table: the values first..last of one array.
void writeRow(ReportWriter& report, std::string_view templ, const std::vector<double>& a, int first,
              int last) {
  FieldList values;
  for (int i = first; i <= last; ++i) values.emplace_back(a[static_cast<std::size_t>(i - 1)]);
  report.write(templ, values);
}

}  // namespace

int MOLFIT(RunContext& run, const ControlParameters& options, int MethodCode) {
  const int PRINT = options.PRINT, NEWPAR = options.NEWPAR, WEIGHT = options.WEIGHT,
            SAVASS = options.SAVASS, JACOB = options.JACOB, FILPED = options.FILPED,
            SCALF = options.SCALF;
  const IntensityMode intensityMode = options.intensityMode();
  int NRITER = options.NRITER;  // rewritten by the refinement and the fit report
  ReportWriter& report = run.report;
  ForceField& ff = run.forceField;
  FitState fit;
  IntensityResults intensities;
  IntensityTables derivativeTables;

  // Force field from "vibpot". A job whose force field holds no parameter
  // leaves "vibpot" empty: that is an empty force field, not a damaged file
  // (a file that ends inside its records still ends the run).
  run.vibpot.rewind();
  RecordReader probe;
  const bool written = run.vibpot.read(probe);
  run.vibpot.rewind();
  if (written)
    readVibpot(run.vibpot, ff);
  else
    ff.clear();
  run.vibpot.rewind();
  run.parametersInMemory = true;

  if (NEWPAR > 0) readParameterChanges(run);
  const int NPARM = ff.parameterCount();
  std::vector<double> initialValues(static_cast<std::size_t>(NPARM) + 1, 0.0);
  std::vector<double> initialRanges(static_cast<std::size_t>(NPARM) + 1, 0.0);
  for (int p = 1; p <= NPARM; ++p) {
    initialValues[static_cast<std::size_t>(p)] = ff.parameter(p).value;
    initialRanges[static_cast<std::size_t>(p)] = ff.parameter(p).variationRange;
  }

  if (NRITER != 0) readObservations(run, fit, PRINT, WEIGHT);

  EVFIT(run, fit, NRITER, MethodCode, PRINT, SAVASS, SCALF);

  report.write(kFitResults);
  if (writeFitReport(run, fit, initialValues, initialRanges, NRITER, SCALF)) {
    run.vibpot.beginReplace();
    writeVibpot(run.vibpot, ff);
    run.vibpot.commitReplace();
    run.vibpot.rewind();
  }

  // Block loop.
  const bool haveObservations = fit.NOBS() > 0;
  double rmsWeightSum = 0.0;
  run.cmatrix.rewind();
  run.umatrix.rewind();
  run.bmatrix.rewind();
  Matrix U(kLd, kLd);
  std::vector<double> e(kLd, 0.0), w(kLd, 0.0), o(kLd, 0.0), d(kLd, 0.0);
  std::vector<std::string> modeLabels;
  BMatrixRecord rec;
  CMatrixList list;
  SensitivityWork sensitivity;
  for (int j = 1;; ++j) {
    const int NDIM = readCMatrixDimension(run.cmatrix);
    if (NDIM < 1) break;
    readBlockModes(run.umatrix, NDIM, e.data(), U.data(), kLd);
    readBMatrix(run.bmatrix, NDIM, rec, true);
    const int vibrating = rec.atomCount - rec.equivalentCount;
    const int perAtom = vibrating > 0 ? std::max(NDIM / vibrating, 1) : 1;

    if (intensityMode != IntensityMode::kNone)
      INTENS(run, intensities, derivativeTables, U.data(), rec.masses, perAtom, NDIM, kLd,
             options.INTENS, rec.isotopeFlag, j);

    report.write(kBlockHeader, {rec.title, j, NDIM});
    modeLabels.assign(static_cast<std::size_t>(NDIM), std::string());
    for (int i = 1; i <= NDIM; ++i) {
      w[static_cast<std::size_t>(i - 1)] = wavenumberOf(e[static_cast<std::size_t>(i - 1)]);
      modeLabels[static_cast<std::size_t>(i - 1)] =
          report.toField(kWavenumberLabel, {w[static_cast<std::size_t>(i - 1)]}, 8);
    }
    report.write(kCalcObsHeader);

    if (haveObservations) {
      std::fill(o.begin(), o.begin() + NDIM, 0.0);
      for (const ObservedFrequency& obs : fit.observations) {
        if (obs.blockNumber != j) continue;
        const int m = obs.modeNumber;
        if (m < 1 || m > NDIM) continue;
        const double om = kWavenumberFactor * std::sqrt(obs.targetEigenvalue);
        o[static_cast<std::size_t>(m - 1)] = om;
        const double s = (om + w[static_cast<std::size_t>(m - 1)]) / kWavenumberFactor;
        rmsWeightSum += s * s * obs.fitWeight;
      }
      for (int i = 1; i <= NDIM; ++i) {
        const double oi = o[static_cast<std::size_t>(i - 1)];
        d[static_cast<std::size_t>(i - 1)] =
            oi != 0.0 ? w[static_cast<std::size_t>(i - 1)] - oi : 0.0;
      }
    }
    for (int first = 1; first <= NDIM; first += 9) {
      const int last = std::min(first + 8, NDIM);
      FieldList numbers;
      for (int i = first; i <= last; ++i) numbers.emplace_back(i);
      report.write(kModeNumbers, numbers);
      writeRow(report, kCalculated, w, first, last);
      if (haveObservations) {
        writeRow(report, kDifferences, d, first, last);
        writeRow(report, kObserved, o, first, last);
      }
      if (options.INTENS > 0) {  // kListed, kListedWithTransitionMoments and above
        writeRow(report, kIrIntensities, intensities.ir, first, last);
        writeRow(report, kRamanActivities, intensities.raman, first, last);
        writeRow(report, kDepolarisation, intensities.depolarisation, first, last);
      }
    }

    if (PRINT > 0) writeCartesianEigenvectors(report, rec, U.data(), NDIM, modeLabels);
    readCMatrixElements(run.cmatrix, list);
    if (PRINT >= -1) {
      const SignificantModes sig = significantModes(report, e.data(), w.data(), NDIM);
      writeSensitivityTables(run, list, U.data(), e.data(), w.data(), NDIM, sig, JACOB, FILPED,
                             rec.title, j, sensitivity);
      writeInternalEigenvectors(report, rec, U.data(), NDIM, sig);
    }
  }

  if (haveObservations && rmsWeightSum > 0.0) {
    const double rms = kWavenumberFactor * std::sqrt(fit.chiSquare / rmsWeightSum);
    run.fit.rmsError = rms;
    report.write(kRmsError, {rms});
  }
  run.bmatrix.rewind();
  run.cmatrix.rewind();
  run.umatrix.rewind();
  return NRITER;
}

}  // namespace tarvek
