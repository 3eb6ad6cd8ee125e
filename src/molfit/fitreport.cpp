/*
 * Turns the results of a refinement into the printed report: the parameter table with standard
 * errors, the correlation matrix, the eigenvector listings and the tables of how each mode
 * responds to the parameters. The fit report takes the normal equations and chi-square left in
 * FitState, inverts the scaled normal matrix and derives errors and correlations from it, also
 * leaving sigma, degrees of freedom and iteration count in run.fit. The mode listings work on one
 * block at a time: significantModes picks the modes and their labels first, and the sensitivity
 * and internal-coordinate tables are restricted to that choice. SensitivityWork carries the
 * derivatives from the step that sums them to the step that scales them, so those two must run in
 * that order on the same object.
 */
#include "molfit/fitreport.h"

#include <cmath>
#include <cstddef>
#include <string_view>

#include "base/capacities.h"
#include "base/scan.h"
#include "model/mxout.h"
#include "model/pedout.h"
#include "solve/invert.h"

namespace tarvek {

namespace {

// The layouts are Fortran format specifications: quoted text is literal, a slash ends a line, and
// A, I, F and E fields take the items passed to the report writer in order. Items and fields must
// therefore agree in order and type.
constexpr std::string_view kNotPositiveDefinite = "(/' *COVARIANCE MATRIX NOT POS. DEFINITE*'/)";
constexpr std::string_view kConvergenceWarning =
    "(/' * WARNING * -- CONVERGENCE LIMIT NOT REACHED'/)";
constexpr std::string_view kIterations = "(/' NR OF ITERATIONS :',I5,/)";
constexpr std::string_view kDeterminant = "(1X,'DET =',E10.4)";
constexpr std::string_view kScaleFactorsHeader = "(//1X,'SCALE FACTORS:'/1X,14('-')/)";
constexpr std::string_view kParametersHeader = "(//1X,'PARAMETERS:'/1X,11('-')/)";
constexpr std::string_view kNegativeDiagonal = "(1X,'A(',I2,',',I2,') =',E10.4)";
constexpr std::string_view kTableHeaderWithErrors =
    "(/'  INTERACTION       PAR. NR  INITIAL',                  ' VALUE  VAR. RANGE  FINAL VALUE  "
    "ERROR'/)";
constexpr std::string_view kTableHeaderShort =
    "(/'  INTERACTION       PAR. NR  INITIAL',                  ' VALUE  VAR. RANGE  FINAL "
    "VALUE'/)";
// Shared by both parameter tables: the short one passes six items and leaves the last F8.4 without
// a value, the long one passes the standard error as a seventh.
constexpr std::string_view kParameterLine = "(1X,A8,'- ',A8,I5,8X,F8.5,5X,F8.4,4X,F8.5,2X,F8.4)";
constexpr std::string_view kFurtherTermLine = "(1X,A8,'- ',A8)";
constexpr std::string_view kCorrelationHeader = "(/' CORRELATION MATRIX:'/1X,19('-')/)";
constexpr std::string_view kParameterLabel = "(I4,4X)";

constexpr std::string_view kCartesianHeader =
    "(/' EIGENVECTORS IN MASS-WEIGHTED CARTESIAN COORDINATES :'/1X,53('-')/)";
constexpr std::string_view kInternalHeader =
    "(/' EIGENVECTORS (NORMALIZED) IN INTERNAL COORDINATES :'/  1X,51('-')/)";
constexpr std::string_view kJacobianTitle =
    "(//' SIGNIFICANT JACOBIAN MATRIX ELEMENTS:'/1X,37('-')//   ' (PARAMETER NR./NORMAL FREQ.)')";
constexpr std::string_view kTenPercentTitle =
    "(//' WAVENUMBER CHANGES CORRESP. TO A 10% INCREASE IN',    ' PARAMETERS:'/1X,60('-')//' "
    "(PARAMETER NR./NORMAL FREQ.)'/)";
constexpr std::string_view kForceConstantPedTitle =
    "(//' P.E.D. IN TERMS OF THE FORCE CONSTANTS:'/1X,39('-')//' (NORMAL FREQ./PARAMETER NR.)'/)";
constexpr std::string_view kEmptyLine = "(1X)";
constexpr std::string_view kModeLabel = "(F5.0,3X)";
// 1HP is a Hollerith constant for the letter P, so parameter 7 is labelled "P 7" followed by five
// blanks.
constexpr std::string_view kSummaryParameterLabel = "(1HP,I2,5X)";
// The parameter list of a block's table has room for one run per parameter.
constexpr std::string_view kTooManyRuns =
    "(' * MORE THAN',I5,' PARAMETER RUNS IN THE C-MATRIX LIST -- TABLE CUT *')";

// Compared with the eigenvalue, not with the wavenumber. Zero and negative eigenvalues fall below
// it, which also keeps them out of the later divisions by the wavenumber.
constexpr double kSignificantEigenvalue = 0.000001;
// The label formats fill exactly this width: I4,4X and F5.0,3X and 1HP,I2,5X each make 8
// characters. A change to one needs the others and the listing widths to follow.
constexpr int kLabelLength = 8;

// Names of the first term of parameter p (blank when it has none).
void firstTermNames(const ForceField& ff, int p, std::string& name1, std::string& name2) {
  const ForceFieldParameter& par = ff.parameter(p);
  // The blanks stay when firstTerm lies outside 1..termCount, so a parameter without terms still
  // gets its line in the table.
  name1 = blankName(8);
  name2 = blankName(8);
  if (par.firstTerm >= 1 && par.firstTerm <= ff.termCount()) {
    name1 = ff.term(par.firstTerm).name1;
    name2 = ff.term(par.firstTerm).name2;
  }
}

// Lists the terms after the first one, which already stands on the parameter's own line. With
// firstTerm 3 and lastTerm 5 it writes terms 4 and 5; with both 0 it writes nothing.
void furtherTerms(ReportWriter& report, const ForceField& ff, int p) {
  const ForceFieldParameter& par = ff.parameter(p);
  const int last = std::min(par.lastTerm, ff.termCount());
  for (int t = std::max(par.firstTerm, 0) + 1; t <= last; ++t)
    report.write(kFurtherTermLine, {ff.term(t).name1, ff.term(t).name2});
}

// The table without errors, used on every path of the fit report that has no usable covariance.
// Both initial vectors are indexed by the parameter number itself, so they need parameterCount() +
// 1 elements with element 0 unused.
void writeShortTable(ReportWriter& report, const ForceField& ff,
                     const std::vector<double>& initialValues,
                     const std::vector<double>& initialRanges, int SCALF) {
  report.write(SCALF != 0 ? kScaleFactorsHeader : kParametersHeader);
  report.write(kTableHeaderShort);
  for (int p = 1; p <= ff.parameterCount(); ++p) {
    std::string n1, n2;
    firstTermNames(ff, p, n1, n2);
    report.write(kParameterLine,
                 {n1, n2, p, initialValues[static_cast<std::size_t>(p)],
                  initialRanges[static_cast<std::size_t>(p)], ff.parameter(p).value});
    furtherTerms(report, ff, p);
  }
}

// The scaled normal matrix N(a, b) / sqrt(N(a, a) N(b, b)) with 1 on its
// diagonal, inverted in place; D its determinant (0 when singular).
Matrix scaledNormalInverse(ConstMatrixView N, int NV, double& D) {
  // At least one row, so that the leading dimension stays positive when nothing is varied.
  Matrix C(std::max(NV, 1), NV);
  for (int a = 1; a <= NV; ++a) {
    C(a, a) = 1.0;
    // Only N(a, b) with b < a is read because the normal equations keep just the lower triangle;
    // the value is mirrored here since the inversion gets the full matrix.
    for (int b = 1; b < a; ++b) {
      const double scale = std::sqrt(N(a, a) * N(b, b));
      // A zero diagonal element means the parameter has no effect on the observations. Its
      // off-diagonal elements become 0 instead of a division by zero, which leaves it uncoupled
      // with 1 on the diagonal.
      const double v = scale != 0.0 ? N(a, b) / scale : 0.0;
      C(a, b) = v;
      C(b, a) = v;
    }
  }
  D = invertMatrix(C.view(NV, NV));
  return C;
}

// The correlations of the parameters below the diagonal and their standard
// errors on it, from the inverse C of the scaled normal matrix.
Matrix correlationsAndErrors(ConstMatrixView C, ConstMatrixView N, int NV, double sigma) {
  // Undoing the scaling gives inverse(N)(a, a) = C(a, a) / N(a, a), while the correlations do not
  // depend on the scaling at all. For N = (4, 1; 1, 1) the scaled off-diagonal is 0.5 and the
  // determinant 0.75, so C has 1.333 on its diagonal and -0.667 beside it: the correlation is -0.5
  // and the first error is sigma * sqrt(1.333 / 4) = 0.577 sigma.
  Matrix R(std::max(NV, 1), NV);
  for (int a = 1; a <= NV; ++a) {
    for (int b = 1; b < a; ++b) {
      const double scale = std::sqrt(C(a, a) * C(b, b));
      R(a, b) = scale != 0.0 ? C(a, b) / scale : 0.0;
    }
    // A parameter whose normal matrix diagonal is 0 is given error 0, the same figure the table
    // shows for a fixed parameter.
    R(a, a) = N(a, a) != 0.0 ? sigma * std::sqrt(C(a, a) / N(a, a)) : 0.0;
  }
  return R;
}

// The parameter table with the standard error of every varied parameter (0
// for a fixed one); errors are on the diagonal of R.
void writeTableWithErrors(ReportWriter& report, const ForceField& ff, const FitState& fit,
                          const std::vector<double>& initialValues,
                          const std::vector<double>& initialRanges, const Matrix& R) {
  report.write(kTableHeaderWithErrors);
  // Maps a parameter number to its row in R, 0 meaning fixed. With varied = {2, 5}, position[5] is
  // 2 and the error of parameter 5 is R(2, 2).
  std::vector<int> position(static_cast<std::size_t>(ff.parameterCount()) + 1, 0);
  for (int a = 1; a <= fit.variedCount(); ++a) {
    const int p = fit.varied[static_cast<std::size_t>(a - 1)];
    if (p >= 1 && p <= ff.parameterCount()) position[static_cast<std::size_t>(p)] = a;
  }
  for (int p = 1; p <= ff.parameterCount(); ++p) {
    std::string n1, n2;
    firstTermNames(ff, p, n1, n2);
    const int a = position[static_cast<std::size_t>(p)];
    const double error = a > 0 ? R(a, a) : 0.0;
    report.write(kParameterLine,
                 {n1, n2, p, initialValues[static_cast<std::size_t>(p)],
                  initialRanges[static_cast<std::size_t>(p)], ff.parameter(p).value, error});
    furtherTerms(report, ff, p);
  }
}

void writeCorrelationMatrix(ReportWriter& report, const FitState& fit, const Matrix& R) {
  report.write(kCorrelationHeader);
  const int NV = fit.variedCount();
  // Leaves only the header when nothing is varied. Past this point R has exactly NV rows, so NV
  // can serve as its leading dimension below.
  if (NV == 0) return;
  std::vector<std::string> labels;
  labels.reserve(static_cast<std::size_t>(NV));
  for (int p : fit.varied) labels.push_back(report.toField(kParameterLabel, {p}, kLabelLength));
  writeMatrixListing(report, labels, labels, R.data(), NV, NV, NV, ListingLayout::kLowerTriangle,
                     kLabelLength, kLabelLength);
}

}  // namespace

// --------------------------------------------------------------- fit report

bool writeFitReport(RunContext& run, const FitState& fit, const std::vector<double>& initialValues,
                    const std::vector<double>& initialRanges, int& NRITER, int SCALF,
                    std::vector<double>* errors) {
  ReportWriter& report = run.report;
  // Cleared before any early return, so the caller finds errors only when the full table was
  // written.
  if (errors) errors->clear();
  const ForceField& ff = run.forceField;
  const int NOBS = fit.observationCount();
  const int NV = fit.variedCount();

  // Without observations there is nothing to judge the fit by: run.fit and NRITER are left
  // untouched.
  if (NOBS == 0) {
    writeShortTable(report, ff, initialValues, initialRanges, SCALF);
    return false;
  }
  const double DF = static_cast<double>(NOBS - NV);
  run.fit.degreesOfFreedom = DF;
  // Needs more observations than varied parameters, since sigma divides by DF. The degrees of
  // freedom are already stored in run.fit here, but sigma and the iteration count are not updated
  // on this path.
  if (DF <= 0.0) {
    report.write(kNotPositiveDefinite);
    writeShortTable(report, ff, initialValues, initialRanges, SCALF);
    return false;
  }
  // Normal equations of the last accepted pass (zero when none was formed).
  const NormalEquations none(NV);
  // The size is checked as well because the code below reads N as NV x NV. With the zero matrix
  // instead, the scaled matrix is the identity, so the report is still completed, with all errors
  // and correlations 0.
  const bool formed = fit.haveNormalEquations && fit.accepted.size() == NV;
  // Both operands are const lvalues of one type, so no matrix is copied; the view points into fit
  // or into none, which both outlive it.
  const ConstMatrixView N = (formed ? fit.accepted : none).matrix();

  // The weighted residual per degree of freedom: chi-square 0.0006 from 10 observations and 4
  // varied parameters gives sqrt(0.0006 / 6) = 0.01.
  const double sigma = std::sqrt(fit.chiSquare / DF);
  run.fit.sigma = sigma;
  // The sign of NRITER carries the outcome: a value below 1 means the limit was not reached. It is
  // made positive for the caller too, as NRITER is a reference, so the outcome must be read before
  // this call. An incoming -6 prints the warning, becomes 6 and is reported as 5 iterations.
  if (NRITER < 1) {
    report.write(kConvergenceWarning);
    NRITER = -NRITER;
  }
  const int iterations = NRITER - 1;
  run.fit.iterations = iterations;
  report.write(kIterations, {iterations});

  double D = 0.0;
  Matrix C = scaledNormalInverse(N, NV, D);
  // A positive definite matrix has a positive determinant, so 0 or less rules out usable errors.
  // By now sigma and the iteration count have been stored and printed or kept, but the table falls
  // back to the short form.
  if (D <= 0.0) {
    report.write(kNotPositiveDefinite);
    writeShortTable(report, ff, initialValues, initialRanges, SCALF);
    return false;
  }
  report.write(kDeterminant, {D});
  report.write(SCALF != 0 ? kScaleFactorsHeader : kParametersHeader);
  for (int a = 1; a <= NV; ++a)
    if (C(a, a) <= 0.0) {
      report.write(kNegativeDiagonal, {a, a, C(a, a)});
      // A positive determinant does not guarantee positive diagonal elements of the inverse. The
      // offending value is printed first, then its magnitude is used so that the square roots of
      // the errors and correlations stay real.
      C(a, a) = std::fabs(C(a, a));
    }
  const Matrix R = correlationsAndErrors(C.view(), N, NV, sigma);
  writeTableWithErrors(report, ff, fit, initialValues, initialRanges, R);
  writeCorrelationMatrix(report, fit, R);
  if (errors)
    for (int a = 1; a <= NV; ++a) errors->push_back(R(a, a));
  return true;
}

// ------------------------------------------------------------ mode listings

SignificantModes significantModes(ReportWriter& report, ConstVectorView e, ConstVectorView w) {
  // Mode numbers and labels are appended together, so entry k of one belongs to entry k of the
  // other; the tables rely on this pairing.
  SignificantModes sig;
  for (int i = 1; i <= e.size(); ++i)
    if (e(i) >= kSignificantEigenvalue) {
      sig.modes.push_back(i);
      sig.labels.push_back(report.toField(kModeLabel, {w(i)}, kLabelLength));
    }
  return sig;
}

// Lists the whole of U rather than the significant modes only, so modeLabels must cover every
// column of U.
void writeCartesianEigenvectors(ReportWriter& report, const BMatrixRecord& rec, ConstMatrixView U,
                                const std::vector<std::string>& modeLabels) {
  report.write(kCartesianHeader);
  const int NDIM = U.cols();
  const int vibrating = rec.atomCount - rec.equivalentCount;
  // Coordinates per atom, counting only the atoms that are not equivalents of others. With 9
  // coordinates and 3 such atoms it is 3, and the atom names go to coordinates 1, 4 and 7; the
  // other labels stay blank.
  const int n = vibrating > 0 ? std::max(NDIM / vibrating, 1) : 1;
  std::vector<std::string> labels(static_cast<std::size_t>(NDIM), blankName(kLabelLength));
  for (int c = 1; c <= NDIM; c += n) {
    const int atom = (c - 1) / n + 1;
    std::string name = atom <= static_cast<int>(rec.names.size())
                           ? rec.names[static_cast<std::size_t>(atom - 1)]
                           : blankName(6);
    // Six characters of name plus two blanks make up kLabelLength.
    name.resize(6, ' ');
    labels[static_cast<std::size_t>(c - 1)] = name + "  ";
  }
  writeMatrixListing(report, labels, modeLabels, U.data(), NDIM, NDIM, U.ld(),
                     ListingLayout::kColumnsAsLines, kLabelLength, kLabelLength);
}

namespace {

// D(i, p): derivative of eigenvalue i by parameter p, one pass over the
// entries with the modes contiguous. Returns the parameters in the order of
// their runs in the list (parameter 1 first), at most one per parameter; cut
// is set when there were more runs.
std::vector<int> eigenvalueDerivatives(const CMatrixList& list, ConstMatrixView U, int NPARM,
                                       SensitivityWork& work, bool& cut) {
  const int NDIM = U.cols();
  // Zeroed on each call because the loop below adds to it. Every column is kLd long whatever the
  // block size, so NDIM must not exceed kLd, and fillSensitivityTable must view the storage with
  // the same leading dimension.
  work.D.assign(static_cast<std::size_t>(std::max(NPARM, 1)) * kLd, 0.0);
  const MatrixView D(work.D.data(), kLd, NDIM, std::max(NPARM, 1));
  // Not cleared, since the transposition overwrites every element. Transposing puts one
  // coordinate's components for all modes side by side, so the innermost loop runs over contiguous
  // memory.
  work.Ut.resize(static_cast<std::size_t>(NDIM) * NDIM);
  const MatrixView byComponent(work.Ut.data(), NDIM, NDIM, NDIM);  // column i: U(i, .)
  for (int c = 1; c <= NDIM; ++c)
    for (int i = 1; i <= NDIM; ++i) byComponent(c, i) = U(i, c);
  // Starting with parameter 1 keeps back() valid and lists that parameter even if it has no entry.
  std::vector<int> listed{1};
  cut = false;
  for (std::size_t el = 0; el < list.packed.size(); ++el) {
    int k1 = 0, k2 = 0, p = 0;
    unpackIndex(list.packed[el], k1, k2, p);
    // Numbers outside 1..NPARM have no column in D and are left out of both the sums and the list.
    if (p == 0 || p > NPARM) continue;
    // A new run is recognised by comparison with the last listed number only, so the list relies
    // on the entries of one parameter standing together. Reaching kMaxParameters stops the
    // listing, not the summing of derivatives.
    if (p != listed.back()) {
      if (static_cast<int>(listed.size()) < kMaxParameters)
        listed.push_back(p);
      else
        cut = true;
    }
    double cp = list.values[el];
    // An off-diagonal entry stands for both (k1, k2) and (k2, k1) of a symmetric matrix. A value
    // 0.3 with components 0.6 and 0.8 adds 2 * 0.3 * 0.6 * 0.8 = 0.288 to the derivative.
    if (k1 != k2) cp = 2.0 * cp;
    double* Dp = D.column(p);
    const double* u1 = byComponent.column(k1);
    const double* u2 = byComponent.column(k2);
    for (int i = 0; i < NDIM; ++i) Dp[i] += u1[i] * cp * u2[i];
  }
  if (NPARM == 0) listed.clear();  // no parameter to list at all
  return listed;
}

// table(mm, q): the sensitivity of significant mode mm to listed parameter q
// in the form chosen by JACOB: the derivative of the wavenumber, its change
// for a 10 % increase of the parameter, or the parameter's P.E.D. share.
void fillSensitivityTable(const ForceField& ff, ConstVectorView w, const SignificantModes& sig,
                          const std::vector<int>& listed, int JACOB, SensitivityWork& work) {
  const ConstMatrixView D(work.D.data(), kLd, w.size(), std::max(ff.parameterCount(), 1));
  // With w = F sqrt(e), where F is the wavenumber factor, dw/dp = F^2 / (2 w) * de/dp; this is the
  // part that does not depend on the mode.
  const double halfFactorSquared = kWavenumberFactor * kWavenumberFactor / 2.0;
  for (int mm = 1; mm <= sig.count(); ++mm) {
    const int i = sig.modes[static_cast<std::size_t>(mm - 1)];
    for (int q = 1; q <= static_cast<int>(listed.size()); ++q) {
      const int p = listed[static_cast<std::size_t>(q - 1)];
      // The P.E.D. form for JACOB > 1 reduces to 100 p (de/dp) / e, because w^2 / F^2 is the
      // eigenvalue e. For p = 5, de/dp = 0.02 and e = 0.2 the share is 50 percent.
      double v = D(i, p) * halfFactorSquared / w(i);
      if (JACOB == 1)
        v = 0.1 * ff.parameter(p).value * v;
      else if (JACOB > 1)
        v = 200.0 * ff.parameter(p).value * v / w(i);
      work.table(mm, q) = v;
    }
  }
}

}  // namespace

void writeSensitivityTables(RunContext& run, const CMatrixList& list, ConstMatrixView U,
                            ConstVectorView w, const SignificantModes& sig, int JACOB, int FILPED,
                            const std::string& title, int block, SensitivityWork& work) {
  ReportWriter& report = run.report;
  const ForceField& ff = run.forceField;
  if (JACOB == 0)
    report.write(kJacobianTitle);
  else if (JACOB == 1)
    report.write(kTenPercentTitle);
  else if (JACOB > 1)
    report.write(kForceConstantPedTitle);
  report.write(kEmptyLine);

  bool cut = false;
  // Must come before fillSensitivityTable, which reads the derivatives this call leaves in work.D.
  const std::vector<int> listed = eigenvalueDerivatives(list, U, ff.parameterCount(), work, cut);
  if (cut) report.write(kTooManyRuns, {kMaxParameters});
  fillSensitivityTable(ff, w, sig, listed, JACOB, work);

  const int nsig = sig.count();
  const int nlisted = static_cast<int>(listed.size());
  std::vector<std::string> parameterLabels;
  parameterLabels.reserve(listed.size());
  for (int p : listed)
    parameterLabels.push_back(report.toField(kParameterLabel, {p}, kLabelLength));
  // A table without lines (no significant mode, or no parameter) still shows
  // its column headers, as every listing does.
  if (JACOB <= 1) {
    // The table holds modes in its rows and parameters in its columns. Here each parameter gets a
    // line, matching the title's order; the P.E.D. form below turns this round and gives each mode
    // a line, so labels and counts swap places.
    writeMatrixListing(report, sig.labels, parameterLabels, work.table.data(), nlisted, nsig, kLd,
                       ListingLayout::kColumnsAsLines, kLabelLength, kLabelLength);
  } else {
    writeMatrixListing(report, parameterLabels, sig.labels, work.table.data(), nsig, nlisted, kLd,
                       ListingLayout::kRowsAsLines, kLabelLength, kLabelLength);
  }
  // JACOB 2 and 3 print the same P.E.D. table; only 3 together with FILPED 1 passes it on to the
  // summary as well.
  if (JACOB == 3 && FILPED == 1) {
    std::vector<std::string> summaryLabels;
    summaryLabels.reserve(listed.size());
    for (int p : listed)
      summaryLabels.push_back(report.toField(kSummaryParameterLabel, {p}, kLabelLength));
    writePedSummary(run, summaryLabels, sig.labels, work.table.data(), nsig, nlisted, kLd, title,
                    block, PedSummary::kForceConstants);
  }
}

namespace {

// The square root of the mass of the atom of every Cartesian coordinate (1
// beyond the listed atoms).
std::vector<double> coordinateMassRoots(const BMatrixRecord& rec, int NDIM) {
  const int vibrating = rec.atomCount - rec.equivalentCount;
  const int perAtom = vibrating > 0 ? std::max(NDIM / vibrating, 1) : 1;
  std::vector<double> root(static_cast<std::size_t>(NDIM), 0.0);
  // Each atom's mass is repeated for all its coordinates: with 3 per atom, coordinate 4 gives (4 -
  // 1) / 3 = 1, the second atom in the 0-based list.
  for (int c = 1; c <= NDIM; ++c) {
    const std::size_t atom = static_cast<std::size_t>((c - 1) / perAtom);
    root[static_cast<std::size_t>(c - 1)] =
        atom < rec.masses.size() ? std::sqrt(rec.masses[atom]) : 1.0;
  }
  return root;
}

// The columns (0-based) of the nonzero elements of every B-matrix row: row r
// has nonzero[start[r - 1] .. start[r] - 1].
struct NonzeroColumns {
  std::vector<int> start;
  std::vector<int> nonzero;
};
NonzeroColumns nonzeroColumns(ConstMatrixView Bt) {
  NonzeroColumns nz;
  // One element more than there are rows, so the end of the last row needs no special case. Rows
  // with nonzeros in columns {0, 3} and {1} give start = {0, 2, 3} and nonzero = {0, 3, 1}; an
  // empty row repeats the previous bound.
  nz.start.assign(static_cast<std::size_t>(Bt.cols()) + 1, 0);
  for (int r = 1; r <= Bt.cols(); ++r) {
    const double* b = Bt.column(r);
    for (int c = 0; c < Bt.rows(); ++c)
      if (b[c] != 0.0) nz.nonzero.push_back(c);
    nz.start[static_cast<std::size_t>(r)] = static_cast<int>(nz.nonzero.size());
  }
  return nz;
}

}  // namespace

void writeInternalEigenvectors(ReportWriter& report, const BMatrixRecord& rec, ConstMatrixView U,
                               const SignificantModes& sig, ThreadPool* threads) {
  const int NDIM = U.cols();
  const int NINT = rec.internalCount;
  const int nsig = sig.count();
  const std::vector<double> root = coordinateMassRoots(rec, NDIM);
  // Column r of Bt is row r of the B-matrix (stored row by row).
  const ConstMatrixView Bt(rec.b.data(), rec.columnCount, NDIM, NINT);
  // Each B-matrix row touches the few columns of its atoms: the sums run over
  // those only. A left-out term is (0 u) / root = +-0, and a sum that starts
  // at +0 never becomes -0, so the sums are the same bits as over all columns.
  const NonzeroColumns nz = nonzeroColumns(Bt);
  // Rows are internal coordinates and columns are significant modes. The fixed leading dimension
  // kLd requires NINT to be at most kLd.
  Matrix L(kLd, std::max(nsig, 1));
  std::vector<double> v(static_cast<std::size_t>(NINT), 0.0);
  for (int mm = 1; mm <= nsig; ++mm) {
    const double* u = U.column(sig.modes[static_cast<std::size_t>(mm - 1)]);
    double norm2 = 0.0;
    for (int r = 1; r <= NINT; ++r) {
      const double* b = Bt.column(r);
      double sum = 0.0;
      for (int k = nz.start[static_cast<std::size_t>(r - 1)];
           k < nz.start[static_cast<std::size_t>(r)]; ++k) {
        const std::size_t c = static_cast<std::size_t>(nz.nonzero[static_cast<std::size_t>(k)]);
        // Dividing by the mass root turns the mass-weighted component into a plain Cartesian
        // displacement before the B-matrix row converts it to an internal coordinate.
        sum += b[c] * u[c] / root[c];
      }
      v[static_cast<std::size_t>(r - 1)] = sum;
      norm2 += sum * sum;
    }
    const double norm = std::sqrt(norm2);
    // Scales the mode to a unit sum of squares, so (3, 4) becomes (0.6, 0.8). The norm is known
    // only after all rows are summed, hence the second loop; a mode that moves no internal
    // coordinate is listed as zeros.
    for (int r = 1; r <= NINT; ++r)
      L(r, mm) = norm > 0.0 ? v[static_cast<std::size_t>(r - 1)] / norm : 0.0;
  }
  report.write(kInternalHeader);
  InternalCoordinateSet ics;
  ics.groups = rec.groups;
  ics.rows = rec.rows;
  ics.internalCount = NINT;
  std::vector<std::string> labels(static_cast<std::size_t>(NINT), blankName(kLabelLength));
  coordinateLabels(ics, labels, kLabelLength);
  writeMatrixListing(report, labels, sig.labels, L.data(), nsig, NINT, kLd,
                     ListingLayout::kColumnsAsLines, kLabelLength, kLabelLength, threads);
}

}  // namespace tarvek
