// The PED summary file: headings, grouping by name, the sort by magnitude,
// the number of contributions shown, the three table modes, appending.
#include "model/pedout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "support/run_support.h"

namespace tarvek {
namespace {

using testing::readLines;
using testing::TempWorkDir;
using testing::TestRun;

std::string pad(const std::string& s, std::size_t n) {
  std::string r = s;
  r.resize(n, ' ');
  return r;
}

const std::string kTitle = pad(" WATER TEST BLOCK", 80);

// The two heading lines of a block (after two empty lines) and the empty line
// that closes the column heading.
std::vector<std::string> headings(int block, const std::string& tail) {
  std::string number = block < 10 ? " " + std::to_string(block) : std::to_string(block);
  return {"", "", "    Molecule " + number + "   " + kTitle.substr(0, 62),
          "    Freq.   Main % contributions" + tail, ""};
}

// One mode, items as rows of a one-column table (modes 2 and 3).
struct ModeCase {
  const char* what;
  int mode;
  std::vector<std::string> names;
  std::vector<double> column;
  std::string expected;  // the mode line
};

class PedoutModeLine : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PedoutModeLine, WritesTheLargestContributions) {
  const ModeCase& c = GetParam();
  TempWorkDir dir;
  TestRun t;
  writePedSummary(t.run, c.names, {"   1500."}, c.column.data(), 1,
                  static_cast<int>(c.names.size()), static_cast<int>(c.column.size()), kTitle, 3,
                  static_cast<PedSummary>(c.mode));
  t.run.finishJobFiles();  // the end of the job names "pedout"
  std::vector<std::string> lines = readLines("pedout");
  std::vector<std::string> expected = headings(3, " to the P.E.D. in sym. coordinates");
  expected.push_back(c.expected);
  EXPECT_EQ(lines, expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PedoutModeLine,
    ::testing::Values(
        // Three stretches named CH are summed (31 + 31 = 62); 4 % is left out.
        ModeCase{"grouping",
                 3,
                 {"CH", "CC", "CH", "HCH", "CCH"},
                 {0.31, 0.23, 0.31, 0.11, 0.04},
                 "    1500.   CH      ( 62), CC      ( 23), HCH     ( 11)"},
        // The largest is shown even below 5 %.
        ModeCase{"largest below 5 %", 3, {"A", "B"}, {0.01, 0.03}, "    1500.   B       (  3)"},
        // Equal magnitudes: the first one found stays in front.
        ModeCase{"ties in order",
                 3,
                 {"A", "B", "C"},
                 {0.30, 0.30, 0.10},
                 "    1500.   A       ( 30), B       ( 30), C       ( 10)"},
        // The selection sort swaps the largest to the front: A goes to C's
        // place, so B is found first among the equal pair A, B.
        ModeCase{"swap behind a larger item",
                 3,
                 {"A", "B", "C"},
                 {0.30, 0.30, 0.40},
                 "    1500.   C       ( 40), B       ( 30), A       ( 30)"},
        // Order by magnitude, the sign kept.
        ModeCase{"negative",
                 3,
                 {"A", "B", "C"},
                 {0.20, -0.30, 0.10},
                 "    1500.   B       (-30), A       ( 20), C       ( 10)"},
        // Exactly 5 % counts as shown; at most six contributions.
        ModeCase{"at most six",
                 3,
                 {"Q1", "Q2", "Q3", "Q4", "Q5", "Q6", "Q7", "Q8"},
                 {0.20, 0.19, 0.18, 0.15, 0.10, 0.08, 0.05, 0.05},
                 "    1500.   Q1      ( 20), Q2      ( 19), Q3      ( 18), Q4      ( 15), "
                 "Q5      ( 10), Q6      (  8)"},
        // Mode 2 scales to the column sum: 1, 3 of a sum of 4 are 25 % and 75 %.
        ModeCase{"scaled to the sum",
                 2,
                 {"A", "B"},
                 {1.0, 3.0},
                 "    1500.   B       ( 75), A       ( 25)"},
        // Mode 2 with a zero sum: 0 % (the first item is the largest).
        ModeCase{"zero sum", 2, {"A", "B"}, {0.0, 0.0}, "    1500.   A       (  0)"},
        // Halves are rounded away from zero: 37.5 -> 38, -12.5 -> -13.
        ModeCase{
            "rounding", 3, {"A", "B"}, {0.375, -0.125}, "    1500.   A       ( 38), B       (-13)"},
        // A name with a seventh or eighth character stands alone and is shown
        // cut to six characters; the short names of the same key are summed
        // among themselves, nothing counted twice (30 + 20 + 10 = 60 in all).
        ModeCase{"long names stand alone",
                 3,
                 {"ABCDEFGH", "ABCDEF", "ABCDEF"},
                 {0.30, 0.20, 0.10},
                 "    1500.   ABCDEF  ( 30), ABCDEF  ( 30)"},
        // Two identical long names are not summed either.
        ModeCase{"identical long names",
                 3,
                 {"STRETCH1", "STRETCH1"},
                 {0.40, 0.60},
                 "    1500.   STRETC  ( 60), STRETC  ( 40)"}));

TEST(Pedout, ModeOneReadsModesAsRowsWithoutScalingOrGrouping) {
  TempWorkDir dir;
  TestRun t;
  // Two modes (rows) by three parameters (columns), leading dimension 4;
  // values are percentages already. Equal names are not grouped in mode 1.
  const int ld = 4;
  std::vector<double> T(ld * 3, 99.0);
  auto set = [&](int i, int j, double v) { T[(i - 1) + ld * (j - 1)] = v; };
  set(1, 1, 70.4);
  set(1, 2, 20.6);
  set(1, 3, 9.0);
  set(2, 1, -3.0);
  set(2, 2, 4.9);
  set(2, 3, 98.1);
  writePedSummary(t.run, {"P 1     ", "P 1     ", "P 3     "}, {"   3000.", "    800."}, T.data(),
                  2, 3, ld, kTitle, 12, PedSummary::kForceConstants);
  std::vector<std::string> expected = headings(12, " to the P.E.D. w.r.t. force constants");
  expected.push_back("    3000.   P 1     ( 70), P 1     ( 21), P 3     (  9)");
  expected.push_back("     800.   P 3     ( 98)");
  t.run.finishJobFiles();  // the end of the job names "pedout"
  EXPECT_EQ(readLines("pedout"), expected);
}

TEST(Pedout, LaterCallsOfTheRunAppend) {
  TempWorkDir dir;
  TestRun t;
  std::vector<double> col = {0.6, 0.4};
  writePedSummary(t.run, {"A", "B"}, {"    100."}, col.data(), 1, 2, 2, kTitle, 1,
                  PedSummary::kFractions);
  writePedSummary(t.run, {"A", "B"}, {"    200."}, col.data(), 1, 2, 2, kTitle, 2,
                  PedSummary::kFractions);
  std::vector<std::string> expected = headings(1, " to the P.E.D. in sym. coordinates");
  expected.push_back("     100.   A       ( 60), B       ( 40)");
  for (const std::string& s : headings(2, " to the P.E.D. in sym. coordinates"))
    expected.push_back(s);
  expected.push_back("     200.   A       ( 60), B       ( 40)");
  t.run.finishJobFiles();  // the end of the job names "pedout"
  EXPECT_EQ(readLines("pedout"), expected);
  EXPECT_FALSE(t.run.summaryFileNotOpened);
}

TEST(Pedout, TheSummaryFileTakesItsNameAtTheEndOfTheJobThatWritesIt) {
  TempWorkDir dir;
  std::vector<double> col = {1.0};
  {
    TestRun stopped;  // a run that ends with an error inside the job
    writePedSummary(stopped.run, {"A"}, {"    100."}, col.data(), 1, 1, 1, kTitle, 1,
                    PedSummary::kFractions);
  }
  EXPECT_TRUE(std::filesystem::directory_iterator(".") == std::filesystem::directory_iterator());
  TestRun t;
  writePedSummary(t.run, {"A"}, {"    100."}, col.data(), 1, 1, 1, kTitle, 1,
                  PedSummary::kFractions);
  EXPECT_FALSE(std::filesystem::exists("pedout"));
  t.run.finishJobFiles();
  const std::vector<std::string> first = readLines("pedout");
  EXPECT_FALSE(first.empty());
  writePedSummary(t.run, {"A"}, {"    200."}, col.data(), 1, 1, 1, kTitle, 2,
                  PedSummary::kFractions);
  t.run.finishJobFiles();
  EXPECT_EQ(readLines("pedout").size(), 2 * first.size());
}

TEST(Pedout, AnExistingSummaryFileIsNeverOverwritten) {
  TempWorkDir dir;
  { std::ofstream("pedout") << "old summary\n"; }
  TestRun t;
  std::vector<double> col = {1.0};
  EXPECT_THROW(writePedSummary(t.run, {"A"}, {"    100."}, col.data(), 1, 1, 1, kTitle, 1,
                               PedSummary::kFractions),
               FatalError);
  t.run.finishJobFiles();  // the end of the job names "pedout"
  EXPECT_EQ(readLines("pedout"), std::vector<std::string>{"old summary"});
}

// A kind taken over from another FILPED value writes nothing.
TEST(Pedout, OtherModesWriteNothing) {
  TempWorkDir dir;
  TestRun t;
  std::vector<double> col = {1.0};
  for (int mode : {0, 4, 5, -1})
    writePedSummary(t.run, {"A"}, {"    100."}, col.data(), 1, 1, 1, kTitle, 1,
                    static_cast<PedSummary>(mode));
  EXPECT_FALSE(std::filesystem::exists("pedout"));
  EXPECT_TRUE(t.run.summaryFileNotOpened);
}

}  // namespace
}  // namespace tarvek
