// The report-template writer: descriptors, line structure, reversion, values
// running out, free-format writing and writing into a character field.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/report.h"

namespace tarvek {
namespace {

using Lines = std::vector<std::string>;

Lines run(std::string_view templ, const FieldList& values) {
  TemplateCache cache;
  return formatTemplate(cache, templ, values);
}

std::string one(std::string_view templ, const FieldValue& value) {
  const Lines lines = run(templ, FieldList{value});
  return lines.size() == 1 ? lines[0] : std::string("<not one line>");
}

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// ---------------------------------------------------------------------------
// Single fields: template, value, the exact field written.

struct FieldCase {
  const char* templ;
  FieldValue value;
  const char* expected;
};

class SingleField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(SingleField, WritesExactText) {
  const FieldCase& c = GetParam();
  EXPECT_EQ(one(c.templ, c.value), c.expected) << c.templ;
}

INSTANTIATE_TEST_SUITE_P(
    Integer, SingleField,
    ::testing::Values(FieldCase{"(I3)", 1000, "***"}, FieldCase{"(I2)", -5, "-5"},
                      FieldCase{"(I2)", -10, "**"}, FieldCase{"(I5)", 0, "    0"},
                      FieldCase{"(I3)", 999, "999"}, FieldCase{"(I3)", -99, "-99"},
                      FieldCase{"(I11)", INT_MIN, "-2147483648"},
                      FieldCase{"(I10)", INT_MIN, "**********"},
                      FieldCase{"(I10)", INT_MAX, "2147483647"}));

INSTANTIATE_TEST_SUITE_P(
    Fixed, SingleField,
    ::testing::Values(FieldCase{"(F8.4)", 0.5, "  0.5000"}, FieldCase{"(F6.4)", -0.5, "-.5000"},
                      FieldCase{"(F10.2)", 12345678.9, "**********"},
                      FieldCase{"(F4.0)", 12.3, " 12."},
                      // Negative values rounding to zero keep the minus; the zero before the
                      // point goes first when the width is short.
                      FieldCase{"(F6.2)", -0.001, " -0.00"}, FieldCase{"(F5.2)", -0.001, "-0.00"},
                      FieldCase{"(F4.2)", -0.001, "-.00"}, FieldCase{"(F3.2)", -0.001, "***"},
                      FieldCase{"(F4.3)", 0.5, ".500"}, FieldCase{"(F5.3)", 0.5, "0.500"},
                      // Negative zero is written without a minus.
                      FieldCase{"(F6.2)", -0.0, "  0.00"}, FieldCase{"(F5.4)", -0.0, ".0000"},
                      // Exact binary ties round half to even: 0.125, 0.375, 2.5, 0.5, 1.0625.
                      FieldCase{"(F5.2)", 0.125, " 0.12"}, FieldCase{"(F5.2)", 0.375, " 0.38"},
                      FieldCase{"(F5.2)", -0.125, "-0.12"}, FieldCase{"(F5.0)", 2.5, "   2."},
                      FieldCase{"(F5.0)", 0.5, "   0."}, FieldCase{"(F5.0)", 3.5, "   4."},
                      FieldCase{"(F10.3)", 1.0625, "     1.062"},
                      // d = 0 keeps the point; a value below one half writes its zero.
                      FieldCase{"(F5.0)", 0.6, "   1."}, FieldCase{"(F2.0)", 0.4, "0."},
                      FieldCase{"(F8.2)", -123.456, " -123.46"}, FieldCase{"(F6.1)", 1e5, "******"},
                      FieldCase{"(F8.1)", 1e5, "100000.0"}, FieldCase{"(F7.1)", -1e5, "*******"},
                      FieldCase{"(F12.8)", 3.0442333895384235, "  3.04423339"},
                      FieldCase{"(F8.0)", 1e300, "********"},
                      FieldCase{"(F8.3)", 1e-300, "   0.000"},
                      // An integer written by F converts to a real.
                      FieldCase{"(F6.2)", 7, "  7.00"}));

INSTANTIATE_TEST_SUITE_P(
    Exponent, SingleField,
    ::testing::Values(
        FieldCase{"(E10.4)", 123.45, "0.1235E+03"}, FieldCase{"(E10.4)", -123.45, "-.1235E+03"},
        FieldCase{"(E9.2)", 0.0, " 0.00E+00"}, FieldCase{"(E9.2)", -0.0, " 0.00E+00"},
        FieldCase{"(E7.1)", 0.0, "0.0E+00"}, FieldCase{"(E6.2)", 0.0, "******"},
        // Three-digit exponents drop the letter.
        FieldCase{"(E10.4)", 1e99, "0.1000+100"}, FieldCase{"(E10.4)", 1e-100, "0.1000E-99"},
        FieldCase{"(E10.4)", 1e-101, "0.1000-100"}, FieldCase{"(E11.3)", -1.5e-200, " -0.150-199"},
        FieldCase{"(E8.4)", 1e100, "********"},
        // Rounding that carries into the next power of ten.
        FieldCase{"(E13.6)", -9.9999999, "-0.100000E+02"},
        FieldCase{"(E14.6)", 1.0, "  0.100000E+01"}, FieldCase{"(E9.2)", 2.5, " 0.25E+01"},
        FieldCase{"(E10.2)", 0.125, "  0.12E+00"}, FieldCase{"(E10.2)", 0.375, "  0.38E+00"},
        FieldCase{"(E15.5)", 4.9406564584124654e-324, "    0.49407-323"},
        FieldCase{"(E10.3)", -2, "-0.200E+01"}));

INSTANTIATE_TEST_SUITE_P(Text, SingleField,
                         ::testing::Values(FieldCase{"(A3)", "ABCDE", "ABC"},
                                           FieldCase{"(A6)", "AB", "    AB"},
                                           FieldCase{"(A)", "ABC ", "ABC "},
                                           FieldCase{"(A4)", "", "    "},
                                           FieldCase{"(1X,A)", "", " "}));

TEST(SingleField, NonFiniteValuesNeverBreakTheLayout) {
  const double inf = HUGE_VAL;
  const double nan = std::nan("");
  EXPECT_EQ(one("(1X,F8.2,'|')", nan), "      NaN|");
  EXPECT_EQ(one("(1X,F8.2,'|')", inf), " Infinity|");
  EXPECT_EQ(one("(1X,F8.2,'|')", -inf), "     -Inf|");
  EXPECT_EQ(one("(1X,E9.2,'|')", -inf), " -Infinity|");
  EXPECT_EQ(one("(1X,F2.0,'|')", nan), " **|");
}

TEST(SingleField, TitlesAreCutOrRightJustified) {
  const std::string title80 =
      "TABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ123456789";
  ASSERT_EQ(title80.size(), 80u);
  EXPECT_EQ(one("(1X,A79)", title80), " " + title80.substr(0, 79));
  const std::string text60(60, 'S');
  EXPECT_EQ(one("(A80)", text60), blanks(20) + text60);
  // Trailing blanks of an A field are placed characters.
  EXPECT_EQ(one("(1X,A80)", "TITLE"), " " + blanks(75) + "TITLE");
  EXPECT_EQ(one("(1X,A8)", "CH      "), " CH      ");
}

// ---------------------------------------------------------------------------
// Whole writes: template, values, every line.

struct WriteCase {
  const char* name;
  const char* templ;
  FieldList values;
  Lines expected;
};

class Write : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Write, WritesExactLines) {
  const WriteCase& c = GetParam();
  EXPECT_EQ(run(c.templ, c.values), c.expected) << c.templ;
}

std::string title() { return " ETHYLENE C2H4"; }

INSTANTIATE_TEST_SUITE_P(
    Lines, Write,
    ::testing::Values(
        WriteCase{"OptionPairs",
                  "(10X,4(A6,' : ',I3,3X))",
                  {"NRCALC", 1, "NBTYP ", 0},
                  {blanks(10) + "NRCALC :   1" + blanks(3) + "NBTYP  :   0"}},
        WriteCase{"TitleBlock",
                  "(//1X,A79/1X,72('=')/)",
                  {title()},
                  {"", "", " " + blanks(79 - 14) + title(), " " + std::string(72, '='), ""}},
        WriteCase{"Banner",
                  "(///80('#')/A80/80('#'),10(/))",
                  {title()},
                  {"", "", "", std::string(80, '#'), blanks(66) + title(), std::string(80, '#'), "",
                   "", "", "", "", "", "", "", "", ""}},
        WriteCase{"SlashesOnly", "(///)", {}, {"", "", "", ""}},
        WriteCase{"EmptyTemplate", "()", {}, {""}},
        WriteCase{"LiteralZeroInColumnOne", "('0','TEXT')", {}, {"0TEXT"}},
        WriteCase{"QuotedBlankIsPlaced", "(1X,'A',5X,' ')", {}, {" A      "}},
        WriteCase{"SkipAtLineEndNotWritten", "(1X,'A',2X)", {}, {" A"}},
        WriteCase{"OnlySkip", "(3X)", {}, {""}},
        WriteCase{"SkipBeforeSlashNotWritten", "(1X,I3,5X/)", {7}, {"   7", ""}},
        WriteCase{"NoCommaAfterSkipOrParen",
                  "(1X,A8,2X1X,A8,1H(,I3,1H))",
                  {"AB", "CD", 5},
                  {"       AB         CD(  5)"}},
        WriteCase{"NoCommaAfterGroup", "(1X,2(I2,1X)1X,'|')", {1, 2}, {"  1  2  |"}},
        WriteCase{"BlanksIgnored", "(10X,5X,'X'  ,  3X,  'Y')", {}, {blanks(15) + "X   Y"}},
        WriteCase{"BlankInRepeatCount", "(1X, 3I2)", {1, 2, 3}, {"  1 2 3"}},
        WriteCase{"HollerithSpecials", "(1X,1H,,1H(,2H)(,3H'Q',1H:)", {}, {" ,()('Q':"}},
        WriteCase{"HollerithRepeated", "(1X,33(1H-))", {}, {" " + std::string(33, '-')}},
        WriteCase{"QuotedRepeated", "(1X,2('-'),1X,3('ab'))", {}, {" -- ababab"}},
        WriteCase{"DoubledQuote", "(1X,'IT''S')", {}, {" IT'S"}},
        WriteCase{"LowerCaseDescriptors", "(1x,i3,f6.2)", {5, 1.5}, {"   5  1.50"}},
        WriteCase{"TextAndNumbers",
                  "(1X,A6,3F12.8,I3,'(SUBUNIT',I3,') =',I3)",
                  {"C1", 0.0, -1.25, 2.0, 1, 2, 3},
                  {"     C1  0.00000000 -1.25000000  2.00000000  1(SUBUNIT  2) =  3"}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ValuesRunOut, Write,
    ::testing::Values(
        // Literal text and positioning after the last value are still written.
        WriteCase{"TextAfterLastValue", "(1X,I3,5X,'LIT',2X,I3)", {4}, {"   4     LIT"}},
        WriteCase{"StopsAtNextDataDescriptor", "(1X,I3,5X,I3,'LIT')", {4}, {"   4"}},
        WriteCase{"NoValuesAtAll", "(1X,I5)", {}, {""}},
        WriteCase{"SlashesBeforeStop", "(1X,I2,/,'A',/,I2,'B')", {1}, {"  1", "A", ""}},
        WriteCase{"InsideGroup", "(1X,2(I2,'b'),'c')", {1}, {"  1b"}},
        WriteCase{"GroupCompleted", "(1X,3(I2,'|'),'END')", {1, 2, 3}, {"  1| 2| 3|END"}}),
    [](const auto& info) { return std::string(info.param.name); });

FieldList ones(int n) { return FieldList(static_cast<std::size_t>(n), FieldValue(1.0)); }

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Reversion, Write,
    ::testing::Values(
        // No group: back to the start, each line with its leading blank.
        WriteCase{"NineColumns",
                  "(1X,9F8.4)",
                  ones(20),
                  {" " + repeat("  1.0000", 9), " " + repeat("  1.0000", 9),
                   " " + repeat("  1.0000", 2)}},
        WriteCase{"NoGroupOneValueEach", "(1X,I3)", {1, 2}, {"   1", "   2"}},
        // Back to the last outermost group: further lines have no 1X.
        WriteCase{"GroupWithRepeat",
                  "(1X,5(2I3,F8.4))",
                  {1, 1, 0.5, 1, 2, 0.5, 1, 3, 0.5, 1, 4, 0.5, 1, 5, 0.5, 6, 7, 0.5},
                  {"   1  1  0.5000  1  2  0.5000  1  3  0.5000  1  4  0.5000  1  5  0.5000",
                   "  6  7  0.5000"}},
        WriteCase{"InnerGroupOnly",
                  "(1X,F8.0,1H:,(1X,2Hf(,I2,1H,,I2,2H)(,I3,1H)))",
                  {12.0, 1, 2, 3, 4, 5, 6},
                  {"      12.: f( 1, 2)(  3)", " f( 4, 5)(  6)"}},
        WriteCase{"NestedGroups",
                  "(1X,(I2,(I3)),I4)",
                  {1, 2, 3, 4, 5, 6, 7, 8, 9},
                  {"  1  2   3", " 4  5   6", " 7  8   9"}},
        WriteCase{"LastOfSeveralGroups",
                  "(1X,'A',2(I2,'b'),'c',(I3,'d'),'e')",
                  {1, 2, 3, 4, 5},
                  {" A 1b 2bc  3de", "  4de", "  5de"}},
        // A repeated descriptor is no group: reversion goes to the start.
        WriteCase{"RepeatedDescriptorIsNoGroup", "(1X,2I3)", {1, 2, 3}, {"   1  2", "   3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Templates the notation does not allow, and values of the wrong kind.

class BadTemplate : public ::testing::TestWithParam<const char*> {};

TEST_P(BadTemplate, IsRejected) {
  TemplateCache cache;
  EXPECT_THROW(cache.get(GetParam()), std::invalid_argument) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
    Notation, BadTemplate,
    ::testing::Values("1X,I3", "(1X,I3", "(I)", "(F8)", "(F8.)", "(1X,,I3)", "(,I3)", "(I3,)",
                      "(Q5)", "(0X)", "(X)", "(5H12)", "('abc)", "(1X)(2X)", "(E10.0)", "(0(I2))",
                      "(I0)",
                      "((((((((((((((((((((((((((((((((((I2))))))))))))))))))))))))))))))))))"));

TEST(TemplateValues, WrongKindsAreProgrammingErrors) {
  TemplateCache cache;
  const FieldList real{1.5};
  const FieldList text{"AB"};
  const FieldList integer{7};
  EXPECT_THROW(formatTemplate(cache, "(I3)", real), std::logic_error);
  EXPECT_THROW(formatTemplate(cache, "(F8.2)", text), std::logic_error);
  EXPECT_THROW(formatTemplate(cache, "(E10.3)", text), std::logic_error);
  EXPECT_THROW(formatTemplate(cache, "(A3)", integer), std::logic_error);
  // Values that no data descriptor would ever take.
  EXPECT_THROW(formatTemplate(cache, "(1X,'A')", integer), std::logic_error);
  EXPECT_THROW(formatTemplate(cache, "(1X,I3,2('-'))", FieldList{1, 2}), std::logic_error);
}

TEST(TemplateValues, FailedWriteLeavesTheStreamUntouched) {
  std::ostringstream out;
  ReportWriter writer(out);
  writer.write("(1X,I3)", {1});
  EXPECT_THROW(writer.write("(1X,I3/1X,I3)", {2, 2.5}), std::logic_error);
  EXPECT_THROW(writer.write("(1X,I3"), std::invalid_argument);
  EXPECT_EQ(out.str(), "   1\n");
}

TEST(TemplateCache, ParsesEachTextOnce) {
  TemplateCache cache;
  const ParsedTemplate& a = cache.get("(1X,I3)");
  const ParsedTemplate& b = cache.get("(1X,F8.2)");
  const std::string sameText = "(1X,I3)";
  EXPECT_EQ(&cache.get(sameText), &a);
  EXPECT_EQ(&cache.get("(1X,F8.2)"), &b);
  EXPECT_NE(&a, &b);
}

// ---------------------------------------------------------------------------
// The writer on a stream.

TEST(ReportWriter, OneWriteIsAllItsLinesEachEnded) {
  std::ostringstream out;
  ReportWriter writer(out);
  writer.write("(/' B MATRIX:'/1X,9('-')/)");
  writer.write("(1X,I3)", {1, 2});
  EXPECT_EQ(out.str(), "\n B MATRIX:\n ---------\n\n   1\n   2\n");
}

TEST(ReportWriter, WritersCanShareACache) {
  auto cache = std::make_shared<TemplateCache>();
  std::ostringstream a;
  std::ostringstream b;
  ReportWriter first(a, cache);
  ReportWriter second(b, cache);
  first.write("(1X,I3)", {5});
  second.write("(1X,I3)", {6});
  EXPECT_EQ(&first.cache(), &second.cache());
  EXPECT_EQ(a.str(), "   5\n");
  EXPECT_EQ(b.str(), "   6\n");
}

TEST(ReportWriter, LongListIsOneWrite) {
  FieldList values;
  for (int i = 1; i <= 1000; ++i) values.emplace_back(i);
  std::ostringstream out;
  ReportWriter writer(out);
  writer.write("(1X,25I3)", values);
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 40);
  // Every line starts from the beginning of the template (no group): 1X, then
  // 25 values; 1000 does not fit I3 and ends the last line.
  std::string last = " ";
  for (int i = 976; i <= 999; ++i) last += std::to_string(i);
  last += "***";
  EXPECT_EQ(text.substr(text.size() - last.size() - 1), last + "\n");
  EXPECT_EQ(text.substr(0, 10), "   1  2  3");
}

// ---------------------------------------------------------------------------
// Correct rounding of F and E fields against the standard library's
// conversion of the exact binary value.

TEST(Rounding, FixedFieldsMatchCorrectlyRoundedConversion) {
  std::mt19937_64 gen(12345);
  std::uniform_real_distribution<double> mant(1.0, 10.0);
  std::uniform_int_distribution<int> expo(-12, 14);
  std::uniform_int_distribution<int> decimals(0, 12);
  TemplateCache cache;
  for (int i = 0; i < 20000; ++i) {
    double x = mant(gen) * std::pow(10.0, expo(gen));
    if (i % 3 == 0) x = std::ldexp(std::round(std::ldexp(x, 6)), -6);  // binary ties
    if (x == 0.0) continue;  // zero has no sign here; the library writes -0
    if (i % 2 == 0) x = -x;
    const int d = decimals(gen);
    const std::string templ = "(F40." + std::to_string(d) + ")";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, d);
    std::string want(buf, r.ptr);
    if (d == 0) want += '.';
    want = blanks(40 - static_cast<int>(want.size())) + want;
    ASSERT_EQ(formatTemplate(cache, templ, FieldList{x}), Lines{want}) << x << " " << templ;
  }
}

TEST(Rounding, ExponentFieldsMatchCorrectlyRoundedConversion) {
  std::mt19937_64 gen(54321);
  std::uniform_real_distribution<double> mant(1.0, 10.0);
  std::uniform_int_distribution<int> expo(-300, 300);
  std::uniform_int_distribution<int> digits(1, 17);
  TemplateCache cache;
  for (int i = 0; i < 20000; ++i) {
    double x = mant(gen) * std::pow(10.0, i % 2 ? expo(gen) : expo(gen) / 30);
    if (i % 3 == 0) x = std::ldexp(std::round(std::ldexp(x, 4)), -4);
    if (x == 0.0) continue;
    if (i % 2 == 0) x = -x;
    const int d = digits(gen);
    const std::string templ = "(E40." + std::to_string(d) + ")";
    char buf[64];
    auto r =
        std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific, d - 1);
    // d.ddd e+XX  ->  0.dddd E+XX with the exponent one higher.
    std::string s(buf, r.ptr);
    const auto e = s.find('e');
    std::string mantissa = s.substr(0, e);
    mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
    const int exponent = std::stoi(s.substr(e + 1)) + 1;
    const int ae = std::abs(exponent);
    std::string ex = (ae < 100 ? "E" : "") + std::string(exponent < 0 ? "-" : "+") +
                     (ae < 10 ? "0" : "") + std::to_string(ae);
    std::string want = (x < 0 ? "-" : "") + std::string("0.") + mantissa + ex;
    want = blanks(40 - static_cast<int>(want.size())) + want;
    ASSERT_EQ(formatTemplate(cache, templ, FieldList{x}), Lines{want}) << x << " " << templ;
  }
}

// ---------------------------------------------------------------------------
// Free-format writing.

struct FreeCase {
  const char* name;
  FieldList values;
  std::string expected;
};

class FreeFormat : public ::testing::TestWithParam<FreeCase> {};

TEST_P(FreeFormat, WritesOneLine) { EXPECT_EQ(formatFree(GetParam().values), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Values, FreeFormat,
    ::testing::Values(
        FreeCase{"FailureLine", {"**SYMQR: FAIL = ", 3}, " **SYMQR: FAIL =  " + blanks(10) + "3"},
        FreeCase{"AdjacentTexts", {"AB", "CD", 1}, " ABCD " + blanks(10) + "1"},
        FreeCase{"IntegersIn11", {-2147483647 - 1, 42}, " -2147483648 " + blanks(9) + "42"},
        // Fixed form: 15 significant digits right-justified in 18, then 5 blanks.
        FreeCase{"Half", {0.5}, "  0.500000000000000" + blanks(5)},
        FreeCase{"Zero", {0.0}, "   0.00000000000000" + blanks(5)},
        FreeCase{"NegativeFixed", {-123.456}, "  -123.456000000000" + blanks(5)},
        FreeCase{"LowerBoundIsFixed", {0.1}, "  0.100000000000000" + blanks(5)},
        FreeCase{"FifteenIntegerDigits", {999999999999999.0}, "   999999999999999." + blanks(5)},
        // Exponent form: one digit, 15 decimals, three exponent digits, in 23.
        FreeCase{"SmallExponent", {1.2345678901234567e-5}, "  1.234567890123457E-005"},
        FreeCase{"BelowPointOne", {0.09999}, "  9.999000000000000E-002"},
        FreeCase{"UpperBoundIsExponent", {1e15}, "  1.000000000000000E+015"},
        FreeCase{"NegativeExponent", {-1.5e200}, " -1.500000000000000E+200"},
        FreeCase{"TextThenReal", {"X =", 2.0, "Y"}, " X =   2.00000000000000" + blanks(5) + " Y"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FreeFormat, WriterEndsTheLine) {
  std::ostringstream out;
  ReportWriter writer(out);
  writer.writeFree({"**SYMQR: FAIL = ", 3});
  EXPECT_EQ(out.str(), " **SYMQR: FAIL =  " + blanks(10) + "3\n");
}

// ---------------------------------------------------------------------------
// Writing into a character field of fixed length.

TEST(CharacterField, IsPaddedOrCutToItsLength) {
  TemplateCache cache;
  EXPECT_EQ(formatToField(cache, "(1HP,I2,5X)", FieldList{3}, 8), "P 3     ");
  EXPECT_EQ(formatToField(cache, "(1HP,I2,5X)", FieldList{12}, 4), "P12 ");
  EXPECT_EQ(formatToField(cache, "(1HP,I2,5X)", FieldList{12}, 2), "P1");
  EXPECT_EQ(formatToField(cache, "(F5.0,3X)", FieldList{12.0}, 8), "  12.   ");
  EXPECT_EQ(formatToField(cache, "(F5.0,3X)", FieldList{123456.0}, 8), "*****   ");
  EXPECT_EQ(formatToField(cache, "(F5.0,3X)", FieldList{1.0}, 0), "");
  std::ostringstream out;
  ReportWriter writer(out);
  EXPECT_EQ(writer.toField("(1HP,I2,5X)", {7}, 8), "P 7     ");
  EXPECT_EQ(out.str(), "");
}

TEST(CharacterField, HoldsOneLineOnly) {
  TemplateCache cache;
  EXPECT_THROW(formatToField(cache, "(I2/I2)", FieldList{1, 2}, 8), std::logic_error);
}

// A failed write names the file and the system's reason, whether it shows at
// the write (a line longer than the buffer) or only at the flush.
TEST(FileOutputErrors, AFullDeviceIsAFatalErrorNamingTheFile) {
  for (std::size_t length : {std::size_t{10}, std::size_t{200000}}) {
    const int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full here";
    FileOutput file(fd, "standard output");
    std::ostream out(&file);
    ReportWriter writer(out);
    std::string message;
    try {
      writer.write("(A)", {std::string(length, 'x')});
      writer.flush();
    } catch (const FatalError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, "standard output: No space left on device") << length;
    EXPECT_THROW(file.close(), FatalError);
  }
}

TEST(FileOutputErrors, WhatIsWrittenArrivesWhole) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string text;
  {
    FileOutput file(fds[1], "pipe");
    std::ostream out(&file);
    ReportWriter writer(out);
    writer.write("(A)", {"first line"});
    writer.write("(I5)", {42});
    file.close();
  }
  char buffer[64];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(text, "first line\n   42\n");
}

}  // namespace
}  // namespace tarvek
