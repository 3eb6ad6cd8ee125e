// The texts of tarvek-check: coordinate labels as the report gives them,
// redundancies written as combinations, missing motions by their atoms.
#include "check/check.h"

#include "base/errors.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tarvek::check {
namespace {

// A label is the group name without its padding, then the coordinate's own number in parentheses.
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
  // lastRow counts rows over the whole record, so R owns rows 1 and 2 and S rows 3 and 4.
  // Coordinate 2 is fed by row 2 (R) and again by row 4 (S); the later row wins, giving S(2).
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
  // Coefficients are shown to two decimals and a shown 1 is left out, so 0.9999 gives plain B(2).
  // 0.004 would round to zero and its term goes, while -0.005 still rounds to 0.01 and stays.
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
  // Atoms are numbered from 1, so atom 2 is H1. The share 0.004 of X would print as 0% and is left
  // out.
  m.atomShares = {{2, 0.381}, {3, 0.381}, {1, 0.234}, {4, 0.004}};
  EXPECT_EQ(motionText(m, rec), "H1 (38%), H2 (38%), O (23%)");
}

TEST(CheckTexts, WavenumbersKeepTheSignOfTheEigenvalue) {
  EXPECT_DOUBLE_EQ(wavenumberOf(1.0), 1302.7915);
  // The size comes from the root of the absolute value, sqrt(0.25) = 0.5, and the minus sign is
  // put back afterwards.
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

TEST(CheckResults, TheResultsFileGivesParametersAndObservations) {
  const std::string text =
      "tarvek-results 1\n"
      "job 20261225-085010-18738-1 WATER AND HEAVY WATER\n"
      "fit 2 3 5 0 1 0.0153 0.0715 15.47\n"
      "parameter 1 1 8 0.1 7.7086 0.0424 R -\n"
      "parameter 2 0 -0.1 0 -0.1 0 R R\n"
      "parameter 3 1 0.7 0.1 0.6488 0.0272 A -\n"
      "matrix 1 9 H2O  WATER\n"
      "mode 7 1599.86 1.508\n"
      "observed 1 1 7 7 1595 1 5.99\n"
      "jacobian 1 3.55e-06 0.10 0.10\n"
      "matrix 2 9 D2O\n"
      "observed 2 2 8 9 2671 0.25 3.1\n"
      "some-later-line 1 2 3\n"
      "end\n";
  std::string problem;
  const auto r = parseResults(text, problem);
  ASSERT_TRUE(r);
  // The unknown word some-later-line is passed over without complaint, so lines can be added
  // within layout 1.
  EXPECT_EQ(problem, "");
  EXPECT_EQ(r->varied, 3);
  EXPECT_TRUE(r->saved);
  ASSERT_EQ(r->parameters.size(), 3u);
  // A dash in the second name column means there is no second name; two names are joined, as in
  // R-R.
  EXPECT_EQ(r->parameters[0].name, "R");
  EXPECT_EQ(r->parameters[1].name, "R-R");
  EXPECT_FALSE(r->parameters[1].varied);
  EXPECT_DOUBLE_EQ(r->parameters[2].finalValue, 0.6488);
  ASSERT_EQ(r->observations.size(), 2u);
  EXPECT_EQ(r->observations[1].matrix, 2);
  EXPECT_EQ(r->observations[1].mode, 8);  // the mode after the fit, not the deck's 9
  EXPECT_DOUBLE_EQ(r->observations[1].weight, 0.25);

  // Another layout is not read; a file cut short or a garbled line is damaged.
  EXPECT_FALSE(parseResults("tarvek-results 2\nend\n", problem));
  EXPECT_NE(problem.find("not a results file of layout 1"), std::string::npos);
  // The cut takes off only the closing end line, so its absence alone marks the file as damaged.
  EXPECT_THROW(parseResults(text.substr(0, text.find("end")), problem), FatalError);
  // The observed line has its full number of fields but refers to matrix 2, where only matrix 1 is
  // listed.
  EXPECT_THROW(
      parseResults("tarvek-results 1\nmatrix 1 3 X\nobserved 1 2 3 3 100 1 1\nend\n", problem),
      FatalError);
}

}  // namespace
}  // namespace tarvek::check
