// The potential energy distribution stage: for every matrix of the work
// files the force constants in internal coordinates (from the C-matrices of
// the force field, or from the Cartesian elements of "cmatrix" through the
// generalised inverse of the B-matrix), optionally in symmetry coordinates,
// the L-matrix of the vibrational modes from the eigenvectors of "umatrix",
// and the P.E.D. of every mode.
#include "ped/ped.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "base/capacities.h"
#include "base/errors.h"
#include "base/scan.h"
#include "forcefield/cmatr.h"
#include "model/mxout.h"
#include "model/pedout.h"
#include "model/records.h"
#include "ped/symmetry.h"
#include "solve/eigen.h"
#include "solve/ginv.h"

namespace tarvek {

namespace {

constexpr std::string_view kBlockHeading =
    "(//1X,A79/1X,79('=')//1X,'MATRIX NR:',I3,'   DIMENSION :', I3//)";
constexpr std::string_view kCartesianTitle = "(1X,A80/)";
constexpr std::string_view kCartesianText = "The F-matrix in cart. coord. (upper triangle)";
constexpr std::string_view kCartesianRule = "(1X,45(1H-)/)";
constexpr std::string_view kCartesianRow = "(1X,5E14.6)";
constexpr std::string_view kFHeading = "(/' F-MATRIX IN INTERNAL COORDINATES:'/1X,33('-')/)";
constexpr std::string_view kLHeading = "(/' L-MATRIX IN INTERNAL COORDINATES:'/1X,33('-')/)";
constexpr std::string_view kPedHeading = "(/' P.E.D. IN SYMMETRY COORDINATES'/1X,30('-')/)";
constexpr std::string_view kFrequencyLabel = "(F8.0)";

// The complete P.E.D. in "pedout".
constexpr std::string_view kCompleteHeading = "(//A,A20,A)";
constexpr std::string_view kCompleteFor = " Complete PED for ";
constexpr std::string_view kCompleteMore = " (contributions more than 5%)";
// A mode's first line: start, the digit n (terms on the line), the term group.
constexpr std::string_view kCompleteFirst = "(1X,F8.0,1H:,";
constexpr std::string_view kCompleteNext = "(10X,";
constexpr std::string_view kCompleteTerms = "(1X,2Hf(,I2,1H,,I2,2H)(,I3,1H)))";
// A mode without a term above 5 %: the wavenumber and the colon only.
constexpr std::string_view kCompleteNoTerms = "(1X,F8.0,1H:)";
constexpr int kCompleteTermsPerLine = 4;

// Faults of the work files that would otherwise give garbage; each ends the stage.
constexpr std::string_view kBadMass =
    "(' * MATRIX NR',I3,': ATOM',I4,' HAS THE MASS',F10.4,' -- NO L-MATRIX *')";
constexpr std::string_view kIsotopeMismatch =
    "(' * MATRIX NR',I3,': ISOTOPIC MATRIX WITH',I4,' INTERNAL COORDINATES, NOT',I4,' *')";

// What the stage keeps from one matrix to the next.
struct PedWork {
  std::unique_ptr<MoleculeModel> model = std::make_unique<MoleculeModel>();
  Matrix F{kLd, kLd};  // force constants (Cartesian, then internal or symmetry)
  Matrix V{kLd, kLd};  // eigenvectors of "umatrix"
  Matrix L{kLd, kLd};  // L-matrix of the vibrational modes
  Matrix A{kLd, kLd};  // generalised inverse of the B-matrix
  Matrix G{kLd, kLd};  // eigenvectors of B^T B
  Matrix P{kLd, kLd};  // the P.E.D. table
  SymmetryCoordinates sc;
  std::vector<std::string> labels = std::vector<std::string>(kMaxInternal, blankName(8));
  std::vector<double> diagonalF = std::vector<double>(kMaxSymmetryCoordinates + 1, 0.0);
  int NS = 0;
  int referenceNINT = -1;  // internal coordinates of the last unmarked matrix
};

// The run-wide molecule model of the matrix, as buildCMatrix reads it.
void fillModel(const BMatrixRecord& rec, MoleculeModel& m) {
  m.title = rec.title;
  m.atomCount = rec.atomCount;
  m.equivalentCount = rec.equivalentCount;
  m.isotopeFlag = rec.isotopeFlag;
  m.columnCount = rec.columnCount;
  m.ics.clear();
  m.ics.groups = rec.groups;
  m.ics.rows = rec.rows;
  m.ics.internalCount = rec.internalCount;
  for (int a = 1; a <= rec.atomCount; ++a) {
    Atom& at = m.atom(a);
    at.name = rec.names[a - 1];
    at.mass = rec.masses[a - 1];
    at.charge = rec.charges[a - 1];
    at.equivalent = rec.equivalents[a - 1];
    for (int x = 1; x <= 3; ++x) m.coord(a, x) = rec.coords[3 * (a - 1) + x - 1];
  }
  for (int i = 1; i <= rec.internalCount; ++i)
    for (int j = 1; j <= rec.columnCount; ++j) m.B(i, j) = rec.bAt(i, j);
}

// F = sum over the parameters of value times C-matrix (internal coordinates).
void internalForceConstants(RunContext& run, const BMatrixRecord& rec, int NBTYP, int SCALF,
                            PedWork& w) {
  const int NINT = rec.internalCount;
  Matrix& F = w.F;
  for (int j = 1; j <= NINT; ++j)
    for (int i = 1; i <= NINT; ++i) F(i, j) = 0.0;
  const ForceField& ff = run.forceField;
  MoleculeModel& m = *w.model;
  const CMatrixInput in{
      m,
      ff,
      ConstVectorView::of(rec.coefficients, static_cast<int>(rec.coefficients.size())),
      rec.columnCount,
      SCALF,
      &w.diagonalF};
  for (int e = 1; e <= ff.parameterCount(); ++e) {
    if (NBTYP == 1 && ff.parameter(e).pairIndex == 2) continue;
    run.writeLines(buildCMatrix(m.CM.view(), NINT, e, NBTYP, in, -1));
    const double value = ff.parameter(e).value;
    for (int j = 1; j <= NINT; ++j)
      for (int i = j; i <= NINT; ++i) {
        F(i, j) = F(i, j) + value * m.CM(i, j);
        F(j, i) = F(i, j);
      }
  }
}

// F in internal coordinates from the Cartesian elements of "cmatrix".
void cartesianForceConstants(RunContext& run, const BMatrixRecord& rec, int b, int SCALF,
                             const std::vector<int>& atomOf, PedWork& w) {
  const int NINT = rec.internalCount;
  const int N3 = rec.columnCount;
  Matrix& F = w.F;
  Matrix& A = w.A;
  for (int j = 1; j <= N3; ++j)
    for (int i = 1; i <= NINT; ++i) A(i, j) = w.model->B(i, j);
  std::vector<double> eigenvalues(static_cast<std::size_t>(N3)), work(static_cast<std::size_t>(N3)),
      row(static_cast<std::size_t>(N3));
  run.writeLines(symqrFailLine(generalisedInverse(
      A.view(NINT, N3), w.G.view(N3, N3), VectorView::of(eigenvalues, N3), VectorView::of(work, N3),
      VectorView::of(row, N3), run.machineEpsilon, run.threads.get())));

  for (int j = 1; j <= N3; ++j)
    for (int i = 1; i <= N3; ++i) F(i, j) = 0.0;
  CMatrixList list;
  readCMatrixElements(run.cmatrix, list);
  const ForceField& ff = run.forceField;
  const int NP = ff.parameterCount();
  for (int e = 0; e < list.count(); ++e) {
    int i = 0, j = 0, k = 0;
    unpackIndex(list.packed[static_cast<std::size_t>(e)], i, j, k);
    if (i > N3)
      throw FatalError("cmatrix: matrix " + std::to_string(b) + ": element " +
                       std::to_string(e + 1) + " lies in row " + std::to_string(i) +
                       ", beyond the dimension " + std::to_string(N3));
    double s = 1.0;
    if (k > NP) {
      // With pairs of scale factors, code a + NP q stands for the pair (a, q).
      if (SCALF != 2 || NP == 0) continue;
      int a = k % NP;
      if (a == 0) a = NP;
      const int q = (k - a) / NP;
      if (q < 1 || q > NP) continue;
      s = std::sqrt(ff.parameter(a).value * ff.parameter(q).value);
    } else if (k > 0) {
      s = ff.parameter(k).value;
    }
    const double mi = rec.masses[static_cast<std::size_t>(atomOf[i] - 1)];
    const double mj = rec.masses[static_cast<std::size_t>(atomOf[j] - 1)];
    F(i, j) = F(i, j) + std::sqrt(mi * mj) * list.values[static_cast<std::size_t>(e)] * s;
  }

  ReportWriter& report = run.report;
  report.write(kCartesianTitle, {rec.title});
  report.writeFree({kCartesianText});
  report.write(kCartesianRule);
  FieldList values;
  for (int i = 1; i <= N3; ++i) {
    values.clear();
    for (int j = i; j <= N3; ++j) values.emplace_back(F(j, i));
    report.write(kCartesianRow, values);
  }

  for (int j = 2; j <= N3; ++j)
    for (int i = 1; i < j; ++i) F(i, j) = F(j, i);
  transformCartesianF(A, NINT, N3, F, run.threads.get());
}

void processBlocks(RunContext& run, int NBTYP, int FILPED, int SCALF, int readSymmetry) {
  ReportWriter& report = run.report;

  // Parameters: the force field in memory, whichever stage of this or an
  // earlier job of the run left it there (after a frequency stage it holds the
  // values the eigenvectors of "umatrix" were computed with, saved or not);
  // only an empty list is read from "vibpot".
  if (run.forceField.parameterCount() == 0 && run.vibpot.isOpen()) {
    run.vibpot.rewind();
    RecordReader probe;
    const bool written = run.vibpot.read(probe);
    run.vibpot.rewind();
    if (written)
      readVibpot(run.vibpot, run.forceField);
    else
      run.forceField.clear();
    run.vibpot.rewind();
  }

  auto w = std::make_unique<PedWork>();
  std::vector<double> eigenvalues(kMaxColumns);
  for (int b = 1;; ++b) {
    const int N3 = readCMatrixDimension(run.cmatrix);
    if (N3 < 1) break;
    BMatrixRecord rec;
    readBMatrix(run.bmatrix, N3, rec, true);
    report.write(kBlockHeading, {rec.title, b, N3});
    const int NINT = rec.internalCount;
    const bool isotopic = rec.isotopeFlag == 1 && b > 1;
    if (isotopic && NINT != w->referenceNINT) {
      report.write(kIsotopeMismatch, {b, NINT, w->referenceNINT});
      throw StageAbort();
    }

    // Cartesian coordinate k belongs to atom (k - 1) div c + 1.
    const int perAtom = N3 / (rec.atomCount - rec.equivalentCount);
    std::vector<int> atomOf(static_cast<std::size_t>(N3) + 1, 0);
    std::vector<double> sqrtMass(static_cast<std::size_t>(N3) + 1, 0.0);
    for (int k = 1; k <= N3; ++k) {
      const int a = (k - 1) / perAtom + 1;
      atomOf[k] = a;
      const double m = rec.masses[static_cast<std::size_t>(a - 1)];
      if (!(m > 0.0)) {
        report.write(kBadMass, {b, a, m});
        throw StageAbort();
      }
      sqrtMass[k] = std::sqrt(m);
    }

    fillModel(rec, *w->model);
    bool readElements = false;
    if (!isotopic) {
      coordinateLabels(w->model->ics, w->labels, 8);
      if (NBTYP <= 1 && SCALF == 0) {
        internalForceConstants(run, rec, NBTYP, SCALF, *w);
      } else {
        cartesianForceConstants(run, rec, b, SCALF, atomOf, *w);
        readElements = true;
      }
      if (readSymmetry == 0)
        for (int i = 1; i <= NINT; ++i) w->diagonalF[i] = w->F(i, i);
      report.write(kFHeading);
      writeMatrixListing(report, w->labels, w->labels, w->F.data(), NINT, NINT, kLd,
                         ListingLayout::kLowerTriangle, 8, 8, run.threads.get());
      if (readSymmetry == 1) {
        readSymmetryCoordinates(run.deck, report, NINT, w->labels, w->sc);
        transformFToSymmetry(w->sc, w->F, report, run.threads.get());
        w->NS = w->sc.NS;
        for (int s = 1; s <= w->NS; ++s) w->diagonalF[s] = w->F(s, s);
      } else {
        w->NS = NINT;
      }
      w->referenceNINT = NINT;
    }

    // The vibrational modes and their L-matrix.
    readBlockModes(run.umatrix, N3, eigenvalues.data(), w->V.data(), kLd);
    std::vector<int> modes;
    std::vector<double> lambda;
    std::vector<std::string> frequencyLabels;
    for (int f = 1; f <= N3; ++f) {
      const double e = eigenvalues[static_cast<std::size_t>(f - 1)];
      if (!(e >= kVibrationalEigenvalue)) continue;
      modes.push_back(f);
      lambda.push_back(e);
      frequencyLabels.push_back(
          report.toField(kFrequencyLabel, {kWavenumberFactor * std::sqrt(e)}, 8));
    }
    const int NF = static_cast<int>(modes.size());
    formLMatrix(w->model->B, nonZeroColumns(w->model->B.view(NINT, N3)), NINT, w->V, modes,
                sqrtMass, w->L, run.threads.get());
    report.write(kLHeading);
    writeMatrixListing(report, w->labels, frequencyLabels, w->L.data(), NF, NINT, kLd,
                       ListingLayout::kColumnsAsLines, 8, 8, run.threads.get());
    if (readSymmetry == 1)
      transformLToSymmetry(w->sc, w->L, NF, frequencyLabels, report, run.threads.get());

    const int NS = w->NS;
    if (FILPED == 4) {
      writeCompletePed(run, w->F, w->L, NS, rec.title, lambda, NF);
    } else {
      pedFractions(w->L, w->diagonalF, lambda, NS, w->P);
      std::vector<std::string> names;
      if (readSymmetry == 1) {
        names = w->sc.names;
      } else {
        names.assign(w->labels.begin(), w->labels.begin() + NS);
      }
      report.write(kPedHeading);
      writeMatrixListing(report, names, frequencyLabels, w->P.data(), NF, NS, kLd,
                         ListingLayout::kColumnsAsLines, 8, 8, run.threads.get());
      if (FILPED == 2 || FILPED == 3)
        writePedSummary(run, names, frequencyLabels, w->P.data(), NF, NS, kLd, rec.title, b,
                        FILPED == 2 ? PedSummary::kScaledShares : PedSummary::kFractions);
    }

    if (!readElements) skipCMatrixElements(run.cmatrix);
  }
}

void rewindIfOpen(WorkFile& f) {
  if (f.isOpen()) f.rewind();
}

}  // namespace

void formLMatrix(const Matrix& B, const std::vector<std::vector<int>>& bRows, int NINT,
                 const Matrix& V, const std::vector<int>& modes,
                 const std::vector<double>& sqrtMass, Matrix& L, ThreadPool* threads) {
  const int NF = static_cast<int>(modes.size());
  ThreadPool serial(1);
  ThreadPool& pool = ThreadPool::forOrder(threads, std::max(NF, NINT), serial);
  // The columns of L are independent.
  pool.forRange(NF, 8, [&](int b, int e) {
    for (int n = b + 1; n <= e; ++n) {
      const int f = modes[static_cast<std::size_t>(n - 1)];
      for (int i = 1; i <= NINT; ++i) {
        double sum = 0.0;
        for (int k : bRows[i]) sum += B(i, k) * V(k, f) / sqrtMass[static_cast<std::size_t>(k)];
        L(i, n) = sum;
      }
    }
  });
}

void transformCartesianF(const Matrix& A, int NINT, int N3, Matrix& F, ThreadPool* threads) {
  ThreadPool serial(1);
  ThreadPool& pool = ThreadPool::forOrder(threads, N3, serial);
  // At(k, j) = A(j, k), contiguous in k for the inner sums.
  std::vector<double> At(static_cast<std::size_t>(N3) * (NINT > 0 ? NINT : 0));
  for (int j = 1; j <= NINT; ++j)
    for (int k = 1; k <= N3; ++k)
      At[static_cast<std::size_t>(k - 1) + static_cast<std::size_t>(N3) * (j - 1)] = A(j, k);
  const std::size_t width = static_cast<std::size_t>(N3 > NINT ? N3 : NINT);

  // F := F A^T, row by row: F(i, j) = sum over k of F(i, k) A(j, k). The rows
  // are independent; each chunk of them has its own row vectors.
  pool.forRange(N3, 4, [&](int b, int e) {
    std::vector<double> in(static_cast<std::size_t>(N3)), out(width);
    for (int i = b + 1; i <= e; ++i) {
      for (int k = 1; k <= N3; ++k) in[static_cast<std::size_t>(k - 1)] = F(i, k);
      for (int j = 1; j <= NINT; ++j) {
        const double* a = At.data() + static_cast<std::size_t>(N3) * (j - 1);
        double sum = 0.0;
        for (int k = 0; k < N3; ++k) sum += in[static_cast<std::size_t>(k)] * a[k];
        out[static_cast<std::size_t>(j - 1)] = sum;
      }
      for (int j = 1; j <= NINT; ++j) F(i, j) = out[static_cast<std::size_t>(j - 1)];
    }
  });
  // F := A F, column by column: F(i, j) = sum over k of A(i, k) F(k, j); the
  // columns are independent.
  pool.forRange(NINT, 4, [&](int b, int e) {
    std::vector<double> in(static_cast<std::size_t>(N3)), out(width);
    for (int j = b + 1; j <= e; ++j) {
      for (int k = 1; k <= N3; ++k) in[static_cast<std::size_t>(k - 1)] = F(k, j);
      for (int i = 1; i <= NINT; ++i) {
        const double* a = At.data() + static_cast<std::size_t>(N3) * (i - 1);
        double sum = 0.0;
        for (int k = 0; k < N3; ++k) sum += a[k] * in[static_cast<std::size_t>(k)];
        out[static_cast<std::size_t>(i - 1)] = sum;
      }
      for (int i = 1; i <= NINT; ++i) F(i, j) = out[static_cast<std::size_t>(i - 1)];
    }
  });
}

std::vector<PedTerm> completePedTerms(const Matrix& F, const Matrix& L, int NS, int k,
                                      double lambda) {
  std::vector<PedTerm> terms;
  for (int s = 1; s <= NS; ++s)
    for (int t = 1; t <= s; ++t) {
      double P = F(s, t) * L(s, k) * L(t, k) / lambda;
      if (t != s) P = P * 2.0;
      P = P * 100.0;
      if (std::fabs(P) > kCompletePedThreshold &&
          static_cast<int>(terms.size()) < kMaxCompletePedTerms)
        terms.push_back(PedTerm{s, t, P});
    }
  return terms;
}

void writeCompletePed(RunContext& run, const Matrix& F, const Matrix& L, int NS,
                      const std::string& title, const std::vector<double>& lambda, int NF) {
  ReportWriter& out = run.summaryFile();
  out.write(kCompleteHeading, {kCompleteFor, title, kCompleteMore});
  for (int k = 1; k <= NF; ++k) {
    const double wavenumber = kWavenumberFactor * std::sqrt(lambda[k - 1]);
    const std::vector<PedTerm> terms = completePedTerms(F, L, NS, k, lambda[k - 1]);
    if (terms.empty()) {
      out.write(kCompleteNoTerms, {wavenumber});
      continue;
    }
    std::size_t next = 0;
    bool first = true;
    while (next < terms.size()) {
      const std::size_t n = std::min<std::size_t>(kCompleteTermsPerLine, terms.size() - next);
      std::string templ(first ? kCompleteFirst : kCompleteNext);
      templ.push_back(static_cast<char>('0' + n));
      templ.append(kCompleteTerms);
      FieldList values;
      if (first) values.emplace_back(wavenumber);
      for (std::size_t x = next; x < next + n; ++x) {
        values.emplace_back(terms[x].s);
        values.emplace_back(terms[x].t);
        values.emplace_back(roundToInt(terms[x].percent));
      }
      out.write(templ, values);
      next += n;
      first = false;
    }
  }
  out.flush();
}

void pedFractions(const Matrix& L, const std::vector<double>& diagonalF,
                  const std::vector<double>& lambda, int NS, Matrix& P) {
  const int NF = static_cast<int>(lambda.size());
  for (int k = 1; k <= NF; ++k)
    for (int s = 1; s <= NS; ++s)
      P(s, k) = L(s, k) * L(s, k) * diagonalF[static_cast<std::size_t>(s)] /
                lambda[static_cast<std::size_t>(k - 1)];
}

void runPedStage(RunContext& run, const ControlParameters& options) {
  const int readSymmetry = options.pedOption == 1 ? 1 : 0;
  try {
    processBlocks(run, options.NBTYP, options.FILPED, options.SCALF, readSymmetry);
  } catch (const StageAbort&) {
    // The report line has been written; the remaining matrices are left.
    run.errors.note();
  }
  rewindIfOpen(run.cmatrix);
  rewindIfOpen(run.bmatrix);
  rewindIfOpen(run.umatrix);
}

}  // namespace tarvek
