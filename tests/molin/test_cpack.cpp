// C-matrix packing: kept elements and their packed indices, the threshold,
// the overflow rule, the pair codes of parameter 0 and the listing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/matrix.h"
#include "base/scan.h"
#include "molin/cpack.h"
#include "support/test_support.h"

namespace tarvek {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr double kEps = 1.1102230246251565e-16;  // 2^-53

TEST(Cpack, KeepsTheLowerTriangleRowByRow) {
  Matrix cm;
  cm(1, 1) = 1.0;
  cm(2, 1) = 0.5;
  cm(2, 2) = 0.0;
  cm(1, 2) = 7.0;  // upper triangle: never read
  CMatrixList list;
  testing::CapturedReport rep;
  EXPECT_EQ(packCMatrix(cm.data(), list, {}, 3, 5, 2, kLd, 100, 0, 0, kEps, rep.writer), 0);
  EXPECT_THAT(list.packed, ElementsAre(2000000, 2000001));
  EXPECT_THAT(list.values, ElementsAre(1.0, 0.5));
  EXPECT_THAT(rep.lines(), IsEmpty());
}

TEST(Cpack, DropsElementsNotAboveTheThreshold) {
  struct Case {
    double v;
    bool kept;
  };
  const Case cases[] = {{1e-17, false}, {-1e-17, false},
                        {kEps, false},  {std::nextafter(kEps, 1.0), true},
                        {1e-15, true},  {-1e-15, true}};
  for (const Case& c : cases) {
    Matrix cm;
    cm(3, 2) = c.v;
    CMatrixList list;
    testing::CapturedReport rep;
    packCMatrix(cm.data(), list, {}, 1, 1, 3, kLd, 10, 0, 0, kEps, rep.writer);
    EXPECT_EQ(list.count(), c.kept ? 1 : 0) << c.v;
    if (c.kept) {
      EXPECT_EQ(list.packed[0], 3 + 2000 + 1000000 - 1001001);
      EXPECT_EQ(list.values[0], c.v);
    }
  }
}

TEST(Cpack, OverflowReportsOnceAndKeepsTheLimit) {
  struct Case {
    int before;  // entries already in the list
    int limit;
    int reported;  // count written in the message
  };
  // Three non-zero elements each time.
  const Case cases[] = {{0, 2, 3}, {2, 3, 4}, {0, 3, -1}};
  for (const Case& c : cases) {
    Matrix cm;
    cm(1, 1) = 1;
    cm(2, 1) = 2;
    cm(3, 3) = 3;
    CMatrixList list;
    for (int e = 0; e < c.before; ++e) {
      list.packed.push_back(-1);
      list.values.push_back(-1.0);
    }
    testing::CapturedReport rep;
    const int flag =
        packCMatrix(cm.data(), list, {}, 1, 1, 3, kLd, c.limit, 0, 0, kEps, rep.writer);
    if (c.reported < 0) {
      EXPECT_EQ(flag, 0);
      EXPECT_EQ(list.count(), 3);
      EXPECT_THAT(rep.lines(), IsEmpty());
      continue;
    }
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(list.count(), c.limit);
    EXPECT_EQ(static_cast<int>(list.values.size()), c.limit);
    const std::string message = " NUMBER OF C-MATRIX ELEMENTS " + std::string(5, ' ') +
                                std::to_string(c.reported) + ", LARGER THAN " +
                                std::string(5, ' ') + std::to_string(c.limit);
    EXPECT_THAT(rep.lines(), ElementsAre("", message, ""));
  }
}

TEST(Cpack, ParameterZeroCarriesPairCodesUnlessScalfIsOne) {
  // 3 coordinates with scale factors 1, 3, 2 out of P = 3; every element of
  // the lower triangle is non-zero.
  Matrix cm;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= i; ++j) cm(i, j) = 10 * i + j;
  const std::vector<int> cp = {0, 1, 3, 2};
  struct Case {
    int K;
    int scalf;
    std::vector<int> codes;  // per element (1,1), (2,1), (2,2), (3,1), (3,2), (3,3)
  };
  // Pair code a + P b with a >= b: (1,1) 1+3, (3,1) 3+3, (3,3) 3+9,
  // (2,1) 2+3, (3,2) 3+6, (2,2) 2+6.
  const Case cases[] = {{0, 2, {4, 6, 12, 5, 9, 8}},
                        {0, 3, {4, 6, 12, 5, 9, 8}},
                        {0, 0, {4, 6, 12, 5, 9, 8}},
                        {0, 1, {0, 0, 0, 0, 0, 0}},
                        {2, 2, {2, 2, 2, 2, 2, 2}}};
  const int rows[6] = {1, 2, 2, 3, 3, 3};
  const int cols[6] = {1, 1, 2, 1, 2, 3};
  for (const Case& c : cases) {
    CMatrixList list;
    testing::CapturedReport rep;
    packCMatrix(cm.data(), list, cp, c.K, 3, 3, kLd, 100, 0, c.scalf, kEps, rep.writer);
    ASSERT_EQ(list.count(), 6);
    for (int e = 0; e < 6; ++e) {
      int i, j, k;
      unpackIndex(list.packed[e], i, j, k);
      EXPECT_EQ(i, rows[e]);
      EXPECT_EQ(j, cols[e]);
      EXPECT_EQ(k, c.codes[e]) << "K " << c.K << " SCALF " << c.scalf << " element " << e + 1;
    }
  }
}

TEST(Cpack, ListingModes) {
  // One blank, then per entry I3 row, I3 column, I3 parameter, E10.3 value.
  // Five non-zero elements: (1,1) 1, (2,1) 0.5, (2,2) -2, (3,1) 1000, (3,3) 0.00125.
  Matrix cm;
  cm(1, 1) = 1;
  cm(2, 1) = 0.5;
  cm(2, 2) = -2;
  cm(3, 1) = 1000;
  cm(3, 3) = 0.00125;
  const std::string line1 =
      "   1  1  7 0.100E+01  2  1  7 0.500E+00  2  2  7-0.200E+01  3  1  7 0.100E+04";
  const std::string line2 = "   3  3  7 0.125E-02";
  struct Case {
    int mode;
    int limit;
    std::vector<std::string> lines;
  };
  const std::string overflow = " NUMBER OF C-MATRIX ELEMENTS      5, LARGER THAN      4";
  const Case cases[] = {
      {2, 100, {line1, line2}},
      {0, 100, {}},
      {1, 100, {}},
      {3, 100, {}},
      // The overflow returns at once: the fifth element is not listed.
      {2, 4, {line1, "", overflow, ""}},
  };
  for (const Case& c : cases) {
    CMatrixList list;
    testing::CapturedReport rep;
    packCMatrix(cm.data(), list, {}, 7, 7, 3, kLd, c.limit, c.mode, 0, kEps, rep.writer);
    EXPECT_EQ(rep.lines(), c.lines) << "mode " << c.mode;
  }
}

TEST(Cpack, ReadsThroughTheLeadingDimension) {
  // A 2 x 2 matrix stored with leading dimension 2.
  const double cm[4] = {1.0, 2.0, 99.0, 3.0};
  CMatrixList list;
  testing::CapturedReport rep;
  packCMatrix(cm, list, {}, 1, 1, 2, 2, 10, 0, 0, kEps, rep.writer);
  EXPECT_THAT(list.values, ElementsAre(1.0, 2.0, 3.0));
}

}  // namespace
}  // namespace tarvek
