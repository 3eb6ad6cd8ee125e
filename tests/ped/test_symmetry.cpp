// Symmetry coordinates: the reading rules (names, pairs, "," and ";",
// continuation lines, completion, normalisation, input errors) and the
// transformations of the force-constant matrix and the L-matrix.
#include "ped/symmetry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/errors.h"
#include "support/test_support.h"

namespace tarvek {
namespace {

using testing::CapturedReport;

// Labels of the three internal coordinates, blank-padded to eight characters. The reader reuses
// them as names for the coordinates it appends, so names can repeat: an input without any
// coordinate gives R, R, ALPHA.
const std::vector<std::string> kLabels = {"R       ", "R       ", "ALPHA   "};
// Normalised coefficient of a two-term row with equal weights: "1 1 2 1" has length sqrt(1 + 1),
// so each entry becomes 1/sqrt(2).
const double kH = 1.0 / std::sqrt(2.0);

struct ReadCase {
  const char* what;
  std::string deck;
  std::vector<std::string> names;
  // In the order of names; column i belongs to internal coordinate i, counted from 1 in U and from
  // 0 here.
  std::vector<std::vector<double>> rows;  // expected normalised rows over 3 coordinates
  // Includes the line that ends the input, even when it holds no coordinate.
  int linesRead;
};

class SymmetryReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SymmetryReading, GivesTheNamedNormalisedCoordinates) {
  const ReadCase& c = GetParam();
  // The extra line belongs to whatever follows the symmetry input. If the reader ran past its own
  // end, the line count checked below would come out one too high.
  auto deck = testing::source(c.deck + "NEXT SECTION\n");
  CapturedReport report;
  auto sc = std::make_unique<SymmetryCoordinates>();
  readSymmetryCoordinates(*deck, report.writer, 3, kLabels, *sc);
  EXPECT_EQ(sc->NS, static_cast<int>(c.names.size())) << c.what;
  EXPECT_EQ(sc->names, c.names) << c.what;
  // The second bound keeps c.rows from being indexed past its end when NS is wrong, because the
  // failed EXPECT_EQ above does not stop the test.
  for (int s = 1; s <= sc->NS && s <= static_cast<int>(c.rows.size()); ++s)
    for (int i = 1; i <= 3; ++i)
      EXPECT_NEAR(sc->U(s, i), c.rows[s - 1][i - 1], 1e-15) << c.what << " row " << s;
  EXPECT_EQ(deck->lineNumber(), c.linesRead) << c.what;
  // The heading and one echo line per line read.
  std::vector<std::string> lines = report.lines();
  // Three heading lines (blank, title, blank) plus the echo, so a two-line deck gives 5. It has to
  // be an ASSERT because lines[1] is read next.
  ASSERT_EQ(lines.size(), 3u + c.linesRead) << c.what;
  EXPECT_EQ(lines[1], " INPUT SYMMETRY COORDINATES:");
}

// The cases fix these rules: blanks inside a name are dropped and the rest is cut to eight
// characters; an internal coordinate used in no given row is appended as a unit row, even if there
// are already more rows than internal coordinates; normalising keeps the sign, so "1 -1" stays -1
// while "1 2" becomes 1. In "1 1 2 1 1 3" the last pair overwrites the first coefficient, leaving
// (3, 1) with length sqrt(10).
INSTANTIATE_TEST_SUITE_P(
    Cases, SymmetryReading,
    ::testing::Values(ReadCase{"two lines, the third coordinate appended",
                               "S1: 1 1 2 1,\nS2: 1 1 2 -1;\n",
                               {"S1      ", "S2      ", "ALPHA   "},
                               {{kH, kH, 0}, {kH, -kH, 0}, {0, 0, 1}},
                               2},
                      ReadCase{"two coordinates on one line",
                               "S1: 1 1 2 1, S2: 1 1 2 -1 ;\n",
                               {"S1      ", "S2      ", "ALPHA   "},
                               {{kH, kH, 0}, {kH, -kH, 0}, {0, 0, 1}},
                               1},
                      ReadCase{"coefficients continued on the next line",
                               "SR: 1 1\n 2 1;\n",
                               {"SR      ", "ALPHA   "},
                               {{kH, kH, 0}, {0, 0, 1}},
                               2},
                      ReadCase{"no coordinate given",
                               "END OF SYMMETRY\n",
                               {"R       ", "R       ", "ALPHA   "},
                               {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                               1},
                      ReadCase{"a line without a colon after a comma ends the input",
                               "S1: 1 2,\nNOTHING\n",
                               {"S1      ", "R       ", "ALPHA   "},
                               {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                               2},
                      ReadCase{"long and spaced names",
                               "STRETCHSYM1: 1 1 2 1, S Y M 2 : 3 2;\n",
                               {"STRETCHS", "SYM2    "},
                               {{kH, kH, 0}, {0, 0, 1}},
                               1},
                      ReadCase{"a later pair replaces the coefficient",
                               "S1: 1 1 2 1 1 3;\n",
                               {"S1      ", "ALPHA   "},
                               {{3 / std::sqrt(10.0), 1 / std::sqrt(10.0), 0}, {0, 0, 1}},
                               1},
                      ReadCase{"more coordinates than internal coordinates",
                               "A: 1 1, B: 1 -1,\nC: 1 2, D: 2 1;\n",
                               {"A       ", "B       ", "C       ", "D       ", "ALPHA   "},
                               {{1, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                               2},
                      ReadCase{"a full set is not completed",
                               "A: 1 1 2 1 3 1;\n",
                               {"A       "},
                               {{1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)}},
                               1}));

TEST(SymmetryReading, EchoesEachLine) {
  auto deck = testing::source("S1: 1 1 2 1,\nS2: 1 1 2 -1;\n");
  CapturedReport report;
  auto sc = std::make_unique<SymmetryCoordinates>();
  readSymmetryCoordinates(*deck, report.writer, 3, kLabels, *sc);
  // An echo line is one blank followed by a field of 79 columns. Each replace below overwrites
  // exactly as many blanks as the text has characters, 12 and 13, so the width stays 79.
  std::string first(79, ' '), second(79, ' ');
  first.replace(0, 12, "S1: 1 1 2 1,");
  second.replace(0, 13, "S2: 1 1 2 -1;");
  EXPECT_EQ(report.lines(), (std::vector<std::string>{"", " INPUT SYMMETRY COORDINATES:", "",
                                                      " " + first, " " + second}));
}

struct ErrorCase {
  const char* what;
  std::string deck;
  std::string lineBeforeError;  // empty: only the error line follows the echo
  int linesRead;
};

class SymmetryInputError : public ::testing::TestWithParam<ErrorCase> {};

// Since the reader leaves by an exception, the deck's line number afterwards shows how far it had
// read when it gave up.
TEST_P(SymmetryInputError, WritesTheErrorLineAndEndsTheStage) {
  const ErrorCase& c = GetParam();
  auto deck = testing::source(c.deck + "LEFT UNREAD\n");
  CapturedReport report;
  auto sc = std::make_unique<SymmetryCoordinates>();
  EXPECT_THROW(readSymmetryCoordinates(*deck, report.writer, 3, kLabels, *sc), StageAbort)
      << c.what;
  std::vector<std::string> lines = report.lines();
  // Guards the index lines.size() - 2 below, which would wrap around for a shorter report.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), " * ERROR IN SYMM. COORD. INPUT *") << c.what;
  if (!c.lineBeforeError.empty()) {
    EXPECT_EQ(lines[lines.size() - 2], c.lineBeforeError) << c.what;
  }
  EXPECT_EQ(deck->lineNumber(), c.linesRead) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SymmetryInputError,
    ::testing::Values(
        ErrorCase{"no number after the name", "S1: ;\n", "", 1},
        ErrorCase{"an odd count", "S1: 1 1 2;\n", "", 1},
        ErrorCase{"an odd count on a continuation line", "S1: 1 1\n2;\n", "", 2},
        ErrorCase{"a number error", "S1: 1..2 1;\n", "", 1},
        ErrorCase{"a coordinate number above NINT", "S1: 1 1, S2: 4 1;\n",
                  " * SYMM. COORD. S2      : INTERNAL COORDINATE     4 NOT IN 1 TO   3 *", 1},
        ErrorCase{"coordinate number 0", "S1: 0 1;\n",
                  " * SYMM. COORD. S1      : INTERNAL COORDINATE     0 NOT IN 1 TO   3 *", 1},
        ErrorCase{"all coefficients zero", "S1: 1 0 2 0,\nS2: 3 1;\n",
                  " * SYMM. COORD. S1      : ALL COEFFICIENTS ARE ZERO *", 2}));

// The parameterised case with the same deck checks only the closing error line; this one looks for
// the message about the malformed number itself.
TEST(SymmetryReading, NumberErrorIsReportedBeforeTheErrorLine) {
  auto deck = testing::source("S1: 1..2 1;\n");
  CapturedReport report;
  auto sc = std::make_unique<SymmetryCoordinates>();
  EXPECT_THROW(readSymmetryCoordinates(*deck, report.writer, 3, kLabels, *sc), StageAbort);
  std::string text = report.text();
  EXPECT_NE(text.find(" . (BLABLA) .  NOT ALLOWED"), std::string::npos);
}

// The full sums of the transformations, written out as stated: every
// internal coordinate takes part, in ascending order.
void plainTransformF(const Matrix& U, int NS, int NINT, Matrix& F) {
  // F is overwritten in place, so each new row or column is collected here first. Element 0 stays
  // unused, as the matrices count from 1.
  std::vector<double> row(NS + 1), col(NS + 1);
  // First pass, F times U transposed. It must cover all NINT rows, not just NS, because the second
  // pass sums over every one of them.
  for (int i = 1; i <= NINT; ++i) {
    for (int s = 1; s <= NS; ++s) {
      double sum = 0.0;
      for (int j = 1; j <= NINT; ++j) sum += F(i, j) * U(s, j);
      row[s] = sum;
    }
    for (int s = 1; s <= NS; ++s) F(i, s) = row[s];
  }
  // Second pass, U times the result of the first. Only columns 1 to NS are read; any beyond them
  // still hold old values of F.
  for (int t = 1; t <= NS; ++t) {
    for (int s = 1; s <= NS; ++s) {
      double sum = 0.0;
      for (int j = 1; j <= NINT; ++j) sum += U(s, j) * F(j, t);
      col[s] = sum;
    }
    for (int s = 1; s <= NS; ++s) F(s, t) = col[s];
  }
}

// Exact equality is a fair demand: leaving out products with a zero coefficient does not change a
// sum of finite terms, provided the remaining ones are added in the same ascending order.
TEST(SymmetryTransform, SparseProductsEqualTheFullSumsBitForBit) {
  // Six internal coordinates, symmetry coordinates of two and three terms,
  // coordinate 6 appended; a dense F with values of many magnitudes and signs.
  auto deck = testing::source("A: 1 1 2 1, B: 1 1 2 -1, C: 3 1 4 1 5 1, D: 3 2 4 -1 5 -1;\n");
  CapturedReport report;
  std::vector<std::string> labels(6, "Q       ");
  auto sc = std::make_unique<SymmetryCoordinates>();
  readSymmetryCoordinates(*deck, report.writer, 6, labels, *sc);
  // Four coordinates from the deck plus the appended sixth. With NS below 6, U is not square and
  // the result fills only the leading 5 by 5 block.
  ASSERT_EQ(sc->NS, 5);
  const int NS = sc->NS;

  auto F = std::make_unique<Matrix>();
  auto Fplain = std::make_unique<Matrix>();
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= i; ++j) {
      // The power runs from 0.01 (i = 5, j = 1) to 100 (i = 2, j = 2), so a changed order of
      // summation is likely to show in the last bits.
      const double v = std::sin(1.3 * i + 0.7 * j) * std::pow(10.0, (i * j) % 5 - 2);
      (*F)(i, j) = (*F)(j, i) = v;
    }
  *Fplain = *F;
  symmetryTransformF(*sc, *F);
  plainTransformF(sc->U, NS, 6, *Fplain);
  for (int i = 1; i <= NS; ++i)
    for (int j = 1; j <= NS; ++j) EXPECT_EQ((*F)(i, j), (*Fplain)(i, j)) << i << "," << j;

  auto L = std::make_unique<Matrix>();
  for (int i = 1; i <= 6; ++i)
    for (int k = 1; k <= 4; ++k) (*L)(i, k) = std::cos(0.9 * i - 1.1 * k) / (i + k);
  // The transformation overwrites L, so the expected sums need the old rows. L is multiplied by U
  // from the left only, and its four columns stay separate.
  Matrix Lplain = *L;
  symmetryTransformL(*sc, *L, 4);
  for (int k = 1; k <= 4; ++k)
    for (int s = 1; s <= NS; ++s) {
      double sum = 0.0;
      for (int i = 1; i <= 6; ++i) sum += sc->U(s, i) * Lplain(i, k);
      EXPECT_EQ((*L)(s, k), sum) << s << "," << k;
    }
}

// With the numbers below, the stretch constants become 8.4 - 0.1 = 8.3 and 8.4 + 0.1 = 8.5. The
// bend coupling to S1 is (0.25 + 0.25)/sqrt(2), about 0.354, while for S2 the two parts cancel.
TEST(SymmetryTransform, WaterStretchesSeparateIntoSumAndDifference) {
  // F over (r1, r2, alpha) with a stretch-stretch interaction frr' and a
  // stretch-bend interaction fra: in S1 = (r1 + r2)/sqrt2, S2 = (r1 - r2)/sqrt2
  // the stretch constants are fr + frr' and fr - frr', the bend couples to S1
  // only, with sqrt2 fra.
  const double fr = 8.4, frr = -0.1, fa = 0.76, fra = 0.25;
  auto deck = testing::source("S1: 1 1 2 1, S2: 1 1 2 -1;\n");
  CapturedReport report;
  auto sc = std::make_unique<SymmetryCoordinates>();
  readSymmetryCoordinates(*deck, report.writer, 3, kLabels, *sc);
  auto F = std::make_unique<Matrix>();
  (*F)(1, 1) = (*F)(2, 2) = fr;
  (*F)(1, 2) = (*F)(2, 1) = frr;
  (*F)(3, 3) = fa;
  (*F)(1, 3) = (*F)(3, 1) = (*F)(2, 3) = (*F)(3, 2) = fra;
  transformFToSymmetry(*sc, *F, report.writer);
  EXPECT_NEAR((*F)(1, 1), fr + frr, 1e-14);
  EXPECT_NEAR((*F)(2, 2), fr - frr, 1e-14);
  EXPECT_NEAR((*F)(3, 3), fa, 1e-14);
  // Both triangles are checked, since the transformed matrix has to stay symmetric.
  EXPECT_NEAR((*F)(3, 1), std::sqrt(2.0) * fra, 1e-14);
  EXPECT_NEAR((*F)(1, 3), std::sqrt(2.0) * fra, 1e-14);
  EXPECT_NEAR((*F)(2, 1), 0.0, 1e-14);
  EXPECT_NEAR((*F)(3, 2), 0.0, 1e-14);
  // The rule of 33 dashes matches the length of the title without its leading blank.
  EXPECT_NE(report.text().find(" F-MATRIX IN SYMMETRY COORDINATES:\n " + std::string(33, '-')),
            std::string::npos);
}

}  // namespace
}  // namespace tarvek
