// Work-file record layouts: framing and payload sizes, byte layout, exact
// round trips, and the checks that turn a damaged file into a FatalError.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/scan.h"
#include "model/records.h"
#include "support/test_support.h"

namespace tarvek {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Reads the raw bytes without going through WorkFile, so the layout checks do not depend on the
// reader they test. Binary mode and the stream buffer iterator keep bytes that look like blanks or
// line ends. A file that cannot be opened gives an empty vector.
std::vector<unsigned char> fileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Needs four bytes from `at` on; the index is not checked. Each byte is widened to unsigned before
// its shift, so a top byte of 0x80 or more cannot overflow a signed int. The bytes 80 84 1E 00
// give 0x001E8480 = 2000000.
std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The payload sizes of the records of a file, checking that both length
// words of every record agree and that the records fill the file exactly.
std::vector<std::uint32_t> recordSizes(const std::string& name) {
  const auto b = fileBytes(name);
  std::vector<std::uint32_t> sizes;
  std::size_t at = 0;
  // A record takes 8 + n bytes: a length word, n bytes of payload and the length again. Payloads
  // of 4, 4, 60 and 4 bytes therefore start their records at 0, 12, 24 and 92, and the walk ends
  // at 104. An empty file gives an empty list.
  while (at < b.size()) {
    EXPECT_LE(at + 4, b.size());
    const std::uint32_t n = le32(b, at);
    EXPECT_LE(at + 8 + n, b.size());
    EXPECT_EQ(le32(b, at + 4 + n), n) << "record " << sizes.size() + 1;
    sizes.push_back(n);
    at += 8 + n;
  }
  EXPECT_EQ(at, b.size());
  return sizes;
}

// Parameter 1 covers terms 1 to 2, while parameters 2 and 3 share term 3 and differ in their last
// number. Values such as 1/3, -0.1 and -1e-300 would not survive a detour through text of few
// digits or through single precision, so the round trip test can detect a lossy layout.
ForceField sampleForceField() {
  ForceField ff;
  ParameterTerm a;
  a.name1 = "STR1    ";
  ff.terms.push_back(a);
  ParameterTerm b;
  b.name1 = "STR1    ";
  b.name2 = "STR2    ";
  b.factor = -0.1;
  b.typeCode = -3;
  ff.terms.push_back(b);
  ParameterTerm c;
  c.name1 = "BEND    ";
  c.typeCode = 17;
  c.factor = 1.0 / 3.0;
  ff.terms.push_back(c);
  ff.parameters.push_back({5.2, 0.1, 1, 2, 0});
  ff.parameters.push_back({0.3, 0.0, 3, 3, 1});
  ff.parameters.push_back({-1e-300, 7.25e12, 3, 3, 2});
  return ff;
}

// A small molecule: 3 atoms of which one EquivalentAtom, 2 coordinates per
// atom (NB = 4), 2 groups, 3 elementary coordinates, 2 internal coordinates,
// 2 symmetry blocks.
MoleculeModel sampleMolecule() {
  MoleculeModel m;
  // 15 characters and 65 blanks make the 80 bytes of record B1.
  m.title = "SAMPLE MOLECULE" + std::string(65, ' ');
  m.atomCount = 3;
  m.coordsPerAtom = 2;
  m.isotopeFlag = 1;
  m.equivalentCount = 1;
  // Must agree with the counts above: (3 atoms - 1 equivalent) times 2 coordinates = 4 columns.
  // The sizes of B7 and the column count passed to readBMatrix depend on it.
  m.columnCount = 4;
  const char* names[3] = {"C1    ", "H2    ", "H3    "};
  for (int a = 1; a <= 3; ++a) {
    m.atom(a).name = names[a - 1];
    m.atom(a).mass = 12.0 + a;
    m.atom(a).charge = 0.25 * a;
    // Atom 3 refers to atom 2 and the others refer to themselves, which gives the list 1, 2, 2
    // that the round trip expects.
    m.atom(a).equivalent = a == 3 ? 2 : a;
    // The value tells its place: 2.3 is coordinate 3 of atom 2, so a transposed or shortened list
    // shows up in the comparison.
    for (int x = 1; x <= 3; ++x) m.coord(a, x) = a + 0.1 * x;
  }
  // The number is the last row of the group, counted through all rows: CH ends at row 2, and HCH
  // follows with row 3 alone. It must not exceed the number of rows added below.
  m.ics.groups.push_back({"CH      ", 2});
  m.ics.groups.push_back({"HCH     ", 3});
  ElementaryCoordinate s1;
  s1.type = kStretch;
  s1.slot = {1, 2, 0, 0, 1};
  s1.internal = 1;
  s1.lengthOrCosine = 1.09;
  // The copy keeps the type, the length and internal = 1, so both stretches contribute to internal
  // coordinate 1, this one with coefficient -1.
  ElementaryCoordinate s2 = s1;
  s2.slot = {1, 3, 0, 0, 1};
  s2.coefficient = -1.0;
  ElementaryCoordinate b1;
  b1.type = kBend;
  b1.slot = {2, 1, 3, 0, 2};
  b1.internal = 2;
  b1.lengthOrCosine = -0.33;
  m.ics.rows = {s1, s2, b1};
  m.ics.internalCount = 2;
  m.blockCount = 2;
  m.coefficients[0] = 1.0;
  m.coefficients[1] = -1.0;
  // Row and column can be read from the value: 23 is row 2, column 3.
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 4; ++j) m.B(i, j) = 10 * i + j;
  return m;
}

// Pins the size of each record, so a field added, dropped or widened in a writer fails here even
// if the matching reader was changed with it.
TEST(Records, PayloadSizesOfEveryRecord) {
  testing::TempWorkDir dir;
  {
    WorkFile f("vibpot");
    f.createNew();
    writeVibpot(f, sampleForceField());
    // The close is needed before the file is looked up by name: a new file that is dropped without
    // being closed or published leaves nothing in the directory.
    f.close();
  }
  // V1: 4 + 28 P with P = 3; V2: 4 + 28 T with T = 3.
  EXPECT_THAT(recordSizes("vibpot"), ElementsAreArray<std::uint32_t>({88, 88}));

  {
    WorkFile f("cmatrix");
    f.createNew();
    CMatrixList list;
    for (int e = 0; e < 5; ++e) {
      // Indices and values are parallel lists, so each index gets a value at the same position.
      list.packed.push_back(packIndex(e + 1, 1, 1));
      list.values.push_back(e);
    }
    writeCMatrix(f, 4, list);
    writeCMatrixEnd(f);
    f.close();
  }
  // C1 4, C2 4, C3 12 m with m = 5, end record 4.
  EXPECT_THAT(recordSizes("cmatrix"), ElementsAreArray<std::uint32_t>({4, 4, 60, 4}));

  {
    WorkFile f("bmatrix");
    f.createNew();
    writeBMatrix(f, sampleMolecule());
    f.close();
  }
  // A = 3, n = 2, NB = 4, g = 2, r = 3, b = 2:
  // B1 80; B2 16; B3 4 + 12 g; B4 4 + 44 r; B5 24 A + 12 A + 4 + 8 b;
  // B6 14 A; B7 8 n NB.
  EXPECT_THAT(recordSizes("bmatrix"),
              ElementsAreArray<std::uint32_t>({80, 16, 28, 136, 72 + 36 + 4 + 16, 42, 64}));

  {
    WorkFile f("umatrix");
    f.createNew();
    const double e[2] = {1, 2};
    Matrix u;
    // The two modes and the 2 by 2 part of u take 8 * (2 + 4) = 48 bytes. The leading dimension
    // kLd describes the storage of u and must not influence the record size.
    writeBlockModes(f, 2, e, u.data(), kLd);
    f.close();
  }
  // n + n^2 reals.
  EXPECT_THAT(recordSizes("umatrix"), ElementsAreArray<std::uint32_t>({48}));
}

TEST(Records, MoleculeWithoutParametersLeavesOnlyTheEndRecordInCmatrix) {
  testing::TempWorkDir dir;
  {
    WorkFile f("cmatrix");
    f.createNew();
    writeCMatrixEnd(f);
    f.close();
  }
  // Three 4-byte words: 4, 0, 4.
  EXPECT_THAT(fileBytes("cmatrix"),
              ElementsAreArray<unsigned char>({4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0}));
  WorkFile f("cmatrix");
  ASSERT_EQ(f.openExisting(), 0);
  // The end record reads as dimension 0, which is what stops the loops that read one matrix after
  // another.
  EXPECT_EQ(readCMatrixDimension(f), 0);
}

TEST(Records, CmatrixElementsAreIndicesFirstThenValues) {
  testing::TempWorkDir dir;
  CMatrixList list;
  list.packed = {packIndex(1, 1, 3), packIndex(2, 1, 3)};  // 2000000, 2000001
  list.values = {1.0, 0.5};
  {
    WorkFile f("cmatrix");
    f.createNew();
    writeCMatrix(f, 6, list);
    f.close();
  }
  const auto b = fileBytes("cmatrix");
  // The first two records take 4 + 4 + 4 bytes each. The third has 8 bytes of length words around
  // 2 * 4 bytes of indices and 2 * 8 bytes of values.
  ASSERT_EQ(b.size(), 12u + 12u + 32u);
  // Offsets skip the length words: the first payload starts at 4, the second at 12 + 4 = 16.
  EXPECT_EQ(le32(b, 4), 6u);   // C1
  EXPECT_EQ(le32(b, 16), 2u);  // C2
  // C3 payload starts at byte 28: 2000000 = 0x001E8480, 2000001, then the
  // doubles 1.0 (3FF0...) and 0.5 (3FE0...), little-endian.
  const std::vector<unsigned char> c3(b.begin() + 28, b.begin() + 52);
  EXPECT_THAT(c3, ElementsAreArray<unsigned char>(
                      {0x80, 0x84, 0x1E, 0x00, 0x81, 0x84, 0x1E, 0x00, 0, 0, 0,    0,
                       0,    0,    0xF0, 0x3F, 0,    0,    0,    0,    0, 0, 0xE0, 0x3F}));
  WorkFile f("cmatrix");
  ASSERT_EQ(f.openExisting(), 0);
  // The dimension has to be read first: it moves the file on to the element records and sets the
  // limit that their rows and columns are checked against.
  EXPECT_EQ(readCMatrixDimension(f), 6);
  CMatrixList back;
  readCMatrixElements(f, back);
  EXPECT_EQ(back.packed, list.packed);
  EXPECT_EQ(back.values, list.values);
}

TEST(Records, VibpotRoundTripsExactly) {
  testing::TempWorkDir dir;
  const ForceField ff = sampleForceField();
  WorkFile f("vibpot");
  f.createNew();
  writeVibpot(f, ff);
  // The same handle goes on to read, so it must return to the first record.
  f.rewind();
  ForceField back;
  back.terms.resize(7);  // replaced, not appended to
  readVibpot(f, back);
  ASSERT_EQ(back.termCount(), ff.termCount());
  ASSERT_EQ(back.parameterCount(), ff.parameterCount());
  for (int k = 1; k <= ff.termCount(); ++k) {
    EXPECT_EQ(back.term(k).name1, ff.term(k).name1);
    EXPECT_EQ(back.term(k).name2, ff.term(k).name2);
    // Comparing the bytes is stricter than ==, which would take -0.0 for 0.0.
    EXPECT_EQ(std::memcmp(&back.term(k).factor, &ff.term(k).factor, sizeof(double)), 0);
    EXPECT_EQ(back.term(k).typeCode, ff.term(k).typeCode);
  }
  for (int p = 1; p <= ff.parameterCount(); ++p) {
    EXPECT_EQ(std::memcmp(&back.parameter(p).value, &ff.parameter(p).value, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&back.parameter(p).variationRange, &ff.parameter(p).variationRange,
                          sizeof(double)),
              0);
    EXPECT_EQ(back.parameter(p).firstTerm, ff.parameter(p).firstTerm);
    EXPECT_EQ(back.parameter(p).lastTerm, ff.parameter(p).lastTerm);
    EXPECT_EQ(back.parameter(p).pairIndex, ff.parameter(p).pairIndex);
  }
}

TEST(Records, BmatrixRoundTrip) {
  testing::TempWorkDir dir;
  const MoleculeModel m = sampleMolecule();
  WorkFile f("bmatrix");
  f.createNew();
  writeBMatrix(f, m);
  writeBMatrix(f, m);
  f.rewind();
  // Two molecules were written so that the skip can be checked: if it passed one record too few or
  // too many, the read below would start inside a molecule and fail.
  skipBMatrix(f);
  BMatrixRecord r;
  // The caller supplies the column count; it has to match the 4 columns that were written.
  readBMatrix(f, 4, r);
  EXPECT_EQ(r.title, m.title);
  EXPECT_EQ(r.atomCount, 3);
  EXPECT_EQ(r.internalCount, 2);
  EXPECT_EQ(r.isotopeFlag, 1);
  EXPECT_EQ(r.equivalentCount, 1);
  ASSERT_EQ(r.groups.size(), 2u);
  EXPECT_EQ(r.groups[1].name, "HCH     ");
  EXPECT_EQ(r.groups[1].lastRow, 3);
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[2].type, kBend);
  EXPECT_EQ(r.rows[2].slot, (std::array<int, 5>{2, 1, 3, 0, 2}));
  EXPECT_EQ(r.rows[2].internal, 2);
  EXPECT_EQ(r.rows[2].lengthOrCosine, -0.33);
  EXPECT_EQ(r.rows[1].coefficient, -1.0);
  // All three coordinates of every atom, whatever the coordinates per atom.
  EXPECT_EQ(r.coords, (std::vector<double>{1.1, 1.2, 1.3, 2.1, 2.2, 2.3, 3.1, 3.2, 3.3}));
  EXPECT_EQ(r.charges, (std::vector<double>{0.25, 0.5, 0.75}));
  EXPECT_EQ(r.equivalents, (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(r.blockCount, 2);
  EXPECT_EQ(r.coefficients, (std::vector<double>{1.0, -1.0}));
  EXPECT_EQ(r.names, (std::vector<std::string>{"C1    ", "H2    ", "H3    "}));
  EXPECT_EQ(r.masses, (std::vector<double>{13.0, 14.0, 15.0}));
  // B7 row by row.
  EXPECT_EQ(r.b, (std::vector<double>{11, 12, 13, 14, 21, 22, 23, 24}));
  // bAt counts from 1 and b is stored by rows: (2 - 1) * 4 + (3 - 1) = 6, the seventh value, 23.
  EXPECT_EQ(r.bAt(2, 3), 23.0);
}

TEST(Records, BlockModesAreWrittenRowByRow) {
  testing::TempWorkDir dir;
  Matrix u;
  // The two off-diagonal elements differ on purpose. Written by columns the payload would end in
  // 1, 3, 2, 4, whereas a symmetric matrix would hide the mistake.
  u(1, 1) = 1;
  u(1, 2) = 2;
  u(2, 1) = 3;
  u(2, 2) = 4;
  const double e[2] = {-0.5, 0.25};
  {
    WorkFile f("umatrix");
    f.createNew();
    writeBlockModes(f, 2, e, u.data(), kLd);
    f.close();
  }
  const auto b = fileBytes("umatrix");
  std::vector<double> payload(6);
  // Skips the leading length word and takes 6 reals of 8 bytes.
  std::memcpy(payload.data(), b.data() + 4, 48);  // the host is little-endian like the file
  EXPECT_EQ(payload, (std::vector<double>{-0.5, 0.25, 1, 2, 3, 4}));
  WorkFile f("umatrix");
  ASSERT_EQ(f.openExisting(), 0);
  double eb[2];
  Matrix ub;
  readBlockModes(f, 2, eb, ub.data(), kLd);
  EXPECT_EQ(eb[0], -0.5);
  EXPECT_EQ(ub(1, 2), 2.0);
  EXPECT_EQ(ub(2, 1), 3.0);
}

// Writes the records given as lists of 32-bit words to the named file.
void writeWords(const std::string& name, const std::vector<std::vector<std::int32_t>>& records) {
  WorkFile f(name);
  f.createNew();
  for (const auto& words : records) {
    // A fresh builder for each list keeps the records apart. An empty list still writes a record,
    // one without payload, while no lists at all give a file without records.
    RecordBuilder r;
    for (std::int32_t w : words) r.putInt(w);
    f.write(r);
  }
  f.close();
}

struct DamagedCase {
  const char* what;
  const char* file;
  std::vector<std::vector<std::int32_t>> records;
};

class DamagedFile : public ::testing::TestWithParam<DamagedCase> {};

// The files are written through WorkFile, so their length words are consistent. The errors must
// come from the checks on counts, sizes and indices, or from a record that is not there.
TEST_P(DamagedFile, EndsTheRunNamingTheFile) {
  testing::TempWorkDir dir;
  const DamagedCase& c = GetParam();
  writeWords(c.file, c.records);
  WorkFile f(c.file);
  ASSERT_EQ(f.openExisting(), 0);
  const std::string name = c.file;
  try {
    if (name == "cmatrix") {
      // A file without any record must throw here and not pass for one that ends properly with
      // dimension 0.
      CMatrixList list;
      while (readCMatrixDimension(f) > 0) readCMatrixElements(f, list);
    } else if (name == "vibpot") {
      ForceField ff;
      readVibpot(f, ff);
    } else {
      BMatrixRecord r;
      readBMatrix(f, 3, r);
    }
    ADD_FAILURE() << c.what << ": no error";
  } catch (const FatalError& e) {
    // The colon ties the match to the file name as the prefix of a message, not to a chance
    // mention.
    EXPECT_THAT(e.what(), HasSubstr(name + ":")) << c.what;
  }
}

// A real is given as two zero words, so {index, 0, 0} is one complete element of 12 bytes. Two
// elements need 24 bytes, but {0, 0, 0} has 12; two parameters need 4 + 2 * 28 = 60, but {2, 0, 0,
// 1, 1} has 20; five groups need 4 + 5 * 12 = 64, but {5} has 4. Twenty words fill the 80-byte
// title record, which lets the bmatrix cases reach the later checks.
INSTANTIATE_TEST_SUITE_P(
    Records, DamagedFile,
    ::testing::Values(
        DamagedCase{"column count above 600", "cmatrix", {{601}}},
        DamagedCase{"no end record", "cmatrix", {}},
        DamagedCase{"element count beyond the capacity", "cmatrix", {{3}, {400001}, {}}},
        DamagedCase{"elements shorter than their count", "cmatrix", {{3}, {2}, {0, 0, 0}}},
        // packIndex(1, 2, 1): column above row.
        DamagedCase{
            "element above the diagonal", "cmatrix", {{3}, {1}, {packIndex(1, 2, 1), 0, 0}}},
        DamagedCase{"row beyond 600", "cmatrix", {{3}, {1}, {packIndex(601, 1, 1), 0, 0}}},
        // Row 4 fits the capacity but not the matrix of 3 columns read before it
        // (a "cmatrix" of another molecule).
        DamagedCase{
            "row beyond the column count", "cmatrix", {{3}, {1}, {packIndex(4, 1, 1), 0, 0}}},
        DamagedCase{"second matrix beyond its own column count",
                    "cmatrix",
                    {{6}, {1}, {packIndex(6, 6, 1), 0, 0}, {3}, {1}, {packIndex(5, 2, 1), 0, 0}}},
        DamagedCase{"negative parameter number",
                    "cmatrix",
                    {{3}, {1}, {packIndex(2, 1, 1) - 2000000, 0, 0}}},
        DamagedCase{"parameter count beyond 1000", "vibpot", {{1001}, {0}}},
        DamagedCase{"parameters shorter than their count", "vibpot", {{2, 0, 0, 1, 1}, {0}}},
        DamagedCase{"terms missing", "vibpot", {{0}}},
        // One parameter over terms 1..2, but only one term in V2.
        DamagedCase{"parameter beyond the terms",
                    "vibpot",
                    {{1, 0, 0, 1, 2, 0, 0, 0},
                     {1, 0x20202020, 0x20202020, 0x20202020, 0x20202020, 0, 0, 0}}},
        DamagedCase{
            "atom count 0", "bmatrix", {std::vector<std::int32_t>(20, 0x20202020), {0, 0, 0, 0}}},
        DamagedCase{
            "record missing", "bmatrix", {std::vector<std::int32_t>(20, 0x20202020), {1, 0, 0, 0}}},
        DamagedCase{"group count beyond its record",
                    "bmatrix",
                    {std::vector<std::int32_t>(20, 0x20202020), {1, 0, 0, 0}, {5}}}));

// Counterpart of the damaged cases: indices equal to the column count are still inside, and
// parameter number 0 is accepted. A limit check that is off by one would refuse this file.
TEST(Records, LastRowAndColumnOfTheMatrixAreAccepted) {
  testing::TempWorkDir dir;
  writeWords("cmatrix", {{3}, {2}, {packIndex(3, 3, 1), packIndex(3, 1, 0), 0, 0, 0, 0}, {0}});
  WorkFile f("cmatrix");
  ASSERT_EQ(f.openExisting(), 0);
  ASSERT_EQ(readCMatrixDimension(f), 3);
  CMatrixList list;
  readCMatrixElements(f, list);
  EXPECT_EQ(list.count(), 2);
  // Reaching the end record shows that the elements were consumed exactly.
  EXPECT_EQ(readCMatrixDimension(f), 0);
}

// Each work file as a good writer leaves it; `readAll` reads it as its
// readers do.
struct GoodFile {
  const char* name;
  // Gets a file that is already created and leaves closing it to the caller.
  void (*write)(WorkFile&);
  // Must read through to the last record. If it stopped earlier, a cut or a wrong length behind
  // that point would go unnoticed and the damage tests would fail.
  void (*readAll)(WorkFile&);
};

// Two matrices and the end record take 2 * 68 + 12 = 148 bytes. Cut to 136 bytes, the file holds
// two whole matrices and lacks just its end record, which the reader has to notice.
void writeGoodCmatrix(WorkFile& f) {
  CMatrixList list;
  list.packed = {packIndex(1, 1, 1), packIndex(4, 2, 2), packIndex(3, 3, 0)};
  list.values = {0.5, -0.25, 2.0};
  writeCMatrix(f, 4, list);
  writeCMatrix(f, 4, list);
  writeCMatrixEnd(f);
}
void readGoodCmatrix(WorkFile& f) {
  CMatrixList list;
  while (readCMatrixDimension(f) > 0) readCMatrixElements(f, list);
}
void writeGoodVibpot(WorkFile& f) { writeVibpot(f, sampleForceField()); }
void readGoodVibpot(WorkFile& f) {
  ForceField ff;
  readVibpot(f, ff);
}
void writeGoodBmatrix(WorkFile& f) {
  const MoleculeModel m = sampleMolecule();
  writeBMatrix(f, m);
  writeBMatrix(f, m);
}
void readGoodBmatrix(WorkFile& f) {
  BMatrixRecord r;
  readBMatrix(f, 4, r);
  readBMatrix(f, 4, r);
}
void writeGoodUmatrix(WorkFile& f) {
  Matrix u;
  const double e[3] = {0.1, 0.2, 0.3};
  for (int i = 1; i <= 3; ++i) u(i, i) = 1.0;
  // Written twice so that one of the cuts falls between whole records: 104 bytes are exactly one
  // matrix of order 3, and the second read must then report the missing one.
  writeBlockModes(f, 3, e, u.data(), kLd);
  writeBlockModes(f, 3, e, u.data(), kLd);
}
void readGoodUmatrix(WorkFile& f) {
  double e[3];
  Matrix u;
  readBlockModes(f, 3, e, u.data(), kLd);
  readBlockModes(f, 3, e, u.data(), kLd);
}

class DamagedGoodFile : public ::testing::TestWithParam<GoodFile> {
 protected:
  // Writes the good file and returns its bytes.
  std::vector<unsigned char> good() {
    {
      WorkFile f(GetParam().name);
      f.createNew();
      GetParam().write(f);
      f.close();
    }
    auto b = fileBytes(GetParam().name);
    std::filesystem::remove(GetParam().name);
    return b;
  }
  // Reads the file of the given bytes; returns the FatalError message or "".
  std::string readBytes(const std::vector<unsigned char>& b) {
    {
      // The inner block closes the stream, so all bytes are in the file before it is opened again.
      std::ofstream out(GetParam().name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    WorkFile f(GetParam().name);
    // Opening has to succeed even for an empty file; damage is to be reported by the reads.
    EXPECT_EQ(f.openExisting(), 0);
    try {
      GetParam().readAll(f);
    } catch (const FatalError& e) {
      return e.what();
    }
    // No error gives an empty string, which cannot start with the file name, so the damage tests
    // fail on a file that was accepted.
    return "";
  }
};

// The control for the two damage tests: without it they would also pass if the reader refused the
// undamaged file.
TEST_P(DamagedGoodFile, ReadsWhole) {
  testing::TempWorkDir dir;
  EXPECT_EQ(readBytes(good()), "");
}

TEST_P(DamagedGoodFile, EveryTruncationEndsTheRunNamingTheFile) {
  testing::TempWorkDir dir;
  const auto bytes = good();
  const std::string prefix = std::string(GetParam().name) + ":";
  // Runs from the empty file to one byte short of the whole, so cuts fall inside length words,
  // inside payloads and between records.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
    EXPECT_THAT(readBytes(cut), ::testing::StartsWith(prefix)) << "cut to " << n << " bytes";
  }
}

TEST_P(DamagedGoodFile, AWrongRecordLengthEndsTheRunNamingTheFile) {
  testing::TempWorkDir dir;
  const auto bytes = good();
  const std::string prefix = std::string(GetParam().name) + ":";
  // Each record's leading length word, made longer or shorter by one real.
  std::size_t at = 0;
  int record = 1;
  while (at < bytes.size()) {
    const std::uint32_t n = le32(bytes, at);
    for (int delta : {8, -8}) {
      // A length of 4 cannot be shortened by 8: the unsigned result would wrap round to a huge
      // number.
      if (delta < 0 && n < 8) continue;
      auto bad = bytes;
      // The conversion of -8 wraps modulo 2^32, and so does the sum, which gives the intended
      // length: 60 becomes 52.
      const std::uint32_t m = n + static_cast<std::uint32_t>(delta);
      // Stores the length lowest byte first, the reverse of le32. The closing length word keeps
      // the old value, so the two no longer agree.
      for (int k = 0; k < 4; ++k) bad[at + k] = static_cast<unsigned char>((m >> (8 * k)) & 0xFFu);
      EXPECT_THAT(readBytes(bad), ::testing::StartsWith(prefix))
          << "record " << record << " length " << m << " instead of " << n;
    }
    // Steps by the length from the undamaged bytes, so each round changes one record of an
    // otherwise good file.
    at += 8 + n;
    ++record;
  }
}

INSTANTIATE_TEST_SUITE_P(Records, DamagedGoodFile,
                         ::testing::Values(GoodFile{"cmatrix", writeGoodCmatrix, readGoodCmatrix},
                                           GoodFile{"vibpot", writeGoodVibpot, readGoodVibpot},
                                           GoodFile{"bmatrix", writeGoodBmatrix, readGoodBmatrix},
                                           GoodFile{"umatrix", writeGoodUmatrix, readGoodUmatrix}),
                         [](const ::testing::TestParamInfo<GoodFile>& info) {
                           // GoogleTest accepts letters, digits and underscores in these names,
                           // and they must be unique; the file names meet both conditions.
                           return std::string(info.param.name);
                         });

TEST(Records, BMatrixOfAnotherColumnCountIsRefused) {
  testing::TempWorkDir dir;
  {
    WorkFile f("bmatrix");
    f.createNew();
    writeBMatrix(f, sampleMolecule());  // 2 internal coordinates by 4 columns
    f.close();
  }
  WorkFile f("bmatrix");
  ASSERT_EQ(f.openExisting(), 0);
  BMatrixRecord r;
  try {
    // 2 columns per vibrating atom fit the atom counts, but B7 holds 2 x 4 reals.
    readBMatrix(f, 2, r);
    ADD_FAILURE() << "accepted";
  } catch (const FatalError& e) {
    // Compares the whole message, so a change of its wording has to be made here too. The sizes
    // are 2 * 4 * 8 = 64 bytes found and 2 * 2 * 8 = 32 expected.
    EXPECT_STREQ(e.what(),
                 "bmatrix: record 7 holds 64 bytes, not the 32 of a 2 by 2 B-matrix (damaged work "
                 "file or a file of another job)");
  }
}

TEST(Records, ModesOfAMatrixOfAnotherOrderAreRefused) {
  testing::TempWorkDir dir;
  {
    WorkFile f("umatrix");
    f.createNew();
    writeGoodUmatrix(f);  // two matrices of order 3
    f.close();
  }
  // One order below and one above the true 3. For order 2 the record holds more than enough reals,
  // so a check for too little data alone would accept it.
  for (int n : {2, 4}) {
    WorkFile f("umatrix");
    // A new handle for each order starts at the first record again, which is why both messages
    // name record 1.
    ASSERT_EQ(f.openExisting(), 0);
    // Has room for the larger of the two orders.
    double e[4];
    Matrix u;
    try {
      readBlockModes(f, n, e, u.data(), kLd);
      ADD_FAILURE() << "order " << n << " accepted";
    } catch (const FatalError& err) {
      // 3 + 9 reals = 96 bytes; order 2 takes 6 reals, order 4 takes 20.
      EXPECT_THAT(err.what(),
                  HasSubstr("umatrix: record 1 holds 96 bytes where the modes of a "
                            "matrix of order " +
                            std::to_string(n) + " take " + std::to_string(8 * (n + n * n))));
    }
  }
}

}  // namespace
}  // namespace tarvek
