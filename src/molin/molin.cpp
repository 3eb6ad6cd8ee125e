/*
 * Reads the force field and then each molecule of a job in turn, and leaves one output matrix per
 * molecule or per subunit block, closed by an end record. The entry function settles the
 * parameters and rejects impossible option combinations before it builds a stage object whose
 * state lasts over all molecules. For each molecule the flow is header, masses, geometry or a
 * directly given B-matrix, row assembly, column reduction and output, with the shared model in the
 * run context as the workspace of every step. An isotopic variant skips everything after the
 * masses and reuses the B-matrix copies kept from the last full molecule. An input error writes
 * its report line and throws, which ends the remaining molecules but keeps the matrices already
 * written.
 */
#include "molin/molin.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/vibspace.h"
#include "base/capacities.h"
#include "base/errors.h"
#include "base/scan.h"
#include "model/records.h"
#include "molin/bassembly.h"
#include "molin/cbuild.h"
#include "molin/geomin.h"
#include "molin/parin.h"
#include "molin/zmat.h"

namespace tarvek {

namespace {

// ------------------------------------------------------------ report lines
constexpr std::string_view kTitle = "(//1X,A79/1X,72('=')/)";
constexpr std::string_view kDimensionError = "(/' * DIMENSION ERROR *')";
constexpr std::string_view kMatrixLine =
    "(/' *** MATRIX NR',I4,5X,'NR OF AT :',I4,5X,'NR OF DIM :', I4,5X,'ISO :',I4//)";
constexpr std::string_view kMassHeading = "(/' MASSES OF ATOMS:',/1X,16('-')/)";
constexpr std::string_view kMasses = "(1X,9F8.4)";
constexpr std::string_view kAtomHeading = "(/' ATOM COORDINATES:'/1X,17('-')/)";
constexpr std::string_view kAtomColumns = "(1X,'ATOM',7X,'X',11X,'Y',11X,'Z',7X,'EQUIV.')";
constexpr std::string_view kAtomColumnsCharge =
    "(1X,'ATOM',7X,'X',11X,'Y',11X,'Z',7X,' CHARGE ',' EQUIV.')";
constexpr std::string_view kOrdinaryAtom = "(1X,A6,3F12.8)";
// The three integers are the atom's own number, its subunit and its reference atom: atom 5, placed
// in subunit 1 as an image of atom 2, is listed as 5(SUBUNIT 1) = 2.
constexpr std::string_view kEquivalentAtom = "(1X,A6,3F12.8,I3,'(SUBUNIT',I3,') =',I3)";
constexpr std::string_view kExtraAtom = "(1X,A6,3F12.8,' <- Extra atom')";
constexpr std::string_view kChargedAtom = "(1X,A6,3F12.8,F8.4)";
constexpr std::string_view kChargedEquivalent = "(1X,A6,3F12.8,F8.4,I3,'(SUBUNIT',I3,') =',I3)";
constexpr std::string_view kTHeading = "(/' T-MATRIX NR.',I4,':'/1X,17('-')/)";
constexpr std::string_view kSixReals = "(1X,6F12.8)";
constexpr std::string_view kCoefficientHeading =
    "(/' COMBINATION COEFFICIENTS FOR SYM. BLOCK NR',I3,' :'/1X,47('-')/)";

// Input errors that end the molecule stage.
constexpr std::string_view kHeaderError =
    "(/' * LINE',I6,' OF ',A,': THE MOLECULE HEADER NEEDS THE ATOM COUNT AND THE NR OF DIM *'"
    "/1X,A79)";
constexpr std::string_view kDimsError = "(/' * NR OF DIM',I4,' IS NOT 1, 2 OR 3 *')";
constexpr std::string_view kNumberErrorLine =
    "(/' * LINE',I6,' OF ',A,': NUMBER ERROR IN THE ',A,' *'/1X,A79)";
constexpr std::string_view kAtomLineError =
    "(/' * LINE',I6,' OF ',A,': THE ATOM LINE NEEDS THREE COORDINATES AFTER THE NAME *'"
    "/1X,A79)";
constexpr std::string_view kSubunitRange =
    "(/' * ATOM ',A6,' IN LINE',I6,' OF ',A,': SUBUNIT',I4,' IS OUTSIDE 1 TO UNITS-1 =',I3,"
    "' *')";
constexpr std::string_view kEquivalentRange =
    "(/' * ATOM ',A6,' IN LINE',I6,' OF ',A,': EQUIVALENT ATOM',I4,' IS OUTSIDE 1 TO',I4,' *')";
constexpr std::string_view kEquivalentNotReference =
    "(/' * ATOM ',A6,': ITS EQUIVALENT ATOM',I4,' IS NOT A REFERENCE ATOM *')";
constexpr std::string_view kAtomOrder =
    "(/' * ATOM ',A6,' (NR',I4,') FOLLOWS AN EQUIVALENT OR EXTRA ATOM:',"
    "' THE REFERENCE ATOMS COME FIRST *')";
constexpr std::string_view kUnitsCapacity =
    "(/' * UNITS =',I4,': AT MOST',I3,' SUBUNITS ARE ALLOWED *')";
constexpr std::string_view kMassNotPositive =
    "(/' * MASS OF ATOM',I4,' (',A6,') IS NOT POSITIVE:',F12.4,' *')";
constexpr std::string_view kIncompleteTriple =
    "(/' * LINE',I6,' OF ',A,': NUMBERS MUST COME IN THREES (ROW, COLUMN, VALUE) *'/1X,A79)";
// Shared by the B-matrix and T-matrix readers; the last two integers are the allowed row and
// column counts, which are 3 and 3 for a T-matrix.
constexpr std::string_view kElementOutside =
    "(/' * LINE',I6,' OF ',A,': ELEMENT (',I4,',',I4,') IS OUTSIDE THE',I4,' BY',I4,"
    "' MATRIX *'/1X,A79)";
constexpr std::string_view kTooManyCoefficients =
    "(/' * LINE',I6,' OF ',A,': MORE THAN',I3,' COMBINATION COEFFICIENTS *'/1X,A79)";
constexpr std::string_view kTooManyNames =
    "(/' * MORE THAN',I4,' INTERNAL COORDINATES IN THE B-MATRIX INPUT *')";
constexpr std::string_view kTooManyInternal =
    "(/' *',I6,' INTERNAL COORDINATES: AT MOST',I4,' ARE ALLOWED *')";
constexpr std::string_view kVariantMismatch =
    "(/' * ISOTOPIC VARIANT WITH',I4,' ATOMS AND NR OF DIM',I2,':',"
    "' THE PRECEDING MOLECULE HAS',I4,' AND',I2,' *')";
constexpr std::string_view kVariantWithoutMatrix =
    "(/' * ISOTOPIC VARIANT WITHOUT A PRECEDING MATRIX *')";
constexpr std::string_view kBtransSubunits =
    "(/' * BTRANS CANNOT BE USED FOR A MOLECULE WITH SUBUNITS *')";
constexpr std::string_view kBtransVariant =
    "(/' * BTRANS CANNOT BE USED WITH AN ISOTOPIC VARIANT *')";
constexpr std::string_view kBtransDims = "(/' * BTRANS NEEDS NR OF DIM 3, NOT',I2,' *')";
constexpr std::string_view kScalfPairs =
    "(/' * SCALF = 2 ALLOWS AT MOST',I3,' SCALE FACTORS,',I5,' ARE GIVEN *')";
constexpr std::string_view kScalfNbtyp =
    "(/' * SCALF =',I3,' CANNOT BE USED WITH NBTYP =',I3,' *')";
constexpr std::string_view kScalfMode =
    "(/' * SCALF =',I3,': A SCALE-FACTOR JOB NEEDS SCALF 1, 2 OR 3 *')";
constexpr std::string_view kNoColumns =
    "(/' * EVERY ATOM IS AN EQUIVALENT OR EXTRA ATOM: THE MOLECULE HAS NO B-MATRIX COLUMNS *')";

// What a variant needs of one block of the preceding molecule.
// A hint on standard error when the internal coordinates of a molecule leave
// part of its vibrational space unreached: the rank of its B-matrix rows on
// the vibrational space falls short, so that some motions of the molecule
// have no coordinate and no force constant. Redundant sets are normal and get
// no line; the report is not touched. B holds the n rows over the Cartesian
// coordinates of the first `atoms` atoms at their positions.
void hintUnreachedDirections(RunContext& run, const MoleculeModel& m, int n, int atoms,
                             int matrix) {
  // A single atom has only translations, and without rows there is nothing to measure, so neither
  // case can give a useful hint.
  if (n < 1 || atoms < 2) return;
  std::vector<Vec3> positions;
  positions.reserve(static_cast<std::size_t>(atoms));
  for (int a = 1; a <= atoms; ++a)
    positions.push_back({{m.coord(a, 1), m.coord(a, 2), m.coord(a, 3)}});
  int missing = 0;
  try {
    missing = analysis::countCoverage(m.B.view(n, 3 * atoms), positions, 0.0, run.threads.get())
                  .unreached();
  } catch (const std::runtime_error&) {
    return;  // no answer from the eigensolver: no hint
  }
  if (missing <= 0) return;
  run.warnings.write("matrix " + std::to_string(matrix) + ": the internal coordinates leave " +
                     std::to_string(missing) + " vibrational direction" +
                     (missing == 1 ? "" : "s") + " unreached; tarvek check names " +
                     (missing == 1 ? "it" : "them"));
}

// One block as it was written, so that a later isotopic variant can be weighted with new masses
// without reading geometry again. The row length of b is the column count after reduction, not 3
// times the atom count.
struct BlockCopy {
  std::vector<double> b;  // B(i, j) row by row, n x NB
  std::array<double, kMaxSubunits> coefficients{};
  int coefficientCount = 0;
  int blockCount = 1;
};

// Carries what must survive from one molecule to the next: the sizes of the last full molecule,
// its block copies and the running matrix count. Call molecule() with 1, 2, 3 and so on, because
// the number decides whether a variant is possible at all. After a StageAbort the object is not
// used again.
class MoleculeStage {
 public:
  MoleculeStage(RunContext& run, int NBTYP, int BMAT, int BTRANS, int PRINT, int DATFIL, int UNITS,
                int SCALF, int ZMAT)
      : run_(run),
        report_(run.report),
        m_(run.model),
        NBTYP_(NBTYP),
        BMAT_(BMAT),
        BTRANS_(BTRANS),
        PRINT_(PRINT),
        UNITS_(std::max(UNITS, 1)),
        SCALF_(SCALF),
        zMatrixInput_(ZMAT),
        data_(run.moleculeStream(DATFIL)) {}

  void molecule(int number);

 private:
  // Never returns, so callers may use the checked values right after the test without an else
  // branch.
  [[noreturn]] void fail(std::string_view templ, std::initializer_list<FieldValue> values) {
    report_.write(templ, values);
    throw StageAbort();
  }
  int numbers(const DeckLine& line, int& column, std::string_view what, const LineSource& src);
  void readMasses(int atoms);
  void readAtoms(int atoms);
  void readDirectB(int atoms);
  void readTMatrices();
  bool readCoefficients(int block);
  void checkMasses();
  void finishMatrix(bool lastBlock);
  void writeVariant();

  RunContext& run_;
  ReportWriter& report_;
  MoleculeModel& m_;
  const int NBTYP_, BMAT_, BTRANS_, PRINT_, UNITS_, SCALF_;
  const int zMatrixInput_;  // the option ZMAT: not 0 reads the geometry as a Z-matrix
  LineSource& data_;

  // One buffer for every input line: each call of numbers() overwrites it, so values needed later
  // must be copied out first, as molecule() does with the header before it reads the masses.
  double v_[kNumbersPerLine] = {};
  // Entry a - 1 belongs to atom a; readAtoms() fills it from the count of numbers on each line,
  // and the Z-matrix path marks every atom as ordinary.
  std::vector<AtomKind> kinds_;
  int atomsRead_ = 0;  // header atom count of the current molecule
  int matrices_ = 0;   // matrices written so far by the stage
  // The dimension count of the current molecule, next to atomsRead_; the variant test compares
  // with previousDims_ instead.
  int dims_ = 0;
  // Of the last molecule that was not an isotopic variant.
  int previousAtoms_ = 0;
  int previousDims_ = 0;
  std::vector<BlockCopy> blocks_;
};

// Reads the numbers of a line; a number error (already reported with its
// echo) ends the stage with a line naming the line.
int MoleculeStage::numbers(const DeckLine& line, int& column, std::string_view what,
                           const LineSource& src) {
  // On success column has moved to where reading stopped, which lets callers look for a closing
  // ';' there. A count of 0 is a valid result and serves several readers as the end of their list.
  const int count = readNumbers(v_, line, column, report_);
  if (count < 0) fail(kNumberErrorLine, {line.number(), src.name(), what, line.text()});
  return count;
}

// Masses may be spread over any number of lines; reading goes on until the atom count is reached.
// With 5 atoms, a line of 3 masses leaves stored at 3 and a second line is required. The text
// passed to require() is rebuilt for each line so that it states how many were found so far.
void MoleculeStage::readMasses(int atoms) {
  int stored = 0;
  while (stored < atoms) {
    DeckLine line = data_.require("the masses of the atoms (" + std::to_string(atoms) +
                                  " expected, " + std::to_string(stored) + " found)");
    int column = 1;
    const int count = numbers(line, column, "MASSES", data_);
    // The limit is the array capacity, not the atom count, so a long last line cannot write past
    // the atom table.
    for (int k = 0; k < count && stored < kMaxAtoms; ++k) m_.atom(++stored).mass = v_[k];
  }
  if (PRINT_ >= 0) {
    report_.write(kMassHeading);
    FieldList masses;
    for (int a = 1; a <= atoms; ++a) masses.emplace_back(m_.atom(a).mass);
    report_.write(kMasses, masses);
  }
}

// The number of values after the colon decides what an atom is, so the kinds are settled line by
// line, while the rules that relate atoms to each other wait until all lines are in.
void MoleculeStage::readAtoms(int atoms) {
  kinds_.assign(static_cast<std::size_t>(atoms), AtomKind::Ordinary);
  for (int a = 1; a <= atoms; ++a) {
    DeckLine line = data_.require("the atom lines");
    int colon = 0;
    for (int c = 1; c <= kDeckColumns; ++c)
      if (line[c] == ':') {
        colon = c;
        break;
      }
    // Without a colon the whole line is taken as the name and count stays 0, which leads to the
    // error below. The name is then padded or cut to the six characters that the A6 fields print.
    std::string name = squeezeField(8, line, 1, colon > 0 ? colon - 1 : kDeckColumns);
    name.resize(6, ' ');
    int count = 0;
    if (colon > 0) {
      int column = colon + 1;
      count = numbers(line, column, "ATOM LINE", data_);
    }
    if (count < 3) fail(kAtomLineError, {line.number(), data_.name(), line.text()});

    Atom& atom = m_.atom(a);
    atom.name = name;
    atom.charge = 0.0;
    // An atom is its own equivalent until the line proves otherwise; subunit 0 stands for the
    // reference unit.
    atom.equivalent = a;
    atom.subunit = 0;
    m_.coord(a, 1) = v_[0];
    m_.coord(a, 2) = v_[1];
    m_.coord(a, 3) = v_[2];

    // Position of the subunit and equivalent-atom numbers on the line.
    const bool charged = NBTYP_ >= 2;
    // Without charges, three numbers make an ordinary atom, four an extra atom and five an
    // equivalent one. With charges the fourth number is the charge, so three or four are ordinary,
    // five is extra and six is equivalent.
    const int equivalentCount = charged ? 6 : 5;
    AtomKind kind;
    if (count < equivalentCount - 1)
      kind = AtomKind::Ordinary;
    else if (count == equivalentCount)
      kind = AtomKind::Equivalent;
    else
      kind = AtomKind::Extra;
    if (charged && count >= 4) atom.charge = v_[3];
    kinds_[static_cast<std::size_t>(a - 1)] = kind;

    if (kind == AtomKind::Equivalent) {
      // Subunit and equivalent atom are the last two numbers: v_[3] and v_[4] without charges,
      // v_[4] and v_[5] with them.
      const int s = roundToInt(v_[equivalentCount - 2]);
      const int e = roundToInt(v_[equivalentCount - 1]);
      // Subunits are numbered from 1 to UNITS - 1 because the reference unit has no T-matrix. With
      // UNITS = 1 the range is empty, and every equivalent atom ends the stage here.
      if (s < 1 || s > UNITS_ - 1)
        fail(kSubunitRange, {name, line.number(), data_.name(), s, UNITS_ - 1});
      if (e < 1 || e > atoms) fail(kEquivalentRange, {name, line.number(), data_.name(), e, atoms});
      atom.subunit = s;
      atom.equivalent = e;
      ++m_.equivalentCount;
    } else if (kind == AtomKind::Extra) {
      ++m_.extraCount;
    }

    if (PRINT_ < 0) continue;
    const double x = v_[0], y = v_[1], z = v_[2];
    if (kind == AtomKind::Extra)
      report_.write(kExtraAtom, {name, x, y, z});
    else if (kind == AtomKind::Equivalent && charged)
      report_.write(kChargedEquivalent,
                    {name, x, y, z, atom.charge, a, atom.subunit, atom.equivalent});
    else if (kind == AtomKind::Equivalent)
      report_.write(kEquivalentAtom, {name, x, y, z, a, atom.subunit, atom.equivalent});
    else if (charged)
      report_.write(kChargedAtom, {name, x, y, z, atom.charge});
    else
      report_.write(kOrdinaryAtom, {name, x, y, z});
  }

  // Reference atoms first: only the first atoms keep B-matrix columns.
  bool seenOther = false;
  // Once an equivalent or extra atom has been seen, a later ordinary atom is an error: the columns
  // kept are the leading ones, so a reference atom further down would lose its own.
  for (int a = 1; a <= atoms; ++a) {
    if (kinds_[static_cast<std::size_t>(a - 1)] != AtomKind::Ordinary)
      seenOther = true;
    else if (seenOther)
      fail(kAtomOrder, {m_.atom(a).name, a});
  }
  // This needs the kinds of all atoms, since a line may name an atom that comes later. It also
  // stops chains of equivalents and an atom that names itself, which the range check lets through.
  for (int a = 1; a <= atoms; ++a) {
    const Atom& atom = m_.atom(a);
    if (kinds_[static_cast<std::size_t>(a - 1)] == AtomKind::Equivalent &&
        kinds_[static_cast<std::size_t>(atom.equivalent - 1)] != AtomKind::Ordinary)
      fail(kEquivalentNotReference, {atom.name, atom.equivalent});
  }
}

// Replaces geometry and coordinate input: the names give the rows, then triples fill in the
// elements. The row count must be known before the first triple, since each row number is checked
// against it.
void MoleculeStage::readDirectB(int atoms) {
  InternalCoordinateSet& ics = m_.ics;
  ics.clear();
  // Coordinate names, closed by "," or ":"; the ":" ends the list.
  bool done = false;
  while (!done) {
    DeckLine line = run_.deck.require("the coordinate names of the B-matrix input");
    int start = 1;
    for (int c = 1; c <= kDeckColumns && !done; ++c) {
      // A name must be closed on the line where it begins, because start goes back to 1 for each
      // new line. For "R1,R2:" the fields are columns 1 to 2 and 4 to 5, giving rows 1 and 2.
      if (line[c] != ',' && line[c] != ':') continue;
      if (ics.groupCount() >= kMaxInternal) fail(kTooManyNames, {kMaxInternal});
      const int k = ics.groupCount() + 1;
      CoordinateGroup group;
      group.name = squeezeField(8, line, start, c - 1);
      group.lastRow = k;
      ics.groups.push_back(group);
      // Each name gets one placeholder row with coefficient 0, so groups and rows stay paired one
      // to one and lastRow equals the group number.
      ElementaryCoordinate row;
      row.internal = k;
      row.coefficient = 0.0;
      ics.rows.push_back(row);
      start = c + 1;
      if (line[c] == ':') done = true;
    }
  }
  const int n = ics.groupCount();
  ics.internalCount = n;
  const int NB = m_.columnCount;
  // Clears the full three columns per atom, also when fewer are in use, so that elements not
  // listed are zero and nothing of an earlier molecule remains.
  for (int j = 1; j <= 3 * atoms; ++j)
    for (int i = 1; i <= n; ++i) m_.B(i, j) = 0.0;

  // Elements: row, column, value.
  for (;;) {
    DeckLine line = run_.deck.require("the B-matrix elements");
    int column = 1;
    const int count = numbers(line, column, "B-MATRIX ELEMENTS", run_.deck);
    // The list ends with a line without numbers or with a ';' after the last triple. An element
    // given twice keeps its later value.
    if (count == 0) break;
    if (count % 3 != 0) fail(kIncompleteTriple, {line.number(), run_.deck.name(), line.text()});
    for (int k = 0; k < count; k += 3) {
      const int i = roundToInt(v_[k]);
      const int j = roundToInt(v_[k + 1]);
      if (i < 1 || i > n || j < 1 || j > NB)
        fail(kElementOutside, {line.number(), run_.deck.name(), i, j, n, NB, line.text()});
      m_.B(i, j) = v_[k + 2];
    }
    if (line[column] == ';') break;
  }

  // molecule() returns right after this path and does not reach its own reset, so the subunit data
  // of an earlier molecule must be cleared here.
  m_.equivalentCount = 0;
  m_.extraCount = 0;
  for (int a = 1; a <= atoms; ++a) {
    m_.atom(a).equivalent = a;
    m_.atom(a).subunit = 0;
  }
}

// Reads one 3 by 3 matrix for each subunit after the reference unit; molecule() has checked UNITS_
// against kMaxSubunits before this call, which bounds the index. Elements not given stay 0, so the
// triples 1 1 1.0, 2 2 -1.0 and 3 3 1.0 alone define a reflection of y.
void MoleculeStage::readTMatrices() {
  for (int t = 1; t <= UNITS_ - 1; ++t) {
    Matrix3& T = m_.T[static_cast<std::size_t>(t - 1)];
    T = Matrix3{};
    for (;;) {
      DeckLine line = run_.deck.require("the T-matrix lines");
      int column = 1;
      const int count = numbers(line, column, "T-MATRIX", run_.deck);
      if (count == 0) break;
      if (count % 3 != 0) fail(kIncompleteTriple, {line.number(), run_.deck.name(), line.text()});
      for (int k = 0; k < count; k += 3) {
        const int x = roundToInt(v_[k]);
        const int y = roundToInt(v_[k + 1]);
        if (x < 1 || x > 3 || y < 1 || y > 3)
          fail(kElementOutside, {line.number(), run_.deck.name(), x, y, 3, 3, line.text()});
        T[static_cast<std::size_t>(x - 1)][static_cast<std::size_t>(y - 1)] = v_[k + 2];
      }
      if (line[column] == ';') break;
    }
    if (PRINT_ > 0) {
      report_.write(kTHeading, {t});
      for (int x = 0; x < 3; ++x) report_.write(kSixReals, {T[x][0], T[x][1], T[x][2]});
    }
  }
}

// Reads the coefficients of one block; false when a line without numbers
// ends the molecule.
bool MoleculeStage::readCoefficients(int block) {
  // Collected in a local array and copied to the model only when complete, so a block that breaks
  // off leaves the coefficients of the previous one in place.
  std::array<double, kMaxSubunits> c{};
  int count = 0;
  for (;;) {
    DeckLine line = run_.deck.require("the combination coefficients");
    int column = 1;
    const int got = numbers(line, column, "COMBINATION COEFFICIENTS", run_.deck);
    if (got == 0) return false;
    if (count + got > kMaxSubunits)
      fail(kTooManyCoefficients, {line.number(), run_.deck.name(), kMaxSubunits, line.text()});
    for (int k = 0; k < got; ++k) c[static_cast<std::size_t>(count++)] = v_[k];
    // A ';' makes this the last block by lowering the count that the loop in molecule() tests.
    // With UNITS = 4 and a ';' in block 2, blockCount becomes 2 and that block is written as the
    // last.
    if (line[column] == ';') {
      m_.blockCount = block;
      break;
    }
    // One coefficient per unit completes a block without a ';', and the next block then starts on
    // a new line.
    if (count >= UNITS_) break;
  }
  m_.coefficients = c;
  m_.coefficientCount = count;
  if (PRINT_ > 0) {
    report_.write(kCoefficientHeading, {block});
    FieldList values;
    for (int k = 0; k < count; ++k) values.emplace_back(c[static_cast<std::size_t>(k)]);
    if (!values.empty()) report_.write(kSixReals, values);
  }
  return true;
}

// The atoms with B-matrix columns enter the mass weighting.
void MoleculeStage::checkMasses() {
  // Equivalent and extra atoms have no columns after the reduction, so their masses are not
  // tested: 12 columns at 3 per atom test atoms 1 to 4. The negated comparison also rejects a mass
  // that is not a number.
  const int withColumns = m_.columnCount / std::max(m_.coordsPerAtom, 1);
  for (int a = 1; a <= withColumns; ++a)
    if (!(m_.atom(a).mass > 0.0)) fail(kMassNotPositive, {a, m_.atom(a).name, m_.atom(a).mass});
}

// Listing, C-matrices and output of the current matrix; keeps what an
// isotopic variant needs of it.
void MoleculeStage::finishMatrix(bool lastBlock) {
  // Expects the B-matrix already reduced to columnCount columns and the coefficients of the
  // current block in the model.
  const int n = m_.ics.internalCount;
  const int NB = m_.columnCount;
  // The heading follows the option BTRANS, also over a directly given
  // B-matrix (which the transformation itself leaves as given).
  if (PRINT_ > 0) listBMatrix(report_, m_, n, BTRANS_ != 0);
  CBuildOptions options{NBTYP_, PRINT_, SCALF_};
  buildAndWriteMatrix(run_, options, lastBlock, atomsRead_);
  ++matrices_;

  BlockCopy copy;
  copy.b.resize(static_cast<std::size_t>(n) * NB);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= NB; ++j)
      copy.b[static_cast<std::size_t>(i - 1) * NB + (j - 1)] = m_.B(i, j);
  copy.coefficients = m_.coefficients;
  copy.coefficientCount = m_.coefficientCount;
  copy.blockCount = m_.blockCount;
  // The copies are kept in writing order; writeVariant() relies on this to mark the last one.
  blocks_.push_back(std::move(copy));
}

// Only the masses differ from the preceding molecule, so they are checked again while the row and
// column counts in the model still hold from that molecule. Each kept block goes back into the
// model before it is written.
void MoleculeStage::writeVariant() {
  checkMasses();
  const int n = m_.ics.internalCount;
  const int NB = m_.columnCount;
  for (std::size_t k = 0; k < blocks_.size(); ++k) {
    const BlockCopy& copy = blocks_[k];
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= NB; ++j)
        m_.B(i, j) = copy.b[static_cast<std::size_t>(i - 1) * NB + (j - 1)];
    m_.coefficients = copy.coefficients;
    m_.coefficientCount = copy.coefficientCount;
    m_.blockCount = copy.blockCount;
    writeVariantMatrix(run_, k + 1 == blocks_.size(), atomsRead_);
    ++matrices_;
  }
}

// The model is filled in the order in which the steps depend on each other; many checks use counts
// that only the step before them sets.
void MoleculeStage::molecule(int number) {
  // Title and header.
  DeckLine title = data_.require("the molecule title");
  m_.title = title.text();
  if (PRINT_ >= 0) report_.write(kTitle, {title.text()});
  DeckLine header = data_.require("the molecule header");
  int column = 1;
  const int count = numbers(header, column, "MOLECULE HEADER", data_);
  if (count < 2) fail(kHeaderError, {header.number(), data_.name(), header.text()});
  const int atoms = roundToInt(v_[0]);
  const int dims = roundToInt(v_[1]);
  // The isotope flag counts only when the header has exactly three numbers, and the first molecule
  // is read in full even with the flag set, since it has nothing to reuse.
  const int iso = count == 3 ? roundToInt(v_[2]) : 0;
  const bool variant = iso == 1 && number > 1;

  if (!variant) {
    // Capacity is measured with three columns per atom whatever the dimension, because the rows
    // are first built over all Cartesian coordinates. The wide type keeps the product of a huge
    // atom count from overflowing; a count of 0 or less fails the first test.
    if (3 * static_cast<long long>(atoms) < 1 || 3 * static_cast<long long>(atoms) > kMaxColumns)
      fail(kDimensionError, {});
    if (dims < 1 || dims > 3) fail(kDimsError, {dims});
    m_.columnCount = atoms * dims;
  } else if (atoms != previousAtoms_ || dims != previousDims_) {
    fail(kVariantMismatch, {atoms, dims, previousAtoms_, previousDims_});
  }
  m_.moleculeNumber = number;
  m_.atomCount = atoms;
  m_.coordsPerAtom = dims;
  m_.isotopeFlag = iso;
  atomsRead_ = atoms;
  dims_ = dims;
  if (PRINT_ >= 0) report_.write(kMatrixLine, {number, atoms, dims, iso});
  if (variant && BTRANS_ != 0) fail(kBtransVariant, {});
  // Possible when the preceding molecule stopped at its first coefficient line before any block
  // was written.
  if (variant && blocks_.empty()) fail(kVariantWithoutMatrix, {});

  readMasses(atoms);
  if (variant) {
    writeVariant();
    return;
  }
  // Reached only by full molecules, so several variants in a row are all compared with, and built
  // from, the same one.
  previousAtoms_ = atoms;
  previousDims_ = dims;
  blocks_.clear();
  m_.coefficients.fill(0.0);
  m_.coefficientCount = 0;
  m_.blockCount = 1;
  m_.currentBlock = 1;

  if (BMAT_ != 0) {
    readDirectB(atoms);
    checkMasses();
    finishMatrix(true);
    return;
  }

  // The model is shared by all molecules, so the atom data of the previous one must go before
  // either geometry reader runs.
  m_.equivalentCount = 0;
  m_.extraCount = 0;
  for (int a = 1; a <= atoms; ++a) {
    m_.atom(a).subunit = 0;
    m_.atom(a).equivalent = a;
    m_.atom(a).charge = 0.0;
  }
  if (zMatrixInput_ != 0) {
    kinds_.assign(static_cast<std::size_t>(atoms), AtomKind::Ordinary);
    readZMatrix(m_, atoms, run_.deck, report_);
  } else {
    if (PRINT_ >= 0) {
      report_.write(kAtomHeading);
      report_.write(NBTYP_ <= 1 ? kAtomColumns : kAtomColumnsCharge);
    }
    readAtoms(atoms);
  }
  // A matrix of order 0 would read as the end record of "cmatrix".
  if (atoms - m_.equivalentCount - m_.extraCount < 1) fail(kNoColumns, {});
  // These tests follow the geometry because the number of equivalent atoms is known only from the
  // atom lines.
  if (BTRANS_ != 0 && m_.equivalentCount > 0) fail(kBtransSubunits, {});
  if (BTRANS_ != 0 && dims != 3) fail(kBtransDims, {dims});
  if (m_.equivalentCount > 0 && UNITS_ > kMaxSubunits) fail(kUnitsCapacity, {UNITS_, kMaxSubunits});

  // The reader keeps to the capacity of B-matrix rows; its count also holds
  // the numbers of non-bonded pairs and five-atom entries, which have none.
  const int read =
      readInternalCoordinates(m_.ics, m_.atoms, atoms, data_, PRINT_, report_, &run_.errors);
  m_.ics.internalCount = read;

  const int n = assembleBRows(run_, kinds_, atoms);
  if (n > kMaxInternal) fail(kTooManyInternal, {n, kMaxInternal});
  checkMasses();

  if (m_.equivalentCount == 0) {
    // A valence force field acts on the rows themselves (a potential-function
    // one also through its non-bonded pairs, which have none); three
    // Cartesian coordinates per atom, the rows as computed. The extra atoms,
    // last in the list, have no columns of their own.
    if (NBTYP_ <= 1 && BTRANS_ == 0 && dims == 3)
      hintUnreachedDirections(run_, m_, n, atoms - m_.extraCount, matrices_ + 1);
    // The transformation comes before the reduction, so it still sees the columns of every atom.
    if (BTRANS_ != 0) transformBMatrix(run_, n, atoms);
    reduceColumns(m_, n, atoms);
    finishMatrix(true);
    return;
  }

  // Subunits: the unfolded B-matrix is kept for the blocks after the first.
  const int N3 = 3 * atoms;
  // Folding and reduction change the matrix in the model, so each block must start again from this
  // copy. It is stored by rows: with N3 = 9, element (2, 3) is at index 9 + 2 = 11.
  std::vector<double> saved(static_cast<std::size_t>(n) * N3);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= N3; ++j)
      saved[static_cast<std::size_t>(i - 1) * N3 + (j - 1)] = m_.B(i, j);
  readTMatrices();
  m_.blockCount = UNITS_;
  // The bound is read again on each pass, since readCoefficients() may lower it; the last-block
  // flag below is therefore taken after that call.
  for (int block = 1; block <= m_.blockCount; ++block) {
    m_.currentBlock = block;
    if (!readCoefficients(block)) {
      // The molecule ends with the blocks written so far.
      run_.scratch2.rewind();
      // Puts the model back to the last block that was written, so that its coefficients and block
      // count agree with the output.
      if (!blocks_.empty()) {
        const BlockCopy& last = blocks_.back();
        m_.coefficients = last.coefficients;
        m_.coefficientCount = last.coefficientCount;
        m_.blockCount = last.blockCount;
      }
      return;
    }
    foldSubunits(m_, saved, n, atoms);
    reduceColumns(m_, n, atoms);
    finishMatrix(block == m_.blockCount);
  }
}

}  // namespace

// Returns the number of the molecule input stream, with 0 replaced by 5, also after an input
// error.
int runMoleculeStage(RunContext& run, const ControlParameters& options) {
  const int NBTYP = options.NBTYP, NMOLE = options.NMOLE, NEWPAR = options.NEWPAR,
            SCALF = options.SCALF;
  const int DATFIL = options.DATFIL == 0 ? 5 : options.DATFIL;
  ReportWriter& report = run.report;
  ForceField& ff = run.forceField;
  try {
    // The force field of the job.
    if (NEWPAR > 0) {
      readVibpot(run.vibpot, ff);
      run.vibpot.rewind();
    } else {
      // Cleared before reading and set again after it, so a failure in the parameter input leaves
      // the flag false.
      run.parametersInMemory = false;
      readForceFieldValues(ff, SCALF, NBTYP, run.deck, report);
      if (ff.parameterCount() > 0) {
        // An empty parameter set is not written, so the file is left untouched in that case.
        writeVibpot(run.vibpot, ff);
        run.vibpot.rewind();
      }
    }
    run.parametersInMemory = true;

    // A scale-factor job scales the diagonal of the Cartesian force field
    // in internal coordinates with its couplings pre-scaled (1), scaled
    // pairwise (2) or carried by the terms of the parameters (3); other
    // values define no job (a negative one opens no "cartfc").
    if (SCALF < 0 || SCALF > 3) {
      report.write(kScalfMode, {SCALF});
      throw StageAbort();
    }
    // The range of SCALF is tested first, so this line is reached only with 0 to 3; the pair limit
    // below needs the parameter count and therefore the force field read above.
    if (SCALF > 0 && NBTYP > 1) {
      report.write(kScalfNbtyp, {SCALF, NBTYP});
      throw StageAbort();
    }
    if (SCALF == 2 && ff.parameterCount() > kMaxPairScaleFactors) {
      report.write(kScalfPairs, {kMaxPairScaleFactors, ff.parameterCount()});
      throw StageAbort();
    }

    MoleculeStage stage(run, NBTYP, options.BMAT, options.BTRANS, options.PRINT, DATFIL,
                        options.UNITS, SCALF, options.ZMAT);
    for (int m = 1; m <= NMOLE; ++m) stage.molecule(m);
  } catch (const StageAbort&) {
    // The files end after the last complete matrix, as at a normal end.
    run.errors.note();
  }
  // Runs after a normal end and after an aborted stage alike, so the matrix file is closed by its
  // end record in both cases. The rewinds leave each file at its start for the next reader.
  writeCMatrixEnd(run.cmatrix);
  run.cmatrix.rewind();
  run.bmatrix.rewind();
  run.vibpot.rewind();
  run.scratch1.rewind();
  run.scratch2.rewind();
  return DATFIL;
}

}  // namespace tarvek
