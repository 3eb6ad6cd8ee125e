// Record layouts of the work files "cmatrix", "bmatrix", "vibpot" and
// "umatrix". Every field is serialised on its own (little-endian, no padding)
// through RecordBuilder / RecordReader. The readers check every count against
// the capacities and the size of its record, so that a damaged file, or one
// left by another program, ends the run with a message naming the file
// instead of indexing past an array.
#include "model/records.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "base/capacities.h"
#include "base/errors.h"

namespace tarvek {

namespace {

constexpr int kIntBytes = 4;
constexpr int kRealBytes = 8;
constexpr int kGroupNameWidth = 8;
constexpr int kAtomNameWidth = 6;
constexpr int kTitleWidth = 80;

// What each of the seven "bmatrix" records of a matrix holds, for messages.
constexpr const char* kBMatrixRecords[7] = {"the molecule title",    "the molecule counts",
                                            "the coordinate groups", "the elementary coordinates",
                                            "the atom coordinates",  "the atom names and masses",
                                            "the B-matrix"};

[[noreturn]] void damaged(const RecordReader& rec, const std::string& what) {
  throw FatalError(rec.file() + ": record " + std::to_string(rec.recordNumber()) + " holds " +
                   what + " (damaged work file or a file of another job)");
}

// A count read from a record: it must lie in 0..capacity and the rest of the
// record must hold `bytesPerItem` bytes for each item.
int checkedCount(RecordReader& rec, int value, int capacity, std::size_t bytesPerItem,
                 const char* what) {
  if (value < 0 || value > capacity)
    damaged(rec, std::string("an impossible ") + what + " (" + std::to_string(value) + ")");
  rec.need(bytesPerItem * static_cast<std::size_t>(value));
  return value;
}

}  // namespace

// ------------------------------------------------------------------ vibpot

void writeVibpot(WorkFile& file, const ForceField& ff) {
  RecordBuilder v1;
  v1.reserve(kIntBytes + 28 * ff.parameters.size());
  v1.putInt(ff.parameterCount());
  for (const ForceFieldParameter& p : ff.parameters) {
    v1.putReal(p.value);
    v1.putInt(p.firstTerm);
    v1.putInt(p.lastTerm);
    v1.putInt(p.pairIndex);
    v1.putReal(p.variationRange);
  }
  file.write(v1);

  RecordBuilder v2;
  v2.reserve(kIntBytes + 28 * ff.terms.size());
  v2.putInt(ff.termCount());
  for (const ParameterTerm& t : ff.terms) {
    v2.putText(t.name1, kGroupNameWidth);
    v2.putText(t.name2, kGroupNameWidth);
    v2.putReal(t.factor);
    v2.putInt(t.typeCode);
  }
  file.write(v2);
}

void readVibpot(WorkFile& file, ForceField& ff) {
  ForceField in;
  RecordReader v1 = file.require("the force-field parameters");
  const int P = checkedCount(v1, v1.getInt(), kMaxParameters, 28, "parameter count");
  in.parameters.resize(static_cast<std::size_t>(P));
  for (ForceFieldParameter& p : in.parameters) {
    p.value = v1.getReal();
    p.firstTerm = v1.getInt();
    p.lastTerm = v1.getInt();
    p.pairIndex = v1.getInt();
    p.variationRange = v1.getReal();
  }

  RecordReader v2 = file.require("the force-field terms");
  const int T = checkedCount(v2, v2.getInt(), kMaxTerms, 28, "term count");
  in.terms.resize(static_cast<std::size_t>(T));
  for (ParameterTerm& t : in.terms) {
    t.name1 = v2.getText(kGroupNameWidth);
    t.name2 = v2.getText(kGroupNameWidth);
    t.factor = v2.getReal();
    t.typeCode = v2.getInt();
  }

  // Every parameter covers a non-empty range of existing terms; the C-matrix
  // construction indexes the term list with these numbers.
  for (int k = 1; k <= P; ++k) {
    const ForceFieldParameter& p = in.parameter(k);
    if (p.firstTerm < 1 || p.lastTerm < p.firstTerm || p.lastTerm > T)
      damaged(v1, "parameter " + std::to_string(k) + " over terms " + std::to_string(p.firstTerm) +
                      " to " + std::to_string(p.lastTerm) + " of " + std::to_string(T));
    if (p.pairIndex < 0) damaged(v1, "a negative pair number for parameter " + std::to_string(k));
  }
  ff = std::move(in);
}

// ----------------------------------------------------------------- cmatrix

void writeCMatrix(WorkFile& file, int columnCount, const CMatrixList& list) {
  const int m = list.count();
  RecordBuilder c1;
  c1.putInt(columnCount);
  file.write(c1);
  RecordBuilder c2;
  c2.putInt(m);
  file.write(c2);
  RecordBuilder c3;
  c3.reserve(12 * static_cast<std::size_t>(m));
  c3.putInts(list.packed.data(), m);
  c3.putReals(list.values.data(), m);
  file.write(c3);
}

void writeCMatrixEnd(WorkFile& file) {
  RecordBuilder end;
  end.putInt(0);
  file.write(end);
}

int readCMatrixDimension(WorkFile& file) {
  RecordReader c1 = file.require("the end record of the C-matrices");
  const int nb = c1.getInt();
  if (nb < 1) {
    file.setMatrixOrder(0);
    return 0;
  }
  if (nb > kMaxColumns)
    damaged(c1, "a column count of " + std::to_string(nb) + " (more than " +
                    std::to_string(kMaxColumns) + ")");
  file.setMatrixOrder(nb);
  return nb;
}

void readCMatrixElements(WorkFile& file, CMatrixList& list) {
  RecordReader c2 = file.require("the C-matrix element count");
  const int m = c2.getInt();
  if (m < 0 || m > kMaxCElements)
    damaged(c2, "an impossible C-matrix element count (" + std::to_string(m) + ")");
  RecordReader c3 = file.require("the C-matrix elements");
  c3.need(12 * static_cast<std::size_t>(m));
  list.packed.resize(static_cast<std::size_t>(m));
  list.values.resize(static_cast<std::size_t>(m));
  c3.getInts(list.packed.data(), m);
  c3.getReals(list.values.data(), m);
  // Each element must address the lower triangle of its matrix (of the
  // column count read before it, else of the column capacity), with a
  // parameter number of at least 0: the stages index their matrices of that
  // order with the element's row and column.
  const int order = file.matrixOrder() > 0 ? file.matrixOrder() : kMaxColumns;
  for (int e = 0; e < m; ++e) {
    // Decoded in 64 bits: a damaged index near the integer limit must not
    // overflow the offset of the packing.
    long long v = static_cast<long long>(list.packed[static_cast<std::size_t>(e)]) + 1001001;
    const long long k = v / 1000000;
    v = v % 1000000;
    const long long j = v / 1000;
    const long long i = v % 1000;
    if (j < 1 || i < j || i > order || k < 0) {
      list.clear();
      damaged(c3, "an impossible C-matrix element index (" + std::to_string(e + 1) +
                      ". element: row " + std::to_string(i) + ", column " + std::to_string(j) +
                      " of a matrix of order " + std::to_string(order) + ")");
    }
  }
}

void skipCMatrixElements(WorkFile& file) {
  file.require("the C-matrix element count");
  file.require("the C-matrix elements");
}

// ----------------------------------------------------------------- bmatrix

void writeBMatrix(WorkFile& file, const MoleculeModel& model) {
  const InternalCoordinateSet& ics = model.ics;
  const int A = model.atomCount;
  const int n = ics.internalCount;
  const int nb = model.columnCount;

  RecordBuilder b1;
  b1.putText(model.title, kTitleWidth);
  file.write(b1);

  RecordBuilder b2;
  b2.putInt(A);
  b2.putInt(n);
  b2.putInt(model.isotopeFlag);
  b2.putInt(model.equivalentCount);
  file.write(b2);

  RecordBuilder b3;
  b3.putInt(ics.groupCount());
  for (const CoordinateGroup& g : ics.groups) {
    b3.putText(g.name, kGroupNameWidth);
    b3.putInt(g.lastRow);
  }
  file.write(b3);

  RecordBuilder b4;
  b4.reserve(kIntBytes + 44 * ics.rows.size());
  b4.putInt(ics.rowCount());
  for (const ElementaryCoordinate& r : ics.rows) {
    b4.putInt(r.internal);
    b4.putInt(r.type);
    for (int s = 1; s <= 5; ++s) b4.putInt(r.atom(s));
    b4.putReal(r.lengthOrCosine);
    b4.putReal(r.coefficient);
  }
  file.write(b4);

  RecordBuilder b5;
  b5.putReals(model.coords.data(), 3 * A);
  for (int a = 1; a <= A; ++a) {
    b5.putReal(model.atom(a).charge);
    b5.putInt(model.atom(a).equivalent);
  }
  const int blocks = model.blockCount;
  b5.putInt(blocks);
  for (int c = 1; c <= blocks; ++c)
    b5.putReal(c <= kMaxSubunits ? model.coefficients[static_cast<std::size_t>(c - 1)] : 0.0);
  file.write(b5);

  RecordBuilder b6;
  for (int a = 1; a <= A; ++a) {
    b6.putText(model.atom(a).name, kAtomNameWidth);
    b6.putReal(model.atom(a).mass);
  }
  file.write(b6);

  RecordBuilder b7;
  b7.reserve(static_cast<std::size_t>(kRealBytes) * n * nb);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= nb; ++j) b7.putReal(model.B(i, j));
  file.write(b7);
}

void readBMatrix(WorkFile& file, int columnCount, BMatrixRecord& rec, bool readB) {
  BMatrixRecord in;

  RecordReader b1 = file.require(kBMatrixRecords[0]);
  in.title = b1.getText(kTitleWidth);

  RecordReader b2 = file.require(kBMatrixRecords[1]);
  in.atomCount = b2.getInt();
  in.internalCount = b2.getInt();
  in.isotopeFlag = b2.getInt();
  in.equivalentCount = b2.getInt();
  if (in.atomCount < 1 || in.atomCount > kMaxAtoms)
    damaged(b2, "an impossible atom count (" + std::to_string(in.atomCount) + ")");
  if (in.internalCount < 0 || in.internalCount > kMaxInternal)
    damaged(b2,
            "an impossible internal coordinate count (" + std::to_string(in.internalCount) + ")");
  if (in.equivalentCount < 0 || in.equivalentCount >= in.atomCount)
    damaged(b2,
            "an impossible count of equivalent atoms (" + std::to_string(in.equivalentCount) + ")");
  // The readers recover the coordinates per atom as NB / (A - EquivalentAtoms).
  const int vibrating = in.atomCount - in.equivalentCount;
  if (columnCount < 1 || columnCount > kMaxColumns || columnCount % vibrating != 0 ||
      columnCount / vibrating > 3)
    damaged(b2, "atom counts that do not fit the column count " + std::to_string(columnCount) +
                    " of the matrix");

  RecordReader b3 = file.require(kBMatrixRecords[2]);
  const int g = checkedCount(b3, b3.getInt(), kMaxGroups, 12, "coordinate group count");
  in.groups.resize(static_cast<std::size_t>(g));
  for (CoordinateGroup& grp : in.groups) {
    grp.name = b3.getText(kGroupNameWidth);
    grp.lastRow = b3.getInt();
  }

  RecordReader b4 = file.require(kBMatrixRecords[3]);
  const int r = checkedCount(b4, b4.getInt(), kMaxElementary, 44, "elementary coordinate count");
  in.rows.resize(static_cast<std::size_t>(r));
  for (ElementaryCoordinate& e : in.rows) {
    e.internal = b4.getInt();
    e.type = b4.getInt();
    for (int s = 1; s <= 5; ++s) e.atom(s) = b4.getInt();
    e.lengthOrCosine = b4.getReal();
    e.coefficient = b4.getReal();
  }
  // The groups' row ranges and the rows' coordinate numbers index arrays in
  // every reader: they must stay within the counts of this matrix.
  int previousLast = 0;
  for (int k = 1; k <= g; ++k) {
    const int last = in.groups[static_cast<std::size_t>(k - 1)].lastRow;
    if (last < previousLast || last > r)
      damaged(b3,
              "an impossible last row " + std::to_string(last) + " for group " + std::to_string(k));
    previousLast = last;
  }
  // Rows without a B-matrix row of their own (hidden bonds, non-bonded
  // pairs) carry internal-coordinate numbers that may lie beyond the count.
  for (int k = 1; k <= r; ++k) {
    const ElementaryCoordinate& e = in.rows[static_cast<std::size_t>(k - 1)];
    if (e.internal < 0 || e.internal > kMaxInternal)
      damaged(b4, "an impossible internal coordinate number " + std::to_string(e.internal) +
                      " in elementary coordinate " + std::to_string(k));
  }

  const int A = in.atomCount;
  RecordReader b5 = file.require(kBMatrixRecords[4]);
  b5.need(static_cast<std::size_t>(36) * A + kIntBytes);
  in.coords.resize(static_cast<std::size_t>(3 * A));
  b5.getReals(in.coords.data(), 3 * A);
  in.charges.resize(static_cast<std::size_t>(A));
  in.equivalents.resize(static_cast<std::size_t>(A));
  for (int a = 0; a < A; ++a) {
    in.charges[static_cast<std::size_t>(a)] = b5.getReal();
    in.equivalents[static_cast<std::size_t>(a)] = b5.getInt();
    const int e = in.equivalents[static_cast<std::size_t>(a)];
    if (e < 1 || e > A)
      damaged(b5, "an impossible equivalent atom " + std::to_string(e) + " for atom " +
                      std::to_string(a + 1));
  }
  in.blockCount = checkedCount(b5, b5.getInt(), kMaxSubunits, kRealBytes, "symmetry block count");
  in.coefficients.resize(static_cast<std::size_t>(in.blockCount));
  b5.getReals(in.coefficients.data(), in.blockCount);

  RecordReader b6 = file.require(kBMatrixRecords[5]);
  b6.need(static_cast<std::size_t>(14) * A);
  in.names.resize(static_cast<std::size_t>(A));
  in.masses.resize(static_cast<std::size_t>(A));
  for (int a = 0; a < A; ++a) {
    in.names[static_cast<std::size_t>(a)] = b6.getText(kAtomNameWidth);
    in.masses[static_cast<std::size_t>(a)] = b6.getReal();
  }

  RecordReader b7 = file.require(kBMatrixRecords[6]);
  in.columnCount = columnCount;
  // The B-matrix holds exactly n x NB reals; any other size means the
  // "cmatrix" dimension does not belong to this "bmatrix".
  const std::size_t cells = static_cast<std::size_t>(in.internalCount) * columnCount;
  if (b7.size() != kRealBytes * cells)
    damaged(b7, std::to_string(b7.size()) + " bytes, not the " +
                    std::to_string(kRealBytes * cells) + " of a " +
                    std::to_string(in.internalCount) + " by " + std::to_string(columnCount) +
                    " B-matrix");
  if (readB) {
    in.b.resize(cells);
    b7.getReals(in.b.data(), static_cast<int>(cells));
  }
  rec = std::move(in);
}

void skipBMatrix(WorkFile& file) {
  for (const char* what : kBMatrixRecords) file.require(what);
}

// ----------------------------------------------------------------- umatrix

void writeBlockModes(WorkFile& file, int n, const double* e, const double* U, int ldu) {
  RecordBuilder rec;
  const int order = std::max(n, 0);
  rec.reserve(static_cast<std::size_t>(kRealBytes) *
              (order + static_cast<std::size_t>(order) * order));
  rec.putReals(e, order);
  for (int i = 1; i <= order; ++i)
    for (int c = 1; c <= order; ++c)
      rec.putReal(U[(i - 1) + static_cast<std::size_t>(ldu) * (c - 1)]);
  file.write(rec);
}

void readBlockModes(WorkFile& file, int n, double* e, double* U, int ldu) {
  RecordReader rec = file.require("the eigenvalues and eigenvectors of a matrix");
  if (n < 0 || n > kMaxColumns || ldu < n)
    damaged(rec, "modes of an impossible order " + std::to_string(n));
  // The record of a matrix of order n holds exactly n eigenvalues and n*n
  // eigenvector elements; any other size is the record of another molecule
  // (read as it stands it would give the modes of the wrong matrix).
  const std::size_t expected = static_cast<std::size_t>(kRealBytes) *
                               (static_cast<std::size_t>(n) + static_cast<std::size_t>(n) * n);
  if (rec.size() != expected)
    damaged(rec, std::to_string(rec.size()) + " bytes where the modes of a matrix of order " +
                     std::to_string(n) + " take " + std::to_string(expected));
  rec.need(expected);
  rec.getReals(e, n);
  for (int i = 1; i <= n; ++i)
    for (int c = 1; c <= n; ++c)
      U[(i - 1) + static_cast<std::size_t>(ldu) * (c - 1)] = rec.getReal();
}

}  // namespace tarvek
