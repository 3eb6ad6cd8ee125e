// Deck scanning: the free-format number reader, the name and word
// extractors, the packed index and the rounding of reals given for integers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/deck.h"
#include "base/report.h"
#include "base/scan.h"

namespace tarvek {
namespace {

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// A deck line of 80 columns whose text ends exactly in column 80.
std::string atEnd(const std::string& text) {
  return blanks(80 - static_cast<int>(text.size())) + text;
}

struct Scan {
  int count = 0;
  int column = 0;
  std::vector<double> values;
  std::string report;
};

Scan scan(const std::string& text, int column) {
  std::ostringstream out;
  ReportWriter writer(out);
  double values[kNumbersPerLine] = {};
  Scan s;
  s.column = column;
  s.count = readNumbers(values, DeckLine(text, 1), s.column, writer);
  for (int i = 0; i < s.count; ++i) s.values.push_back(values[i]);
  s.report = out.str();
  return s;
}

// ---------------------------------------------------------------------------

struct NumbinCase {
  const char* name;
  std::string text;
  int start;
  std::vector<double> values;  // count is their number
  int column;                  // column on return
};

class Numbin : public ::testing::TestWithParam<NumbinCase> {};

TEST_P(Numbin, ReadsValuesAndStopsWhereExpected) {
  const NumbinCase& c = GetParam();
  const Scan s = scan(c.text, c.start);
  EXPECT_EQ(s.count, static_cast<int>(c.values.size()));
  EXPECT_EQ(s.values, c.values);  // exact: the decimal number as written
  EXPECT_EQ(s.column, c.column);
  EXPECT_EQ(s.report, "");
}

INSTANTIATE_TEST_SUITE_P(
    Values, Numbin,
    ::testing::Values(
        NumbinCase{"MixedForms", "  1.5  -2 3E2 .5 E3", 1, {1.5, -2, 300, 0.5, 1000}, 80},
        NumbinCase{"DecimalsAsWritten", "12.345", 1, {12.345}, 80},
        NumbinCase{"PointThree", "0.3 0.1 2.675", 1, {0.3, 0.1, 2.675}, 80},
        NumbinCase{"ExponentForms", "1.5E-3 2E+2 1E10 1E-12", 1, {0.0015, 200, 1e10, 1e-12}, 80},
        NumbinCase{"CommaEndsReading", "4,5", 1, {4}, 2},
        NumbinCase{"SemicolonEndsReading", "1 2;3", 1, {1, 2}, 4},
        NumbinCase{"BlankLine", "", 1, {}, 80},
        NumbinCase{"StartAfterEquals", "NRCALC=1;", 8, {1}, 9},
        NumbinCase{"StartBeyondTheLine", "1 2 3", 81, {}, 80},
        NumbinCase{"MinusWhereverItStands", "-2 2- - 2", 1, {-2, -2, -2}, 80},
        NumbinCase{"MinusInsideDigits", "1-2", 1, {-12}, 80},
        NumbinCase{"LoneExponentLetter", "E5 -E2", 1, {1e5, -100}, 80},
        NumbinCase{"PointAtEitherEnd", ".5 5.", 1, {0.5, 5}, 80},
        NumbinCase{"PlusIgnored", "+3 3+", 1, {3, 3}, 80},
        NumbinCase{"NegativeExponent", "-1E-5", 1, {-1e-5}, 80},
        NumbinCase{"ExponentWithoutDigits", "2E", 1, {2}, 80},
        NumbinCase{"TabIsBlank", "1\t2", 1, {1, 2}, 80},
        NumbinCase{"OtherCharacterAfterNumber", "7A 8", 1, {7}, 2},
        NumbinCase{"OtherCharacterFirst", "X 1", 1, {}, 1},
        // The end of the line completes a number whose last digit is in column 80.
        NumbinCase{"NumberInColumn80", atEnd("7"), 1, {7}, 80},
        NumbinCase{"DecimalEndingInColumn80", atEnd("1 1.25"), 1, {1, 1.25}, 80},
        NumbinCase{"ExponentEndingInColumn80", atEnd("2E3"), 1, {2000}, 80}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Numbin, FortyNumbersFillALine) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "1 ";
  const Scan s = scan(text, 1);
  EXPECT_EQ(s.count, 40);
  EXPECT_EQ(s.column, 80);
  // The same with the last number in column 80.
  const Scan t = scan(" " + text.substr(0, 79), 1);
  EXPECT_EQ(t.count, 40);
}

TEST(Numbin, ExponentsAtTheLimitsOfTheRange) {
  const Scan s = scan("1E38 -1E-38 9.5E37", 1);
  ASSERT_EQ(s.count, 3);
  EXPECT_DOUBLE_EQ(s.values[0], 1e38);
  EXPECT_DOUBLE_EQ(s.values[1], -1e-38);
  EXPECT_DOUBLE_EQ(s.values[2], 9.5e37);
  // A point inside an exponent is ignored: E2.5 is E25.
  const Scan t = scan("3E2.5", 1);
  ASSERT_EQ(t.count, 1);
  EXPECT_DOUBLE_EQ(t.values[0], 3e25);
}

TEST(Numbin, LongDigitStringsStayFinite) {
  const Scan nines = scan(std::string(80, '9'), 1);
  ASSERT_EQ(nines.count, 1);
  EXPECT_NEAR(nines.values[0] / 1e80, 1.0, 1e-12);
  const Scan ones = scan("." + std::string(79, '1'), 1);
  ASSERT_EQ(ones.count, 1);
  EXPECT_NEAR(ones.values[0], 1.0 / 9.0, 1e-15);
}

// ---------------------------------------------------------------------------
// Syntax errors: the message, the echo of the line, count -1, column kept.

struct ErrorCase {
  const char* name;
  std::string text;
  int start;
  std::string message;  // the first report line
  std::string echo;     // the second report line
};

class NumbinError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(NumbinError, ReportsAndReturnsMinusOne) {
  const ErrorCase& c = GetParam();
  const Scan s = scan(c.text, c.start);
  EXPECT_EQ(s.count, -1);
  EXPECT_EQ(s.column, c.start);
  EXPECT_EQ(s.report, c.message + "\n" + c.echo + "\n");
}

std::string padded(const std::string& text) {
  return text + blanks(80 - static_cast<int>(text.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, NumbinError,
    ::testing::Values(
        ErrorCase{"SecondPoint", "1..2", 1, "  . (BLABLA) .  NOT ALLOWED", " " + padded("1..2")},
        ErrorCase{"SecondMinus", "--1", 1, "  - (BLABLA) -  NOT ALLOWED", " " + padded("--1")},
        ErrorCase{"MinusMinusAcrossBlank", "- -1", 1, "  - (BLABLA) -  NOT ALLOWED",
                  " " + padded("- -1")},
        ErrorCase{"SecondExponentLetter", "1E2E3", 1, "  E (BLABLA) E  NOT ALLOWED",
                  " " + padded("1E2E3")},
        ErrorCase{"ExponentTooLarge", "1E39", 1, " EXPONENT OUT OF RANGE", " " + padded("1E39")},
        ErrorCase{"ExponentTooSmall", "1E-39", 1, " EXPONENT OUT OF RANGE", " " + padded("1E-39")},
        ErrorCase{"HugeExponentDigits", "1E" + std::string(78, '9'), 1, " EXPONENT OUT OF RANGE",
                  " 1E" + std::string(78, '9')},
        // The echo starts at the entry column, right-aligned in 80.
        ErrorCase{"EchoFromEntryColumn", "X=1..2", 3, "  . (BLABLA) .  NOT ALLOWED",
                  " " + blanks(2) + padded("1..2").substr(0, 78)},
        // An exponent number ended by another character: the echo starts there.
        ErrorCase{"EchoFromEndingCharacter", "X=1E39;", 3, " EXPONENT OUT OF RANGE",
                  " " + blanks(6) + ";" + blanks(73)},
        ErrorCase{"ExponentErrorInColumn80", atEnd("1E39"), 1, " EXPONENT OUT OF RANGE",
                  " " + atEnd("1E39")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumbinError, NumbersBeforeTheErrorStayStored) {
  std::ostringstream out;
  ReportWriter writer(out);
  double values[kNumbersPerLine] = {};
  int column = 1;
  EXPECT_EQ(readNumbers(values, DeckLine("5 6 1..2", 1), column, writer), -1);
  EXPECT_EQ(values[0], 5.0);
  EXPECT_EQ(values[1], 6.0);
  EXPECT_EQ(column, 1);
}

// Whatever the bytes, the reader returns a count in range, a column on the
// line and finite values.
TEST(Numbin, AnyBytesAreSafe) {
  std::mt19937 gen(7);
  const std::string alphabet = "0123456789. -E+,;\t=eD";
  std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> start(-3, 85);
  for (int i = 0; i < 5000; ++i) {
    std::string text(80, ' ');
    for (char& c : text)
      c = (i % 4 == 0) ? static_cast<char>(byte(gen))
                       : alphabet[static_cast<std::size_t>(pick(gen))];
    std::ostringstream out;
    ReportWriter writer(out);
    double values[kNumbersPerLine];
    int column = start(gen);
    const int count = readNumbers(values, DeckLine(text, 1), column, writer);
    ASSERT_GE(count, -1);
    ASSERT_LE(count, kNumbersPerLine);
    if (count >= 0) {
      ASSERT_GE(column, 1);
      ASSERT_LE(column, 80);
    }
    for (int k = 0; k < count; ++k) ASSERT_TRUE(std::isfinite(values[k])) << text;
  }
}

// ---------------------------------------------------------------------------

struct SqueezeCase {
  std::string text;
  int width, first, last;
  std::string expected;
};

class Squeeze : public ::testing::TestWithParam<SqueezeCase> {};

TEST_P(Squeeze, CopiesNonBlanksLeftJustified) {
  const SqueezeCase& c = GetParam();
  EXPECT_EQ(squeezeField(c.width, DeckLine(c.text, 1), c.first, c.last), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Squeeze,
    ::testing::Values(SqueezeCase{" N R C A L C ", 6, 1, 13, "NRCALC"},
                      SqueezeCase{"ABCDEFGHIJ", 8, 1, 10, "ABCDEFGH"},
                      SqueezeCase{"ABCDEFGHIJ", 10, 1, 10, "ABCDEFGH  "},  // at most 8
                      SqueezeCase{"ABCDEFGHIJ", 6, 1, 10, "ABCDEF"},
                      SqueezeCase{"AB CD", 8, 2, 4, "BC      "},
                      SqueezeCase{"ABC", 6, 3, 2, "      "},    // last before first
                      SqueezeCase{"ABC", 6, 0, 200, "ABC   "},  // clipped to the line
                      SqueezeCase{atEnd("XY"), 4, 79, 80, "XY  "},
                      SqueezeCase{"\tS1\t:", 8, 1, 4, "S1      "}));  // a TAB is a blank

struct WordCase {
  std::string text;
  int column;
  std::string word;
  int next;
};

class Word : public ::testing::TestWithParam<WordCase> {};

TEST_P(Word, TakesTheBlankTerminatedWord) {
  const WordCase& c = GetParam();
  int column = c.column;
  EXPECT_EQ(nextWord(DeckLine(c.text, 1), column), c.word);
  EXPECT_EQ(column, c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Words, Word,
    ::testing::Values(WordCase{"AB CD", 1, "AB    ", 4}, WordCase{"AB CD", 4, "CD    ", 7},
                      WordCase{"AB CD", 3, "      ", 4},  // at a blank: blank word, one step
                      WordCase{"ABCDEFGH X", 1, "ABCDEF", 10},
                      WordCase{std::string(80, 'Q'), 1, "QQQQQQ", 82},
                      WordCase{"A", 81, "      ", 82},
                      WordCase{"AB\tCD", 1, "AB    ", 4}));  // a TAB ends a word like a blank

TEST(PackedIndex, PacksAndUnpacks) {
  EXPECT_EQ(packIndex(3, 7, 2), 1006002);
  int a = 0, b = 0, c = 0;
  unpackIndex(1006002, a, b, c);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(packIndex(1, 1, 1), 0);
  EXPECT_EQ(packIndex(999, 999, 999), 998998998);
  EXPECT_EQ(packIndex(600, 1, 1000), 999000599);
  unpackIndex(999000599, a, b, c);
  EXPECT_EQ(a, 600);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 1000);
}

TEST(RoundToInt, HalvesAwayFromZeroAndClamped) {
  const std::vector<std::pair<double, int>> cases = {
      {2.5, 3},         {-2.5, -3}, {2.4999, 2},     {-0.4, 0},        {0.5, 1},
      {-0.5, -1},       {7.0, 7},   {1e20, INT_MAX}, {-1e20, INT_MIN}, {2147483647.4, INT_MAX},
      {std::nan(""), 0}};
  for (const auto& [x, want] : cases) EXPECT_EQ(roundToInt(x), want) << x;
}

}  // namespace
}  // namespace tarvek
