// The texts of tarvek-check: coordinate labels as the report gives them,
// redundancies written as combinations, missing motions by their atoms.
#include "check/check.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tarvek::check {
namespace {

TEST(CheckTexts, LabelsNameTheLastGroupOfEachCoordinate) {
  BMatrixRecord rec;
  rec.internalCount = 4;
  // Group R feeds coordinates 1 and 2, group S coordinate 3 and again 2,
  // coordinate 4 belongs to no group.
  CoordinateGroup r, s;
  r.name = "R       ";
  r.lastRow = 2;
  s.name = "S       ";
  s.lastRow = 4;
  rec.groups = {r, s};
  for (int k : {1, 2, 3, 2}) {
    ElementaryCoordinate e;
    e.internal = k;
    rec.rows.push_back(e);
  }
  EXPECT_EQ(coordinateLabels(rec), (std::vector<std::string>{"R(1)", "S(2)", "S(3)", "(4)"}));
}

TEST(CheckTexts, CombinationsRoundAndDropSmallCoefficients) {
  const std::vector<std::string> labels = {"A(1)", "B(2)", "C(3)", "D(4)"};
  struct Case {
    std::vector<double> w;
    std::string text;
  };
  const Case cases[] = {
      {{1.0, 1.0, 0.0, 1.0}, "A(1) + B(2) + D(4) \u2248 0"},
      {{0.004, 1.0, -0.5, 0.956}, "B(2) - 0.5 C(3) + 0.96 D(4) \u2248 0"},
      {{-1.0, 0.0, 0.0, 0.333}, "-A(1) + 0.33 D(4) \u2248 0"},
      {{0.0, 0.9999, -0.005, 0.0}, "B(2) - 0.01 C(3) \u2248 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(combinationText(c.w, labels), c.text);
}

TEST(CheckTexts, MotionsNameTheAtomsTheyMoveMost) {
  BMatrixRecord rec;
  rec.names = {"O     ", "H1    ", "H2    ", "X     "};
  analysis::MissingMotion m;
  m.atomShares = {{2, 0.381}, {3, 0.381}, {1, 0.234}, {4, 0.004}};
  EXPECT_EQ(motionText(m, rec), "H1 (38%), H2 (38%), O (23%)");
}

TEST(CheckTexts, WavenumbersKeepTheSignOfTheEigenvalue) {
  EXPECT_DOUBLE_EQ(wavenumberOf(1.0), 1302.7915);
  EXPECT_DOUBLE_EQ(wavenumberOf(-0.25), -0.5 * 1302.7915);
}

TEST(CheckTexts, JsonStringsAreEscapedAndValidUtf8) {
  MatrixCheck c;
  c.number = 1;
  c.title = "A \"B\" C\\D \xff \u2248";
  c.redundancies = {"X(1) \u2248 0"};
  std::ostringstream out;
  writeJsonReport(out, {c}, {"tab\there"});
  const std::string text = out.str();
  EXPECT_NE(text.find("\"title\": \"A \\\"B\\\" C\\\\D \\ufffd \u2248\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"warnings\": [\"tab\\there\"]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"schema\": 1"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarvek::check
