// Reading a finished job for the pictures, and the P.E.D. of its modes.
#include "plot/job.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "base/capacities.h"
#include "base/errors.h"
#include "base/report.h"
#include "base/scan.h"
#include "forcefield/cmatr.h"
#include "model/mxout.h"
#include "model/workfile.h"
#include "plot/results.h"
#include "solve/eigen.h"
#include "solve/ginv.h"

namespace tarvek::plot {

// A negative argument gives NaN, so callers pass a magnitude and restore the sign themselves, or
// pass only modes that vibrations() has let through.
double wavenumberOf(double eigenvalue) { return kWavenumberFactor * std::sqrt(eigenvalue); }

// The threshold of 1.0e-6 corresponds to about 1.3 cm-1. Negative eigenvalues fail the test as
// well, so the square root and the division by the eigenvalue in pedTable are defined for every
// mode returned.
std::vector<int> MatrixData::vibrations() const {
  std::vector<int> modes;
  for (int k = 1; k <= columnCount; ++k)
    if (eigenvalues[static_cast<std::size_t>(k - 1)] >= kModeThreshold) modes.push_back(k);
  return modes;
}

// Eigenvalues strictly between the two thresholds count neither here nor in vibrations(); those
// are the near-zero modes.
int MatrixData::unstableCount() const {
  int n = 0;
  for (double e : eigenvalues)
    if (e <= -kModeThreshold) ++n;
  return n;
}

// Only blanks are trimmed. A title of nothing but blanks must return early, since `first` would
// then be npos and substr would throw.
std::string MatrixData::title() const {
  const std::string& t = geometry.title;
  const std::size_t first = t.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return t.substr(first, t.find_last_not_of(' ') - first + 1);
}

namespace {

void openOrThrow(WorkFile& file, const char* hint) {
  const int status = file.openForReading();
  if (status != 0)
    throw FatalError(file.name() + ": cannot open the work file (" + std::strerror(status) + "); " +
                     hint);
}

}  // namespace

// The work files are read in step: each pass of the loop takes the next matrix from all three, so
// skipping a read in one file would pair the modes of one matrix with the geometry of another.
JobData readJob(bool withForceField) {
  JobData job;
  WorkFile cmatrix("cmatrix"), bmatrix("bmatrix"), umatrix("umatrix"), vibpot("vibpot");
  openOrThrow(cmatrix, "run a job with NMOLE and NRCALC in this directory first");
  openOrThrow(bmatrix, "run a job with NMOLE and NRCALC in this directory first");
  openOrThrow(umatrix, "run a job with NRCALC in this directory first");
  // Without the flag "vibpot" is not even opened, so its absence is then no error.
  if (withForceField) {
    openOrThrow(vibpot, "run a job with a force field in this directory first");
    readVibpot(vibpot, job.forceField);
    job.haveForceField = true;
  }
  for (int number = 1;; ++number) {
    const int nb = readCMatrixDimension(cmatrix);
    // A dimension of 0 marks the end of the matrices; it is the only regular way out of the loop.
    if (nb == 0) break;
    MatrixData m;
    m.number = number;
    m.columnCount = nb;
    readCMatrixElements(cmatrix, m.cElements);
    readBMatrix(bmatrix, nb, m.geometry, /*readB=*/true);
    m.eigenvalues.resize(static_cast<std::size_t>(nb));
    m.eigenvectors.resize(static_cast<std::size_t>(nb) * static_cast<std::size_t>(nb));
    // The last argument is the leading dimension: with nb the columns lie back to back, as
    // MatrixData::u() expects.
    readBlockModes(umatrix, nb, m.eigenvalues.data(), m.eigenvectors.data(), nb);
    // A NaN would fail the comparisons in both vibrations() and unstableCount(), and its mode
    // would vanish without a message.
    for (double v : m.eigenvalues)
      if (!std::isfinite(v))
        throw FatalError("umatrix: matrix " + std::to_string(number) +
                         ": the eigenvalues are not finite");
    // The labels are worked out from the filled matrix, so this has to follow the reads and
    // precede the move below.
    m.species = speciesLabels(m);
    job.matrices.push_back(std::move(m));
  }
  // The results file is optional. With the error code, a failed query returns false and counts as
  // no file instead of throwing.
  std::error_code ec;
  if (std::filesystem::exists(kResultsFile, ec)) {
    std::ifstream in(kResultsFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof())
      throw FatalError(std::string(kResultsFile) + ": cannot read the file");
    // This must wait until all matrices are loaded, because the results refer to them by number.
    applyResults(job, parseResults(text.str()));
  }
  return job;
}

void applyResults(JobData& job, const Results& r) {
  job.haveResults = true;
  job.reportRms = r.rms;
  // The calculated wavenumbers before the fit, from the starting values.
  const bool fitted = r.iterations > 0 && r.varied > 0;
  // Kept in file order, because massWeightedForceField looks up parameter p at index p - 1.
  std::vector<double> before;
  for (const ResultsParameter& p : r.parameters) before.push_back(p.before);
  for (const ResultsMatrix& rm : r.matrices) {
    if (rm.number > static_cast<int>(job.matrices.size()))
      throw FatalError(std::string(kResultsFile) + ": matrix " + std::to_string(rm.number) +
                       " is not in the work files; the files belong to different jobs");
    MatrixData& m = job.matrices[static_cast<std::size_t>(rm.number - 1)];
    // Equal dimensions are also what lets the mode numbers of the results file index the
    // eigenvalues of the work files.
    if (rm.dimension != m.columnCount)
      throw FatalError(std::string(kResultsFile) + ": matrix " + std::to_string(rm.number) +
                       " has " + std::to_string(rm.dimension) + " modes, the work files " +
                       std::to_string(m.columnCount) + "; the files belong to different jobs");
    m.irIntensity = rm.ir;
    m.ramanActivity = rm.raman;
    // With Raman activities alone the IR list is filled with zeros, so a non-empty irIntensity is
    // enough to tell that there are intensities.
    if (m.irIntensity.empty() && !m.ramanActivity.empty())
      m.irIntensity.assign(m.ramanActivity.size(), 0.0);
    std::vector<double> startWavenumbers;
    if (fitted && !rm.observations.empty()) {
      // The spectrum before the fit is not stored, so it is recomputed by diagonalising the force
      // field of the starting values. If the solver reports a failure the list stays empty and the
      // observations simply have no `before`.
      Matrix F = massWeightedForceField(m, before);
      const int n = m.columnCount;
      std::vector<double> d(static_cast<std::size_t>(n)), e(static_cast<std::size_t>(n));
      if (solveSymmetricEigenproblem(F.view(n, n), VectorView(d.data(), n), VectorView(e.data(), n),
                                     std::numeric_limits<double>::epsilon() / 2.0) == 0)
        for (double v : d) {
          // An unstable mode is shown as a negative wavenumber: an eigenvalue of -0.01 becomes
          // about -130.3 cm-1.
          const double w = wavenumberOf(std::fabs(v));
          startWavenumbers.push_back(v < 0.0 ? -w : w);
        }
    }
    // The final value is looked up by `mode` but the starting one by `givenMode`, as a band may
    // have a different number in each spectrum. Observations are appended, so a second call for
    // the same job would duplicate them.
    for (const ResultsObservation& ro : rm.observations) {
      Observation o;
      o.mode = ro.mode;
      o.observed = ro.wavenumber;
      const double e = m.eigenvalues[static_cast<std::size_t>(ro.mode - 1)];
      o.after = e < 0.0 ? -wavenumberOf(-e) : wavenumberOf(e);
      if (!startWavenumbers.empty()) {
        o.before = startWavenumbers[static_cast<std::size_t>(ro.givenMode - 1)];
        o.hasBefore = true;
      }
      m.observations.push_back(o);
    }
  }
}

// ------------------------------------------------------------------ P.E.D.

Matrix massWeightedForceField(const MatrixData& m, const std::vector<double>& values) {
  const int N3 = m.columnCount;
  const int NP = static_cast<int>(values.size());
  // The C-matrix elements (mass-weighted) times their parameter values; code
  // 0 is the part that is not a parameter, and a code beyond the parameters
  // stands for a pair (a, q) of scale factors.
  Matrix F(N3, N3);
  for (int e = 0; e < m.cElements.count(); ++e) {
    int i = 0, j = 0, k = 0;
    unpackIndex(m.cElements.packed[static_cast<std::size_t>(e)], i, j, k);
    if (i < 1 || j < 1 || i > N3 || j > N3) continue;
    double s = 1.0;
    // A pair code is k = q * NP + a with a from 1 to NP. For NP = 3, k = 5 gives a = 2, q = 1, and
    // k = 6 has remainder 0, so a = 3, q = 1. The factor is the geometric mean of the two values.
    if (k > NP) {
      // Without parameters the remainder below would divide by zero; only the elements of code 0
      // then contribute.
      if (NP == 0) continue;
      int a = k % NP;
      if (a == 0) a = NP;
      const int q = (k - a) / NP;
      if (q < 1 || q > NP) continue;
      s = std::sqrt(values[static_cast<std::size_t>(a - 1)] *
                    values[static_cast<std::size_t>(q - 1)]);
    } else if (k > 0) {
      s = values[static_cast<std::size_t>(k - 1)];
    }
    const double v = m.cElements.values[static_cast<std::size_t>(e)] * s;
    // Several elements may fall on the same cell, one per parameter, hence the addition. The
    // mirror step leaves out the diagonal, which would otherwise count twice.
    F(i, j) += v;
    if (i != j) F(j, i) += v;
  }
  return F;
}

namespace {

// The force constants in internal coordinates from the force-field terms, as
// a valence force field (NBTYP 0 or 1) gives them: the sum over the
// parameters of value times C-matrix. The job's options are not in the work
// files, so the result counts only when B^T F B is the Cartesian force field
// of "cmatrix" (mass-weighted there); otherwise (scale factors, potential
// functions) an empty matrix is returned.
std::vector<double> forceConstantsFromTerms(const MatrixData& m, const ForceField& ff,
                                            const Matrix& cartesian) {
  const BMatrixRecord& g = m.geometry;
  const int NINT = g.internalCount, N3 = m.columnCount;
  // buildCMatrix takes its input from a MoleculeModel and leaves its result in `CM`, so a
  // temporary model is filled from the record and `m` stays untouched.
  auto model = std::make_unique<MoleculeModel>();
  MoleculeModel& mm = *model;
  mm.title = g.title;
  mm.atomCount = g.atomCount;
  mm.equivalentCount = g.equivalentCount;
  mm.isotopeFlag = g.isotopeFlag;
  mm.columnCount = g.columnCount;
  mm.ics.clear();
  mm.ics.groups = g.groups;
  mm.ics.rows = g.rows;
  mm.ics.internalCount = NINT;
  for (int a = 1; a <= g.atomCount; ++a) {
    Atom& at = mm.atom(a);
    const std::size_t k = static_cast<std::size_t>(a - 1);
    at.name = g.names[k];
    at.mass = g.masses[k];
    at.charge = g.charges[k];
    at.equivalent = g.equivalents[k];
    for (int x = 1; x <= 3; ++x) mm.coord(a, x) = g.coords[3 * k + static_cast<std::size_t>(x - 1)];
  }
  for (int i = 1; i <= NINT; ++i)
    for (int j = 1; j <= N3; ++j) mm.B(i, j) = g.bAt(i, j);
  std::vector<double> diagonal(static_cast<std::size_t>(kMaxSymmetryCoordinates) + 1, 0.0);
  const CMatrixInput in{
      mm,
      ff,
      ConstVectorView::of(g.coefficients, static_cast<int>(g.coefficients.size())),
      g.columnCount,
      0,
      &diagonal};
  // The largest Cartesian force constant sets the tolerance of the comparison below.
  double scale = 0.0;
  for (int j = 1; j <= N3; ++j)
    for (int i = 1; i <= N3; ++i) scale = std::max(scale, std::fabs(cartesian(i, j)));
  // The type is found by trial: each candidate is built in full and checked, and the first that
  // reproduces the Cartesian field wins.
  for (int NBTYP : {0, 1}) {
    Matrix F(NINT, NINT);
    try {
      for (int e = 1; e <= ff.parameterCount(); ++e) {
        if (NBTYP == 1 && ff.parameter(e).pairIndex == 2) continue;
        buildCMatrix(mm.CM.view(), NINT, e, NBTYP, in, -1);
        const double value = ff.parameter(e).value;
        // Only the triangle i >= j of `CM` is read; the other half of F is mirrored from it.
        for (int j = 1; j <= NINT; ++j)
          for (int i = j; i <= NINT; ++i) {
            F(i, j) += value * mm.CM(i, j);
            F(j, i) = F(i, j);
          }
      }
    } catch (const FatalError&) {
      // A force field that cannot be built as this type is no error here; the next type is tried.
      continue;
    }
    // B^T F B against the Cartesian force field (not mass-weighted here).
    bool same = true;
    // Forming F B first avoids a fourfold nested sum over both pairs of indices.
    Matrix FB(NINT, N3);
    for (int j = 1; j <= N3; ++j)
      for (int a = 1; a <= NINT; ++a) {
        double sum = 0.0;
        for (int b = 1; b <= NINT; ++b) sum += F(a, b) * g.bAt(b, j);
        FB(a, j) = sum;
      }
    for (int j = 1; j <= N3 && same; ++j)
      for (int i = 1; i <= N3 && same; ++i) {
        double sum = 0.0;
        for (int a = 1; a <= NINT; ++a) sum += g.bAt(a, i) * FB(a, j);
        const double want = cartesian(i, j);
        // The tolerance is relative: with a largest element of 5 a deviation of up to 5e-7 passes.
        // The floor keeps it above zero for a field of zeros.
        if (std::fabs(sum - want) > 1e-7 * std::max(scale, 1e-12)) same = false;
      }
    if (!same) continue;
    // Entry 0 is unused, which also keeps a successful result non-empty; the caller takes an empty
    // vector as no match.
    std::vector<double> out(static_cast<std::size_t>(NINT) + 1, 0.0);
    for (int i = 1; i <= NINT; ++i) out[static_cast<std::size_t>(i)] = F(i, i);
    return out;
  }
  return {};
}

}  // namespace

// Only the diagonal force constants are needed: they come from the terms if those reproduce the
// Cartesian field, else from the generalised inverse. The fractions then follow mode by mode.
PedTable pedTable(const MatrixData& m, const ForceField& ff) {
  const BMatrixRecord& g = m.geometry;
  const int NINT = g.internalCount;
  const int N3 = m.columnCount;
  PedTable table;

  InternalCoordinateSet ics;
  ics.groups = g.groups;
  ics.rows = g.rows;
  ics.internalCount = NINT;
  std::vector<std::string> labels(static_cast<std::size_t>(std::max(NINT, 1)), blankName(8));
  coordinateLabels(ics, labels, 8);
  for (int i = 1; i <= NINT; ++i) {
    std::string name = labels[static_cast<std::size_t>(i - 1)];
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    table.coordinates.push_back(name + "(" + std::to_string(i) + ")");
  }

  // Cartesian coordinate k belongs to atom (k - 1) div c + 1.
  const int perAtom = N3 / (g.atomCount - g.equivalentCount);
  // With 9 columns and 3 atoms, none equivalent, perAtom is 3, and k = 4 gives (4 - 1) / 3 = 1,
  // the second atom. The count of non-equivalent atoms must not be zero.
  std::vector<double> rootMass(static_cast<std::size_t>(N3) + 1, 1.0);
  for (int k = 1; k <= N3; ++k)
    rootMass[static_cast<std::size_t>(k)] =
        std::sqrt(g.masses[static_cast<std::size_t>((k - 1) / perAtom)]);

  std::vector<double> values;
  for (int p = 1; p <= ff.parameterCount(); ++p) values.push_back(ff.parameter(p).value);
  Matrix F = massWeightedForceField(m, values);
  // This undoes the mass weighting, as B refers to plain Cartesian coordinates. For masses 1 and
  // 16 the element is multiplied by 4. It must precede forceConstantsFromTerms, which compares F
  // with B^T F B.
  for (int j = 1; j <= N3; ++j)
    for (int i = 1; i <= N3; ++i)
      F(i, j) *= rootMass[static_cast<std::size_t>(i)] * rootMass[static_cast<std::size_t>(j)];

  // A = B (B^T B)^+, so that A F A^T are the force constants in internal
  // coordinates.
  const int ld = std::max(NINT, N3);
  // A goes in holding B and is overwritten. The inverse is computed even when the terms match,
  // because the rank is taken from its eigenvalues.
  Matrix A(ld, N3), G(ld, N3);
  for (int j = 1; j <= N3; ++j)
    for (int i = 1; i <= NINT; ++i) A(i, j) = g.bAt(i, j);
  std::vector<double> ev(static_cast<std::size_t>(N3)), work(static_cast<std::size_t>(N3)),
      row(static_cast<std::size_t>(N3));
  generalisedInverse(A.view(NINT, N3), G.view(N3, N3), VectorView(ev.data(), N3),
                     VectorView(work.data(), N3), VectorView(row.data(), N3),
                     std::numeric_limits<double>::epsilon() / 2.0);
  for (double v : ev)
    if (v >= kGinvCutoff) ++table.rank;
  std::vector<double> diagonal = forceConstantsFromTerms(m, ff, F);
  table.fromTerms = !diagonal.empty();
  if (!table.fromTerms) diagonal.assign(static_cast<std::size_t>(NINT) + 1, 0.0);
  // Each pass forms one diagonal element of A F A^T; the loop does not run at all when the terms
  // supplied the values.
  for (int i = 1; i <= NINT && !table.fromTerms; ++i) {
    double sum = 0.0;
    for (int p = 1; p <= N3; ++p) {
      if (A(i, p) == 0.0) continue;
      double fa = 0.0;
      for (int q = 1; q <= N3; ++q) fa += F(p, q) * A(i, q);
      sum += A(i, p) * fa;
    }
    diagonal[static_cast<std::size_t>(i)] = sum;
  }

  // L(i, n) = sum over k of B(i, k) u(k, f) / sqrt(m_k).
  for (int f : m.vibrations()) {
    const double lambda = m.eigenvalues[static_cast<std::size_t>(f - 1)];
    table.modes.push_back(f);
    table.wavenumbers.push_back(wavenumberOf(lambda));
    for (int i = 1; i <= NINT; ++i) {
      double L = 0.0;
      // Dividing by the root mass turns the mass-weighted eigenvector into Cartesian
      // displacements, which B carries into internal coordinates.
      for (int k = 1; k <= N3; ++k)
        L += g.bAt(i, k) * m.u(k, f) / rootMass[static_cast<std::size_t>(k)];
      // Coordinates run fastest, the layout PedTable::at() relies on. With F = 5, L * L = 0.2 and
      // lambda = 1.25 the fraction is 0.8. Off-diagonal force constants are left out, so the
      // fractions of a mode need not add up to 1.
      table.fractions.push_back(diagonal[static_cast<std::size_t>(i)] * L * L / lambda);
    }
  }
  return table;
}

}  // namespace tarvek::plot
