/*
 * Feeds short decks held in strings to TARVEK, then checks the state left in the run object, the
 * report text or the exception thrown.
 */
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "driver/fatal.h"
#include "support/test_support.h"

namespace tarvek {
namespace {

struct OptionCase {
  const char* options;
  int option;  // number in the table
  int value;
  bool inhibited;
};

TEST(Options, ValuesNamesAndErrors) {
  // Fractions round rather than truncate: 1.6 gives 2. A bare name gives 1, and PRINT=1 still
  // takes effect after the unknown FOO.
  const OptionCase cases[] = {
      {"BMAT=1.6;", 4, 2, false},
      {"BMAT=-1.5;", 4, -2, false},
      {"BMA;", 4, 1, false},
      {"BMAT BTRANS;", 4, 1, false},  // one field: the blank is no separator
      {"BMAT BTRANS;", 5, 0, false},
      {"WEIGHT=0,WEIGHT=3;", 10, 3, false},  // the last setting wins
      {"PRI=-1,PRINTX=2 ;", 6, 2, false},
      {"WEIGHT=1 2;", 10, 0, true},  // two numbers
      {"FOO=3,PRINT=1;", 6, 1, true},
      {"PRINT=1..2;", 6, 0, true},
  };
  for (const auto& c : cases) {
    testing::TempWorkDir dir;
    testing::TestRun t(std::string("% TITLE\n") + c.options + "\n");
    TARVEK(t.run);
    EXPECT_EQ(t.run.control.at(c.option), c.value) << c.options;
    // A bad option does not throw; TARVEK returns, so the report text has to show the error.
    bool inhibited = t.report.text().find("errors -- Execution inhibited") != std::string::npos;
    EXPECT_EQ(inhibited, c.inhibited) << c.options;
  }
}

TEST(Options, EndOfInputInsideTheListIsFatal) {
  testing::TempWorkDir dir;
  // The trailing comma leaves the list open and no semicolon follows.
  testing::TestRun t("% TITLE\nPRINT=1,\n\n");
  EXPECT_THROW(TARVEK(t.run), FatalError);
}

TEST(Run, MachineEpsilonIsTwoToTheMinus53) {
  testing::TempWorkDir dir;
  testing::TestRun t("");
  TARVEK(t.run);
  // Exact comparison: 2^-53 is half of numeric_limits<double>::epsilon().
  EXPECT_EQ(t.run.machineEpsilon, 1.1102230246251565e-16);
}

}  // namespace
}  // namespace tarvek
