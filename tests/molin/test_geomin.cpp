// The internal-coordinate reader: groups, type codes, slots, internal
// numbers, coefficients, the echo and the error lines.
#include "molin/geomin.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/errors.h"
#include "support/test_support.h"

namespace tarvek {
namespace {

// Atoms 1..8 of the test molecule.
std::vector<Atom> testAtoms() {
  // The vector has all kMaxAtoms entries, but only the first eight get names here. Callers
  // therefore pass the atom count 8 along with it, and the entries behind that keep their default
  // name.
  std::vector<Atom> atoms(kMaxAtoms);
  // Each name is padded with blanks to six characters, the length that atom names keep. The order
  // of the list fixes the atom numbers that the expected slots use.
  const char* names[] = {"C1    ", "C2    ", "C3    ", "H1    ",
                         "H2    ", "H3    ", "H4    ", "H5    "};
  for (int a = 0; a < 8; ++a) atoms[a].name = names[a];
  return atoms;
}
// Atom numbers count from 1, so each constant is the index in testAtoms() plus one: "H1    "
// stands at index 3 and H1 is 4. That leaves 0 free to mean an unused slot. A change to the order
// of the names must be made here too.
constexpr int C1 = 1, C2 = 2, C3 = 3, H1 = 4, H2 = 5, H3 = 6, H4 = 7, H5 = 8;

// What one run of the reader leaves behind. The count starts at -1 because 0 is a real result: a
// section with nothing but atom entries returns it.
struct Outcome {
  InternalCoordinateSet ics;
  int count = -1;
  std::vector<std::string> report;
  std::string nextLine;  // the first line after the section, if any
};

// Runs the reader once on a deck held in memory. Print level 0 gives the heading and the echo, -1
// leaves them out. An exception from the reader passes straight through, so the tests that expect
// one call the reader themselves and can still look at the report.
Outcome runGeomin(const std::string& deck, int print = 0) {
  Outcome out;
  auto input = testing::source(deck);
  testing::CapturedReport report;
  const std::vector<Atom> atoms = testAtoms();
  out.count = readInternalCoordinates(out.ics, atoms, 8, *input, print, report.writer);
  out.report = report.lines();
  DeckLine rest;
  // Reading on from the same input shows where the reader stopped. The columns come back padded
  // with blanks, so "NEXT LINE" arrives with eleven blanks after it.
  if (input->next(rest)) out.nextLine = rest.columns(1, 20);
  return out;
}

// At print level 0 these four lines stand at the head of the report even when the section is
// empty: the case with a single empty line expects them and nothing more.
const std::vector<std::string> kHeadingLines = {
    "", " INTERNAL COORDINATES:", " ---------------------", ""};

// The echo of a deck line: its number and columns 1 to 73.
std::string echo(const std::string& number, const std::string& text) {
  // The resize pads a short text with blanks and cuts a long one, so the result has a fixed width.
  // The number must come in already three characters wide, as in "  3".
  std::string t = text;
  t.resize(73, ' ');
  return " (" + number + ") " + t;
}

// One expected row. After ":" the type is the number of atoms less one: 0 for a lone atom, 1 for a
// stretch, up to 4 for five atoms. After "/" it is the number of atoms plus one, so one atom gives
// 2, three give 4, four give 5 and five give 6; the exception is a pair, which gives 6 and not 3.
struct RowExpect {
  int type;
  // Atom numbers stand in the order typed, with 0 for the unused places. The fifth place has
  // several uses: the fifth atom of a five-atom entry, 1 for a hidden bond or a non-bonded pair,
  // or the group number of atom entries, which starts at 2.
  std::array<int, 5> slots;
  // Rows joined by "+" share one number, and so do a hidden bond and the bend after it. Atom
  // entries carry the next number without using it up, which is why their rows say 1 while the
  // count is 0.
  int internal;
  double coefficient;
};

struct GroupExpect {
  std::string name;
  // Rows count from 1 and lastRow is inclusive. A group begins just behind the last row of the
  // group before it: with last rows 1 and 4, the second group owns rows 2 to 4.
  int lastRow;
};

struct LanguageCase {
  const char* what;
  std::string deck;
  // Checked twice, against the value returned and against internalCount in the set, since the two
  // must agree.
  int count;
  std::vector<GroupExpect> groups;
  std::vector<RowExpect> rows;
  // The number in an echo is the internal number reached at the end of that line, and it is 1 for
  // atom entries although the count is 0. A line whose last coordinate is directly followed by the
  // closing semicolon is not echoed, but one with a coefficient before that semicolon is.
  std::vector<std::string> echoes;  // report lines after the heading
};

class GeominLanguage : public ::testing::TestWithParam<LanguageCase> {};

// Each deck gets one more line behind the section, then the groups, the rows, the whole report and
// the stopping place are compared with the case.
TEST_P(GeominLanguage, BuildsTheCoordinateSet) {
  const LanguageCase& c = GetParam();
  const Outcome out = runGeomin(c.deck + "NEXT LINE\n");
  EXPECT_EQ(out.count, c.count);
  EXPECT_EQ(out.ics.internalCount, c.count);
  // This has to be an ASSERT: the loop indexes c.groups by the reader's own count and would run
  // past its end if the reader made too many groups. The same holds for the row count below.
  ASSERT_EQ(out.ics.groupCount(), static_cast<int>(c.groups.size()));
  for (int g = 1; g <= out.ics.groupCount(); ++g) {
    // The set counts groups and rows from 1, the vectors of the case from 0, hence the g - 1 here
    // and the r - 1 below.
    EXPECT_EQ(out.ics.group(g).name, c.groups[g - 1].name) << "group " << g;
    EXPECT_EQ(out.ics.group(g).lastRow, c.groups[g - 1].lastRow) << "group " << g;
  }
  ASSERT_EQ(out.ics.rowCount(), static_cast<int>(c.rows.size()));
  for (int r = 1; r <= out.ics.rowCount(); ++r) {
    const ElementaryCoordinate& row = out.ics.row(r);
    const RowExpect& e = c.rows[r - 1];
    EXPECT_EQ(row.type, e.type) << "row " << r;
    EXPECT_EQ(row.slot, e.slots) << "row " << r;
    EXPECT_EQ(row.internal, e.internal) << "row " << r;
    // Coefficients are parsed from decimal text, so they are compared with the tolerance of a few
    // units in the last place that EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(row.coefficient, e.coefficient) << "row " << r;
  }
  // The expected report is built in full and compared as a whole, so an extra line, a missing line
  // or a wrong order fails as well as a wrong text.
  std::vector<std::string> expected = kHeadingLines;
  expected.insert(expected.end(), c.echoes.begin(), c.echoes.end());
  EXPECT_EQ(out.report, expected);
  // The section's end is found without reading past it.
  EXPECT_EQ(out.nextLine, "NEXT LINE           ");
}

// The coefficient of a row for which the deck gives none.
const double k1 = 1.0;

INSTANTIATE_TEST_SUITE_P(
    Lines, GeominLanguage,
    ::testing::Values(
        LanguageCase{"three stretches, one coordinate each",
                     "CH: C1-H1, C1-H2, C1-H3,\n;\n",
                     3,
                     {{"CH      ", 3}},
                     {{1, {C1, H1, 0, 0, 0}, 1, k1},
                      {1, {C1, H2, 0, 0, 0}, 2, k1},
                      {1, {C1, H3, 0, 0, 0}, 3, k1}},
                     {echo("  3", "CH: C1-H1, C1-H2, C1-H3,"), echo("  3", ";")}},
        LanguageCase{"sum of stretches with a trailing coefficient",
                     "SYM: C1-H1 + C1-H2 + C1-H3, 0.57735\n;\n",
                     1,
                     {{"SYM     ", 3}},
                     {{1, {C1, H1, 0, 0, 0}, 1, 0.57735},
                      {1, {C1, H2, 0, 0, 0}, 1, 0.57735},
                      {1, {C1, H3, 0, 0, 0}, 1, 0.57735}},
                     {echo("  1", "SYM: C1-H1 + C1-H2 + C1-H3, 0.57735"), echo("  1", ";")}},
        LanguageCase{"torsion closing the section, not echoed",
                     "TOR/ H1-C1-C2-H4;\n",
                     1,
                     {{"TOR     ", 1}},
                     {{5, {H1, C1, C2, H4, 0}, 1, k1}},
                     {}},
        LanguageCase{"hidden bond shares the number of the bend after it",
                     "CC: C1-C2!, H1-C1-C2,\n;\n",
                     1,
                     {{"CC      ", 2}},
                     {{1, {C1, C2, 0, 0, 1}, 1, k1}, {2, {H1, C1, C2, 0, 0}, 1, k1}},
                     {echo("  1", "CC: C1-C2!, H1-C1-C2,"), echo("  1", ";")}},
        LanguageCase{"atom entries of a group atom share group number 2",
                     "X1: C1, C2, C3, 0.3333\n;\n",
                     0,
                     {{"X1      ", 3}},
                     {{0, {C1, 0, 0, 0, 2}, 1, 0.3333},
                      {0, {C2, 0, 0, 0, 2}, 1, 0.3333},
                      {0, {C3, 0, 0, 0, 2}, 1, 0.3333}},
                     {echo("  1", "X1: C1, C2, C3, 0.3333"), echo("  1", ";")}},
        LanguageCase{"non-bonded pair takes a number",
                     "P/ C1-H5,\n;\n",
                     1,
                     {{"P       ", 1}},
                     {{6, {C1, H5, 0, 0, 1}, 1, k1}},
                     {echo("  1", "P/ C1-H5,"), echo("  1", ";")}},
        LanguageCase{"single line closed by a semicolon",
                     "A: C1-H1;\n",
                     1,
                     {{"A       ", 1}},
                     {{1, {C1, H1, 0, 0, 0}, 1, k1}},
                     {}},
        LanguageCase{"a line without a name extends the group",
                     "A: C1-H1, C1-H2,\nC1-H3;\n",
                     3,
                     {{"A       ", 3}},
                     {{1, {C1, H1, 0, 0, 0}, 1, k1},
                      {1, {C1, H2, 0, 0, 0}, 2, k1},
                      {1, {C1, H3, 0, 0, 0}, 3, k1}},
                     {echo("  2", "A: C1-H1, C1-H2,")}},
        LanguageCase{"signed coefficient after a comma",
                     "S: C1-H1 + C1-H2, -0.5\n;\n",
                     1,
                     {{"S       ", 2}},
                     {{1, {C1, H1, 0, 0, 0}, 1, -0.5}, {1, {C1, H2, 0, 0, 0}, 1, -0.5}},
                     {echo("  1", "S: C1-H1 + C1-H2, -0.5"), echo("  1", ";")}},
        LanguageCase{"double semicolon ends the section at once",
                     "A: C1-H1, C1-H2;;\n",
                     2,
                     {{"A       ", 2}},
                     {{1, {C1, H1, 0, 0, 0}, 1, k1}, {1, {C1, H2, 0, 0, 0}, 2, k1}},
                     {}},
        LanguageCase{"semicolon closes a group before the next name",
                     "A: C1-H1; B: C1-H2,\n;\n",
                     2,
                     {{"A       ", 1}, {"B       ", 2}},
                     {{1, {C1, H1, 0, 0, 0}, 1, k1}, {1, {C1, H2, 0, 0, 0}, 2, k1}},
                     {echo("  2", "A: C1-H1; B: C1-H2,"), echo("  2", ";")}},
        LanguageCase{"a coordinate after a semicolon starts a new row",
                     "A: C1-H1; C1-H2, 2\n;\n",
                     2,
                     {{"A       ", 2}},
                     {{1, {C1, H1, 0, 0, 0}, 1, k1}, {1, {C1, H2, 0, 0, 0}, 2, 2.0}},
                     {echo("  2", "A: C1-H1; C1-H2, 2"), echo("  2", ";")}},
        LanguageCase{"a new group name closes the open rows",
                     "A: C1-H1, B: C1-H2, 2\n;\n",
                     2,
                     {{"A       ", 1}, {"B       ", 2}},
                     {{1, {C1, H1, 0, 0, 0}, 1, k1}, {1, {C1, H2, 0, 0, 0}, 2, 2.0}},
                     {echo("  2", "A: C1-H1, B: C1-H2, 2"), echo("  2", ";")}},
        LanguageCase{"any number may follow a point",
                     "S: C1-H1. 1.5\n;\n",
                     1,
                     {{"S       ", 1}},
                     {{1, {C1, H1, 0, 0, 0}, 1, 1.5}},
                     {echo("  1", "S: C1-H1. 1.5"), echo("  1", ";")}},
        LanguageCase{"plus-signed coefficient ending the section",
                     "S: C1-H1 + C1-H2, +1.5;\n",
                     1,
                     {{"S       ", 2}},
                     {{1, {C1, H1, 0, 0, 0}, 1, 1.5}, {1, {C1, H2, 0, 0, 0}, 1, 1.5}},
                     {echo("  1", "S: C1-H1 + C1-H2, +1.5;")}},
        LanguageCase{"names are squeezed and cut to eight characters",
                     "ABCDEFGHIJ: C 1 - H 1;\n",
                     1,
                     {{"ABCDEFGH", 1}},
                     {{1, {C1, H1, 0, 0, 0}, 1, k1}},
                     {}},
        LanguageCase{"type codes of the auxiliary kinds",
                     "F: C1-H1-C2-H2-C3,\nB/ C1, H1-C1-C2, H1-C1-C2-H2-C3,\n;\n",
                     4,
                     {{"F       ", 1}, {"B       ", 4}},
                     {{4, {C1, H1, C2, H2, C3}, 1, k1},
                      {2, {C1, 0, 0, 0, 0}, 2, k1},
                      {4, {H1, C1, C2, 0, 0}, 3, k1},
                      {6, {H1, C1, C2, H2, C3}, 4, k1}},
                     {echo("  1", "F: C1-H1-C2-H2-C3,"),
                      echo("  4", "B/ C1, H1-C1-C2, H1-C1-C2-H2-C3,"), echo("  4", ";")}},
        LanguageCase{"bend, wag and torsion advance the counter once each",
                     "ANG: H1-C1-H2, H1-C1-C2-H2 + H3-C1-C2-H2. 0.5\nT/ H1-C1-C2-H4;\n",
                     3,
                     {{"ANG     ", 3}, {"T       ", 4}},
                     {{2, {H1, C1, H2, 0, 0}, 1, 0.5},
                      {3, {H1, C1, C2, H2, 0}, 2, 0.5},
                      {3, {H3, C1, C2, H2, 0}, 2, 0.5},
                      {5, {H1, C1, C2, H4, 0}, 3, k1}},
                     {echo("  2", "ANG: H1-C1-H2, H1-C1-C2-H2 + H3-C1-C2-H2. 0.5")}},
        LanguageCase{
            "atom entries of each line get their own group number",
            "X1: C1, C2, 0.5\nX2: C2, C3, .5\n;\n",
            0,
            {{"X1      ", 2}, {"X2      ", 4}},
            {{0, {C1, 0, 0, 0, 2}, 1, 0.5},
             {0, {C2, 0, 0, 0, 2}, 1, 0.5},
             {0, {C2, 0, 0, 0, 3}, 1, 0.5},
             {0, {C3, 0, 0, 0, 3}, 1, 0.5}},
            {echo("  1", "X1: C1, C2, 0.5"), echo("  1", "X2: C2, C3, .5"), echo("  1", ";")}},
        LanguageCase{"atom entries with a coefficient may end the section",
                     "X1: C1, C2, 0.5;\n",
                     0,
                     {{"X1      ", 2}},
                     {{0, {C1, 0, 0, 0, 2}, 1, 0.5}, {0, {C2, 0, 0, 0, 2}, 1, 0.5}},
                     {echo("  1", "X1: C1, C2, 0.5;")}},
        LanguageCase{"an empty line ends an empty section", "\n", 0, {}, {}, {}},
        // Force-field values go to the first group of a name: the second gets
        // a warning naming both lines, written before the echo of its line.
        LanguageCase{"a group name used again is named with both lines",
                     "R: C1-H1,\nA: H1-C1-H2,\nR: C1-H2,\n;\n",
                     3,
                     {{"R       ", 1}, {"A       ", 2}, {"R       ", 3}},
                     {{1, {C1, H1, 0, 0, 0}, 1, k1},
                      {2, {H1, C1, H2, 0, 0}, 2, k1},
                      {1, {C1, H2, 0, 0, 0}, 3, k1}},
                     {echo("  1", "R: C1-H1,"), echo("  2", "A: H1-C1-H2,"), "",
                      " * WARNING * GROUP NAME R        IN LINE     3 OF deck IS ALREADY USED IN"
                      " LINE     1: FORCE-FIELD VALUES GO TO THE FIRST GROUP ONLY *",
                      echo("  3", "R: C1-H2,"), echo("  3", ";")}}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, and they must
      // differ within the suite. "non-bonded pair takes a number" becomes
      // "non_bonded_pair_takes_a_number", so two descriptions that differ only in punctuation
      // would clash.
      std::string name;
      for (const char* p = info.param.what; *p; ++p) {
        const char ch = *p;
        const bool alnum =
            (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        name.push_back(alnum ? ch : '_');
      }
      return name;
    });

TEST(Geomin, QuietPrintLevelWritesNothing) {
  // Level -1 suppresses the heading and the echo, while the coordinates are still read and
  // counted.
  const Outcome out = runGeomin("CH: C1-H1, C1-H2,\n;\n", -1);
  EXPECT_EQ(out.count, 2);
  EXPECT_TRUE(out.report.empty());
}

TEST(Geomin, SetIsEmptiedOnEveryCall) {
  auto input = testing::source("A: C1-H1, C1-H2;\nB: C1-H3;\n");
  testing::CapturedReport report;
  const std::vector<Atom> atoms = testAtoms();
  InternalCoordinateSet ics;
  EXPECT_EQ(readInternalCoordinates(ics, atoms, 8, *input, -1, report.writer), 2);
  EXPECT_EQ(readInternalCoordinates(ics, atoms, 8, *input, -1, report.writer), 1);
  ASSERT_EQ(ics.rowCount(), 1);
  ASSERT_EQ(ics.groupCount(), 1);
  EXPECT_EQ(ics.group(1).name, "B       ");
  // Row 1 now belongs to the second section. Its second atom is H3, whereas a row left over from
  // the first call would show H1.
  EXPECT_EQ(ics.row(1).atom(2), H3);
}

// ------------------------------------------------------------------ errors

std::string markerAt(int column) {
  // The marker line has 79 columns behind one leading blank, the same layout as line79(), so the
  // caret stands right under the character it points at. Columns count from 1 and must lie in 1 to
  // 79.
  std::string m(79, ' ');
  m[column - 1] = '^';
  return " " + m;
}

// The faulty deck line as the error lines show it: 79 columns behind one blank, without the number
// that an echo carries.
std::string line79(const std::string& text) {
  std::string t = text;
  t.resize(79, ' ');
  return " " + t;
}

struct UnknownAtomCase {
  const char* what;
  std::string firstLine;
  // Counted from 1 in the deck line. In "A: C1-H1, C1-XX, C1-H2," the second dash is in column 13,
  // so the field of XX starts in column 14.
  int markerColumn;
  int count;
  // The rows that survive. Only type, slots and internal number are compared for these cases, not
  // the coefficient.
  std::vector<RowExpect> rows;
};

class GeominUnknownAtom : public ::testing::TestWithParam<UnknownAtomCase> {};

// An unknown atom does not end the stage: the reader reports it, gives up the rest of that line
// and goes on to the next one, here the lone semicolon that closes the section. In the first case
// C1-H2 stands behind the bad name, so it yields no row and the count stays 1.
TEST_P(GeominUnknownAtom, WritesThreeLinesAndDropsTheRow) {
  const UnknownAtomCase& c = GetParam();
  // Quiet print level: the error lines are written all the same.
  const Outcome out = runGeomin(c.firstLine + "\n;\n", -1);
  const std::vector<std::string> expected = {line79(c.firstLine), markerAt(c.markerColumn), "",
                                             " ** GEOMIN ERROR **"};
  EXPECT_EQ(out.report, expected);
  EXPECT_EQ(out.count, c.count);
  ASSERT_EQ(out.ics.rowCount(), static_cast<int>(c.rows.size()));
  for (int r = 1; r <= out.ics.rowCount(); ++r) {
    EXPECT_EQ(out.ics.row(r).type, c.rows[r - 1].type) << "row " << r;
    EXPECT_EQ(out.ics.row(r).slot, c.rows[r - 1].slots) << "row " << r;
    EXPECT_EQ(out.ics.row(r).internal, c.rows[r - 1].internal) << "row " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GeominUnknownAtom,
    ::testing::Values(
        // The marker stands in the first column of the token field (after the "-").
        UnknownAtomCase{"second atom unknown; rest of line skipped",
                        "A: C1-H1, C1-XX, C1-H2,",
                        14,
                        1,
                        {{1, {C1, H1, 0, 0, 0}, 1, 1.0}}},
        // The field of the bad name starts at the blank after the comma.
        UnknownAtomCase{
            "first atom unknown", "A: C1-H1, QQ-H2,", 10, 1, {{1, {C1, H1, 0, 0, 0}, 1, 1.0}}},
        // A coefficient 1.5 after a comma is read as an atom named 1.
        UnknownAtomCase{"unsigned coefficient after a comma",
                        "A: C1-H1, 1.5",
                        10,
                        1,
                        {{1, {C1, H1, 0, 0, 0}, 1, 1.0}}},
        // Atom names have six characters: a longer token never matches.
        UnknownAtomCase{"token longer than an atom name", "A: C1-H1XXXXX,", 7, 0, {}}),
    [](const ::testing::TestParamInfo<UnknownAtomCase>& info) {
      // The index keeps the names unique whatever the descriptions say.
      return "Case" + std::to_string(info.index);
    });

TEST(Geomin, DroppedRowDoesNotMergeIntoTheCoordinateBeforeIt) {
  // The first stretch was joined by "+" to the bad one: the next line's
  // stretch must still get a number of its own.
  const Outcome out = runGeomin("S: C1-H1 + C1-XX, 0.5\nT: C1-H2,\n;\n", -1);
  // C1-H1 takes number 1. The bad stretch is dropped together with the rest of its line, and C1-H2
  // takes number 2.
  EXPECT_EQ(out.count, 2);
  ASSERT_EQ(out.ics.rowCount(), 2);
  EXPECT_EQ(out.ics.row(1).internal, 1);
  EXPECT_EQ(out.ics.row(2).internal, 2);
  // The dropped row leaves no gap: S ends at row 1 and T at row 2.
  EXPECT_EQ(out.ics.group(1).lastRow, 1);
  EXPECT_EQ(out.ics.group(2).lastRow, 2);
}

struct AbortCase {
  const char* what;
  std::string deck;
  std::vector<std::string> tail;  // the last report lines
};

class GeominAbort : public ::testing::TestWithParam<AbortCase> {};

TEST_P(GeominAbort, WritesTheLineAndEndsTheStage) {
  const AbortCase& c = GetParam();
  auto input = testing::source(c.deck);
  testing::CapturedReport report;
  const std::vector<Atom> atoms = testAtoms();
  InternalCoordinateSet ics;
  EXPECT_THROW(readInternalCoordinates(ics, atoms, 8, *input, -1, report.writer), StageAbort);
  const std::vector<std::string> lines = report.lines();
  // Without this check a report shorter than the tail would put the start of the range below
  // before the first line.
  ASSERT_GE(lines.size(), c.tail.size());
  // Only the end of the report is compared; whatever was written before the final error does not
  // matter here. The cast makes the unsigned size signed before it is subtracted from the
  // iterator.
  const std::vector<std::string> tail(lines.end() - static_cast<long>(c.tail.size()), lines.end());
  EXPECT_EQ(tail, c.tail);
}

std::string repeatLines(const std::string& text, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += text;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Input, GeominAbort,
    ::testing::Values(
        AbortCase{"coordinate before any group name",
                  "0.5\nC1-H1,\n",
                  {line79("C1-H1,"), "",
                   " ** GEOMIN ERROR: COORDINATE BEFORE THE FIRST GROUP NAME IN LINE     2 **"}},
        AbortCase{"no group at all",
                  "C1-H1;\n",
                  {line79("C1-H1;"), "",
                   " ** GEOMIN ERROR: COORDINATE BEFORE THE FIRST GROUP NAME IN LINE     1 **"}},
        AbortCase{"atom entries closed by a semicolon",
                  "X1: C1, C2;\n",
                  {line79("X1: C1, C2;"), "",
                   " ** GEOMIN ERROR: ATOM ENTRIES MUST BE CLOSED BY THE END OF THEIR LINE"
                   " (NOT BY ; OR A GROUP NAME) IN LINE     1 **"}},
        AbortCase{"atom entries closed by the next group name",
                  "A: C1-H1,\nX1: C1, C2, Y: C1-H1,\n",
                  {line79("X1: C1, C2, Y: C1-H1,"), "",
                   " ** GEOMIN ERROR: ATOM ENTRIES MUST BE CLOSED BY THE END OF THEIR LINE"
                   " (NOT BY ; OR A GROUP NAME) IN LINE     2 **"}},
        AbortCase{"more than 1000 groups",
                  repeatLines("G: C1,\n", 1001),
                  {line79("G: C1,"), "",
                   " ** GEOMIN ERROR: MORE THAN 1000 COORDINATE GROUPS IN LINE  1001 **"}},
        AbortCase{"more than 2000 elementary coordinates",
                  repeatLines("G: C1, C1, C1, C1, C1, C1, C1, C1, C1, C1,\n", 201),
                  {line79("G: C1, C1, C1, C1, C1, C1, C1, C1, C1, C1,"), "",
                   " ** GEOMIN ERROR: MORE THAN 2000 ELEMENTARY COORDINATES IN LINE   201 **"}},
        AbortCase{"more than 600 internal coordinates",
                  repeatLines("G: C1-H1, C1-H2, C1-H3, C1-H4, C1-H5, C2-H1,\n", 101),
                  {line79("G: C1-H1, C1-H2, C1-H3, C1-H4, C1-H5, C2-H1,"), "",
                   " ** GEOMIN ERROR: MORE THAN  600 INTERNAL COORDINATES IN LINE   101 **"}},
        // Pairs and five-atom entries between them do not move the limit:
        // the 601st B-matrix row stands on line 103.
        AbortCase{"more than 600 B-matrix rows among pairs",
                  "P/ C1-H1, C1-H2, C2-H3,\nF: C1-H1-C2-H2-C3,\n" +
                      repeatLines("G: C1-H1, C1-H2, C1-H3, C1-H4, C1-H5, C2-H1,\n", 99) +
                      "P/ C1-H1, C1-H2,\nG: C1-H1, C1-H2, C1-H3, C1-H4, C1-H5, C2-H1, C2-H2,\n",
                  {line79("G: C1-H1, C1-H2, C1-H3, C1-H4, C1-H5, C2-H1, C2-H2,"), "",
                   " ** GEOMIN ERROR: MORE THAN  600 INTERNAL COORDINATES IN LINE   103 **"}},
        // A coordinate whose atoms are joined by "-" but that no , ; . + or !
        // closes would lose its last atom.
        AbortCase{"the last coordinate of a line not closed",
                  "A: H1-C1-H2, H1-C1-H3\n;\n",
                  {line79("A: H1-C1-H2, H1-C1-H3"), "",
                   " ** GEOMIN ERROR: COORDINATE H1-C1-H3 IN LINE     1 IS NOT CLOSED BY , ; . + OR"
                   " ! **"}},
        AbortCase{"a dash before a coefficient",
                  "S: C1-H1 + C1-H2 -0.5\n;\n",
                  {line79("S: C1-H1 + C1-H2 -0.5"), "",
                   " ** GEOMIN ERROR: COORDINATE C1-H2 - IN LINE     1 IS NOT CLOSED BY , ; . + OR"
                   " ! **"}},
        AbortCase{"a dash before a group name",
                  "A: C1-H1,\nB: C1-H2- C: C1-H3,\n",
                  {line79("B: C1-H2- C: C1-H3,"), "",
                   " ** GEOMIN ERROR: COORDINATE C1-H2- C IN LINE     2 IS NOT CLOSED BY , ; . + OR"
                   " ! **"}}),
    [](const ::testing::TestParamInfo<AbortCase>& info) {
      return "Case" + std::to_string(info.index);
    });

// The capacity counts B-matrix rows only: 600 of them are accepted with
// non-bonded pairs and five-atom entries before, between and after them
// (each of those takes an internal-coordinate number of its own).
TEST(Geomin, PairsAndFiveAtomEntriesDoNotCountTowardsTheCapacity) {
  std::string deck;
  // A running number in every name keeps the names different, since a name used again draws a
  // warning. The deck has 182 groups and 1002 rows, well below the limits of 1000 and 2000, so
  // only the limit on B-matrix rows is tested.
  int group = 0;
  // Appends n lines made of the kind, the next group number and the rest: the first call writes
  // groups P1 to P40, the second G41 to G90.
  auto lines = [&](const char* kind, const std::string& rest, int n) {
    for (int k = 0; k < n; ++k) deck += kind + std::to_string(++group) + rest;
  };
  lines("P", "/ C1-H1, C1-H2, C2-H3, C2-H4, C3-H5,\n", 40);
  lines("G", ": C1-H1, C1-H2, C1-H3, C1-H4, C1-H5, C2-H1,\n", 50);
  lines("F", ": C1-H1-C2-H2-C3,\n", 1);
  lines("G", ": C1-H1, C1-H2, C1-H3, C1-H4, C1-H5, C2-H1,\n", 49);
  // Five stretches and not six: 50 * 6 + 49 * 6 + 5 = 599, which leaves exactly one place for the
  // bend on the last line.
  lines("G", ": C1-H1, C1-H2, C1-H3, C1-H4, C1-H5,\n", 1);
  lines("P", "/ C1-H1, C1-H2, C2-H3, C2-H4, C3-H5,\n", 40);
  // The hidden bond has a row of its own but shares the number of the bend, so the two together
  // take the 600th place. The semicolon ends the section.
  deck += "CC: C1-C2!, H1-C1-C2;\n";
  const Outcome out = runGeomin(deck, -1);
  // 599 stretches and one bend with its hidden bond (one number for both),
  // 400 pairs and one five-atom entry.
  EXPECT_EQ(out.count, 600 + 400 + 1);
  EXPECT_TRUE(out.report.empty());
}

// Atoms that a coordinate names must be told apart: two atoms of one name
// (as typed, or alike once the names are cut to 6 characters) end the stage
// with a line naming both; duplicates that no coordinate names are accepted.
TEST(Geomin, AtomsOfOneNameNamedByACoordinateEndTheStage) {
  // Atoms 2 and 3 share one name and atoms 4 and 5 another. The blocks below run in order on this
  // vector: the second one also names atom 6, and the last two work on copies.
  std::vector<Atom> atoms(kMaxAtoms);
  const char* names[] = {"O     ", "HYDROG", "HYDROG", "X     ", "X     "};
  for (int a = 0; a < 5; ++a) atoms[a].name = names[a];
  {
    // HYDROG has exactly six characters and matches both atoms 2 and 3. The token is not unknown,
    // so no marker line is expected, only the line naming the pair.
    auto input = testing::source("R: O-HYDROG,\n;\n");
    testing::CapturedReport report;
    InternalCoordinateSet ics;
    EXPECT_THROW(readInternalCoordinates(ics, atoms, 5, *input, -1, report.writer), StageAbort);
    EXPECT_EQ(report.lines(),
              (std::vector<std::string>{
                  line79("R: O-HYDROG,"), "",
                  " ** GEOMIN ERROR: ATOMS   2 AND   3 HAVE THE SAME NAME HYDROG (ATOM NAMES KEEP"
                  " 6 CHARACTERS): LINE     1 CANNOT TELL THEM APART **"}));
  }
  {
    // Written in full, the name matches no atom (a token of more than 6
    // characters never does): the unknown-atom lines, then the line naming
    // the two atoms whose names it cuts to.
    auto input = testing::source("R: O-H2, O-HYDROGEN1,\n;\n");
    testing::CapturedReport report;
    InternalCoordinateSet ics;
    // O-H2 needs an atom of its own, so the count passed here is 6. The name stays in the vector,
    // but the blocks after this one pass 5 and do not reach it.
    atoms[5].name = "H2    ";
    // An unknown name alone would let the reader go on; here it throws because HYDROGEN1 cuts to
    // HYDROG, the name of two atoms.
    EXPECT_THROW(readInternalCoordinates(ics, atoms, 6, *input, -1, report.writer), StageAbort);
    EXPECT_EQ(report.lines(),
              (std::vector<std::string>{
                  line79("R: O-H2, O-HYDROGEN1,"), markerAt(12), "", " ** GEOMIN ERROR **", "",
                  " ** GEOMIN ERROR: ATOMS   2 AND   3 HAVE THE SAME NAME HYDROG (ATOM NAMES KEEP"
                  " 6 CHARACTERS): LINE     1 CANNOT TELL THEM APART **"}));
  }
  {
    // A long name that cuts to the name of one atom only is just unknown.
    auto input = testing::source("R: O-XYLOPHONE,\n;\n");
    testing::CapturedReport report;
    InternalCoordinateSet ics;
    std::vector<Atom> one = atoms;
    // XYLOPHONE cuts to XYLOPH, now the name of atom 4 only, and atom 5 is renamed so that no
    // second X remains. Atoms 2 and 3 are still alike, but no coordinate names them.
    one[3].name = "XYLOPH";
    one[4].name = "Y     ";
    // The only row is dropped, so the count is 0, and the call returns normally.
    EXPECT_EQ(readInternalCoordinates(ics, one, 5, *input, -1, report.writer), 0);
    EXPECT_EQ(report.lines(), (std::vector<std::string>{line79("R: O-XYLOPHONE,"), markerAt(6), "",
                                                        " ** GEOMIN ERROR **"}));
  }
  {
    // The two X atoms are named by no coordinate; O is unique.
    std::vector<Atom> unique = atoms;
    // Renaming atom 3 makes HYDROG unique and provides the H2 of the second stretch. Atoms 4 and 5
    // are both still called X, and the reader must not complain about them.
    unique[2].name = "H2    ";
    auto input = testing::source("R: O-HYDROG, O-H2;\n");
    testing::CapturedReport report;
    InternalCoordinateSet ics;
    EXPECT_EQ(readInternalCoordinates(ics, unique, 5, *input, -1, report.writer), 2);
    EXPECT_TRUE(report.lines().empty());
  }
}

TEST(Geomin, EndOfInputInsideTheSectionEndsTheRun) {
  // Both lines end in a comma and no semicolon follows, so the section is still open when the
  // input runs out.
  auto input = testing::source("A: C1-H1,\nC1-H2,\n");
  testing::CapturedReport report;
  const std::vector<Atom> atoms = testAtoms();
  InternalCoordinateSet ics;
  // A missing end of section throws FatalError, not the StageAbort that faulty coordinates cause.
  EXPECT_THROW(readInternalCoordinates(ics, atoms, 8, *input, 0, report.writer), FatalError);
}

}  // namespace
}  // namespace tarvek
