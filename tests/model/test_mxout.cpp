// Labelled matrix listing: the layout of a block, the three modes, the
// decimals rule, column blocks of six; coordinate labels from group names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/matrix.h"
#include "model/mxout.h"
#include "support/test_support.h"

namespace tarvek {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kPad13(13, ' ');

std::vector<std::string> list(const Matrix& a, int count1, int count2, ListingLayout mode,
                              const std::vector<std::string>& l1,
                              const std::vector<std::string>& l2, int length1 = 8,
                              int length2 = 8) {
  testing::CapturedReport rep;
  writeMatrixListing(rep.writer, l1, l2, a.data(), count1, count2, kLd, mode, length1, length2);
  return rep.lines();
}

// A(1,1) = 1.5, A(1,2) = -2.25, A(2,1) = 0.125, A(2,2) = 3.
Matrix twoByTwo() {
  Matrix a;
  a(1, 1) = 1.5;
  a(1, 2) = -2.25;
  a(2, 1) = 0.125;
  a(2, 2) = 3.0;
  return a;
}

const std::vector<std::string> kCols = {"COL1    ", "COL2    "};
const std::vector<std::string> kRows = {"ROW1    ", "ROW2    "};

TEST(Mxout, ModeTwoListsOneLinePerRow) {
  // Largest magnitude 3: three decimals, template (1X,A8, 2F10.3).
  EXPECT_THAT(list(twoByTwo(), 2, 2, ListingLayout::kRowsAsLines, kCols, kRows),
              ElementsAre("", kPad13 + "  COL1      COL2    ", "", " ROW1         1.500    -2.250",
                          " ROW2         0.125     3.000", ""));
}

TEST(Mxout, ModeOneListsTheTranspose) {
  EXPECT_THAT(list(twoByTwo(), 2, 2, ListingLayout::kColumnsAsLines, kCols, kRows),
              ElementsAre("", kPad13 + "  COL1      COL2    ", "", " ROW1         1.500     0.125",
                          " ROW2        -2.250     3.000", ""));
}

TEST(Mxout, ModeThreeListsTheLowerTriangleWithTheFirstLabels) {
  Matrix a = twoByTwo();
  a(1, 2) = 5000.0;  // above the diagonal: neither listed nor counted for the decimals
  EXPECT_THAT(list(a, 2, 2, ListingLayout::kLowerTriangle, kCols, {}),
              ElementsAre("", kPad13 + "  COL1      COL2    ", "", " COL1         1.500",
                          " COL2         0.125     3.000", ""));
}

TEST(Mxout, DecimalsFollowTheLargestMagnitude) {
  struct Case {
    double v;
    const char* field;
  };
  const Case cases[] = {{20.0, "    20.000"},   {20.5, "     20.50"},  {-20.5, "    -20.50"},
                        {200.0, "    200.00"},  {200.5, "     200.5"}, {1e9, "**********"},
                        {-0.0004, "    -0.000"}};
  for (const Case& c : cases) {
    Matrix a;
    a(1, 1) = c.v;
    EXPECT_THAT(list(a, 1, 1, ListingLayout::kRowsAsLines, {"C       "}, {"R       "}),
                ElementsAre("", kPad13 + "  C       ", "", std::string(" R       ") + c.field, ""))
        << c.v;
  }
}

TEST(Mxout, SevenColumnsGiveBlocksOfSixAndOneWithOneChoiceOfDecimals) {
  Matrix a;
  a(1, 1) = 1.5;
  a(1, 7) = 250.0;  // only in the second block, yet it sets one decimal for both
  std::vector<std::string> cols;
  for (int j = 1; j <= 7; ++j) cols.push_back("L" + std::to_string(j) + "      ");
  EXPECT_THAT(
      list(a, 1, 7, ListingLayout::kRowsAsLines, cols, {"R1      "}),
      ElementsAre("", kPad13 + "  L1        L2        L3        L4        L5        L6      ", "",
                  " R1             1.5       0.0       0.0       0.0       0.0       0.0", "", "",
                  kPad13 + "  L7      ", "", " R1           250.0", ""));
}

TEST(Mxout, ModeThreeSecondBlockListsOnlyItsOwnRows) {
  Matrix a;
  for (int i = 1; i <= 8; ++i)
    for (int j = 1; j <= i; ++j) a(i, j) = i + 0.1 * j;
  std::vector<std::string> labels;
  for (int j = 1; j <= 8; ++j) labels.push_back("Q" + std::to_string(j) + "      ");
  const auto lines = list(a, 8, 8, ListingLayout::kLowerTriangle, labels, {});
  // Block 1: blank, header, blank, 8 lines, blank; block 2: blank, header,
  // blank, lines 7 and 8, blank.
  ASSERT_EQ(lines.size(), 12u + 6u);
  EXPECT_EQ(lines[4], " Q2           2.100     2.200");
  EXPECT_EQ(lines[10], " Q8           8.100     8.200     8.300     8.400     8.500     8.600");
  EXPECT_EQ(lines[13], kPad13 + "  Q7        Q8      ");
  EXPECT_EQ(lines[15], " Q7           7.700");
  EXPECT_EQ(lines[16], " Q8           8.700     8.800");
  EXPECT_EQ(lines[17], "");
}

TEST(Mxout, ModeOneShowsANineByTwoMatrixAsTwoLinesPerBlock) {
  Matrix a;  // 9 rows (count2), 2 columns (count1)
  for (int r = 1; r <= 9; ++r) {
    a(r, 1) = r;
    a(r, 2) = -r;
  }
  std::vector<std::string> cols(9, "X       ");
  const auto lines = list(a, 2, 9, ListingLayout::kColumnsAsLines, cols, {"MODE1   ", "MODE2   "});
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[3], " MODE1        1.000     2.000     3.000     4.000     5.000     6.000");
  EXPECT_EQ(lines[4], " MODE2       -1.000    -2.000    -3.000    -4.000    -5.000    -6.000");
  EXPECT_EQ(lines[9], " MODE1        7.000     8.000     9.000");
  EXPECT_EQ(lines[10], " MODE2       -7.000    -8.000    -9.000");
}

TEST(Mxout, OtherModesWriteOnlyHeadersAndBlankLines) {
  EXPECT_THAT(list(twoByTwo(), 2, 2, static_cast<ListingLayout>(4), kCols, kRows),
              ElementsAre("", kPad13 + "  COL1      COL2    ", "", ""));
  EXPECT_THAT(list(twoByTwo(), 2, 0, ListingLayout::kRowsAsLines, kCols, kRows), IsEmpty());
}

TEST(Mxout, LabelsOfOtherLengthsGoThroughEightCharacterFields) {
  Matrix a;
  a(1, 1) = 1.0;
  // Length 10: the leftmost 8 characters; length 4: right-justified in 8.
  EXPECT_THAT(list(a, 1, 1, ListingLayout::kRowsAsLines, {"ABCDEFGHIJ"}, {"WXYZ"}, 10, 4),
              ElementsAre("", kPad13 + "  ABCDEFGH", "", "     WXYZ     1.000", ""));
  // A label the array does not hold is blank.
  EXPECT_THAT(
      list(a, 1, 1, ListingLayout::kRowsAsLines, {}, {}),
      ElementsAre("", kPad13 + std::string(10, ' '), "", std::string(9, ' ') + "     1.000", ""));
}

InternalCoordinateSet groupsCHandHCH() {
  // Group CH: rows 1..4 on coordinates 1..4; group HCH: rows 5..6 on
  // coordinates 5 and 4 (coordinate 4 is named by both groups).
  InternalCoordinateSet ics;
  ics.groups.push_back({"CH      ", 4});
  ics.groups.push_back({"HCH     ", 6});
  for (int k : {1, 2, 3, 4, 5, 4}) {
    ElementaryCoordinate e;
    e.internal = k;
    ics.rows.push_back(e);
  }
  ics.internalCount = 6;
  return ics;
}

TEST(coordinateLabels, NamesEachCoordinateAfterItsGroup) {
  struct Case {
    int length;
    std::vector<std::string> expected;
  };
  const std::string old = "old";
  const Case cases[] = {
      {8, {"CH      ", "CH      ", "CH      ", "HCH     ", "HCH     ", old}},
      {10, {"CH        ", "CH        ", "CH        ", "HCH       ", "HCH       ", old}},
      {2, {"CH", "CH", "CH", "HC", "HC", old}},
      {0, {old, old, old, old, old, old}},
      {-1, {old, old, old, old, old, old}},
  };
  const InternalCoordinateSet ics = groupsCHandHCH();
  for (const Case& c : cases) {
    std::vector<std::string> labels(6, old);  // coordinate 6: no row names it
    coordinateLabels(ics, labels, c.length);
    EXPECT_EQ(labels, c.expected) << "length " << c.length;
  }
}

// A large listing is formatted block by block on the threads given: the
// text is that of the listing on one thread, for every layout and thread
// count (blocks that do not divide among the threads, a last block of fewer
// columns).
TEST(Mxout, LargeListingOnThreadsIsTheTextOfOneThread) {
  constexpr int kCount1 = 230, kCount2 = 175;  // 40250 elements: shared out
  Matrix a;
  for (int j = 1; j <= kCount1; ++j)
    for (int i = 1; i <= kCount1; ++i) a(i, j) = (i * 37 + j * 11) % 101 * 0.173 - 8.0;
  std::vector<std::string> labels;
  for (int k = 1; k <= kCount1; ++k) labels.push_back("C" + std::to_string(k));
  for (ListingLayout mode : {ListingLayout::kColumnsAsLines, ListingLayout::kRowsAsLines,
                             ListingLayout::kLowerTriangle}) {
    const int count2 = mode == ListingLayout::kLowerTriangle ? kCount1 : kCount2;
    testing::CapturedReport one;
    writeMatrixListing(one.writer, labels, labels, a.data(), kCount1, count2, kLd, mode, 8, 8);
    for (int threads : {2, 5}) {
      ThreadPool pool(threads);
      testing::CapturedReport many;
      writeMatrixListing(many.writer, labels, labels, a.data(), kCount1, count2, kLd, mode, 8, 8,
                         &pool);
      EXPECT_EQ(many.lines(), one.lines())
          << "layout " << static_cast<int>(mode) << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace tarvek
