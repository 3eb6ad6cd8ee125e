// The molecule stage: molecule sections, B-matrix assembly, C-matrix
// construction and the "cmatrix" / "bmatrix" output, run through MOLIN on
// in-memory decks in a fresh working directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/scan.h"
#include "model/records.h"
#include "molin/cbuild.h"
#include "molin/molin.h"
#include "support/run_support.h"
#include "support/water_fixture.h"

namespace tarvek {
namespace {

// One molecule, UNITS raised to 1 as the driver raises it.
const ControlParameters kMolinOptions{.NMOLE = 1, .UNITS = 1};

// A MOLIN run over a deck in a fresh directory, with the work files created
// as the driver creates them.
struct MolinRun {
  testing::TempWorkDir dir;
  testing::TestRun t;
  ControlParameters o = kMolinOptions;
  explicit MolinRun(const std::string& deck, bool createVibpot = true) : t(deck) {
    t.run.cmatrix.createNew();
    t.run.bmatrix.createNew();
    if (createVibpot) t.run.vibpot.createNew();
  }
  void run() { o.DATFIL = runMoleculeStage(t.run, o); }
  // Matrices of "cmatrix": column count and elements, up to the end record.
  std::vector<std::pair<int, CMatrixList>> cmatrices() {
    std::vector<std::pair<int, CMatrixList>> out;
    for (;;) {
      const int nb = readCMatrixDimension(t.run.cmatrix);
      if (nb < 1) break;
      CMatrixList list;
      readCMatrixElements(t.run.cmatrix, list);
      out.emplace_back(nb, list);
    }
    return out;
  }
  BMatrixRecord bmatrix(int columnCount) {
    BMatrixRecord rec;
    readBMatrix(t.run.bmatrix, columnCount, rec);
    return rec;
  }
  std::vector<std::string> lines() { return t.report.lines(); }
};

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Index of the first report line equal (after trimming) to `text`, or -1.
int find(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (rtrim(lines[i]) == text) return i;
  return -1;
}

bool contains(const std::vector<std::string>& lines, const std::string& text) {
  return find(lines, text) >= 0;
}

// ---------------------------------------------------------------- water
// Water at a geometry where every Cartesian component of every row is non-zero
// (the atoms of waterMolecule below).
const testing::water::Positions kWaterAtoms = {0.0, 0.0, 0.0, 0.2, 0.1, 0.95, 0.93, -0.15, -0.25};
const double* const kH1 = &kWaterAtoms[3];
const double* const kH2 = &kWaterAtoms[6];

std::vector<std::vector<double>> waterRows() { return testing::water::bRows(kWaterAtoms); }

const char* kWaterForceField =
    "OH: 8.4 0.1\n"
    "HOH: 0.7 0.05 ;\n";

std::string waterMolecule(const std::string& masses = "16.0 1.0 1.0") {
  return "WATER\n"
         "3 3\n" +
         masses +
         "\n"
         "O: 0.0 0.0 0.0\n"
         "H1: 0.2 0.1 0.95\n"
         "H2: 0.93 -0.15 -0.25\n"
         "OH: O-H1, O-H2,\n"
         "HOH: H1-O-H2;\n";
}

// Lower triangle, row by row, of sum over the coordinates c of
// B(c, r) B(c, s) / sqrt(m(r) m(s)): the mass-weighted Cartesian C-matrix of
// a diagonal parameter over those coordinates.
std::vector<double> cartesianDiagonalC(const std::vector<std::vector<double>>& B,
                                       const std::vector<int>& coords,
                                       const std::vector<double>& columnMass) {
  std::vector<double> out;
  const int N = static_cast<int>(B[0].size());
  for (int r = 0; r < N; ++r)
    for (int s = 0; s <= r; ++s) {
      double v = 0;
      for (int c : coords) v += B[c][r] * B[c][s];
      out.push_back(v / std::sqrt(columnMass[r] * columnMass[s]));
    }
  return out;
}

TEST(Molin, WaterCMatricesAreBTransposedCBWeightedByTheMasses) {
  MolinRun r(std::string(kWaterForceField) + waterMolecule());
  r.run();
  const auto B = waterRows();
  const std::vector<double> mass = {16, 16, 16, 1, 1, 1, 1, 1, 1};
  const auto c1 = cartesianDiagonalC(B, {0, 1}, mass);
  const auto c2 = cartesianDiagonalC(B, {2}, mass);

  const auto mats = r.cmatrices();
  ASSERT_EQ(mats.size(), 1u);
  EXPECT_EQ(mats[0].first, 9);
  // Expected: the non-zero elements of the lower triangles, row by row,
  // parameter 1 then parameter 2. The stretches leave the (H2, H1) block of
  // parameter 1 exactly zero: 36 + 45 elements.
  std::vector<int> packed;
  std::vector<double> values;
  for (int k = 1; k <= 2; ++k) {
    const auto& c = k == 1 ? c1 : c2;
    int pos = 0;
    for (int i = 1; i <= 9; ++i)
      for (int j = 1; j <= i; ++j, ++pos)
        if (c[pos] != 0.0) {
          packed.push_back(packIndex(i, j, k));
          values.push_back(c[pos]);
        }
  }
  ASSERT_EQ(packed.size(), 81u);
  const CMatrixList& list = mats[0].second;
  EXPECT_EQ(list.packed, packed);
  ASSERT_EQ(list.values.size(), values.size());
  for (std::size_t e = 0; e < values.size(); ++e)
    EXPECT_NEAR(list.values[e], values[e], 1e-12) << e;

  BMatrixRecord b = r.bmatrix(9);
  EXPECT_EQ(b.atomCount, 3);
  EXPECT_EQ(b.internalCount, 3);
  EXPECT_EQ(b.isotopeFlag, 0);
  EXPECT_EQ(b.equivalentCount, 0);
  EXPECT_EQ(b.blockCount, 1);
  ASSERT_EQ(b.coefficients.size(), 1u);
  EXPECT_EQ(b.coefficients[0], 0.0);
  EXPECT_EQ(rtrim(b.title), "WATER");
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 9; ++j) EXPECT_NEAR(b.bAt(i, j), B[i - 1][j - 1], 1e-13);
  EXPECT_EQ(b.masses, (std::vector<double>{16.0, 1.0, 1.0}));

  // The force field went to "vibpot".
  ForceField ff;
  readVibpot(r.t.run.vibpot, ff);
  EXPECT_EQ(ff.parameterCount(), 2);
  EXPECT_TRUE(r.t.run.parametersInMemory);
}

TEST(Molin, WaterReportLines) {
  MolinRun r(std::string(kWaterForceField) + waterMolecule("16.0 1.0\n1.0"));
  r.run();
  const auto L = r.lines();
  const int title = find(L, " WATER");
  ASSERT_GE(title, 2);
  EXPECT_EQ(L[title - 1], "");
  EXPECT_EQ(L[title - 2], "");
  EXPECT_EQ(L[title + 1], " " + std::string(72, '='));
  EXPECT_EQ(L[title + 2], "");
  EXPECT_EQ(L[title + 3], "");
  EXPECT_EQ(L[title + 4],
            " *** MATRIX NR   1     NR OF AT :   3     NR OF DIM :   3     ISO :   0");
  EXPECT_EQ(L[title + 5], "");
  EXPECT_EQ(L[title + 6], "");
  EXPECT_EQ(L[title + 7], "");
  EXPECT_EQ(L[title + 8], " MASSES OF ATOMS:");
  EXPECT_EQ(L[title + 9], " ----------------");
  EXPECT_EQ(L[title + 10], "");
  // Three masses read from two lines.
  EXPECT_EQ(L[title + 11], "  16.0000  1.0000  1.0000");
  EXPECT_EQ(L[title + 12], "");
  EXPECT_EQ(L[title + 13], " ATOM COORDINATES:");
  EXPECT_EQ(L[title + 14], " -----------------");
  EXPECT_EQ(L[title + 15], "");
  EXPECT_EQ(L[title + 16], " ATOM       X           Y           Z       EQUIV.");
  EXPECT_EQ(L[title + 17], " O       0.00000000  0.00000000  0.00000000");
  EXPECT_EQ(L[title + 18], " H1      0.20000000  0.10000000  0.95000000");
  EXPECT_EQ(L[title + 19], " H2      0.93000000 -0.15000000 -0.25000000");
  const int count = find(L, " NR OF C-MATRIX ELEMENTS :    81");
  ASSERT_GT(count, title);
  EXPECT_EQ(L[count - 1], "");
  // PRINT 0 lists no B-matrix and no C-matrix.
  EXPECT_FALSE(contains(L, " B MATRIX:"));
  EXPECT_FALSE(contains(L, " C-MATRIX FOR PARAMETER NR     1"));
}

TEST(Molin, QuietPrintLevelWritesNoMoleculeEcho) {
  MolinRun r(std::string(kWaterForceField) + waterMolecule());
  r.o.PRINT = -1;
  r.run();
  const auto L = r.lines();
  EXPECT_FALSE(contains(L, " WATER"));
  EXPECT_FALSE(contains(L, " MASSES OF ATOMS:"));
  EXPECT_FALSE(contains(L, " NR OF C-MATRIX ELEMENTS :    81"));
  EXPECT_EQ(r.cmatrices().size(), 1u);
}

TEST(Molin, PrintLevelsOneAndTwoListTheBMatrixAndTheCMatrices) {
  for (int print : {1, 2}) {
    MolinRun r(std::string(kWaterForceField) + waterMolecule());
    r.o.PRINT = print;
    r.run();
    const auto L = r.lines();
    const int head = find(L, " B MATRIX:");
    ASSERT_GE(head, 0) << print;
    EXPECT_EQ(L[head + 1], " ---------");
    EXPECT_EQ(L[head + 2], "");
    EXPECT_EQ(L[head + 3], "");
    EXPECT_EQ(rtrim(L[head + 4]),
              "   I  J  M(I,J)  I  J  M(I,J)  I  J  M(I,J)  I  J  M(I,J)  I  J  M(I,J)");
    // 27 elements, five to a line: 6 lines, the last with two.
    const auto B = waterRows();
    char expect[64];
    std::snprintf(expect, sizeof expect, "  1  1%8.4f  1  2%8.4f", B[0][0], B[0][1]);
    EXPECT_EQ(L[head + 5].substr(0, 29), std::string(" ") + expect);
    EXPECT_EQ(L[head + 10].size(), 28u);
    EXPECT_TRUE(contains(L, " C-MATRIX FOR PARAMETER NR     1"));
    EXPECT_TRUE(contains(L, " C-MATRIX FOR PARAMETER NR     2"));
    EXPECT_EQ(contains(L, " CARTESIAN C-MATRIX ELEMENTS FOR PARAMETER NR    1 :"), print == 2);
  }
}

// ------------------------------------------------------- isotopic variant
TEST(Molin, AnIsotopicVariantChangesOnlyTheMassWeighting) {
  MolinRun r(std::string(kWaterForceField) + waterMolecule() +
             "HDO\n"
             "3 3 1\n"
             "16.0 2.014 1.0\n");
  r.o.NMOLE = 2;
  r.run();
  const auto mats = r.cmatrices();
  ASSERT_EQ(mats.size(), 2u);
  const CMatrixList& a = mats[0].second;
  const CMatrixList& b = mats[1].second;
  ASSERT_EQ(a.count(), b.count());
  const double m1[4] = {0, 16.0, 1.0, 1.0};
  const double m2[4] = {0, 16.0, 2.014, 1.0};
  for (int e = 0; e < a.count(); ++e) {
    ASSERT_EQ(a.packed[e], b.packed[e]);
    int i, j, k;
    unpackIndex(a.packed[e], i, j, k);
    const int p = (i - 1) / 3 + 1, q = (j - 1) / 3 + 1;
    EXPECT_NEAR(b.values[e], a.values[e] * std::sqrt(m1[p] * m1[q]) / std::sqrt(m2[p] * m2[q]),
                1e-14 * std::abs(a.values[e]))
        << e;
  }
  BMatrixRecord b1 = r.bmatrix(9);
  BMatrixRecord b2 = r.bmatrix(9);
  EXPECT_EQ(b1.b, b2.b);
  EXPECT_EQ(b2.isotopeFlag, 1);
  EXPECT_EQ(rtrim(b2.title), "HDO");
  EXPECT_EQ(b2.masses, (std::vector<double>{16.0, 2.014, 1.0}));
  // The variant's matrix line; no element count for it.
  const auto L = r.lines();
  EXPECT_TRUE(
      contains(L, " *** MATRIX NR   2     NR OF AT :   3     NR OF DIM :   3     ISO :   1"));
  const int hdo = find(L, " HDO");
  EXPECT_EQ(find(L, " NR OF C-MATRIX ELEMENTS :    81", hdo), -1);
}

TEST(Molin, AFirstMoleculeFlaggedAsVariantIsAnOrdinaryMolecule) {
  std::string deck = std::string(kWaterForceField) + waterMolecule();
  deck.replace(deck.find("3 3\n"), 4, "3 3 1\n");
  MolinRun r(deck);
  r.run();
  ASSERT_EQ(r.cmatrices().size(), 1u);
  EXPECT_EQ(r.bmatrix(9).isotopeFlag, 1);
}

// ------------------------------------------------------------ byte layout
std::vector<unsigned char> fileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

int word(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<int>(static_cast<unsigned>(b[at]) | static_cast<unsigned>(b[at + 1]) << 8 |
                          static_cast<unsigned>(b[at + 2]) << 16 |
                          static_cast<unsigned>(b[at + 3]) << 24);
}

// Splits a file into record payload sizes, checking both length words.
std::vector<int> recordSizes(const std::vector<unsigned char>& b) {
  std::vector<int> sizes;
  std::size_t at = 0;
  while (at + 4 <= b.size()) {
    const int n = word(b, at);
    EXPECT_EQ(word(b, at + 4 + n), n);
    sizes.push_back(n);
    at += 8 + static_cast<std::size_t>(n);
  }
  EXPECT_EQ(at, b.size());
  return sizes;
}

TEST(Molin, ByteLayoutOfCmatrixAndBmatrixForADiatomic) {
  MolinRun r(
      "CO: 17.0 0.5 ;\n"
      "CO MOLECULE\n"
      "2 3\n"
      "12.0 16.0\n"
      "C: 0.1 0.2 0.3\n"
      "O: 0.6 0.9 1.2\n"
      "CO: C-O;\n");
  r.run();
  r.t.run.cmatrix.close();
  r.t.run.bmatrix.close();
  const auto c = fileBytes("cmatrix");
  // C1 = 6 columns, C2 = 21 elements (the whole lower triangle of 6 x 6),
  // C3 = 21 indices and 21 values, then the end record 0.
  EXPECT_EQ(recordSizes(c), (std::vector<int>{4, 4, 12 * 21, 4}));
  EXPECT_EQ(word(c, 4), 6);
  EXPECT_EQ(word(c, 16), 21);
  EXPECT_EQ(word(c, 28), packIndex(1, 1, 1));  // first index: (1, 1, parameter 1)
  EXPECT_EQ(word(c, 28 + 4 * 20), packIndex(6, 6, 1));
  EXPECT_EQ(word(c, c.size() - 8), 0);

  const auto b = fileBytes("bmatrix");
  // B1 80; B2 16; B3 4 + 12 g; B4 4 + 44 r; B5 24 A + 12 A + 4 + 8 b; B6 14 A;
  // B7 8 n NB.
  EXPECT_EQ(recordSizes(b), (std::vector<int>{80, 16, 16, 48, 24 * 2 + 12 * 2 + 4 + 8, 28, 48}));
  EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 15), "CO MOLECULE");
  EXPECT_EQ(word(b, 92), 2);   // atoms
  EXPECT_EQ(word(b, 96), 1);   // internal coordinates
  EXPECT_EQ(word(b, 100), 0);  // isotope flag
  EXPECT_EQ(word(b, 104), 0);  // equivalent atoms
}

// --------------------------------------------------- errors ending the stage
TEST(Molin, TheDimensionErrorEndsTheStageAfterTheLastCompleteMatrix) {
  MolinRun r(std::string(kWaterForceField) + waterMolecule() +
             "TOO BIG\n"
             "201 3\n");
  r.o.NMOLE = 3;
  r.run();
  const auto L = r.lines();
  const int err = find(L, " * DIMENSION ERROR *");
  ASSERT_GE(err, 1);
  EXPECT_EQ(L[err - 1], "");
  // "cmatrix" holds the complete matrix and the end record, rewound.
  EXPECT_EQ(r.cmatrices().size(), 1u);
  EXPECT_EQ(r.bmatrix(9).atomCount, 3);
  RecordReader extra;
  EXPECT_FALSE(r.t.run.bmatrix.read(extra));
}

TEST(Molin, AtomCountsOutsideOneTo200GiveTheDimensionError) {
  for (int atoms : {0, 201}) {
    MolinRun r(std::string("\n") + "M\n" + std::to_string(atoms) + " 3\n");
    r.run();
    EXPECT_TRUE(contains(r.lines(), " * DIMENSION ERROR *")) << atoms;
    EXPECT_EQ(r.cmatrices().size(), 0u);
  }
}

TEST(Molin, BadAtomLinesEndTheStageWithALineNamingThem) {
  struct Case {
    const char* atomLine;
    bool numberError;
  };
  const Case cases[] = {
      {"H1  0.2 0.1 0.95", false},  // no colon: all of it is the name
      {"H1: 0.2 0.1", false},       // two coordinates
      {"H1:", false},               // none
      {"H1: 0.2 0..1 0.95", true},  // a number error
  };
  for (const Case& k : cases) {
    std::string deck = std::string(kWaterForceField) + waterMolecule();
    deck.replace(deck.find("H1: 0.2 0.1 0.95"), 16, k.atomLine);
    MolinRun r(deck);
    r.run();
    const auto L = r.lines();
    const std::string text =
        k.numberError
            ? " * LINE     7 OF deck: NUMBER ERROR IN THE ATOM LINE *"
            : " * LINE     7 OF deck: THE ATOM LINE NEEDS THREE COORDINATES AFTER THE NAME *";
    const int at = find(L, text);
    ASSERT_GE(at, 0) << k.atomLine;
    EXPECT_EQ(rtrim(L[at + 1]), std::string(" ").append(k.atomLine)) << k.atomLine;
    EXPECT_EQ(r.cmatrices().size(), 0u);
    EXPECT_FALSE(contains(L, " NR OF C-MATRIX ELEMENTS :    81"));
  }
}

// Molecule input that cannot give a sound matrix: a clear line, and the stage
// ends with "cmatrix" holding only its end record.
TEST(Molin, InconsistentMoleculeInputEndsTheStage) {
  const std::string atoms = "O: 0 0 0\nH1: 0 0.75 0.58\nH2: 0 -0.75 0.58\n";
  const std::string coords = "OH: O-H1, O-H2,\nHOH: H1-O-H2;\n";
  struct Case {
    std::string deck;
    int units, nmole;
    const char* report;
  };
  const Case cases[] = {
      {"W\n3\n", 1, 1,
       " * LINE     3 OF deck: THE MOLECULE HEADER NEEDS THE ATOM COUNT AND THE NR OF DIM *"},
      {"W\n3 4\n", 1, 1, " * NR OF DIM   4 IS NOT 1, 2 OR 3 *"},
      {"W\n3 3\n16 1..0 1\n", 1, 1, " * LINE     4 OF deck: NUMBER ERROR IN THE MASSES *"},
      {"W\n3 3\n16 -1 1\n" + atoms + coords, 1, 1,
       " * MASS OF ATOM   2 (H1    ) IS NOT POSITIVE:     -1.0000 *"},
      {"W\n3 3\n16 1 1\nO: 0 0 0\nH1: 0 0.75 0.58\nH2: 0 -0.75 0.58 11 2\n" + coords, 12, 1,
       " * UNITS =  12: AT MOST 11 SUBUNITS ARE ALLOWED *"},
      {"W\n3 3\n16 1 1\n" + atoms + coords + "W2\n4 3 1\n", 1, 2,
       " * ISOTOPIC VARIANT WITH   4 ATOMS AND NR OF DIM 3: THE PRECEDING MOLECULE HAS   3 AND 3 "
       "*"},
      // the only block of the first molecule is dropped by a blank line
      {"W\n3 3\n16 1 1\nO: 0 0 0\nH1: 0 0.75 0.58\nH2: 0 -0.75 0.58 1 2\n" + coords +
           "1 1 -1 2 2 -1 3 3 1;\n\nW2\n3 3 1\n16 2 2\n",
       2, 2, " * ISOTOPIC VARIANT WITHOUT A PRECEDING MATRIX *"},
      // no atom keeps B-matrix columns: a matrix of order 0 would read as
      // the end record of "cmatrix"
      {"W\n3 3\n16 1 1\nO: 0 0 0 0\nH1: 0 0.75 0.58 0\nH2: 0 -0.75 0.58 0\n" + coords, 1, 1,
       " * EVERY ATOM IS AN EQUIVALENT OR EXTRA ATOM: THE MOLECULE HAS NO B-MATRIX COLUMNS *"},
  };
  for (const Case& k : cases) {
    MolinRun r("\n" + k.deck);
    r.o.UNITS = k.units;
    r.o.NMOLE = k.nmole;
    r.run();
    EXPECT_TRUE(contains(r.lines(), k.report)) << k.report;
    EXPECT_EQ(r.cmatrices().size(), 0u) << k.report;
  }
}

TEST(Molin, ScaleFactorJobsThatCannotWorkAreRejectedBeforeAnyMatrix) {
  struct Case {
    int scalf, nbtyp, parameters;
    const char* line;
  };
  const Case cases[] = {
      {1, 2, 1, " * SCALF =  1 CANNOT BE USED WITH NBTYP =  2 *"},
      {3, 3, 1, " * SCALF =  3 CANNOT BE USED WITH NBTYP =  3 *"},
      {2, 0, 46, " * SCALF = 2 ALLOWS AT MOST 45 SCALE FACTORS,   46 ARE GIVEN *"},
      // no Cartesian force field is opened for a negative SCALF
      {-1, 0, 1, " * SCALF = -1: A SCALE-FACTOR JOB NEEDS SCALF 1, 2 OR 3 *"},
      {4, 0, 1, " * SCALF =  4: A SCALE-FACTOR JOB NEEDS SCALF 1, 2 OR 3 *"},
  };
  for (const Case& k : cases) {
    std::string ff;
    for (int p = 1; p <= k.parameters; ++p)
      ff.append("S")
          .append(std::to_string(p))
          .append(p == k.parameters ? ": 1.0 0.1 ;\n" : ": 1.0 0.1\n");
    MolinRun r(ff + waterMolecule());
    r.o.SCALF = k.scalf;
    r.o.NBTYP = k.nbtyp;
    r.run();
    EXPECT_TRUE(contains(r.lines(), k.line)) << k.line;
    EXPECT_FALSE(contains(r.lines(), " WATER"));
    EXPECT_EQ(r.cmatrices().size(), 0u);
  }
}

TEST(Molin, ReloadsTheForceFieldFromVibpotWithNewpar) {
  testing::TempWorkDir dir;
  {
    WorkFile v("vibpot");
    v.createNew();
    ForceField ff;
    ParameterTerm t;
    t.name1 = "OH      ";
    ff.terms.push_back(t);
    ForceFieldParameter p;
    p.value = 7.5;
    p.firstTerm = p.lastTerm = 1;
    ff.parameters.push_back(p);
    writeVibpot(v, ff);
    v.close();
    v.close();
  }
  const auto before = fileBytes("vibpot");
  testing::TestRun t(waterMolecule());
  t.run.cmatrix.createNew();
  t.run.bmatrix.createNew();
  ASSERT_EQ(t.run.vibpot.openExisting(), 0);
  EXPECT_EQ(runMoleculeStage(t.run, {.NMOLE = 1, .NEWPAR = 1, .UNITS = 1}),
            5);  // DATFIL 0: the deck
  EXPECT_TRUE(t.run.parametersInMemory);
  ASSERT_EQ(t.run.forceField.parameterCount(), 1);
  EXPECT_EQ(t.run.forceField.parameter(1).value, 7.5);
  // Only the two stretches: 45 minus the 9 of the (H2, H1) block.
  EXPECT_TRUE(contains(t.report.lines(), " NR OF C-MATRIX ELEMENTS :    36"));
  t.run.vibpot.close();
  EXPECT_EQ(fileBytes("vibpot"), before);
}

TEST(Molin, NoParameterWritesOnlyBmatrix) {
  MolinRun r("\n" + waterMolecule());
  r.run();
  EXPECT_EQ(r.cmatrices().size(), 0u);
  EXPECT_EQ(r.bmatrix(9).internalCount, 3);
  EXPECT_FALSE(contains(r.lines(), " NR OF C-MATRIX ELEMENTS :     0"));
  r.t.run.vibpot.close();
  EXPECT_TRUE(fileBytes("vibpot").empty());
}

// --------------------------------------------------------------- DATFIL
TEST(Molin, TheMoleculeLinesComeFromTheDataFileOfDatfil) {
  MolinRun r(kWaterForceField);
  {
    std::ofstream f("fort.7");
    f << waterMolecule();
  }
  r.o.DATFIL = 7;
  r.run();
  EXPECT_EQ(r.o.DATFIL, 7);
  EXPECT_TRUE(contains(r.lines(), " WATER"));
  const auto mats = r.cmatrices();
  ASSERT_EQ(mats.size(), 1u);
  EXPECT_EQ(mats[0].second.count(), 81);
}

// --------------------------------------------------------- atom line kinds
// A diatomic A-B with the second atom line varied; no force field.
TEST(Molin, AtomLineKindsAndTheirReportLines) {
  struct Case {
    int nbtyp;
    const char* line;
    const char* report;
    int extra;
    double charge;
  };
  const Case cases[] = {
      {0, "B: 0.0 0.0 1.1", " B       0.00000000  0.00000000  1.10000000", 0, 0.0},
      {0, "X: 0 0 0 0", " X       0.00000000  0.00000000  0.00000000 <- Extra atom", 1, 0.0},
      {0, "X: 0 0 0 1 2 3", " X       0.00000000  0.00000000  0.00000000 <- Extra atom", 1, 0.0},
      {2, "B: 0.0 0.0 1.1", " B       0.00000000  0.00000000  1.10000000  0.0000", 0, 0.0},
      {2, "B: 0.0 0.0 1.1 -0.25", " B       0.00000000  0.00000000  1.10000000 -0.2500", 0, -0.25},
      {2, "X: 0 0 0 0.5 1", " X       0.00000000  0.00000000  0.00000000 <- Extra atom", 1, 0.5},
  };
  for (const Case& k : cases) {
    const bool extra = k.extra > 0;
    std::string deck = std::string("\nAB\n") + (extra ? "3 3\n1 1 1\n" : "2 3\n1 1\n") +
                       "A: 0.0 0.0 0.0\n" + (extra ? "B: 0.0 0.0 1.1\n" : "") + k.line +
                       "\nR: A-B;\n";
    MolinRun r(deck);
    r.o.NBTYP = k.nbtyp;
    r.run();
    const auto L = r.lines();
    EXPECT_TRUE(contains(L, k.report)) << k.line;
    const int heading =
        find(L, k.nbtyp <= 1 ? " ATOM       X           Y           Z       EQUIV."
                             : " ATOM       X           Y           Z        CHARGE  EQUIV.");
    EXPECT_GE(heading, 0) << k.line;
    BMatrixRecord b = r.bmatrix(6);
    EXPECT_EQ(b.atomCount, 2) << k.line;  // an ExtraAtom is not written
    const int last = extra ? 3 : 2;
    if (!extra) {
      EXPECT_EQ(b.charges[1], k.charge) << k.line;
    }
    EXPECT_EQ(r.t.run.model.extraCount, k.extra) << k.line;
    (void)last;
  }
}

TEST(Molin, SubunitAndEquivalentAtomNumbersAreChecked) {
  struct Case {
    const char* line;
    const char* report;
  };
  const Case cases[] = {
      {"A2: 0 0 -0.6 2 1",
       " * ATOM A2     IN LINE     6 OF deck: SUBUNIT   2 IS OUTSIDE 1 TO UNITS-1 =  1 *"},
      {"A2: 0 0 -0.6 0 1",
       " * ATOM A2     IN LINE     6 OF deck: SUBUNIT   0 IS OUTSIDE 1 TO UNITS-1 =  1 *"},
      {"A2: 0 0 -0.6 1 3",
       " * ATOM A2     IN LINE     6 OF deck: EQUIVALENT ATOM   3 IS OUTSIDE 1 TO   2 *"},
      {"A2: 0 0 -0.6 1 2", " * ATOM A2    : ITS EQUIVALENT ATOM   2 IS NOT A REFERENCE ATOM *"},
  };
  for (const Case& k : cases) {
    MolinRun r(std::string("\nX2\n2 3\n1 1\nA1: 0 0 0.6\n") + k.line + "\nR: A1-A2;\n");
    r.o.UNITS = 2;
    r.run();
    EXPECT_TRUE(contains(r.lines(), k.report)) << k.line;
    RecordReader rec;
    EXPECT_FALSE(r.t.run.bmatrix.read(rec)) << k.line;
  }
}

TEST(Molin, ReferenceAtomsMustComeFirst) {
  MolinRun r("\nM\n3 3\n1 1 1\nA: 0 0 0\nX: 1 1 1 0\nB: 0 0 1\nR: A-B;\n");
  r.run();
  EXPECT_TRUE(contains(r.lines(),
                       " * ATOM B      (NR   3) FOLLOWS AN EQUIVALENT OR EXTRA ATOM: THE REFERENCE "
                       "ATOMS COME FIRST *"));
}

// ------------------------------------------------------------ group atoms
TEST(Molin, AGroupAtomIsDistributedOverItsMembers) {
  // X is the midpoint of A and B (members with coefficient 0.5); the stretch
  // C-X has the row -e on C and +e on X, which goes half to A and half to B.
  MolinRun r(
      "\nCX\n4 3\n12 1 1 1\n"
      "C: 0.1 0.2 1.5\n"
      "A: -0.5 0.0 0.0\n"
      "B: 0.5 0.1 0.0\n"
      "X: 0.0 0.05 0.0 0\n"
      "X: A, B, 0.5\n"
      "CX: C-X;\n");
  r.run();
  BMatrixRecord b = r.bmatrix(9);
  ASSERT_EQ(b.internalCount, 1);
  ASSERT_EQ(b.atomCount, 3);
  double e[3] = {0.0 - 0.1, 0.05 - 0.2, 0.0 - 1.5};
  const double len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  for (double& v : e) v /= len;
  for (int x = 0; x < 3; ++x) {
    EXPECT_NEAR(b.bAt(1, 1 + x), -e[x], 1e-14);
    EXPECT_NEAR(b.bAt(1, 4 + x), 0.5 * e[x], 1e-14);
    EXPECT_NEAR(b.bAt(1, 7 + x), 0.5 * e[x], 1e-14);
  }
}

// The rows are formed at the typed position of the group atom, but its
// derivatives go to its members as if it stood at their weighted sum: more
// than 0.001 A between the two gets a warning; the typed position is kept.
TEST(Molin, AGroupAtomOffItsMembersGetsAWarning) {
  const std::string warning =
      " * WARNING * GROUP ATOM X      STANDS   0.00200 A FROM THE WEIGHTED SUM OF ITS MEMBERS"
      "  0.00000000  0.05000000  0.00000000 *";
  struct Case {
    const char* x;  // the atom line of X; its members' weighted sum is (0, 0.05, 0)
    bool warned;
  };
  for (const Case& k : {Case{"X: 0.0 0.05 0.0 0", false}, Case{"X: 0.0 0.0509 0.0 0", false},
                        Case{"X: 0.0 0.05 0.002 0", true}}) {
    MolinRun r(std::string("\nCX\n4 3\n12 1 1 1\nC: 0.1 0.2 1.5\nA: -0.5 0.0 0.0\n"
                           "B: 0.5 0.1 0.0\n") +
               k.x + "\nX: A, B, 0.5\nCX: C-X;\n");
    r.run();
    EXPECT_EQ(contains(r.lines(), warning), k.warned) << k.x;
    BMatrixRecord b = r.bmatrix(9);
    ASSERT_EQ(b.internalCount, 1) << k.x;
    if (!k.warned) continue;
    // The stretch C-X at the typed position of X.
    double e[3] = {0.0 - 0.1, 0.05 - 0.2, 0.002 - 1.5};
    const double len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    for (int x = 0; x < 3; ++x) {
      EXPECT_NEAR(b.bAt(1, 1 + x), -e[x] / len, 1e-14);
      EXPECT_NEAR(b.bAt(1, 4 + x), 0.5 * e[x] / len, 1e-14);
    }
  }
}

TEST(Molin, MisplacedGroupAtomsEndTheStage) {
  struct Case {
    const char* atoms;
    const char* report;
  };
  const Case cases[] = {
      // the group atom is an ordinary atom
      {"C: 0.1 0.2 1.5\nA: -0.5 0 0\nB: 0.5 0.1 0\nX: 0 0.05 0\n",
       " * GROUP ATOM X      MUST BE AN EXTRA ATOM *"},
      // a member after the group atom
      {"C: 0.1 0.2 1.5\nA: -0.5 0 0\nX: 0 0.05 0 0\nB: 0.5 0.1 0 0\n",
       " * GROUP ATOM X     : ITS MEMBER B      MUST BE LISTED BEFORE IT *"},
  };
  for (const Case& k : cases) {
    MolinRun r(std::string("\nCX\n4 3\n12 1 1 1\n") + k.atoms + "X: A, B, 0.5\nCX: C-X;\n");
    r.run();
    EXPECT_TRUE(contains(r.lines(), k.report)) << k.report;
    RecordReader rec;
    EXPECT_FALSE(r.t.run.bmatrix.read(rec));
  }
}

// ----------------------------------------------- subunits and symmetry blocks
// A homonuclear diatomic built from two subunits: A1 on +z, A2 its image by
// inversion (T(1) = -1). The stretch row is (0, 0, 1) on A1 and (0, 0, -1) on
// A2; folded with T(1) and coefficients (c1, c2) onto A1 it is
// (c1 + c2) (0, 0, 1). Block 1 (symmetric) keeps it, block 2 (antisymmetric)
// gives a zero row.
const char* kDiatomicWithSubunits =
    "R: 5.0 0.1 ;\n"
    "X2\n"
    "2 3\n"
    "14.0 14.0\n"
    "A1: 0.0 0.0 0.55\n"
    "A2: 0.0 0.0 -0.55 1 1\n"
    "R: A1-A2;\n";
const char* kInversionAndBlocks =
    "1 1 -1.0 2 2 -1.0\n"
    "3 3 -1.0;\n"
    "0.70710678 0.70710678\n"
    "0.70710678 -0.70710678\n";

TEST(Molin, SubunitsAreFoldedOntoTheReferenceAtomsPerBlock) {
  MolinRun r(std::string(kDiatomicWithSubunits) + kInversionAndBlocks);
  r.o.UNITS = 2;
  r.o.PRINT = 1;
  r.run();
  const auto L = r.lines();
  EXPECT_TRUE(contains(L, " A2      0.00000000  0.00000000 -0.55000000  2(SUBUNIT  1) =  1"));
  const int t = find(L, " T-MATRIX NR.   1:");
  ASSERT_GE(t, 0);
  EXPECT_EQ(L[t + 1], " -----------------");
  EXPECT_EQ(L[t + 3], "  -1.00000000  0.00000000  0.00000000");
  EXPECT_EQ(L[t + 5], "   0.00000000  0.00000000 -1.00000000");
  const int c2 = find(L, " COMBINATION COEFFICIENTS FOR SYM. BLOCK NR  2 :");
  ASSERT_GE(c2, 0);
  EXPECT_EQ(L[c2 + 1], " " + std::string(47, '-'));
  EXPECT_EQ(L[c2 + 3], "   0.70710678 -0.70710678");

  const auto mats = r.cmatrices();
  ASSERT_EQ(mats.size(), 2u);
  EXPECT_EQ(mats[0].first, 3);
  // Block 1: C = B^T B / m with B = (0, 0, 2 x 0.70710678): only (3, 3).
  ASSERT_EQ(mats[0].second.count(), 1);
  EXPECT_EQ(mats[0].second.packed[0], packIndex(3, 3, 1));
  const double z = 0.70710678 + 0.70710678;
  EXPECT_NEAR(mats[0].second.values[0], z * z / 14.0, 1e-14);
  // Block 2: a zero row gives no element.
  EXPECT_EQ(mats[1].second.count(), 0);

  BMatrixRecord b1 = r.bmatrix(3);
  BMatrixRecord b2 = r.bmatrix(3);
  EXPECT_EQ(b1.atomCount, 2);
  EXPECT_EQ(b1.equivalentCount, 1);
  EXPECT_EQ(b1.equivalents, (std::vector<int>{1, 1}));
  EXPECT_EQ(b1.blockCount, 2);
  EXPECT_EQ(b1.coefficients, (std::vector<double>{0.70710678, 0.70710678}));
  EXPECT_EQ(b2.coefficients, (std::vector<double>{0.70710678, -0.70710678}));
  EXPECT_NEAR(b1.bAt(1, 3), z, 1e-15);
  EXPECT_EQ(b1.bAt(1, 1), 0.0);
  EXPECT_NEAR(b2.bAt(1, 3), 0.0, 1e-15);
}

TEST(Molin, AVariantOfATwoBlockMoleculeWritesEveryBlockWithItsOwnBMatrix) {
  MolinRun r(std::string(kDiatomicWithSubunits) + kInversionAndBlocks +
             "X2 HEAVY\n2 3 1\n15.0 15.0\n");
  r.o.UNITS = 2;
  r.o.NMOLE = 2;
  r.run();
  const auto mats = r.cmatrices();
  ASSERT_EQ(mats.size(), 4u);
  ASSERT_EQ(mats[2].second.count(), 1);
  EXPECT_NEAR(mats[2].second.values[0], mats[0].second.values[0] * 14.0 / 15.0, 1e-15);
  EXPECT_EQ(mats[3].second.count(), 0);
  std::vector<BMatrixRecord> b;
  for (int k = 0; k < 4; ++k) b.push_back(r.bmatrix(3));
  EXPECT_EQ(b[2].b, b[0].b);
  EXPECT_EQ(b[3].b, b[1].b);
  EXPECT_EQ(b[2].coefficients, b[0].coefficients);
  EXPECT_EQ(b[3].coefficients, b[1].coefficients);
  EXPECT_EQ(b[3].masses, (std::vector<double>{15.0, 15.0}));
}

TEST(Molin, ASemicolonEndsTheBlocksAndABlankCoefficientLineEndsTheMolecule) {
  {
    // UNITS = 2 but the first block's ";" makes it the only one.
    MolinRun r(std::string(kDiatomicWithSubunits) + "1 1 -1 2 2 -1 3 3 -1;\n1.0 1.0;\n");
    r.o.UNITS = 2;
    r.run();
    EXPECT_EQ(r.cmatrices().size(), 1u);
    EXPECT_EQ(r.bmatrix(3).blockCount, 1);
  }
  {
    // A line without numbers at the start of block 2: block 1 only, and the
    // next molecule is read.
    MolinRun r(std::string(kDiatomicWithSubunits) + "1 1 -1 2 2 -1 3 3 -1;\n1.0 1.0\n\n" +
               waterMolecule());
    r.o.UNITS = 2;
    r.o.NMOLE = 2;
    r.run();
    const auto mats = r.cmatrices();
    ASSERT_EQ(mats.size(), 2u);
    EXPECT_EQ(mats[0].first, 3);
    EXPECT_EQ(mats[1].first, 9);
  }
}

TEST(Molin, TMatrixAndCoefficientLinesAreChecked) {
  struct Case {
    const char* lines;
    const char* report;
  };
  const Case cases[] = {
      {"1 4 -1.0;\n",
       " * LINE     8 OF deck: ELEMENT (   1,   4) IS OUTSIDE THE   3 BY   3 MATRIX *"},
      {"1 1 -1.0 2 2;\n",
       " * LINE     8 OF deck: NUMBERS MUST COME IN THREES (ROW, COLUMN, VALUE) *"},
      {"1 1 -1;\n1 2 3 4 5 6 7 8 9 10 11 12\n",
       " * LINE     9 OF deck: MORE THAN 11 COMBINATION COEFFICIENTS *"},
  };
  for (const Case& k : cases) {
    MolinRun r(std::string(kDiatomicWithSubunits) + k.lines);
    r.o.UNITS = 2;
    r.run();
    EXPECT_TRUE(contains(r.lines(), k.report)) << k.report;
    EXPECT_EQ(r.cmatrices().size(), 0u);
  }
}

// ------------------------------------------------------- direct B-matrix
TEST(Molin, ADirectlyGivenBMatrix) {
  MolinRun r(
      "R1: 5.0 0.1 ;\n"
      "GIVEN\n"
      "2 3\n"
      "4.0 9.0\n"
      "R1, R2 :\n"
      "1 3 -1.0 1 6 1.0\n"
      "2 1 0.5 ; \n");
  r.o.BMAT = 1;
  r.o.PRINT = 1;
  r.run();
  BMatrixRecord b = r.bmatrix(6);
  EXPECT_EQ(b.internalCount, 2);
  ASSERT_EQ(b.groups.size(), 2u);
  EXPECT_EQ(b.groups[0].name, "R1      ");
  EXPECT_EQ(b.groups[1].name, "R2      ");
  EXPECT_EQ(b.groups[1].lastRow, 2);
  ASSERT_EQ(b.rows.size(), 2u);
  EXPECT_EQ(b.rows[1].internal, 2);
  const std::vector<double> expect = {0, 0, -1, 0, 0, 1, 0.5, 0, 0, 0, 0, 0};
  EXPECT_EQ(b.b, expect);
  // C of R1: (3,3) 1/4, (6,3) -1/6, (6,6) 1/9.
  const auto mats = r.cmatrices();
  ASSERT_EQ(mats.size(), 1u);
  const CMatrixList& c = mats[0].second;
  ASSERT_EQ(c.count(), 3);
  EXPECT_EQ(c.packed[0], packIndex(3, 3, 1));
  EXPECT_EQ(c.packed[1], packIndex(6, 3, 1));
  EXPECT_EQ(c.packed[2], packIndex(6, 6, 1));
  EXPECT_DOUBLE_EQ(c.values[0], 1.0 / 4.0);
  EXPECT_DOUBLE_EQ(c.values[1], -1.0 / 6.0);
  EXPECT_DOUBLE_EQ(c.values[2], 1.0 / 9.0);
  EXPECT_TRUE(contains(r.lines(), " B MATRIX:"));
}

// The listing heading is chosen by the option BTRANS alone; a directly given
// B-matrix is not transformed, so its elements and masses stay as given.
TEST(Molin, ADirectlyGivenBMatrixWithBtransIsListedUnderTheSymmetryHeading) {
  MolinRun r("R1: 5.0 0.1 ;\nGIVEN\n2 3\n4.0 9.0\nR1:\n1 3 -1.0 1 6 1.0 ;\n");
  r.o.BMAT = 1;
  r.o.BTRANS = 1;
  r.o.PRINT = 1;
  r.run();
  const auto lines = r.lines();
  const int heading = find(lines, " B-MATRIX (SYMM. COORD.) :");
  ASSERT_GE(heading, 0);
  EXPECT_EQ(rtrim(lines[heading + 1]), " " + std::string(25, '-'));
  EXPECT_FALSE(contains(lines, " B MATRIX:"));
  // Row 1: columns 1 to 6 with -1.0 in column 3 and 1.0 in column 6.
  EXPECT_TRUE(
      contains(lines, "   1  1  0.0000  1  2  0.0000  1  3 -1.0000  1  4  0.0000  1  5  0.0000"));
  EXPECT_TRUE(contains(lines, "  1  6  1.0000"));
  BMatrixRecord b = r.bmatrix(6);
  ASSERT_EQ(b.masses.size(), 2u);
  EXPECT_EQ(b.masses[0], 4.0);
  EXPECT_EQ(b.masses[1], 9.0);
}

TEST(Molin, DirectBMatrixElementsOutsideTheMatrixAreRejected) {
  MolinRun r("\nGIVEN\n2 3\n4.0 9.0\nR1:\n2 1 0.5 ;\n");
  r.o.BMAT = 1;
  r.run();
  EXPECT_TRUE(contains(
      r.lines(), " * LINE     6 OF deck: ELEMENT (   2,   1) IS OUTSIDE THE   1 BY   6 MATRIX *"));
}

// ---------------------------------------------------------------- BTRANS
TEST(Molin, BtransGivesOrthogonalColumnsWithAscendingNormsAndUnitMasses) {
  MolinRun r(std::string(kWaterForceField) + waterMolecule());
  r.o.BTRANS = 1;
  r.o.PRINT = 1;
  r.run();
  EXPECT_TRUE(contains(r.lines(), " B-MATRIX (SYMM. COORD.) :"));
  BMatrixRecord b = r.bmatrix(9);
  EXPECT_EQ(b.masses, (std::vector<double>{1.0, 1.0, 1.0}));
  // B' = B M^-1/2 V, so B'^T B' = V^T (M^-1/2 B^T B M^-1/2) V is diagonal with
  // the eigenvalues in ascending order; the same eigenvalues as G by hand.
  const auto B = waterRows();
  const double m[9] = {16, 16, 16, 1, 1, 1, 1, 1, 1};
  double trace = 0;
  for (int r2 = 0; r2 < 9; ++r2)
    for (int i = 0; i < 3; ++i) trace += B[i][r2] * B[i][r2] / m[r2];
  double previous = -1, sum = 0;
  for (int j = 1; j <= 9; ++j)
    for (int k = 1; k <= 9; ++k) {
      double g = 0;
      for (int i = 1; i <= 3; ++i) g += b.bAt(i, j) * b.bAt(i, k);
      if (j != k) {
        EXPECT_NEAR(g, 0.0, 1e-12);
      } else {
        EXPECT_GE(g, previous - 1e-12);
        previous = g;
        sum += g;
      }
    }
  EXPECT_NEAR(sum, trace, 1e-12);
}

TEST(Molin, BtransIsRejectedWhereItCannotWork) {
  struct Case {
    std::string deck;
    int units, nmole;
    const char* report;
  };
  std::string planar = std::string(kWaterForceField) + waterMolecule();
  planar.replace(planar.find("3 3\n"), 4, "3 2\n");
  const Case cases[] = {
      {std::string(kDiatomicWithSubunits) + kInversionAndBlocks, 2, 1,
       " * BTRANS CANNOT BE USED FOR A MOLECULE WITH SUBUNITS *"},
      {planar, 1, 1, " * BTRANS NEEDS NR OF DIM 3, NOT 2 *"},
      {std::string(kWaterForceField) + waterMolecule() + "HDO\n3 3 1\n16 2 1\n", 1, 2,
       " * BTRANS CANNOT BE USED WITH AN ISOTOPIC VARIANT *"},
  };
  for (const Case& k : cases) {
    MolinRun r(k.deck);
    r.o.BTRANS = 1;
    r.o.UNITS = k.units;
    r.o.NMOLE = k.nmole;
    r.run();
    EXPECT_TRUE(contains(r.lines(), k.report)) << k.report;
  }
}

// ------------------------------------------------ planar: column reduction
TEST(Molin, TwoCoordinatesPerAtomKeepTheXAndYColumns) {
  // Water in the x-y plane; the z columns of its rows are zero.
  MolinRun r(
      "\nPLANAR\n3 2\n16 1 1\n"
      "O: 0 0 0\nH1: 0.75 0.6 0\nH2: -0.78 0.55 0\n"
      "OH: O-H1, O-H2,\nHOH: H1-O-H2;\n");
  r.run();
  BMatrixRecord b = r.bmatrix(6);
  const double len = std::sqrt(0.75 * 0.75 + 0.6 * 0.6);
  EXPECT_NEAR(b.bAt(1, 1), -0.75 / len, 1e-14);
  EXPECT_NEAR(b.bAt(1, 2), -0.6 / len, 1e-14);
  EXPECT_NEAR(b.bAt(1, 3), 0.75 / len, 1e-14);
  EXPECT_NEAR(b.bAt(1, 4), 0.6 / len, 1e-14);
  EXPECT_EQ(b.bAt(1, 5), 0.0);
  EXPECT_EQ(b.bAt(1, 6), 0.0);
}

// ------------------------------------------------------ scale-factor jobs
// With all scale factors 1, the sum of the parameters' C-matrices, parameter
// 0 (the couplings no factor scales) included, is the mass-weighted Cartesian
// force field read from "cartfc".
TEST(Molin, ScaleFactorCMatricesAddUpToTheCartesianForceField) {
  const double Fint[3][3] = {{8.4, -0.1, 0.25}, {-0.1, 8.4, 0.22}, {0.25, 0.22, 0.7}};
  const auto B = waterRows();
  double Fx[9][9] = {};
  for (int r2 = 0; r2 < 9; ++r2)
    for (int s = 0; s < 9; ++s)
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) Fx[r2][s] += B[i][r2] * Fint[i][j] * B[j][s];
  for (int scalf : {1, 2}) {
    MolinRun r("OH: 1.0 0.1\nHOH: 1.0 0.1 ;\n" + waterMolecule());
    std::ostringstream text;
    text.precision(17);
    for (int i = 0; i < 9; ++i) {
      for (int j = 0; j <= i; ++j) text << Fx[i][j] / 15.5689282276 << ' ';
      text << '\n';
    }
    r.t.run.cartfc = std::make_unique<FreeFormatReader>(
        std::make_unique<std::istringstream>(text.str()), "cartfc");
    r.o.SCALF = scalf;
    r.run();
    const auto mats = r.cmatrices();
    ASSERT_EQ(mats.size(), 1u) << scalf;
    const CMatrixList& c = mats[0].second;
    double sum[10][10] = {};
    bool sawPairCode = false;
    for (int e = 0; e < c.count(); ++e) {
      int i, j, k;
      unpackIndex(c.packed[e], i, j, k);
      if (k > 2) sawPairCode = true;
      EXPECT_TRUE(scalf == 2 ? (k != 0) : (k <= 2)) << k;
      sum[i][j] += c.values[e];
    }
    EXPECT_EQ(sawPairCode, scalf == 2);
    const double m[9] = {16, 16, 16, 1, 1, 1, 1, 1, 1};
    for (int i = 1; i <= 9; ++i)
      for (int j = 1; j <= i; ++j)
        EXPECT_NEAR(sum[i][j], Fx[i - 1][j - 1] / std::sqrt(m[i - 1] * m[j - 1]), 1e-9)
            << scalf << ":" << i << "," << j;
  }
}

// SCALF = 2 with three scale factors: the couplings go out pass by pass in
// the order of the pair codes a + P b (b = 1..P, a = b..P): here the codes
// 5 (2,1), 6 (3,1) and 9 (3,2) of the stretch-stretch and stretch-bend pairs.
TEST(Molin, PairPassesFollowThePairCodes) {
  const double Fint[3][3] = {{8.4, -0.1, 0.25}, {-0.1, 8.2, 0.22}, {0.25, 0.22, 0.7}};
  const auto B = waterRows();
  std::ostringstream text;
  text.precision(17);
  for (int r2 = 0; r2 < 9; ++r2) {
    for (int s = 0; s <= r2; ++s) {
      double f = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) f += B[i][r2] * Fint[i][j] * B[j][s];
      text << f / 15.5689282276 << ' ';
    }
    text << '\n';
  }
  std::string molecule = waterMolecule();
  molecule.replace(molecule.find("OH: O-H1, O-H2,"), 15, "OH1: O-H1,\nOH2: O-H2,");
  MolinRun r("OH1: 1.0 0.1\nOH2: 1.0 0.1\nHOH: 1.0 0.1 ;\n" + molecule);
  r.t.run.cartfc = std::make_unique<FreeFormatReader>(
      std::make_unique<std::istringstream>(text.str()), "cartfc");
  r.o.SCALF = 2;
  r.run();
  const auto mats = r.cmatrices();
  ASSERT_EQ(mats.size(), 1u);
  std::vector<int> codes;
  for (int e = 0; e < mats[0].second.count(); ++e) {
    int i, j, k;
    unpackIndex(mats[0].second.packed[e], i, j, k);
    if (k > 3 && (codes.empty() || codes.back() != k)) codes.push_back(k);
  }
  EXPECT_EQ(codes, (std::vector<int>{5, 6, 9}));
}

// ------------------------------------------------------ Urey-Bradley
// With NBTYP 0 the first value pair of a Urey-Bradley statement carries the
// products of the first derivatives of the H...H distance q over the
// coordinates of the bend; in Cartesian form that is g g^T with g the
// gradient of q = |H1 - H2|: (H1 - H2)/q on H1, its negative on H2, zero on O.
TEST(Molin, UreyBradleyCMatrixOfWaterIsTheOuterProductOfTheDistanceGradient) {
  MolinRun r("HOH: 0.5 0.1 0.05 0.0 ;\n" + waterMolecule());
  r.run();
  const auto mats = r.cmatrices();
  ASSERT_EQ(mats.size(), 1u);
  double g[9] = {};
  double q2 = 0;
  for (int x = 0; x < 3; ++x) q2 += (kH1[x] - kH2[x]) * (kH1[x] - kH2[x]);
  const double q = std::sqrt(q2);
  for (int x = 0; x < 3; ++x) {
    g[3 + x] = (kH1[x] - kH2[x]) / q;
    g[6 + x] = -(kH1[x] - kH2[x]) / q;
  }
  const double m[9] = {16, 16, 16, 1, 1, 1, 1, 1, 1};
  double sum[10][10] = {};
  int second = 0;
  for (int e = 0; e < mats[0].second.count(); ++e) {
    int i, j, k;
    unpackIndex(mats[0].second.packed[e], i, j, k);
    if (k == 1) sum[i][j] += mats[0].second.values[e];
    if (k == 2) ++second;
  }
  for (int i = 1; i <= 9; ++i)
    for (int j = 1; j <= i; ++j)
      EXPECT_NEAR(sum[i][j], g[i - 1] * g[j - 1] / std::sqrt(m[i - 1] * m[j - 1]), 1e-12)
          << i << "," << j;
  EXPECT_GT(second, 0);  // the second pair (NBTYP 0) has its own C-matrix
}

// ------------------------------------------------------ a large molecule
// A saturated chain C(n)H(2n+2) as deck text: a zigzag carbon chain, two
// hydrogens per carbon (three at the ends), every C-C and C-H stretch and
// every bend at each carbon; a few diagonal and interaction parameters.
std::string alkaneDeck(int n, int* atomsOut, int* coordsOut) {
  struct P {
    std::string name;
    double x, y, z;
  };
  std::vector<P> carbons, hydrogens;
  std::vector<std::vector<int>> hOf(n);
  for (int k = 0; k < n; ++k) {
    const double sgn = (k % 2 == 0) ? 1.0 : -1.0;
    carbons.push_back({"C" + std::to_string(k + 1), 1.26 * k, 0.45 * sgn, 0.0});
  }
  auto addH = [&](int k, double x, double y, double z) {
    hydrogens.push_back({"H" + std::to_string(hydrogens.size() + 1), x, y, z});
    hOf[k].push_back(static_cast<int>(hydrogens.size()));
  };
  for (int k = 0; k < n; ++k) {
    const P& c = carbons[k];
    const double sgn = (k % 2 == 0) ? 1.0 : -1.0;
    addH(k, c.x, c.y + 0.5 * sgn, 0.9);
    addH(k, c.x, c.y + 0.5 * sgn, -0.9);
    if (k == 0) addH(k, c.x - 1.0, c.y - 0.3, 0.05);
    if (k == n - 1) addH(k, c.x + 1.0, c.y - 0.3 * sgn, 0.05);
  }
  std::ostringstream d;
  d << "CC: 4.5 0.1\nCH: 4.8 0.1\nCCC, HCH, HCC: 0.6 0.05\nCC-(11): 0.2 0.0 ;\n";
  d << "ALKANE\n" << n + hydrogens.size() << " 3\n";
  for (int k = 0; k < n; ++k) d << "12.0" << (k % 8 == 7 ? "\n" : " ");
  d << "\n";
  for (std::size_t k = 0; k < hydrogens.size(); ++k) d << "1.008" << (k % 8 == 7 ? "\n" : " ");
  d << "\n";
  for (const P& p : carbons) d << p.name << ": " << p.x << " " << p.y << " " << p.z << "\n";
  for (const P& p : hydrogens) d << p.name << ": " << p.x << " " << p.y << " " << p.z << "\n";
  int coords = 0;
  // Lists "a-b" items of one group over as many lines as needed.
  auto group = [&](const std::string& name, const std::vector<std::string>& items, bool last) {
    std::string lineText = name + ":";
    for (std::size_t k = 0; k < items.size(); ++k) {
      std::string item = " " + items[k] + ((k + 1 == items.size() && last) ? ";" : ",");
      if (lineText.size() + item.size() > 78) {
        d << lineText << "\n";
        lineText.clear();
      }
      lineText += item;
      ++coords;
    }
    d << lineText << "\n";
  };
  std::vector<std::string> cc, ch, ccc, hch, hcc;
  for (int k = 0; k + 1 < n; ++k) cc.push_back(carbons[k].name + "-" + carbons[k + 1].name);
  for (int k = 0; k < n; ++k)
    for (int h : hOf[k]) ch.push_back(carbons[k].name + "-" + hydrogens[h - 1].name);
  for (int k = 0; k < n; ++k) {
    std::vector<std::string> nb;
    if (k > 0) nb.push_back(carbons[k - 1].name);
    if (k + 1 < n) nb.push_back(carbons[k + 1].name);
    for (int h : hOf[k]) nb.push_back(hydrogens[h - 1].name);
    for (std::size_t a = 0; a < nb.size(); ++a)
      for (std::size_t b = a + 1; b < nb.size(); ++b) {
        const std::string bend = nb[a] + "-" + carbons[k].name + "-" + nb[b];
        const bool aH = nb[a][0] == 'H', bH = nb[b][0] == 'H';
        (aH && bH ? hch : (aH || bH) ? hcc : ccc).push_back(bend);
      }
  }
  group("CC", cc, false);
  group("CH", ch, false);
  group("CCC", ccc, false);
  group("HCH", hch, false);
  group("HCC", hcc, true);
  *atomsOut = n + static_cast<int>(hydrogens.size());
  *coordsOut = coords;
  return d.str();
}

TEST(Molin, ATwoHundredAtomMoleculeIsBuiltQuickly) {
  int atoms = 0, coords = 0;
  const std::string deck = alkaneDeck(66, &atoms, &coords);
  ASSERT_EQ(atoms, 200);
  ASSERT_LE(coords, 600);
  MolinRun r(deck);
  const auto start = std::chrono::steady_clock::now();
  r.run();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("seconds", std::to_string(seconds));
  // A generous bound that only catches a dense or quadratic-in-elements path.
  EXPECT_LT(seconds, 5.0);
  const auto mats = r.cmatrices();
  ASSERT_EQ(mats.size(), 1u);
  EXPECT_EQ(mats[0].first, 600);
  EXPECT_GT(mats[0].second.count(), 0);
  BMatrixRecord b = r.bmatrix(600);
  EXPECT_EQ(b.atomCount, 200);
  EXPECT_EQ(b.internalCount, coords);
}

// ------------------------------------------------------------ bad decks
// The end of the input inside any molecule section ends the run with a
// message that names the source and the line where more was expected.
TEST(Molin, AnEndOfInputInsideAnySectionEndsTheRunNamingTheLine) {
  const std::string ff = kWaterForceField;                                    // deck lines 1 and 2
  const std::string head = "W\n3 3\n16 1 1\n";                                // lines 3 to 5
  const std::string atoms = "O: 0 0 0\nH1: 0 0.75 0.58\nH2: 0 -0.75 0.58\n";  // 6 to 8
  const std::string subunitAtoms = "O: 0 0 0\nH1: 0 0.75 0.58\nH2: 0 -0.75 0.58 1 2\n";
  const std::string coords = "OH: O-H1, O-H2,\nHOH: H1-O-H2;\n";  // 9 and 10
  struct Case {
    std::string deck;
    ControlParameters o;
    const char* message;
  };
  ControlParameters plain = kMolinOptions;
  ControlParameters units2 = kMolinOptions;
  units2.UNITS = 2;
  ControlParameters zmat = kMolinOptions;
  zmat.ZMAT = 1;
  ControlParameters bmat = kMolinOptions;
  bmat.BMAT = 1;
  ControlParameters two = kMolinOptions;
  two.NMOLE = 2;
  const Case cases[] = {
      {"OH: 8.4 0.1\n", plain, "deck line 2: end of input while reading the force-field values"},
      {ff, plain, "deck line 3: end of input while reading the molecule title"},
      {ff + "W\n", plain, "deck line 4: end of input while reading the molecule header"},
      {ff + "W\n3 3\n16 1\n", plain,
       "deck line 6: end of input while reading the masses of the atoms (3 expected, 2 found)"},
      {ff + head + "O: 0 0 0\n", plain, "deck line 7: end of input while reading the atom lines"},
      {ff + head + atoms + "OH: O-H1, O-H2,\n", plain,
       "deck line 10: end of input while reading internal coordinates"},
      {ff + head + subunitAtoms + coords + "1 1 -1 2 2 -1\n", units2,
       "deck line 12: end of input while reading the T-matrix lines"},
      {ff + head + subunitAtoms + coords + "1 1 -1 2 2 -1 3 3 1;\n0.7 0.7\n", units2,
       "deck line 13: end of input while reading the combination coefficients"},
      {ff + head + "O\nH1 1 0.96\n", zmat, "deck line 8: end of input while reading the Z-matrix"},
      {ff + head + "OH1, OH2,\n", bmat,
       "deck line 7: end of input while reading the coordinate names of the B-matrix input"},
      {ff + head + "OH1, OH2:\n1 1 -0.5\n", bmat,
       "deck line 8: end of input while reading the B-matrix elements"},
      {ff + head + atoms + coords + "D2O\n3 3 1\n16 2\n", two,
       "deck line 14: end of input while reading the masses of the atoms (3 expected, 2 found)"},
  };
  for (const Case& k : cases) {
    MolinRun r(k.deck);
    r.o = k.o;
    try {
      r.run();
      ADD_FAILURE() << "no fatal error for: " << k.message;
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), k.message);
    }
  }
}

// The molecule lines of DATFIL come from "fort.N": a missing file ends the
// run, and so does a file that ends inside a molecule (named with its line).
TEST(Molin, AMissingOrShortMoleculeDataFileEndsTheRun) {
  {
    MolinRun r(kWaterForceField);
    r.o.DATFIL = 8;
    try {
      r.run();
      ADD_FAILURE() << "no fatal error for a missing fort.8";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()),
                "fort.8: cannot open the molecule data file named by DATFIL=8 (No such file or "
                "directory)");
    }
  }
  {
    MolinRun r(kWaterForceField);
    {
      std::ofstream f("fort.7");
      f << "WATER\n3 3\n16 1 1\nO: 0 0 0\n";
    }
    r.o.DATFIL = 7;
    try {
      r.run();
      ADD_FAILURE() << "no fatal error for a short fort.7";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), "fort.7 line 5: end of input while reading the atom lines");
    }
  }
}

// Damaged text in the molecule lines: binary bytes end the numbers of a line
// (the line is then short of numbers), CR-LF ends and TABs read as the deck
// means them, and columns beyond 80 are not read.
TEST(Molin, GarbageBytesLineEndsTabsAndLongLines) {
  struct Case {
    std::string h1Line;    // replaces the line of atom H1
    std::string massLine;  // replaces the mass line
    const char* report;    // a report line the deck must give
    bool matrixWritten;
  };
  const std::string longTail = std::string(80 - 16, ' ') + "99 99 99";
  const Case cases[] = {
      {"H1: 0.2 \x01\xff 0.1 0.95", "16.0 1.0 1.0",
       " * LINE     7 OF deck: THE ATOM LINE NEEDS THREE COORDINATES AFTER THE NAME *", false},
      {"H1: 0.2 0.1 0.95\r", "16.0\t1.0\t1.0\r", " NR OF C-MATRIX ELEMENTS :    81", true},
      {"H1:\t0.2\t0.1\t0.95", "16.0 1.0 1.0", " H1      0.20000000  0.10000000  0.95000000", true},
      // the masses end at column 16: "99 99 99" after column 80 is not read
      {"H1: 0.2 0.1 0.95", "16.0 1.0 1.0" + longTail, "  16.0000  1.0000  1.0000", true},
      // the third coordinate stands beyond column 80
      {"H1: 0.2 0.1" + std::string(80 - 11, ' ') + "0.95", "16.0 1.0 1.0",
       " * LINE     7 OF deck: THE ATOM LINE NEEDS THREE COORDINATES AFTER THE NAME *", false},
  };
  for (const Case& k : cases) {
    std::string deck = std::string(kWaterForceField) + waterMolecule();
    deck.replace(deck.find("H1: 0.2 0.1 0.95"), 16, k.h1Line);
    deck.replace(deck.find("16.0 1.0 1.0"), 12, k.massLine);
    MolinRun r(deck);
    r.run();
    EXPECT_TRUE(contains(r.lines(), k.report)) << k.report;
    EXPECT_EQ(r.cmatrices().size(), k.matrixWritten ? 1u : 0u) << k.report;
  }
}

// A molecule whose C-matrix list would pass 400000 elements: three
// coordinates given directly with a B-matrix row that is 1 in all 600
// columns, one parameter each, unit masses. Every parameter's Cartesian
// C-matrix fills the lower triangle, 600 * 601 / 2 = 180300 elements, so the
// third one passes the capacity at its 39401st element and the list keeps
// 400000: the last kept element is the 39400th of the triangle row by row,
// row 281 (280 * 281 / 2 = 39340 before it) column 60.
TEST(Molin, TheCMatrixListStopsAtItsCapacity) {
  std::string deck = "R1: 1.0 0.0\nR2: 1.0 0.0\nR3: 1.0 0.0 ;\nFULL\n200 3\n";
  for (int line = 0; line < 10; ++line) {
    for (int a = 0; a < 20; ++a) deck += "1 ";
    deck += "\n";
  }
  deck += "R1, R2, R3:\n";
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 600; j += 6) {
      for (int k = j; k < j + 6; ++k) deck += std::to_string(i) + " " + std::to_string(k) + " 1 ";
      deck += (i == 3 && j + 6 > 600) ? ";\n" : "\n";
    }
  MolinRun r(deck);
  r.o.BMAT = 1;
  r.run();
  const auto L = r.lines();
  EXPECT_TRUE(contains(L, " NUMBER OF C-MATRIX ELEMENTS 400001, LARGER THAN 400000"));
  EXPECT_TRUE(contains(L, " NR OF C-MATRIX ELEMENTS :400000"));
  const auto mats = r.cmatrices();
  ASSERT_EQ(mats.size(), 1u);
  EXPECT_EQ(mats[0].first, 600);
  const CMatrixList& c = mats[0].second;
  ASSERT_EQ(c.count(), 400000);
  EXPECT_EQ(c.packed[180299], packIndex(600, 600, 1));
  EXPECT_EQ(c.packed[180300], packIndex(1, 1, 2));
  EXPECT_EQ(c.packed[399999], packIndex(281, 60, 3));
  EXPECT_EQ(c.values[399999], 1.0);
}

// The internal C-matrix of one parameter holds at most 180000 elements: a
// group S of 600 stretches and the terms S and S-S give the 600 diagonal
// and 600 * 599 / 2 = 179700 coupling elements, 180300 in all. The list
// passes its capacity at the 180001st element and keeps the first 180000;
// the construction goes on with them and the matrix is written.
TEST(Molin, TheInternalCMatrixOfAParameterStopsAtItsCapacity) {
  std::string deck = "S, S-S: 1.0 0 ;\nBIG\n200 3\n";
  for (int line = 0; line < 10; ++line) {
    for (int a = 0; a < 20; ++a) deck += "1 ";
    deck += "\n";
  }
  for (int a = 1; a <= 200; ++a)
    deck += "A" + std::to_string(a) + ": " + std::to_string(1.1 * a) + " " +
            std::to_string(0.3 * (a % 7)) + " " + std::to_string(0.7 * (a % 5)) + "\n";
  int k = 0;
  for (int a = 1; a <= 200 && k < 600; ++a)
    for (int b = a + 1; b <= 200 && k < 600; ++b) {
      deck += (k == 0 ? "S: A" : "A") + std::to_string(a) + "-A" + std::to_string(b) +
              (k == 599 ? ";\n" : ",\n");
      ++k;
    }
  MolinRun r(deck);
  r.run();
  const auto L = r.lines();
  EXPECT_TRUE(contains(L, " NUMBER OF C-MATRIX ELEMENTS 180001, LARGER THAN 180000"));
  const auto mats = r.cmatrices();
  ASSERT_EQ(mats.size(), 1u);
  EXPECT_EQ(mats[0].first, 600);
  EXPECT_GT(mats[0].second.count(), 0);
  EXPECT_LE(mats[0].second.count(), 180300);
  EXPECT_TRUE(contains(L, " NR OF C-MATRIX ELEMENTS :" + std::to_string(mats[0].second.count())));
}

// Input beyond the capacities of the force field (2500 terms, 1000
// parameters) and of the internal coordinates (600 coordinates, 2000
// elementary coordinates) ends the stage with a line naming the capacity;
// nothing but the end record reaches "cmatrix" and nothing reaches "bmatrix".
std::string twoHundredAtoms() {
  std::string deck = "BIG\n200 3\n";
  for (int line = 0; line < 10; ++line) {
    for (int a = 0; a < 20; ++a) deck += "1 ";
    deck += "\n";
  }
  for (int a = 1; a <= 200; ++a)
    deck += "A" + std::to_string(a) + ": " + std::to_string(1.1 * a) + " " +
            std::to_string(0.3 * (a % 7)) + " " + std::to_string(0.7 * (a % 5)) + "\n";
  return deck;
}

// Stretches A(a)-A(b) over the atom pairs in order, `perCoordinate` of them
// joined by "+" into one internal coordinate of its own group.
std::string pairStretches(int count, int perCoordinate) {
  std::string out;
  int k = 0;
  for (int a = 1; a <= 200 && k < count; ++a)
    for (int b = a + 1; b <= 200 && k < count; ++b) {
      if (k % perCoordinate == 0) out += "C" + std::to_string(k / perCoordinate + 1) + ": ";
      out += "A" + std::to_string(a) + "-A" + std::to_string(b);
      ++k;
      if (k == count)
        out += ";\n";
      else if (k % perCoordinate == 0)
        out += ",\n";
      else
        out += " + ";
    }
  return out;
}

TEST(Molin, InputBeyondTheCapacitiesEndsTheStage) {
  std::string terms, parameters;
  for (int s = 1; s <= 501; ++s) {  // 501 statements of 5 terms: 2505 terms
    for (int q = 1; q <= 5; ++q)
      terms += "T" + std::to_string(5 * (s - 1) + q) + (q < 5 ? ", " : "");
    terms += s == 501 ? ": 1.0 0 ;\n" : ": 1.0 0\n";
  }
  for (int p = 1; p <= 1001; ++p)
    parameters += "P" + std::to_string(p) + (p == 1001 ? ": 1.0 0 ;\n" : ": 1.0 0\n");
  struct Case {
    std::string deck;
    const char* needle;  // the line names the capacity
  };
  const Case cases[] = {
      {terms + twoHundredAtoms(), "(MORE THAN 2500)"},
      {parameters + twoHundredAtoms(), "(MORE THAN 1000)"},
      {"C1: 1.0 0 ;\n" + twoHundredAtoms() + pairStretches(601, 1),
       "MORE THAN  600 INTERNAL COORDINATES"},
      {"C1: 1.0 0 ;\n" + twoHundredAtoms() + pairStretches(2001, 4),
       "MORE THAN 2000 ELEMENTARY COORDINATES"},
  };
  for (const Case& k : cases) {
    MolinRun r(k.deck);
    r.o.PRINT = -1;
    r.run();
    bool reported = false;
    for (const auto& l : r.lines())
      if (l.find(k.needle) != std::string::npos) reported = true;
    EXPECT_TRUE(reported) << k.needle;
    EXPECT_EQ(r.cmatrices().size(), 0u) << k.needle;
    RecordReader rec;
    EXPECT_FALSE(r.t.run.bmatrix.read(rec)) << k.needle;
  }
}

// Eleven subunits are the capacity: an atom of subunit 10 folds through
// T(10) with the eleventh coefficient. A1 (0, 0, 0.55) and A2 (0, 0, -0.55)
// give the stretch row (0, 0, 1 | 0, 0, -1); with T(10) the identity and the
// coefficients 1 (reference) and -1 (subunit 10) the folded row is
// (0, 0, 1) + (-1)(0, 0, -1) = (0, 0, 2).
TEST(Molin, ElevenSubunitsAreTheCapacity) {
  std::string deck =
      "R: 5.0 0.1 ;\nX2\n2 3\n14.0 14.0\nA1: 0 0 0.55\nA2: 0 0 -0.55 10 1\nR: A1-A2;\n";
  for (int t = 1; t <= 10; ++t) deck += "1 1 1 2 2 1 3 3 1;\n";
  deck += "1 0 0 0 0 0 0 0 0 0 -1 ;\n";
  MolinRun r(deck);
  r.o.UNITS = 11;
  r.run();
  const auto mats = r.cmatrices();
  ASSERT_EQ(mats.size(), 1u);
  EXPECT_EQ(mats[0].first, 3);
  BMatrixRecord b = r.bmatrix(3);
  EXPECT_EQ(b.b, (std::vector<double>{0.0, 0.0, 2.0}));
  EXPECT_EQ(b.blockCount, 1);
}

// The capacity of 600 internal coordinates counts B-matrix rows: water with
// 600 non-bonded pairs in a potential-function force field is built, with
// two B-matrix rows, and the pair parameter's C-matrix is 600 times that of
// one pair.
TEST(Molin, SixHundredPairsOfWaterAreAccepted) {
  auto deck = [](int pairs) {
    std::string d =
        "R: 8.0 0\nHH: 0.2 0 ;\nH2O\n3 3\n16 1 1\nO: 0 0 0 0\nH1: 0 0.7572 0.5865 0\n"
        "H2: 0 -0.7572 0.5865 0\nHH/ ";
    for (int k = 1; k <= pairs; ++k) d += k % 10 == 0 && k < pairs ? "H1-H2,\n" : "H1-H2, ";
    return d + "\nR: O-H1, O-H2;\n";
  };
  std::vector<CMatrixList> lists;
  for (int pairs : {1, 600}) {
    MolinRun r(deck(pairs));
    r.o.NBTYP = 2;
    r.o.PRINT = -1;
    r.run();
    const auto mats = r.cmatrices();
    ASSERT_EQ(mats.size(), 1u) << pairs;
    EXPECT_EQ(r.bmatrix(9).internalCount, 2) << pairs;
    lists.push_back(mats[0].second);
  }
  // Pair parameter (2): the same elements, 600 times the values.
  auto pairValues = [](const CMatrixList& list) {
    std::vector<double> v;
    for (int k = 0; k < list.count(); ++k) {
      int i = 0, j = 0, p = 0;
      unpackIndex(list.packed[k], i, j, p);
      if (p == 2) v.push_back(list.values[k]);
    }
    return v;
  };
  const std::vector<double> one = pairValues(lists[0]);
  const std::vector<double> many = pairValues(lists[1]);
  ASSERT_EQ(one.size(), many.size());
  ASSERT_FALSE(one.empty());
  for (std::size_t k = 0; k < one.size(); ++k)
    EXPECT_NEAR(many[k], 600.0 * one[k], 1e-12 * std::fabs(600.0 * one[k]));
}

// ------------------------------------------------ sparse accumulation
TEST(Molin, SparseCartesianAccumulationIsBitIdenticalToTheDenseForm) {
  std::mt19937 gen(12345);
  std::uniform_real_distribution<double> val(-2.0, 2.0);
  std::uniform_int_distribution<int> pick(0, 4);
  // NB = 90: large enough for the rows to be shared out among threads.
  const int n = 12, NB = 90;
  Matrix B(kLd, kLd);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= NB; ++j)
      if (pick(gen) == 0) B(i, j) = val(gen);  // about one column in five
  B(3, 7) = -0.0;                              // a negative zero in the rows
  CMatrixList list;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j)
      if (pick(gen) < 2) {
        list.packed.push_back(packIndex(i, j, 1 + pick(gen) % 2));
        list.values.push_back(val(gen));
      }
  const auto cols = nonZeroColumns(B.view(n, NB));
  for (int threads : {1, 2, 7}) {
    ThreadPool pool(threads);
    for (int q : {1, 2}) {
      Matrix sparse(kLd, kLd), dense(kLd, kLd);
      accumulateCartesian(sparse, B, list, q, cols, &pool);
      accumulateCartesianDense(dense, B, list, q, NB);
      for (int r2 = 1; r2 <= NB; ++r2)
        for (int s = 1; s <= r2; ++s) {
          EXPECT_EQ(std::signbit(sparse(r2, s)), std::signbit(dense(r2, s)));
          EXPECT_EQ(sparse(r2, s), dense(r2, s)) << threads << ": " << r2 << "," << s;
        }
    }
  }
}

}  // namespace
}  // namespace tarvek
