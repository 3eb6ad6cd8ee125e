/*
 * Converts a Cartesian force field into internal coordinates and prepares it for scale factors. B
 * is saved and replaced by its transposed pseudo-inverse A, the force field is read into the work
 * matrix CM, and A F A^T is formed there in place. Each internal coordinate is then matched with
 * its scale-factor parameter, and the diagonal is split from the couplings. The caller must read B
 * back from scratch file 1 and use the couplings in CM before anything else is built there.
 */
#include "molin/frmat.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/capacities.h"
#include "base/errors.h"
#include "model/mxout.h"
#include "solve/eigen.h"
#include "solve/ginv.h"

namespace tarvek {

namespace {

// Hartree per bohr squared to millidyne per angstrom.
constexpr double kHartreePerBohr2 = 15.5689282276;

constexpr std::string_view kFHeading = "(/1X,A/1X,33(1H-)/)";
constexpr std::string_view kFHeadingText = " F-matrix in internal coordinates:";
constexpr std::string_view kUncovered =
    "(/' * INTERNAL COORDINATE',I4,' (',A8,') IS COVERED BY NO SCALE FACTOR *')";

}  // namespace

void transformCartesianForceField(RunContext& run, std::vector<double>& diagonalForceConstants,
                                  int printLevel, std::vector<int>& coordinateParameter,
                                  int scaleMode) {
  MoleculeModel& m = run.model;
  Matrix& B = m.B;
  Matrix& F = m.CM;
  const InternalCoordinateSet& ics = m.ics;
  const ForceField& ff = run.forceField;
  const int NC = ics.internalCount;
  const int N3 = m.columnCount;

  // 1. Save the B-matrix, rows in order.
  {
    RecordBuilder rec;
    // One record of NC * N3 reals, 8 bytes each.
    rec.reserve(static_cast<std::size_t>(8) * NC * N3);
    for (int i = 1; i <= NC; ++i)
      for (int j = 1; j <= N3; ++j) rec.putReal(B(i, j));
    run.scratch1.write(rec);
    run.scratch1.rewind();
  }

  // 2. A = B (B^T B)^+, in place of B.
  {
    // The pseudo-inverse copes with a singular B^T B, as arises when the internal coordinates do
    // not describe overall translation and rotation. A has the shape of B, NC by N3, and so fits
    // in its place.
    Matrix G(kLd, kLd);
    std::vector<double> eigenvalues(static_cast<std::size_t>(N3) + 1, 0.0);
    std::vector<double> work(static_cast<std::size_t>(N3) + 1, 0.0);
    std::vector<double> row(static_cast<std::size_t>(N3) + 1, 0.0);
    run.writeLines(symqrFailLine(generalisedInverse(
        B.view(NC, N3), G.view(N3, N3), VectorView::of(eigenvalues, N3), VectorView::of(work, N3),
        VectorView::of(row, N3), run.machineEpsilon, run.threads.get())));
  }
  const Matrix& A = B;

  // 3. The Cartesian force field, lower triangle row by row, made symmetric.
  if (!run.cartfc)
    throw FatalError("cartfc: the Cartesian force field is needed but the file is not open");
  {
    std::vector<double> values(static_cast<std::size_t>(N3) + 1, 0.0);
    for (int i = 1; i <= N3; ++i) {
      // Row i supplies its i elements up to the diagonal, so the full file holds N3 (N3 + 1) / 2
      // values: 45 for N3 = 9.
      if (!run.cartfc->readReals(values.data(), i)) {
        const int last = run.cartfc->lineNumber();
        if (last == 0)
          throw FatalError(run.cartfc->name() +
                           ": the file is empty (the Cartesian force field of " +
                           std::to_string(N3) + " rows expected)");
        throw FatalError(run.cartfc->name() + " line " + std::to_string(last) +
                         ": the file ends inside row " + std::to_string(i) +
                         " of the Cartesian force field (" + std::to_string(N3) +
                         " rows expected)");
      }
      for (int j = 1; j <= i; ++j) {
        // The product overflows from about 1.15e307 on, although the number itself was read as
        // finite.
        const double f = values[static_cast<std::size_t>(j - 1)] * kHartreePerBohr2;
        // A value beyond the double range in millidyne per angstrom would
        // spread infinities over every C-matrix of the molecule.
        if (!std::isfinite(f))
          throw FatalError(run.cartfc->name() + " line " +
                           std::to_string(run.cartfc->lineNumber()) + ": the force constant (" +
                           std::to_string(i) + "," + std::to_string(j) +
                           ") is too large for the unit conversion");
        // Both halves are filled because the first product below reads whole rows of F.
        F(i, j) = f;
        F(j, i) = f;
      }
    }
  }

  // 4. F := F A^T row by row, then F := A F column by column. Each element is
  // summed over k in ascending order; the inner loops run down the columns of A.
  {
    // The larger of NC and N3 serves both products; element 0 is unused. A row or column of F is
    // summed here first, since it is still being read while its replacement is formed.
    std::vector<double> acc(static_cast<std::size_t>(std::max(NC, N3)) + 1, 0.0);
    for (int i = 1; i <= N3; ++i) {
      std::fill(acc.begin(), acc.end(), 0.0);
      for (int k = 1; k <= N3; ++k) {
        const double fik = F(i, k);
        const double* a = A.data() + static_cast<std::size_t>(kLd) * (k - 1);  // a[j-1] = A(j,k)
        for (int j = 1; j <= NC; ++j) acc[j] = acc[j] + fik * a[j - 1];
      }
      for (int j = 1; j <= NC; ++j) F(i, j) = acc[j];
    }
    for (int j = 1; j <= NC; ++j) {
      std::fill(acc.begin(), acc.end(), 0.0);
      // Only the first NC columns exist after the first product, but each still has N3 rows to sum
      // over.
      for (int k = 1; k <= N3; ++k) {
        const double fkj = F(k, j);
        const double* a = A.data() + static_cast<std::size_t>(kLd) * (k - 1);  // a[i-1] = A(i,k)
        for (int i = 1; i <= NC; ++i) acc[i] = acc[i] + a[i - 1] * fkj;
      }
      for (int i = 1; i <= NC; ++i) F(i, j) = acc[i];
    }
  }

  // 5. Listing.
  std::vector<std::string> labels(static_cast<std::size_t>(std::max(NC, 1)), blankName(8));
  // Built even when nothing is listed, because the message on an uncovered coordinate also needs
  // the label.
  coordinateLabels(ics, labels, 8);
  if (printLevel > 1) {
    run.report.write(kFHeading, {kFHeadingText});
    writeMatrixListing(run.report, labels, labels, F.data(), NC, NC, kLd,
                       ListingLayout::kLowerTriangle, 8, 8, run.threads.get());
  }

  // 6. The scale factor of each internal coordinate: the last parameter with
  // a single-name term naming the coordinate's group.
  coordinateParameter.assign(static_cast<std::size_t>(NC) + 1, 0);
  for (int e = 1; e <= ff.parameterCount(); ++e) {
    const ForceFieldParameter& par = ff.parameter(e);
    // Cuts the term range to the terms that exist; a parameter without terms gives an empty loop.
    for (int t = std::max(par.firstTerm, 1); t <= std::min(par.lastTerm, ff.termCount()); ++t) {
      const ParameterTerm& term = ff.term(t);
      // A term with a second name does not stand for a single group, so it supplies no scale
      // factor.
      if (term.name2 != blankName(8)) continue;
      int g = 0;
      for (int k = 1; k <= ics.groupCount(); ++k)
        if (ics.group(k).name == term.name1) {
          g = k;
          break;
        }
      if (g == 0) continue;
      for (int r = ics.firstRowOf(g); r <= ics.group(g).lastRow && r <= ics.rowCount(); ++r) {
        const ElementaryCoordinate& row = ics.row(r);
        // A fifth atom marks non-bonded pairs, hidden bonds and atom entries, which have no
        // B-matrix row of their own.
        if (row.atom(5) != 0) continue;
        if (row.internal >= 1 && row.internal <= NC)
          coordinateParameter[static_cast<std::size_t>(row.internal)] = e;
      }
    }
  }
  // Both modes need a number for every coordinate. Mode 1 looks up the parameter below; in mode 2
  // a zero would yield a pair code of at most P, which no pair pass collects.
  if (scaleMode == 1 || scaleMode == 2) {
    for (int c = 1; c <= NC; ++c)
      if (coordinateParameter[static_cast<std::size_t>(c)] == 0) {
        run.report.write(kUncovered, {c, labels[static_cast<std::size_t>(c - 1)]});
        throw StageAbort();
      }
  }

  // 7. The diagonal moves out; with scaleMode 1 the couplings are pre-scaled.
  diagonalForceConstants.assign(static_cast<std::size_t>(NC) + 1, 0.0);
  for (int i = 1; i <= NC; ++i) {
    // The diagonal constants reach buildCMatrix through this vector. The zeros left in F fall
    // under the packing threshold, so pass 0 packs couplings only.
    diagonalForceConstants[static_cast<std::size_t>(i)] = F(i, i);
    F(i, i) = 0.0;
    if (scaleMode != 1) continue;
    const double si = ff.parameter(coordinateParameter[static_cast<std::size_t>(i)]).value;
    for (int j = 1; j < i; ++j) {
      const double sj = ff.parameter(coordinateParameter[static_cast<std::size_t>(j)]).value;
      // Scale factors 0.9 and 0.4 multiply their coupling by sqrt(0.36) = 0.6. Only the lower
      // triangle is scaled, the half that packCMatrix reads.
      F(i, j) = F(i, j) * std::sqrt(si * sj);
    }
  }
}

}  // namespace tarvek
