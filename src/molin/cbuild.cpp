/*
 * Turns force-field parameters into C-matrix elements over the Cartesian columns, weights them by
 * atomic masses and writes them out along with the B-matrix. With NBTYP up to 1 the elements of a
 * parameter are first formed in CM over internal coordinates, packed into a list, carried through
 * B back into CM and packed again; above 1 the internal stage drops out. CM therefore holds
 * different contents in turn, and each must be packed before the next overwrites it. The finished
 * list is saved unweighted, so that an isotopic variant needs only new masses and no new
 * construction.
 */
#include "molin/cbuild.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>

#include "base/capacities.h"
#include "base/errors.h"
#include "base/scan.h"
#include "forcefield/cmatr.h"
#include "model/records.h"
#include "molin/cpack.h"
#include "molin/frmat.h"

namespace tarvek {

namespace {

// The additions of accumulateCartesian to rows r0..r1 of CM.
void accumulateCartesianRows(Matrix& CM, const Matrix& B, const CMatrixList& list, int q,
                             const std::vector<std::vector<int>>& cols, int r0, int r1) {
  std::vector<int> uni;
  for (int e = 0; e < list.count(); ++e) {
    int i, j, qe;
    unpackIndex(list.packed[e], i, j, qe);
    // One call sums a single code, because the packing that follows gives all of CM the same
    // number.
    if (qe != q) continue;
    const double v = list.values[e];
    const std::vector<int>* rows = &cols[i];
    if (i != j) {
      // A product B(i, r) B(j, s) takes r from one row and s from the other, so the columns of
      // both are needed: {1, 2, 5} and {2, 4} give {1, 2, 4, 5}. set_union requires both lists
      // ascending, and it appends, hence the clear.
      uni.clear();
      std::set_union(cols[i].begin(), cols[i].end(), cols[j].begin(), cols[j].end(),
                     std::back_inserter(uni));
      rows = &uni;
    }
    const std::vector<int>& c = *rows;
    // The columns r of the element that lie in r0..r1 (c is ascending).
    const std::size_t aFirst = std::lower_bound(c.begin(), c.end(), r0) - c.begin();
    const std::size_t aEnd = std::upper_bound(c.begin(), c.end(), r1) - c.begin();
    if (i == j) {
      for (std::size_t a = aFirst; a < aEnd; ++a) {
        const int r = c[a];
        const double bir = B(i, r);
        // As c is ascending, b <= a means s <= r, the lower triangle. s runs from the first column
        // and not from r0, since the range divides the rows only.
        for (std::size_t b = 0; b <= a; ++b) {
          const int s = c[b];
          CM(r, s) = CM(r, s) + v * bir * B(i, s);
        }
      }
    } else {
      for (std::size_t a = aFirst; a < aEnd; ++a) {
        const int r = c[a];
        const double bir = B(i, r);
        const double bjr = B(j, r);
        for (std::size_t b = 0; b <= a; ++b) {
          const int s = c[b];
          // The factors are grouped as in the dense form; another grouping would round differently
          // and the two results would no longer agree bit for bit.
          CM(r, s) = CM(r, s) + v * (bir * B(j, s) + bjr * B(i, s));
        }
      }
    }
  }
}

}  // namespace

void accumulateCartesian(Matrix& CM, const Matrix& B, const CMatrixList& list, int q,
                         const std::vector<std::vector<int>>& cols, ThreadPool* threads) {
  // Highest column number in the rows of B.
  int NB = 0;
  for (const std::vector<int>& c : cols)
    if (!c.empty()) NB = std::max(NB, c.back());
  ThreadPool serial(1);
  ThreadPool& pool = ThreadPool::forOrder(threads, NB, serial);
  // Row r of the lower triangle holds r elements: the row ranges are cut at
  // NB sqrt(t / parts) so that each holds about as many.
  const int parts = std::min(NB, 4 * pool.size());
  // The parts own disjoint rows of CM, so no element is written by two threads.
  pool.forChunks(parts, 1, [&](int b, int e) {
    for (int t = b; t < e; ++t) {
      const auto cut = [&](int x) {
        // With NB = 100 and 4 parts the cuts are 0, 50, 71, 87, 100, giving 1275, 1281, 1272 and
        // 1222 elements.
        return static_cast<int>(std::lround(NB * std::sqrt(static_cast<double>(x) / parts)));
      };
      const int r0 = cut(t) + 1, r1 = cut(t + 1);
      // Rounding can make two cuts equal: NB = 4 in 4 parts gives 0, 2, 3, 3, 4, and the third
      // range is empty.
      if (r0 <= r1) accumulateCartesianRows(CM, B, list, q, cols, r0, r1);
    }
  });
}

void accumulateCartesianDense(Matrix& CM, const Matrix& B, const CMatrixList& list, int q, int NB) {
  for (int e = 0; e < list.count(); ++e) {
    int i, j, qe;
    unpackIndex(list.packed[e], i, j, qe);
    if (qe != q) continue;
    const double v = list.values[e];
    for (int r = 1; r <= NB; ++r)
      for (int s = 1; s <= r; ++s) {
        if (i != j)
          CM(r, s) = CM(r, s) + v * (B(i, r) * B(j, s) + B(j, r) * B(i, s));
        else
          CM(r, s) = CM(r, s) + v * B(i, r) * B(i, s);
      }
  }
}

namespace {

void clearLowerTriangle(Matrix& CM, int N) {
  for (int s = 1; s <= N; ++s) {
    double* col = CM.column(s);
    // Starts at the diagonal element (s, s). The upper triangle keeps its old values, which
    // neither the accumulation nor the packing reads.
    std::fill(col + (s - 1), col + N, 0.0);
  }
}

// The unweighted copy of the matrix's elements for isotopic variants.
void saveCopy(WorkFile& file, const CMatrixList& list, bool lastBlock) {
  // The count has a record of its own, so that loadCopy can size its arrays before it reads the
  // elements.
  RecordBuilder count;
  count.putInt(list.count());
  file.write(count);
  RecordBuilder elements;
  // 12 bytes per element: a 4-byte packed index and an 8-byte value.
  elements.reserve(static_cast<std::size_t>(12) * list.count());
  elements.putInts(list.packed.data(), list.count());
  elements.putReals(list.values.data(), list.count());
  file.write(elements);
  if (lastBlock) file.rewind();
}

void loadCopy(WorkFile& file, CMatrixList& list, bool lastBlock) {
  RecordReader countRecord = file.require("the C-matrix copy of the preceding molecule");
  const int m = countRecord.getInt();
  RecordReader elements = file.require("the C-matrix copy of the preceding molecule");
  list.packed.assign(static_cast<std::size_t>(std::max(m, 0)), 0);
  list.values.assign(static_cast<std::size_t>(std::max(m, 0)), 0.0);
  elements.getInts(list.packed.data(), m);
  elements.getReals(list.values.data(), m);
  if (lastBlock) file.rewind();
}

// Mass weighting, "cmatrix" (with parameters) and "bmatrix".
void weightAndWrite(RunContext& run, int atomsRead) {
  MoleculeModel& m = run.model;
  CMatrixList& list = m.cList;
  const int d = m.coordsPerAtom;
  for (int e = 0; e < list.count(); ++e) {
    int r, s, q;
    unpackIndex(list.packed[e], r, s, q);
    // Columns are numbered from 1, d to an atom: with d = 3, columns 7 to 9 give atom 3.
    const int a = (r - 1) / d + 1;
    const int b = (s - 1) / d + 1;
    // Overwrites the value in place, so a list must pass through here only once and be saved
    // beforehand.
    list.values[e] = list.values[e] / std::sqrt(m.atom(a).mass * m.atom(b).mass);
  }
  if (run.forceField.parameterCount() > 0) writeCMatrix(run.cmatrix, m.columnCount, list);
  m.atomCount = atomsRead - m.extraCount;
  writeBMatrix(run.bmatrix, m);
}

}  // namespace

void buildAndWriteMatrix(RunContext& run, const CBuildOptions& options, bool lastBlock,
                         int atomsRead) {
  MoleculeModel& m = run.model;
  ForceField& ff = run.forceField;
  ReportWriter& report = run.report;
  Matrix& CM = m.CM;
  const int P = ff.parameterCount();
  const int n = m.ics.internalCount;
  const int NB = m.columnCount;
  const int SCALF = options.SCALF;
  const int NBTYP = options.NBTYP;
  const int PRINT = options.PRINT;

  m.cList.clear();
  if (P == 0) {
    // No copy is saved here; writeVariantMatrix makes the same test and does not look for one.
    weightAndWrite(run, atomsRead);
    return;
  }

  std::vector<double> diagonal;
  std::vector<int> coordinateParameter;
  std::vector<std::vector<int>> cols;
  CMatrixInput input{m,  ff,    ConstVectorView(m.coefficients.data(), m.coefficientCount),
                     NB, SCALF, nullptr};

  // Pass 0 handles the couplings between internal coordinates, which the scale-factor modes 1 and
  // 2 take from the transformed force field.
  const int k0 = (SCALF == 1 || SCALF == 2) ? 0 : 1;
  for (int k = k0; k <= P; ++k) {
    if ((NBTYP == 1 || NBTYP == 3) && k >= 1 && ff.parameter(k).pairIndex == 2) continue;
    if (k == k0 && SCALF != 0) {
      transformCartesianForceField(run, diagonal, PRINT, coordinateParameter, SCALF);
      // The transformation used B as its work space. B has to be restored before buildCMatrix and
      // the Cartesian step use it.
      RecordReader saved = run.scratch1.require("the saved B-matrix");
      std::vector<double> row(static_cast<std::size_t>(NB), 0.0);
      for (int i = 1; i <= n; ++i) {
        saved.getReals(row.data(), NB);
        for (int j = 1; j <= NB; ++j) m.B(i, j) = row[static_cast<std::size_t>(j - 1)];
      }
      run.scratch1.rewind();
      input.diagonalForceConstants = &diagonal;
    }
    // Pass 0 builds nothing: CM still holds the force field left by the transformation, with a
    // zero diagonal.
    if (k >= 1) run.writeLines(buildCMatrix(CM.view(), n, k, NBTYP, input, PRINT));

    if (NBTYP <= 1) {
      if (PRINT > 0) report.write(kCMatrixHeading, {k});
      CMatrixList& internal = m.internalList;
      internal.clear();
      packCMatrix(CM.data(), internal, coordinateParameter, std::max(k, 0), P, n, kLd,
                  kMaxInternalCElements, PRINT > 0 ? 2 : 0, SCALF, run.machineEpsilon, report);
      if (internal.count() == 0) continue;
      if (PRINT > 1) report.write(kCartesianCHeading, {k});
      // Found once and kept for later parameters, since B no longer changes after the restore
      // above.
      if (cols.empty()) cols = nonZeroColumns(m.B.view(n, NB));

      std::vector<int> passes;
      if (k == 0 && SCALF == 2) {
        // The codes match those packCMatrix assigns, larger scale factor first. P = 3 gives 4, 5,
        // 6, 8, 9, 12; all exceed P, so none can be mistaken for a plain parameter number.
        for (int b = 1; b <= P; ++b)
          for (int a = b; a <= P; ++a) passes.push_back(a + P * b);
      } else {
        passes.push_back(k);
      }
      // The pair passes take the elements of their code from lists split
      // once, in list order; a pass without elements would pack an empty
      // matrix and adds nothing.
      std::map<int, CMatrixList> byCode;
      if (passes.size() > 1) {
        for (int e = 0; e < internal.count(); ++e) {
          int i, j, qe;
          unpackIndex(internal.packed[e], i, j, qe);
          CMatrixList& part = byCode[qe];
          part.packed.push_back(internal.packed[e]);
          part.values.push_back(internal.values[e]);
        }
      }
      bool overflow = false;
      for (int q : passes) {
        const CMatrixList* source = &internal;
        if (passes.size() > 1) {
          auto found = byCode.find(q);
          if (found == byCode.end()) continue;
          source = &found->second;
        }
        // The accumulation only adds, so the previous pass, or the internal matrix already packed
        // into its list, must be cleared first.
        clearLowerTriangle(CM, NB);
        accumulateCartesian(CM, m.B, *source, q, cols, run.threads.get());
        // q is never 0 for a pair pass, so the packing stores it as given instead of deriving
        // codes from coordinate numbers, which would be wrong for Cartesian columns.
        if (packCMatrix(CM.data(), m.cList, coordinateParameter, q, P, NB, kLd, kMaxCElements,
                        PRINT, SCALF, run.machineEpsilon, report) != 0) {
          overflow = true;
          break;
        }
      }
      // The list is full for all later parameters too, as the limit counts the elements of the
      // whole matrix.
      if (overflow) break;
    } else {
      if (PRINT > 1) report.write(kCartesianCHeading, {k});
      if (packCMatrix(CM.data(), m.cList, coordinateParameter, k, P, NB, kLd, kMaxCElements, PRINT,
                      SCALF, run.machineEpsilon, report) != 0)
        break;
    }
  }

  if (PRINT >= 0) report.write(kElementCount, {m.cList.count()});
  // Must come before the weighting, which would otherwise leave the masses of this molecule in the
  // copy.
  saveCopy(run.scratch2, m.cList, lastBlock);
  weightAndWrite(run, atomsRead);
}

void writeVariantMatrix(RunContext& run, bool lastBlock, int atomsRead) {
  MoleculeModel& m = run.model;
  m.cList.clear();
  // Blocks are read back in the order they were saved, one count and one element record each.
  if (run.forceField.parameterCount() > 0) loadCopy(run.scratch2, m.cList, lastBlock);
  weightAndWrite(run, atomsRead);
}

}  // namespace tarvek
