#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/driver.h"
#include "base/errors.h"
#include "support/run_support.h"
#include "support/water_fixture.h"

namespace tarvek {
namespace {

struct OptionCase {
  const char* options;
  int option;  // number in the table
  int value;
  bool inhibited;
};

TEST(Options, ValuesNamesAndErrors) {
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
    runDeck(t.run);
    EXPECT_EQ(t.run.control.at(c.option), c.value) << c.options;
    bool inhibited = t.report.text().find("errors -- Execution inhibited") != std::string::npos;
    EXPECT_EQ(inhibited, c.inhibited) << c.options;
  }
}

// Empty option fields: the blank rest of a line continues the list on the
// next line; an empty field before "," or ";" neither skips the options after
// it nor keeps the ";" from closing the list; a value without a name is an
// unknown option. The deck line after the list is a line no option starts
// with, so reading it as options would show as an error.
struct BlankFieldCase {
  const char* options;
  std::vector<std::pair<int, int>> values;  // option number, value
  int errors;                               // 0: the job runs
  const char* errorLine;                    // the report line of the error, or ""
};

TEST(Options, EmptyFieldsAndValuesWithoutAName) {
  const BlankFieldCase cases[] = {
      {"PRINT=-1,,WEIGHT=2;", {{6, -1}, {10, 2}}, 0, ""},
      {"PRINT=-1, , WEIGHT=2;", {{6, -1}, {10, 2}}, 0, ""},
      {"PRINT=-1, ;", {{6, -1}}, 0, ""},
      {"PRINT=-1,\n;", {{6, -1}}, 0, ""},
      {"PRINT=-1,\n\n   WEIGHT=2\n;", {{6, -1}, {10, 2}}, 0, ""},
      {"PRINT=-1, =3, WEIGHT=2;",
       {{6, -1}, {10, 2}},
       1,
       "                                         * OPTION        NOT RECOGNIZED *"},
      {"=3;", {}, 1, "                                         * OPTION        NOT RECOGNIZED *"},
  };
  for (const auto& c : cases) {
    testing::TempWorkDir dir;
    testing::TestRun t(std::string("% TITLE\n") + c.options + "\nXYZ=1;\n");
    runDeck(t.run);
    for (const auto& [option, value] : c.values)
      EXPECT_EQ(t.run.control.at(option), value) << c.options << " option " << option;
    const std::string text = t.report.text();
    if (c.errors == 0) {
      EXPECT_NE(text.find("* NO ERRORS -- EXECUTION CONTINUES *"), std::string::npos) << c.options;
      EXPECT_EQ(text.find("NOT RECOGNIZED"), std::string::npos) << c.options;
    } else {
      EXPECT_NE(text.find("*  1 errors -- Execution inhibited *"), std::string::npos) << c.options;
      const auto lines = t.report.lines();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(c.errorLine)), 1) << c.options;
    }
  }
}

TEST(Options, EndOfInputInsideTheListIsFatal) {
  testing::TempWorkDir dir;
  testing::TestRun t("% TITLE\nPRINT=1,\n\n");
  EXPECT_THROW(runDeck(t.run), FatalError);
}

TEST(Run, MachineEpsilonIsTwoToTheMinus53) {
  testing::TempWorkDir dir;
  testing::TestRun t("");
  runDeck(t.run);
  EXPECT_EQ(t.run.machineEpsilon, 1.1102230246251565e-16);
}

// ------------------------------------------------------------- bad decks

// The water molecule of the end-to-end decks: title, header, masses, three
// atoms (six deck lines); then its internal coordinates.
const std::string kWater = testing::water::kDeckMolecule;
const std::string kWaterCoordinates = testing::water::kDeckCoordinates;

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct BadDeck {
  const char* what;
  std::string deck;
  std::vector<std::string> lines;  // consecutive report lines (trailing blanks ignored)
  std::string fatal;               // the run-ending message, "" when the run ends normally
};

// Runs the deck; returns whether `want` appears as consecutive report lines.
bool reportHolds(const std::vector<std::string>& report, const std::vector<std::string>& want) {
  if (want.empty()) return true;
  for (std::size_t at = 0; at + want.size() <= report.size(); ++at) {
    bool all = true;
    for (std::size_t k = 0; k < want.size() && all; ++k)
      all = trimRight(report[at + k]) == trimRight(want[k]);
    if (all) return true;
  }
  return false;
}

std::vector<BadDeck> badDecks() {
  std::vector<BadDeck> cases;
  const std::string job = "% BAD DECK\n";
  const std::string molin = job + "NMOLE=1;\n";  // deck lines 1 and 2

  cases.push_back({"end of input in the option list",
                   job + "NMOLE=1,\n",
                   {},
                   "deck line 3: end of input while reading the option list"});
  cases.push_back({"end of input in the force field",
                   molin + "OH: 8.0 0.1\n",
                   {},
                   "deck line 4: end of input while reading the force-field values"});
  // Force field line 3, molecule lines 4 to 9, coordinates from line 10.
  cases.push_back({"end of input in the internal coordinates",
                   molin + "OH: 8.0 0.1;\n" + kWater + "OH: O-H1, O-H2,\n",
                   {},
                   "deck line 11: end of input while reading internal coordinates"});
  cases.push_back({"end of input in the symmetry coordinates",
                   job + "NMOLE=1, NRCALC=1, PED=1;\nOH: 8.0 0.1;\n" + kWater + kWaterCoordinates +
                       "S1: 1 1,\n",
                   {},
                   "deck line 13: end of input while reading the symmetry coordinates"});

  // Capacities of the force field.
  cases.push_back({"eleven values in one list",
                   molin + "OH: 1 0 2 0 3 0 4 0 5 0 6 0;\n" + kWater,
                   {"", " * TOO MANY VALUES IN ONE LIST (MORE THAN 10) IN LINE     3 *"},
                   ""});
  {
    std::string ff;
    for (int p = 1; p <= 1000; ++p) ff += "P" + std::to_string(p) + ": 1.0 0.0\n";
    ff += "LAST: 1.0 0.0;\n";  // parameter 1001 in deck line 1003
    cases.push_back({"parameter 1001",
                     molin + ff + kWater,
                     {"", " * TOO MANY FORCE-FIELD PARAMETERS (MORE THAN 1000) IN LINE  1003 *"},
                     ""});
  }
  {
    // Ten terms per line from line 3: term 2501 opens line 253.
    std::string ff;
    for (int l = 0; l < 251; ++l) {
      for (int k = 1; k <= 10; ++k) {
        char name[8];
        std::snprintf(name, sizeof name, "T%04d", 10 * l + k);
        ff += name;
        ff += (l == 250 && k == 10) ? ": 1.0 0.0;\n" : ",";
      }
      if (l < 250) ff += "\n";
    }
    cases.push_back({"term 2501",
                     molin + ff + kWater,
                     {"", " * TOO MANY FORCE-FIELD TERMS (MORE THAN 2500) IN LINE   253 *"},
                     ""});
  }
  cases.push_back({"number error in a value list: the statement makes no parameter",
                   molin + "OH: 8..0 0.1\nHOH: 0.7 0.05;\n" + kWater + kWaterCoordinates,
                   {"  . (BLABLA) .  NOT ALLOWED", "     8..0 0.1"},
                   ""});

  // Capacities and errors of the internal coordinates (from deck line 10).
  const std::string molecule = molin + "OH: 1.0 0.0;\n" + kWater;
  {
    std::string ics;
    for (int l = 1; l <= 201; ++l) ics += "S: O-H1, O-H2, H1-H2,\n";  // coordinate 601 in line 210
    ics += "E: O-H1;\n";
    cases.push_back({"internal coordinate 601",
                     molecule + ics,
                     {" S: O-H1, O-H2, H1-H2,", "",
                      " ** GEOMIN ERROR: MORE THAN  600 INTERNAL COORDINATES IN LINE   210 **"},
                     ""});
  }
  {
    std::string ics;  // "+" never closes a coordinate: 1001 groups, one coordinate
    for (int g = 1; g <= 1001; ++g) ics += "G" + std::to_string(g) + ": O-H1+\n";
    ics += "E: O-H1;\n";
    cases.push_back({"group 1001",
                     molecule + ics,
                     {" G1001: O-H1+", "",
                      " ** GEOMIN ERROR: MORE THAN 1000 COORDINATE GROUPS IN LINE  1010 **"},
                     ""});
  }
  {
    std::string ics;
    const std::string ten =
        "S: O-H1 + O-H1 + O-H1 + O-H1 + O-H1 + O-H1 + O-H1 + O-H1 + O-H1 + O-H1,\n";
    for (int l = 1; l <= 201; ++l) ics += ten;  // elementary coordinate 2001 in line 210
    ics += "E: O-H1;\n";
    cases.push_back(
        {"elementary coordinate 2001",
         molecule + ics,
         {"", " ** GEOMIN ERROR: MORE THAN 2000 ELEMENTARY COORDINATES IN LINE   210 **"},
         ""});
  }
  cases.push_back(
      {"coordinate before the first group name",
       molecule + " O-H1, O-H2,\nHOH: H1-O-H2;\n",
       {"", " ** GEOMIN ERROR: COORDINATE BEFORE THE FIRST GROUP NAME IN LINE    10 **"},
       ""});
  cases.push_back({"atom entries closed by a semicolon",
                   molecule + "OH: O-H1, O-H2,\nX1: O, H1;\n",
                   {"",
                    " ** GEOMIN ERROR: ATOM ENTRIES MUST BE CLOSED BY THE END OF THEIR LINE "
                    "(NOT BY ; OR A GROUP NAME) IN LINE    11 **"},
                   ""});
  // The unknown atom skips the rest of its line, ";" included: the section
  // then runs into the end of the deck.
  cases.push_back({"unknown atom name",
                   molecule + "OH: O-H1, O-H2,\nHOH: H1-O-X2;\n",
                   {" HOH: H1-O-X2;", "           ^", "", " ** GEOMIN ERROR **"},
                   "deck line 12: end of input while reading internal coordinates"});
  {
    const std::string linear = molin +
                               "OH: 1.0 0.0;\nLINEAR\n3 3\n15.9949 1.00783 1.00783\n"
                               "O: 0.0 0.0 0.0\nH1: 1.0 0.0 0.0\nH2: -1.0 0.0 0.0\n" +
                               kWaterCoordinates;
    // Coordinate 3, type 2, atoms H1 (2), O (1), H2 (3).
    cases.push_back({"bend of collinear bonds",
                     linear,
                     {" * INT. COORD. ERROR *    3    2    2    1    3    0 : COLLINEAR BONDS, "
                      "ANGLE UNDEFINED"},
                     ""});
  }
  {
    // 666 bond vectors fill the store: the hidden bonds ("!") of distinct
    // atom pairs of a 40-atom cluster, five to a line, the 667th opening a
    // new vector beyond it.
    std::string atoms, masses;
    for (int a = 1; a <= 40; ++a) {
      atoms += "A" + std::to_string(a) + ": " + std::to_string(a % 7) + ".0 " +
               std::to_string((a * 3) % 11) + ".0 " + std::to_string(a) + ".0\n";
      masses += a % 10 == 0 ? "12.0\n" : "12.0 ";  // ten masses per line
    }
    std::string ics;
    int made = 0;
    std::string cur;
    for (int a = 1; a <= 40 && made < 670; ++a)
      for (int b = a + 1; b <= 40 && made < 670; ++b) {
        cur += (cur.empty() ? "S: " : "! ") + ("A" + std::to_string(a)) + "-A" + std::to_string(b);
        ++made;
        if (made % 5 == 0) {
          ics += cur + ",\n";
          cur.clear();
        }
      }
    ics += "E: A1-A2;\n";
    cases.push_back(
        {"bond vector 667",
         molin + "S: 1.0 0.0;\nCLUSTER\n40 3\n" + masses + atoms + ics,
         {"", " ** BMROWS ERROR: MORE THAN 666 BOND VECTORS AT ELEMENTARY COORDINATE  667 **"},
         ""});
  }

  // Symmetry coordinates of water (internal coordinates 1 to 3).
  const std::string ped = job +
                          "NMOLE=1, NRCALC=1, PED=1, PRINT=-1;\nOH: 8.0 0.0\nHOH: 0.7 0.0;\n" +
                          kWater + kWaterCoordinates;
  cases.push_back(
      {"symmetry coordinate over internal coordinate 5",
       ped + "S1: 1 1 5 1;\n",
       {" S1: 1 1 5 1;", " * SYMM. COORD. S1      : INTERNAL COORDINATE     5 NOT IN 1 TO   3 *",
        " * ERROR IN SYMM. COORD. INPUT *"},
       ""});
  cases.push_back({"symmetry coordinate over internal coordinate 0",
                   ped + "S1: 0 1;\n",
                   {" * SYMM. COORD. S1      : INTERNAL COORDINATE     0 NOT IN 1 TO   3 *",
                    " * ERROR IN SYMM. COORD. INPUT *"},
                   ""});
  cases.push_back({"symmetry coordinate of zero coefficients",
                   ped + "S1: 1 0 2 0;\n",
                   {" * SYMM. COORD. S1      : ALL COEFFICIENTS ARE ZERO *",
                    " * ERROR IN SYMM. COORD. INPUT *"},
                   ""});
  cases.push_back({"odd count of numbers",
                   ped + "S1: 1 1 2;\n",
                   {" S1: 1 1 2;", " * ERROR IN SYMM. COORD. INPUT *"},
                   ""});
  {
    std::string sym;
    for (int s = 1; s <= 601; ++s) sym += "S" + std::to_string(s) + ": 1 1,\n";
    sym += "LAST: 1 1;\n";
    cases.push_back(
        {"symmetry coordinate 601",
         ped + sym,
         {" * MORE THAN 600 SYMMETRY COORDINATES *", " * ERROR IN SYMM. COORD. INPUT *"},
         ""});
  }

  // Garbage and binary bytes where option names stand.
  cases.push_back({"binary option name",
                   job + std::string("\x01\x7f\xff=3, NMOLE=1;\n"),
                   {"          *  1 errors -- Execution inhibited *"},
                   ""});
  return cases;
}

TEST(BadDecks, EndWithTheirMessageAndNeverCrash) {
  for (const BadDeck& c : badDecks()) {
    testing::TempWorkDir dir;
    testing::TestRun t(c.deck);
    std::string fatal;
    try {
      runDeck(t.run);
    } catch (const FatalError& e) {
      fatal = e.what();
    }
    EXPECT_EQ(fatal, c.fatal) << c.what;
    EXPECT_TRUE(reportHolds(t.report.lines(), c.lines)) << c.what;
    if (c.fatal.empty()) {
      EXPECT_NE(t.report.text().find("*** End of TARVEK execution **"), std::string::npos)
          << c.what;
    }
  }
}

TEST(BadDecks, ANumberErrorLeavesTheStatementWithoutParameters) {
  testing::TempWorkDir dir;
  testing::TestRun t("% T\nNMOLE=1;\nOH: 8..0 0.1\nHOH: 0.7 0.05;\n" + kWater + kWaterCoordinates);
  runDeck(t.run);
  ASSERT_EQ(t.run.forceField.parameterCount(), 1);
  EXPECT_EQ(t.run.forceField.parameter(1).value, 0.7);
  EXPECT_EQ(t.run.forceField.parameter(1).firstTerm, 2);  // the term OH stays, unused
}

std::string runReport(const std::string& deck) {
  testing::TempWorkDir dir;
  testing::TestRun t(deck);
  runDeck(t.run);
  return t.report.text();
}

TEST(BadDecks, CarriageReturnsAndOverlongLinesChangeNothing) {
  const std::string plain =
      "% WATER\nNMOLE=1, NRCALC=1;\nOH: 8.0 0.0\nHOH: 0.7 0.0;\n" + kWater + kWaterCoordinates;
  std::string crlf;
  for (char ch : plain) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  EXPECT_EQ(runReport(crlf), runReport(plain));
  // Columns beyond 80 are no part of a line, whatever they hold.
  std::string longer = plain;
  const std::string tail = std::string(80 - 7, ' ') + "; NMOLE=7 \x01\xfe";
  longer.insert(std::string("% WATER").size(), tail);
  EXPECT_EQ(runReport(longer), runReport(plain));
}

TEST(BadDecks, TabsSeparateNumbersLikeBlanks) {
  const std::string blanks =
      "% WATER\nNMOLE=1, NRCALC=1;\nOH: 8.0 0.0\nHOH: 0.7 0.0;\n" + kWater + kWaterCoordinates;
  std::string tabs = blanks;
  const std::string masses = "15.9949 1.00783 1.00783";
  tabs.replace(tabs.find(masses), masses.size(), "15.9949\t1.00783\t1.00783");
  EXPECT_EQ(runReport(tabs), runReport(blanks));
}

TEST(BadDecks, TabsSeparateNamesLikeBlanks) {
  const std::string job =
      "% WATER\nNMOLE=1, NRCALC=1, PED=1, PRINT=-1;\nOH: 8.0 0.0\nHOH: 0.7 0.0;\n" + kWater +
      kWaterCoordinates;
  // The echo of the symmetry line shows the line as typed; all else agrees.
  auto withoutEcho = [](const std::string& report) {
    std::string out;
    for (const std::string& l : testing::splitLines(report))
      if (l.find("S1:") == std::string::npos) out += l + "\n";
    return out;
  };
  const std::string blanks = runReport(job + " S1: 1 1 2 1;\n");
  EXPECT_NE(blanks.find(" S1        HOH"), std::string::npos);
  EXPECT_EQ(withoutEcho(runReport(job + "\tS1:\t1 1\t2 1;\n")), withoutEcho(blanks));
}

// -------------------------------------------------------------- nothing lost

using testing::readFile;

TEST(NothingLost, AnExistingFileOfTheSetStopsTheRunBeforeAnyIsCreated) {
  for (const char* existing : {"cmatrix", "bmatrix", "vibpot"}) {
    testing::TempWorkDir dir;
    { std::ofstream(existing) << "an earlier job's file"; }
    testing::TestRun t("% T\nNMOLE=1;\nOH: 8.0 0.0;\n" + kWater + kWaterCoordinates);
    try {
      runDeck(t.run);
      ADD_FAILURE() << existing << ": no error";
    } catch (const FatalError& e) {
      EXPECT_THAT(e.what(),
                  ::testing::StartsWith(std::string(existing) + ": the work file already exists"));
    }
    for (const char* name : {"cmatrix", "bmatrix", "vibpot"})
      EXPECT_EQ(std::filesystem::exists(name), std::string(name) == existing)
          << existing << " / " << name;
    EXPECT_EQ(readFile(existing), "an earlier job's file");
  }
}

// A scale-factor job without "cartfc" gets the file error of the missing
// file and creates no work file, so that the same deck runs once "cartfc" is
// there.
TEST(NothingLost, AMissingCartfcCreatesNoWorkFile) {
  testing::TempWorkDir dir;
  const std::string deck =
      "% T\nNMOLE=1, SCALF=1;\nOH: 1.0 0.0\nHOH: 1.0 0.0;\n" + kWater + kWaterCoordinates;
  {
    testing::TestRun t(deck);
    runDeck(t.run);
    const auto lines = t.report.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         std::string("     * File error  2 -- Execution inhibited *")),
              1);
    EXPECT_EQ(t.report.text().find("MOLIN  was"), std::string::npos);
  }
  for (const char* name : {"cmatrix", "bmatrix", "vibpot"})
    EXPECT_FALSE(std::filesystem::exists(name)) << name;
  {
    // The Cartesian force field of water: any symmetric 9 x 9 lower triangle
    // will do for the stage to run through.
    std::ofstream cartfc("cartfc");
    for (int i = 1; i <= 9; ++i) {
      for (int j = 1; j <= i; ++j) cartfc << (i == j ? "0.5 " : "0.01 ");
      cartfc << "\n";
    }
  }
  testing::TestRun again(deck);
  runDeck(again.run);
  EXPECT_EQ(again.report.text().find("File error"), std::string::npos);
  EXPECT_NE(again.report.text().find("NR OF C-MATRIX ELEMENTS"), std::string::npos);
  for (const char* name : {"cmatrix", "bmatrix", "vibpot"})
    EXPECT_TRUE(std::filesystem::exists(name)) << name;
}

// PED alone opens "umatrix" as an old file: without an earlier frequency
// stage it is missing, which gives the file error and creates nothing; the
// frequency stage creates it when missing.
TEST(WorkFiles, PedAloneNeedsTheUmatrixOfAnEarlierFrequencyStage) {
  testing::TempWorkDir dir;
  testing::TestRun t("% MAKE\nNMOLE=1, PRINT=-1;\nOH: 8.0 0.1\nHOH: 0.7 0.05;\n" + kWater +
                     kWaterCoordinates + "% PED ONLY\nPED=2;\n% FIT\nNRCALC=1, PRINT=-1;\n" +
                     "% PED AGAIN\nPED=2;\n");
  runDeck(t.run);
  const auto lines = t.report.lines();
  const std::string fileError = "     * File error  2 -- Execution inhibited *";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), fileError), 1);
  // The error stands in the second job, before its total time line.
  const auto second =
      std::find(lines.begin(), lines.end(), "  PED ONLY" + std::string(80 - 10, ' '));
  const auto third = std::find(lines.begin(), lines.end(), "  FIT" + std::string(80 - 5, ' '));
  ASSERT_NE(second, lines.end());
  ASSERT_NE(third, lines.end());
  EXPECT_NE(std::find(second, third, fileError), third);
  EXPECT_EQ(std::find(second, third,
                      std::string(
                          "                     Time required for PED    was       0.00 seconds")),
            third);
  EXPECT_TRUE(std::filesystem::exists("umatrix"));
  // The fourth job finds the file of the third and runs the stage.
  EXPECT_NE(std::find(third, lines.end(),
                      std::string(
                          "                     Time required for PED    was       0.00 seconds")),
            lines.end());
}

TEST(NothingLost, AFatalErrorLeavesTheFilesOfEarlierJobsReadable) {
  testing::TempWorkDir dir;
  { std::ofstream("logfile") << "a line of an earlier run\n"; }
  {
    // Job 1 makes the files; job 2 refines on them but its observed
    // wavenumbers run into the end of the deck.
    testing::TestRun t("% MAKE\nNMOLE=1, NRCALC=1;\nOH: 8.0 0.1\nHOH: 0.7 0.05;\n" + kWater +
                       kWaterCoordinates + "% REFINE\nNRCALC=1, NRITER=3;\n1595.0 1 7\n");
    EXPECT_THROW(runDeck(t.run), FatalError);
  }
  const std::string vibpot = readFile("vibpot");
  const std::string log = readFile("logfile");
  EXPECT_EQ(log.rfind("a line of an earlier run\n", 0), 0u);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);  // job 1 appended one line
  // A later run reads them as they stand.
  testing::TestRun later("% AGAIN\nNRCALC=1, PED=2;\n");
  runDeck(later.run);
  EXPECT_NE(later.report.text().find("P.E.D. IN SYMMETRY COORDINATES"), std::string::npos);
  EXPECT_EQ(readFile("vibpot"), vibpot);
}

TEST(Run, AJobWhoseDataEndTooEarlyLeavesTheNextJobIntact) {
  // NMOLE=2 but only one molecule: the second molecule's title and header
  // meet the next job's title line, which stays for that job.
  testing::TempWorkDir dir;
  testing::TestRun t(
      "% FIRST\nNMOLE=2;\nOH: 8.0 0.1 ;\nDIATOMIC\n2 3\n16.0 1.0\nO: 0 0 0\nH: 0 0 0.97\n"
      "OH: O-H;\n% SECOND\nPRINT=-1;\n");
  runDeck(t.run);
  const std::string report = t.report.text();
  EXPECT_NE(report.find(" SECOND"), std::string::npos);
  EXPECT_EQ(t.run.control.PRINT, -1);  // the second job's options were read
  EXPECT_NE(report.find("THE MOLECULE HEADER NEEDS"), std::string::npos);
}

}  // namespace
}  // namespace tarvek
