// Free-format reading of data files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/free_read.h"

namespace tarvek {
namespace {

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

FreeFormatReader reader(const std::string& text, const std::string& name = "cartfc") {
  return FreeFormatReader(std::make_unique<std::istringstream>(text), name);
}

std::vector<double> read(FreeFormatReader& r, int count) {
  std::vector<double> v(static_cast<std::size_t>(count) + 1, -99.0);
  EXPECT_TRUE(r.readReals(v.data(), count));
  v.pop_back();
  return v;
}

struct ReadCase {
  const char* name;
  std::string text;
  std::vector<double> values;
};

class FreeRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FreeRead, ReadsTheValues) {
  FreeFormatReader r = reader(GetParam().text);
  EXPECT_EQ(read(r, static_cast<int>(GetParam().values.size())), GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FreeRead,
    ::testing::Values(
        ReadCase{"Blanks", "  1.5  -2   3", {1.5, -2, 3}},
        ReadCase{"Commas", "1.5,-2 , 3,4", {1.5, -2, 3, 4}},
        ReadCase{"Tabs", "1\t2\t\t3\r", {1, 2, 3}},
        ReadCase{"ExponentLetters", "1.5E+02 2e-3 -4.0D+01 5d2 6.D0", {150, 0.002, -40, 500, 6}},
        ReadCase{"SignedExponentWithoutLetter", "0.1000+100 0.25-2", {1e99, 0.0025}},
        ReadCase{"PointForms", ".5 5. +7 -.25", {0.5, 5, 7, -0.25}},
        ReadCase{"OverSeveralLines", "1 2\n3\n\n4 5", {1, 2, 3, 4, 5}},
        ReadCase{"ExactDecimal", "0.1 -0.3 123.456", {0.1, -0.3, 123.456}},
        ReadCase{"Underflow", "1e-400", {0.0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FreeRead, EachReadStartsOnANewLine) {
  FreeFormatReader r = reader("1 2 3 skipped text\n4 5\n6\n7 8 9\n10\n");
  EXPECT_EQ(read(r, 2), (std::vector<double>{1, 2}));  // the rest of line 1 skipped
  EXPECT_EQ(read(r, 3), (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(r.lineNumber(), 3);
  EXPECT_TRUE(r.readReals(nullptr, 0));  // skips line 4
  EXPECT_EQ(read(r, 1), (std::vector<double>{10}));
  double v = 0;
  EXPECT_FALSE(r.readReals(&v, 1));  // end of the file
}

TEST(FreeRead, EndOfFileBeforeAllValues) {
  FreeFormatReader r = reader("1 2\n3");
  std::vector<double> v(5);
  EXPECT_FALSE(r.readReals(v.data(), 5));
  EXPECT_EQ(v[2], 3.0);
  FreeFormatReader empty = reader("");
  EXPECT_FALSE(empty.readReals(v.data(), 0));
  EXPECT_FALSE(empty.skipLine());
}

TEST(FreeRead, UnreadableValueNamesFileAndLine) {
  FreeFormatReader r = reader("1 2\n3 abc 4\n");
  std::vector<double> v(4);
  EXPECT_THAT([&] { r.readReals(v.data(), 4); },
              ThrowsMessage<FatalError>(StrEq("cartfc line 2: cannot read a number from 'abc'")));
  const std::vector<std::string> bad = {"1.2.3", "1E",  "E5",    "--1", "1e5x",
                                        "nan",   "inf", "1e999", "1/",  "."};
  for (const std::string& token : bad) {
    FreeFormatReader b = reader(token + "\n", "fort.9");
    double x = 0;
    EXPECT_THAT([&] { b.readReals(&x, 1); },
                ThrowsMessage<FatalError>(HasSubstr("fort.9 line 1: ")))
        << token;
  }
}

TEST(FreeRead, LinesAsText) {
  FreeFormatReader r = reader("TITLE\r\n" + std::string(90, 'X') + "\nlast");
  std::string text;
  ASSERT_TRUE(r.readLine(text));
  EXPECT_EQ(text, "TITLE" + std::string(75, ' '));
  ASSERT_TRUE(r.readLine(text));
  EXPECT_EQ(text, std::string(80, 'X'));
  EXPECT_TRUE(r.skipLine());
  EXPECT_FALSE(r.readLine(text));
  EXPECT_EQ(r.lineNumber(), 3);
  EXPECT_EQ(r.name(), "cartfc");
}

}  // namespace
}  // namespace tarvek
