// The force-field values section: term forms, value lists, parameters,
// continuation rules, the echo and headings, capacities.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/errors.h"
#include "molin/parin.h"
#include "support/test_support.h"

namespace tarvek {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string name8(const std::string& s) { return s + std::string(8 - s.size(), ' '); }

struct Parsed {
  ForceField ff;
  std::vector<std::string> report;
  std::string nextLine;  // the deck line after the section ("<end>" at the end)
};

Parsed parse(const std::string& deckText, int mode = 0, int nbtyp = 0) {
  Parsed p;
  auto deck = testing::source(deckText);
  testing::CapturedReport rep;
  readForceFieldValues(p.ff, mode, nbtyp, *deck, rep.writer);
  p.report = rep.lines();
  DeckLine next;
  p.nextLine =
      deck->next(next) ? next.text().substr(0, next.text().find_last_not_of(' ') + 1) : "<end>";
  return p;
}

struct TermCase {
  const char* statement;
  std::vector<ParameterTerm> terms;
};

ParameterTerm term(const std::string& n1, const std::string& n2 = "", double factor = 1.0,
                   int type = 0) {
  return ParameterTerm{name8(n1), name8(n2), factor, type};
}

class TermForms : public ::testing::TestWithParam<TermCase> {};

TEST_P(TermForms, GiveNamesFactorAndTypeCode) {
  const TermCase& c = GetParam();
  const Parsed p = parse(std::string(c.statement) + " 1.5 0.1 ;\n");
  ASSERT_EQ(p.ff.termCount(), static_cast<int>(c.terms.size())) << c.statement;
  for (int k = 1; k <= p.ff.termCount(); ++k) {
    const ParameterTerm& got = p.ff.term(k);
    const ParameterTerm& want = c.terms[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(got.name1, want.name1) << c.statement << " term " << k;
    EXPECT_EQ(got.name2, want.name2) << c.statement << " term " << k;
    EXPECT_EQ(got.factor, want.factor) << c.statement << " term " << k;
    EXPECT_EQ(got.typeCode, want.typeCode) << c.statement << " term " << k;
  }
  ASSERT_EQ(p.ff.parameterCount(), 1);
  EXPECT_EQ(p.ff.parameter(1).firstTerm, 1);
  EXPECT_EQ(p.ff.parameter(1).lastTerm, p.ff.termCount());
}

INSTANTIATE_TEST_SUITE_P(
    Parin, TermForms,
    ::testing::Values(
        TermCase{"A:", {term("A")}}, TermCase{"A(2.5):", {term("A", "", 2.5)}},
        TermCase{"A(-0.5):", {term("A", "", -0.5)}}, TermCase{"A(3*):", {term("A", "", 1.0, -3)}},
        // Codes beyond 32 bits keep their sign at the nearest integer.
        TermCase{"A(3E9*):", {term("A", "", 1.0, INT_MIN)}},
        TermCase{"A(-3E9*):", {term("A", "", 1.0, INT_MAX)}}, TermCase{"A-B:", {term("A", "B")}},
        TermCase{"A-B(2):", {term("A", "B", 2.0)}},
        TermCase{"A - B ( -1.25 ) :", {term("A", "B", -1.25)}},
        TermCase{"A-B(2*):", {term("A", "B", 1.0, -2)}},
        TermCase{"A-(7):", {term("A", "", 1.0, 7)}}, TermCase{"A- (7) :", {term("A", "", 1.0, 7)}},
        TermCase{"A-(7)B:", {term("A", "B", 1.0, 7)}},
        TermCase{"A-(2.5) X Y /", {term("A", "XY", 1.0, 3)}},
        TermCase{"A(2)-B:", {term("A", "", 2.0)}}, TermCase{"STR 12ABCDEF:", {term("STR12ABC")}},
        TermCase{":", {term("")}}, TermCase{"A-B-C:", {term("A", "B"), term("B", "C")}},
        TermCase{"A, B(2), C-D(1*), E-(3)F, G:",
                 {term("A"), term("B", "", 2.0), term("C", "D", 1.0, -1), term("E", "F", 1.0, 3),
                  term("G")}}));

struct ParameterCase {
  const char* deck;
  std::vector<ForceFieldParameter> parameters;  // value, range, first, last, pairIndex
  int terms;
};

class ValueLists : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(ValueLists, DefineTheParameters) {
  const ParameterCase& c = GetParam();
  const Parsed p = parse(c.deck);
  EXPECT_EQ(p.ff.termCount(), c.terms) << c.deck;
  ASSERT_EQ(p.ff.parameterCount(), static_cast<int>(c.parameters.size())) << c.deck;
  for (int k = 1; k <= p.ff.parameterCount(); ++k) {
    const ForceFieldParameter& got = p.ff.parameter(k);
    const ForceFieldParameter& want = c.parameters[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(got.value, want.value) << c.deck << " parameter " << k;
    EXPECT_EQ(got.variationRange, want.variationRange) << c.deck << " parameter " << k;
    EXPECT_EQ(got.firstTerm, want.firstTerm) << c.deck << " parameter " << k;
    EXPECT_EQ(got.lastTerm, want.lastTerm) << c.deck << " parameter " << k;
    EXPECT_EQ(got.pairIndex, want.pairIndex) << c.deck << " parameter " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parin, ValueLists,
    ::testing::Values(
        // Two values: one parameter with pair number 0.
        ParameterCase{"A, B: 4.5 0.2 ;\n", {{4.5, 0.2, 1, 2, 0}}, 2},
        ParameterCase{"A: 1.0 0.1 2.0 0.2 ;\n", {{1.0, 0.1, 1, 1, 1}, {2.0, 0.2, 1, 1, 2}}, 1},
        // An odd count: the last parameter gets the range 0.
        ParameterCase{"A: 1.0 0.1 2.0 ;\n", {{1.0, 0.1, 1, 1, 1}, {2.0, 0.0, 1, 1, 2}}, 1},
        // One value: range 0 and, in internal coordinates, pair number 0.
        ParameterCase{"A: 7 ;\n", {{7.0, 0.0, 1, 1, 0}}, 1},
        // The example of two statements, the second with a factor.
        ParameterCase{"STR1, STR2: 5.2 0.1\nSTR1-STR2(2): 0.3 0 ;\n",
                      {{5.2, 0.1, 1, 2, 0}, {0.3, 0.0, 3, 3, 0}},
                      3},
        // "/" with one number continues on the next line.
        ParameterCase{"A / 4.5\n0.2 ;\n", {{4.5, 0.2, 1, 1, 0}}, 1},
        ParameterCase{"A / 4.5\n\n0.2 3 0.5;\n", {{4.5, 0.2, 1, 1, 1}, {3.0, 0.5, 1, 1, 2}}, 1},
        // ":" with one number does not: the next line is a statement.
        ParameterCase{"A: 4.5\nB: 1 0 ;\n", {{4.5, 0.0, 1, 1, 0}, {1.0, 0.0, 2, 2, 0}}, 2},
        // ";" after one number of a "/" list ends it.
        ParameterCase{"A / 4.5 ;\n", {{4.5, 0.0, 1, 1, 0}}, 1},
        // No number after the separator: the numbers of the next lines that
        // hold any, from column 1.
        ParameterCase{"A:\n\n1.0 0.1\nB: 2 0;\n", {{1.0, 0.1, 1, 1, 0}, {2.0, 0.0, 2, 2, 0}}, 2},
        // A term list continued on the next line.
        ParameterCase{"A, B,\nC-D: 3 0.3 ;\n", {{3.0, 0.3, 1, 3, 0}}, 3},
        // A pair may be completed on the next line; parentheses close at the
        // end of their line, so the next line starts a new term.
        ParameterCase{"A-\nB: 1 0 ;\n", {{1.0, 0.0, 1, 1, 0}}, 1},
        ParameterCase{"A(2)\nB-(4)C\nD: 1 0 ;\n", {{1.0, 0.0, 1, 3, 0}}, 3},
        // Comment lines between and inside statements.
        ParameterCase{"* stretches\nA: 1 0\n* bends\nB,\n* more\nC: 2 0;\n",
                      {{1.0, 0.0, 1, 1, 0}, {2.0, 0.0, 2, 3, 0}},
                      3},
        // The rest of a value line after the numbers is ignored.
        ParameterCase{"A: 1 0, 5 5\nB: 2 0;\n", {{1.0, 0.0, 1, 1, 0}, {2.0, 0.0, 2, 2, 0}}, 2},
        // A line without any separator ends the section.
        ParameterCase{"A: 1 0\nEND OF SECTION\n", {{1.0, 0.0, 1, 1, 0}}, 1},
        // A number error after ":" defines no parameter; the terms stay.
        ParameterCase{"A: 1..2 0\nB: 2 0;\n", {{2.0, 0.0, 2, 2, 0}}, 2}));

// A statement with one value. In internal coordinates (NBTYP 0 and 1) it is
// one parameter of range 0 and pair number 0, like a value with its range.
// With potential functions (NBTYP 2 and 3) the pair number selects the kind
// of potential: it stays 1, and a warning after the echo names the statement
// and the line of its values.
TEST(Parin, OneValueByNbtyp) {
  const std::string deck = "* one value\nR, S: 8.0\nA-B: 1 0 ;\n";
  const std::string warning =
      " *WARNING* STATEMENT R        IN LINE     2 HAS ONE VALUE: VALUE PAIR 1 (POTENTIAL KIND 1);"
      " GIVE 2 VALUES FOR PAIR 0";
  for (int nbtyp : {-1, 0, 1, 2, 3}) {
    const Parsed p = parse(deck, 0, nbtyp);
    ASSERT_EQ(p.ff.parameterCount(), 2) << nbtyp;
    const ForceFieldParameter& one = p.ff.parameter(1);
    EXPECT_EQ(one.value, 8.0);
    EXPECT_EQ(one.variationRange, 0.0);
    EXPECT_EQ(one.firstTerm, 1);
    EXPECT_EQ(one.lastTerm, 2);
    EXPECT_EQ(one.pairIndex, nbtyp <= 1 ? 0 : 1) << nbtyp;
    EXPECT_EQ(p.ff.parameter(2).pairIndex, 0);
    const std::vector<std::string> echoes(p.report.begin() + 7, p.report.end() - 4);
    if (nbtyp <= 1) {
      EXPECT_EQ(echoes.size(), 3u) << nbtyp;
    } else {
      ASSERT_EQ(echoes.size(), 4u) << nbtyp;
      EXPECT_EQ(echoes[1].substr(0, 11), " R, S: 8.0 ");
      EXPECT_EQ(echoes[2], warning);
    }
  }
  // Three values keep their pair numbers 1 and 2 (the last with range 0),
  // and two values pair number 0, whatever NBTYP is: no warning.
  for (int nbtyp : {0, 2}) {
    const Parsed p = parse("A: 1 0.1 2 ;\nNEXT\n", 0, nbtyp);
    ASSERT_EQ(p.ff.parameterCount(), 2);
    EXPECT_EQ(p.ff.parameter(1).pairIndex, 1);
    EXPECT_EQ(p.ff.parameter(2).pairIndex, 2);
    EXPECT_EQ(p.ff.parameter(2).variationRange, 0.0);
    EXPECT_EQ(p.report.size(), 12u) << nbtyp;  // heading, one echo, closing
  }
}

TEST(Parin, TermsOverSeveralLines) {
  const Parsed p = parse("A-\nB, C(2)\nD-(4) E\nF: 1 0 ;\n");
  ASSERT_EQ(p.ff.termCount(), 4);
  EXPECT_EQ(p.ff.term(1).name2, name8("B"));
  EXPECT_EQ(p.ff.term(2).name1, name8("C"));
  EXPECT_EQ(p.ff.term(2).factor, 2.0);
  EXPECT_EQ(p.ff.term(3).name1, name8("D"));
  EXPECT_EQ(p.ff.term(3).name2, name8("E"));
  EXPECT_EQ(p.ff.term(3).typeCode, 4);
  EXPECT_EQ(p.ff.term(4).name1, name8("F"));
  EXPECT_EQ(p.ff.term(4).typeCode, 0);
}

TEST(Parin, ReportShowsHeadingEchoAndClosingLine) {
  const std::string pad80(80, ' ');
  auto echo = [&](const std::string& text) { return " " + (text + pad80).substr(0, 79); };
  const Parsed p = parse("* comment\nA,\nB / 4.5\n0.2\nC:\n1 2 ;\nNEXT JOB\n");
  EXPECT_THAT(p.report, ElementsAre("", "", " INITIAL MOLECULAR FORCE FIELD:",
                                    " " + std::string(30, '='), "", "", "", echo("* comment"),
                                    echo("A,"), echo("B / 4.5"), echo("C:"), "", "", "", ""));
  // ";" ended the section: the following line is left for the caller.
  EXPECT_EQ(p.nextLine, "NEXT JOB");
}

TEST(Parin, ScaleFactorHeadingAndAnEmptySection) {
  const Parsed p = parse("\nA: 1 0 ;\n", 1);
  EXPECT_THAT(p.report, ElementsAre("", "", " INITIAL SCALE FACTORS:", " " + std::string(22, '='),
                                    "", "", "", " " + std::string(79, ' '), "", "", "", ""));
  EXPECT_EQ(p.ff.termCount(), 0);
  EXPECT_EQ(p.ff.parameterCount(), 0);
  EXPECT_EQ(p.nextLine, "A: 1 0 ;");
}

TEST(Parin, EmptiesTheListsOfAnEarlierJob) {
  ForceField ff;
  ff.terms.resize(3);
  ff.parameters.resize(2);
  auto deck = testing::source("X: 1 0;\n");
  testing::CapturedReport rep;
  readForceFieldValues(ff, 0, 0, *deck, rep.writer);
  EXPECT_EQ(ff.termCount(), 1);
  EXPECT_EQ(ff.parameterCount(), 1);
}

TEST(Parin, EndOfDeckInsideTheSectionEndsTheRun) {
  for (const char* deckText : {"A,\n", "A:\n", "A / 1\n", "A: 1 0\n"}) {
    auto deck = testing::source(deckText);
    testing::CapturedReport rep;
    ForceField ff;
    EXPECT_THROW(readForceFieldValues(ff, 0, 0, *deck, rep.writer), FatalError) << deckText;
  }
}

// Capacities: one report line naming the capacity and the line, then the
// stage ends.
struct CapacityCase {
  std::string deck;
  std::string message;
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += s;
  return out;
}

TEST(Parin, CapacitiesEndTheStageWithOneLine) {
  // 40 terms per line: the 2501st term stands on line 63.
  const std::string termLine = repeat("A,", 40) + "\n";
  const std::vector<CapacityCase> cases = {
      {repeat(termLine, 63) + "B: 1 0;\n",
       " * TOO MANY FORCE-FIELD TERMS (MORE THAN 2500) IN LINE    63 *"},
      // 200 statements of 5 parameters, then one more on line 201.
      {repeat("A: 1 0 1 0 1 0 1 0 1 0\n", 200) + "B: 1 0;\n",
       " * TOO MANY FORCE-FIELD PARAMETERS (MORE THAN 1000) IN LINE   201 *"},
      {"A: 1 2 3 4 5 6 7 8 9 10 11;\n",
       " * TOO MANY VALUES IN ONE LIST (MORE THAN 10) IN LINE     1 *"},
      {"* values over two lines\nA / 1\n2 3 4 5 6 7 8 9 10 11;\n",
       " * TOO MANY VALUES IN ONE LIST (MORE THAN 10) IN LINE     3 *"},
  };
  for (const CapacityCase& c : cases) {
    auto deck = testing::source(c.deck);
    testing::CapturedReport rep;
    ForceField ff;
    EXPECT_THROW(readForceFieldValues(ff, 0, 0, *deck, rep.writer), StageAbort);
    const auto lines = rep.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), c.message);
    EXPECT_LE(ff.termCount(), 2500);
    EXPECT_LE(ff.parameterCount(), 1000);
  }
}

TEST(Parin, ExactlyTheCapacitiesAreAccepted) {
  // 62 full lines of 40 terms and one line of 20.
  const std::string termLine = repeat("A,", 40) + "\n";
  const Parsed terms = parse(repeat(termLine, 62) + repeat("A,", 19) + "A: 1 0;\n");
  EXPECT_EQ(terms.ff.termCount(), 2500);
  const Parsed params =
      parse(repeat("A: 1 0 1 0 1 0 1 0 1 0\n", 199) + "A: 1 0 1 0 1 0 1 0 1 0;\n");
  EXPECT_EQ(params.ff.parameterCount(), 1000);
}

}  // namespace
}  // namespace tarvek
