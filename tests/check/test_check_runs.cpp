// tarvek-check end to end: tarvek runs a deck in a fresh directory, then
// tarvek-check reads its work files. The expected redundancies and missing
// motions come from hand computation and from finite differences of the
// angles themselves, not from the program's B-matrix.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "check/check.h"
#include "model/records.h"
#include "model/run_lock.h"
#include "model/workfile.h"
#include "support/test_support.h"

namespace {

std::string slurp(const std::string& name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int exitStatus(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs tarvek on `deck` in the current directory.
void runDeck(const std::string& deck) {
  { std::ofstream("deck") << deck; }
  ASSERT_EQ(exitStatus(TARVEK_EXE " < deck > report 2> stderr"), 0) << slurp("stderr");
}

struct CheckRun {
  int status = 0;
  std::string out, err;
};

CheckRun runCheck(const std::string& arguments = "") {
  CheckRun r;
  r.status =
      exitStatus(std::string(TARVEK_CHECK_EXE " ") + arguments + " > check.out 2> check.err");
  r.out = slurp("check.out");
  r.err = slurp("check.err");
  return r;
}

bool hasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : tarvek::testing::splitLines(text))
    if (l == line) return true;
  return false;
}

const char* const kMethylChloride =
    "%METHYL CHLORIDE IN VALENCE COORDINATES\n"
    "NRCALC=1, NMOLE=1;\n"
    "CH: 5.0 0\n"
    "CCL: 3.5 0\n"
    "HCH: 0.5 0\n"
    "HCCL: 0.7 0;\n"
    "CH3CL  METHYL CHLORIDE, VALENCE COORDINATES\n"
    "5 3\n"
    "12.0 34.96885 1.00783 1.00783 1.00783\n"
    "C: 0.0 0.0 0.0\n"
    "CL: 0.0 0.0 1.77600\n"
    "H1: 1.02893 0.0 -0.34428\n"
    "H2: -0.51447 0.89108 -0.34428\n"
    "H3: -0.51447 -0.89108 -0.34428\n"
    "CH: C-H1, C-H2, C-H3,\n"
    "CCL: C-CL,\n"
    "HCH: H2-C-H3, H1-C-H3, H1-C-H2,\n"
    "HCCL: H1-C-CL, H2-C-CL, H3-C-CL;\n";

using Point = std::array<double, 3>;

double angleAt(const Point& a, const Point& c, const Point& b) {
  double uv = 0.0, uu = 0.0, vv = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double u = a[k] - c[k], v = b[k] - c[k];
    uv += u * v, uu += u * u, vv += v * v;
  }
  return std::acos(uv / std::sqrt(uu * vv));
}

// The sums of the three HCH and of the three HCCl angles of methyl chloride
// with the hydrogens moved by t along z (the umbrella motion).
std::pair<double, double> angleSums(double t) {
  const Point c{0, 0, 0}, cl{0, 0, 1.776};
  const std::array<Point, 3> h = {Point{1.02893, 0.0, -0.34428 + t},
                                  Point{-0.51447, 0.89108, -0.34428 + t},
                                  Point{-0.51447, -0.89108, -0.34428 + t}};
  const double hch = angleAt(h[1], c, h[2]) + angleAt(h[0], c, h[2]) + angleAt(h[0], c, h[1]);
  const double hccl = angleAt(h[0], c, cl) + angleAt(h[1], c, cl) + angleAt(h[2], c, cl);
  return {hch, hccl};
}

TEST(CheckRuns, MethylChlorideValenceSetHasOneRedundancyAmongItsAngles) {
  tarvek::testing::TempWorkDir dir;
  runDeck(kMethylChloride);
  const CheckRun r = runCheck();
  ASSERT_EQ(r.status, 0) << r.err;
  // By the C3v symmetry the redundancy is a (sum of HCH) + b (sum of HCCl);
  // it vanishes along the umbrella motion, which fixes b / a.
  const double h = 1e-5;
  const auto [a1, b1] = angleSums(h);
  const auto [a0, b0] = angleSums(-h);
  const double ratio = -(a1 - a0) / (b1 - b0);
  ASSERT_GT(ratio, 0.9);
  ASSERT_LT(ratio, 1.0);
  char b[16];
  std::snprintf(b, sizeof b, "%.2f", ratio);
  const std::string c = b;
  EXPECT_TRUE(hasLine(r.out, "  redundant: 1 combination of coordinates is zero to first order:"))
      << r.out;
  EXPECT_TRUE(hasLine(r.out, "    HCH(5) + HCH(6) + HCH(7) + " + c + " HCCL(8) + " + c +
                                 " HCCL(9) + " + c + " HCCL(10) \u2248 0"))
      << r.out;
  EXPECT_TRUE(
      hasLine(r.out,
              "  coordinates: rank 9 of 10 internal coordinates; 3N-6 = 9 vibrational directions "
              "(N = 5)"))
      << r.out;
  EXPECT_TRUE(hasLine(r.out, "  missing: none, the coordinates reach every vibrational direction"))
      << r.out;
  EXPECT_TRUE(hasLine(
      r.out, "  point group: C3v (tolerance 0.01 A; the largest deviation of an atom 0.0000 A)"))
      << r.out;
  EXPECT_TRUE(hasLine(r.out, "  Gamma_vib: 3A1 + 3E")) << r.out;

  // The JSON report parses and holds what the plain text says.
  const CheckRun j = runCheck("--json");
  ASSERT_EQ(j.status, 0) << j.err;
  if (exitStatus("python3 -c 'import json' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 is not available to parse the JSON report";
  ASSERT_EQ(
      exitStatus("python3 -c 'import json,sys\n"
                 "d = json.load(open(\"check.out\"))\n"
                 "m = d[\"matrices\"][0]\n"
                 "print(d[\"schema\"], len(d[\"matrices\"]), m[\"matrix\"], m[\"point_group\"],"
                 " m[\"redundant\"], m[\"missing\"], len(m[\"wavenumbers\"]),"
                 " m[\"species\"].count(None), m[\"undetermined\"], m[\"redundancies\"][0])'"
                 " > parsed 2> parse.err"),
      0)
      << slurp("parse.err") << j.out;
  EXPECT_EQ(slurp("parsed"), "1 1 1 C3v 1 0 15 6 [] HCH(5) + HCH(6) + HCH(7) + " + c +
                                 " HCCL(8) + " + c + " HCCL(9) + " + c + " HCCL(10) \u2248 0\n");
}

TEST(CheckRuns, MethaneTenValenceCoordinatesHoldTheSumOfTheSixAngles) {
  tarvek::testing::TempWorkDir dir;
  runDeck(
      "%METHANE\n"
      "NMOLE=1;\n"
      ";\n"
      "CH4  METHANE, TEN VALENCE COORDINATES\n"
      "5 3\n"
      "12.0 1.00783 1.00783 1.00783 1.00783\n"
      "C: 0.0 0.0 0.0\n"
      "H1: 0.629312 0.629312 0.629312\n"
      "H2: -0.629312 -0.629312 0.629312\n"
      "H3: -0.629312 0.629312 -0.629312\n"
      "H4: 0.629312 -0.629312 -0.629312\n"
      "CH: C-H1, C-H2, C-H3, C-H4,\n"
      "HCH: H1-C-H2, H1-C-H3, H1-C-H4, H2-C-H3, H2-C-H4, H3-C-H4;\n");
  const CheckRun r = runCheck();
  ASSERT_EQ(r.status, 0) << r.err;
  // At Td all six angles enter alike; the stretches not at all.
  EXPECT_TRUE(hasLine(r.out, "    HCH(5) + HCH(6) + HCH(7) + HCH(8) + HCH(9) + HCH(10) \u2248 0"))
      << r.out;
  EXPECT_TRUE(hasLine(r.out, "  missing: none, the coordinates reach every vibrational direction"))
      << r.out;
}

// A fit of the HCH and HCCl constants to the three A1 wavenumbers alone.
// In A1 motions all HCH angles change by a and all HCCl by b with
// 3a + 3r b = 0 (the redundancy, r as above), so the A1 wavenumbers see the
// angle force constants only as (1/2)(3 f_HCH a^2 + 3 f_HCCl b^2), that is
// through r^2 f_HCH + f_HCCl: the change (1, -r^2) is not determined. The E
// modes see it, so observing one of them would determine it.
TEST(CheckRuns, UndeterminedMethylChlorideFitIsNamedWithTheModesThatWouldFixIt) {
  tarvek::testing::TempWorkDir dir;
  std::string deck = kMethylChloride;
  deck.replace(deck.find("NMOLE=1;"), 8, "NMOLE=1, NRITER=10, MARQ;");
  for (const char* name : {"HCH: 0.5 0", "HCCL: 0.7 0"}) {
    const std::size_t at = deck.find(name);
    deck.replace(at + std::string(name).size() - 1, 1, "0.1");
  }
  deck += "732 1 7 1355 1 12 2968 1 13;\n";  // the three A1 modes
  runDeck(deck);
  const double h = 1e-5;
  const auto [a1, b1] = angleSums(h);
  const auto [a0, b0] = angleSums(-h);
  const double r = -(a1 - a0) / (b1 - b0);
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", r * r);
  const std::string named = std::string("HCH - ") + text + " HCCL is not determined by the data";

  const CheckRun plain = runCheck();
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(hasLine(plain.out, "FIT OF THE JOB: 2 varied parameters, 3 observations"))
      << plain.out;
  EXPECT_TRUE(hasLine(plain.out, "    " + named)) << plain.out;
  std::string line;
  for (const std::string& l : tarvek::testing::splitLines(plain.out))
    if (l.rfind("  " + named + "; observing ", 0) == 0) line = l;
  ASSERT_FALSE(line.empty()) << plain.out;
  // Only E modes are named: the A1 modes 7, 12 and 13 are observed already.
  EXPECT_EQ(line.find(" A1)"), std::string::npos) << line;
  EXPECT_NE(line.find(", E)"), std::string::npos) << line;

  const CheckRun j = runCheck("--json");
  ASSERT_EQ(j.status, 0) << j.err;
  if (exitStatus("python3 -c 'import json' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 is not available to parse the JSON report";
  ASSERT_EQ(exitStatus("python3 -c 'import json\n"
                       "d = json.load(open(\"check.out\"))\n"
                       "f = d[\"fit\"]\n"
                       "print(f[\"varied\"], f[\"observations\"], f[\"condition_number\"],"
                       " d[\"matrices\"][0][\"undetermined\"][0])'"
                       " > parsed 2> parse.err"),
            0)
      << slurp("parse.err") << j.out;
  EXPECT_EQ(slurp("parsed"), "2 3 None " + named + "\n");
}

// The derivatives the check builds from the work files are the refinement's
// own: those of the results file, d nu / d p = (1302.7915^2 / (2 nu)) de/dp.
TEST(CheckRuns, ModeDerivativesAgreeWithTheRefinement) {
  tarvek::testing::TempWorkDir dir;
  {
    std::ifstream in(TARVEK_EXAMPLES_DIR "/water/deck");
    std::stringstream deck;
    deck << in.rdbuf();
    runDeck(deck.str());
  }
  tarvek::WorkFile b("bmatrix"), c("cmatrix"), u("umatrix"), v("vibpot");
  ASSERT_EQ(b.openForReading(), 0);
  ASSERT_EQ(c.openForReading(), 0);
  ASSERT_EQ(u.openForReading(), 0);
  ASSERT_EQ(v.openForReading(), 0);
  std::vector<std::string> warnings;
  const auto inputs = tarvek::check::readMatrices(b, &c, &u, warnings);
  tarvek::ForceField ff;
  tarvek::readVibpot(v, ff);
  const auto varied = tarvek::check::variedParameters(ff);
  ASSERT_EQ(varied.labels, (std::vector<std::string>{"R", "R-R", "A"}));
  int compared = 0, matrix = 0, mode = 0;
  for (const std::string& l : tarvek::testing::splitLines(slurp("tarvek.results"))) {
    std::istringstream f(l);
    std::string word;
    f >> word;
    if (word == "observed") {
      int k = 0;
      f >> k >> matrix >> mode;
    } else if (word == "jacobian") {
      const auto& m = inputs[static_cast<std::size_t>(matrix - 1)];
      const std::vector<double> d = tarvek::check::modeDerivatives(m, ff, varied);
      const double nu = tarvek::check::wavenumberOf(m.eigenvalues[mode - 1]);
      double k = 0.0, w = 0.0, dnu = 0.0;
      f >> k >> w;
      for (int p = 0; p < 3; ++p) {
        ASSERT_TRUE(f >> dnu);
        const double mine = 1302.7915 * 1302.7915 / (2.0 * nu) * d[(mode - 1) + 9 * p];
        EXPECT_NEAR(mine, dnu, 1e-9 * std::fabs(dnu) + 1e-12) << l;
      }
      ++compared;
    }
  }
  EXPECT_EQ(compared, 6);
}

// The generated symmetry coordinates of methyl chloride: 3 A1 and 3 pairs
// of E, the redundant A1 combination set apart; pasted into a P.E.D. deck
// they are read as they stand, and the F-matrix element of the A1 angle
// coordinate, (3 r^2 f_HCH + 3 f_HCCl) / (3 r^2 + 3) with r of the umbrella
// motion, is the hand value.
TEST(CheckRuns, MethylChlorideSymmetryCoordinatesGoStraightIntoTheDeck) {
  tarvek::testing::TempWorkDir dir;
  runDeck(kMethylChloride);
  const CheckRun r = runCheck("--symmetry-coordinates");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> section;
  bool inside = false;
  int redundant = 0;
  for (const std::string& l : tarvek::testing::splitLines(r.out)) {
    if (l.find("symmetry coordinates, in the deck's section syntax") != std::string::npos) {
      inside = true;
      continue;
    }
    if (l.find("redundant combinations, set apart") != std::string::npos) {
      inside = false;
      continue;
    }
    if (!inside && l.rfind("    A1: ", 0) == 0) ++redundant;
    if (inside) section.push_back(l);
  }
  ASSERT_EQ(section.size(), 9u) << r.out;
  EXPECT_EQ(redundant, 1) << r.out;
  int a1 = 0, e = 0;
  for (const std::string& l : section) {
    EXPECT_LE(l.size(), 80u);
    a1 += l.rfind("A1-", 0) == 0;
    e += l.rfind("E-", 0) == 0;
  }
  EXPECT_EQ(a1, 3);
  EXPECT_EQ(e, 6);
  EXPECT_EQ(section.back().back(), ';');

  std::string deck = kMethylChloride;
  deck.replace(deck.find("NMOLE=1;"), 8, "NMOLE=1, PED=1;");
  for (const std::string& l : section) deck += l + "\n";
  tarvek::testing::TempWorkDir ped;
  runDeck(deck);
  const std::string report = slurp("report");
  EXPECT_EQ(report.find("ERROR IN SYMM. COORD. INPUT"), std::string::npos);
  const double h = 1e-5;
  const auto [a1p, b1p] = angleSums(h);
  const auto [a0p, b0p] = angleSums(-h);
  const double q = -(a1p - a0p) / (b1p - b0p);
  char value[16];
  std::snprintf(value, sizeof value, "%10.3f", (q * q * 0.5 + 0.7) / (q * q + 1.0));
  EXPECT_TRUE(hasLine(report, std::string(" A1-3         0.000     0.000") + value)) << report;
}

// A set that is not symmetric (one stretch of water's two, the other only
// as the hidden bond of the bend) has no symmetry coordinates; the check
// says which coordinate has no image under which operation.
TEST(CheckRuns, AnUnsymmetricSetGetsNoSymmetryCoordinates) {
  tarvek::testing::TempWorkDir dir;
  runDeck(
      "%WATER\nNMOLE=1;\n;\nWATER\n3 3\n15.99491 1.00783 1.00783\nO: 0.0 0.0 0.0\n"
      "H1: 0.0 0.757 0.586\nH2: 0.0 -0.757 0.586\nR: O-H1,\nA: O-H2!, H1-O-H2;\n");
  const CheckRun r = runCheck("--symmetry-coordinates");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      hasLine(r.out, "  no symmetry coordinates: internal coordinate 1 has no image under C2"))
      << r.out;
  EXPECT_EQ(r.out.find("symmetry coordinates, in the deck's section syntax"), std::string::npos);
}

// Water with and without its bend, in space and in the plane.
TEST(CheckRuns, WaterCompleteAndWithoutItsBend) {
  struct Case {
    const char* what;
    const char* header;
    const char* positions;
    const char* coordinates;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"complete",
       "3 3",
       "O: 0.0 0.0 0.0\nH1: 0.0 0.757 0.586\nH2: 0.0 -0.757 0.586\n",
       "R: O-H1, O-H2,\nA: H1-O-H2;\n",
       {"  coordinates: rank 3 of 3 internal coordinates; 3N-6 = 3 vibrational directions (N = 3)",
        "  redundant: none, the coordinates are linearly independent",
        "  missing: none, the coordinates reach every vibrational direction"}},
      // The missing direction, worked by hand: O moves (0, 0, -2), H1 and H2
      // (0, -+3 * 0.586 / 0.757, 1); it keeps both bonds and the centroid, and
      // has no rotation. Shares 6.393 : 6.393 : 4 of 16.79.
      {"without the bend",
       "3 3",
       "O: 0.0 0.0 0.0\nH1: 0.0 0.757 0.586\nH2: 0.0 -0.757 0.586\n",
       "R: O-H1, O-H2;\n",
       {"  coordinates: rank 2 of 2 internal coordinates; 3N-6 = 3 vibrational directions (N = 3)",
        "  missing: 1 vibrational direction that no coordinate reaches:",
        "      1. a motion chiefly of H1 (38%), H2 (38%), O (24%)"}},
      {"in the plane",
       "3 2",
       "O: 0.0 0.0 0.0\nH1: 0.757 0.586 0.0\nH2: -0.757 0.586 0.0\n",
       "R: O-H1, O-H2,\nA: H1-O-H2;\n",
       {"  3 atoms, 2 coordinates per atom, 3 internal coordinates",
        "  coordinates: rank 3 of 3 internal coordinates; 2N-3 = 3 vibrational directions (N = 3)",
        "  missing: none, the coordinates reach every vibrational direction"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvek::testing::TempWorkDir dir;
    runDeck(std::string("%WATER\nNMOLE=1;\n;\nWATER\n") + c.header +
            "\n15.99491 1.00783 1.00783\n" + c.positions + c.coordinates);
    const CheckRun r = runCheck();
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& line : c.lines)
      EXPECT_TRUE(hasLine(r.out, line)) << line << "\n" << r.out;
  }
}

// Water's modes by species, with the axes of Mulliken's recommendation
// (x perpendicular to the plane): the bend and the symmetric stretch are A1,
// the antisymmetric stretch B2. Given with 2 coordinates per atom the
// molecule gets no point group.
TEST(CheckRuns, WaterSpeciesAndMatricesWithoutAPointGroup) {
  tarvek::testing::TempWorkDir dir;
  runDeck(
      "%WATER\nNRCALC=1, NMOLE=2;\nR: 8.4 0\nA: 0.70 0;\nWATER\n3 3\n15.99491 1.00783 1.00783\n"
      "O: 0.0 0.0 0.0\nH1: 0.0 0.757 0.586\nH2: 0.0 -0.757 0.586\nR: O-H1, O-H2,\nA: H1-O-H2;\n"
      "WATER IN THE PLANE\n3 2\n15.99491 1.00783 1.00783\n"
      "O: 0.0 0.0 0.0\nH1: 0.757 0.586 0.0\nH2: -0.757 0.586 0.0\nR: O-H1, O-H2,\nA: H1-O-H2;\n");
  const CheckRun r = runCheck("--json");
  ASSERT_EQ(r.status, 0) << r.err;
  if (exitStatus("python3 -c 'import json' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 is not available to parse the JSON report";
  ASSERT_EQ(
      exitStatus("python3 -c 'import json\n"
                 "d = json.load(open(\"check.out\"))\n"
                 "for m in d[\"matrices\"]:\n"
                 "  print(m[\"point_group\"], m[\"species\"], m[\"gamma_vib\"], m[\"mixed\"])'"
                 " > parsed 2> parse.err"),
      0)
      << slurp("parse.err") << r.out;
  EXPECT_EQ(slurp("parsed"),
            "C2v [None, None, None, None, None, None, 'A1', 'A1', 'B2'] 2A1 + B2 []\n"
            "n/a [None, None, None, None, None, None]  []\n");
  const CheckRun plain = runCheck();
  EXPECT_TRUE(hasLine(plain.out,
                      "  point group: n/a (the molecule is given with 2 coordinates "
                      "per atom, not 3)"))
      << plain.out;
}

// Columns that are not atom displacements: the rank and the redundancies
// as usual, the missing directions counted from the rank (BTRANS keeps the
// rank) or not assessed (a B-matrix given directly: here x2 - x1, x3 - x2
// and x3 - x1, whose sum with signs + + - vanishes).
TEST(CheckRuns, ColumnsThatAreNotDisplacements) {
  struct Case {
    const char* what;
    std::string deck;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"BTRANS",
       "%WATER BTRANS\nNMOLE=1, BTRANS=1;\n;\nWATER\n3 3\n15.99491 1.00783 1.00783\n"
       "O: 0.0 0.0 0.0\nH1: 0.0 0.757 0.586\nH2: 0.0 -0.757 0.586\nR: O-H1, O-H2;\n",
       {"  the columns are mass-weighted eigen-coordinates (option BTRANS)",
        "  coordinates: rank 2 of 2 internal coordinates; 3N-6 = 3 vibrational directions (N = "
        "3)",
        "  missing: 1 vibrational direction that no coordinate reaches"}},
      {"BMAT",
       "%DIRECT B\nNMOLE=1, BMAT=1;\n;\nTHREE ROWS\n3 1\n1.0 1.0 1.0\nR1, R2, R3:\n"
       "1 1 -1.0 1 2 1.0 2 2 -1.0 2 3 1.0 3 1 -1.0 3 3 1.0;\n",
       {"  the B-matrix was given directly (option BMAT), with no geometry",
        "  coordinates: rank 2 of 3 internal coordinates; the vibrational dimension is not known "
        "for these columns",
        "    R1(1) + R2(2) - R3(3) \u2248 0", "  missing: not assessed for these columns"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvek::testing::TempWorkDir dir;
    runDeck(c.deck);
    const CheckRun r = runCheck();
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& line : c.lines)
      EXPECT_TRUE(hasLine(r.out, line)) << line << "\n" << r.out;
  }
}

// The wavenumbers are those of the report's CALC. row, in its order.
TEST(CheckRuns, WavenumbersFollowTheReport) {
  tarvek::testing::TempWorkDir dir;
  runDeck(
      "%WATER\nNRCALC=1, NMOLE=1;\nR: 8.4 0\nA: 0.70 0;\nWATER\n3 3\n15.99491 1.00783 1.00783\n"
      "O: 0.0 0.0 0.0\nH1: 0.0 0.757 0.586\nH2: 0.0 -0.757 0.586\nR: O-H1, O-H2,\nA: H1-O-H2;\n");
  std::vector<double> calc;
  for (const std::string& l : tarvek::testing::splitLines(slurp("report")))
    if (l.rfind(" CALC.", 0) == 0) {
      std::istringstream s(l.substr(6));
      for (double v; s >> v;) calc.push_back(v);
    }
  ASSERT_EQ(calc.size(), 9u);
  const CheckRun r = runCheck();
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = tarvek::testing::splitLines(r.out);
  std::vector<double> shown;
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (lines[k] == "  wavenumbers (cm-1), every mode in report order:")
      for (std::size_t m = k + 1; m < lines.size(); ++m) {
        std::istringstream s(lines[m]);
        for (double v; s >> v;) shown.push_back(v);
      }
  ASSERT_EQ(shown.size(), calc.size()) << r.out;
  for (std::size_t k = 0; k < calc.size(); ++k) EXPECT_NEAR(shown[k], calc[k], 0.006) << k;
}

std::map<std::string, std::uintmax_t> listing() {
  std::map<std::string, std::uintmax_t> files;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().rfind("check.", 0) != 0)
      files[e.path().filename().string()] = e.file_size();
  return files;
}

TEST(CheckRuns, StatusesAndTheFilesLeftAlone) {
  {  // no work files
    tarvek::testing::TempWorkDir dir;
    const CheckRun r = runCheck();
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("tarvek-check: bmatrix: cannot open the work file"), std::string::npos)
        << r.err;
    EXPECT_EQ(runCheck("--no-such-option").status, 2);
    const CheckRun bad = runCheck("--tolerance -1");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("a distance in angstrom above 0 is needed, not -1"), std::string::npos)
        << bad.err;
    const CheckRun help = runCheck("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--json"), std::string::npos) << help.out;
  }
  {  // a matrix without coordinates is skipped; nothing in the directory changes
    tarvek::testing::TempWorkDir dir;
    runDeck(
        "%NO COORDINATES\nNMOLE=1;\n;\nWATER\n3 3\n15.99491 1.00783 1.00783\n"
        "O: 0.0 0.0 0.0\nH1: 0.0 0.757 0.586\nH2: 0.0 -0.757 0.586\n;\n");
    const auto before = listing();
    const CheckRun r = runCheck();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(hasLine(r.out, "  skipped: it has no internal coordinates")) << r.out;
    EXPECT_EQ(listing(), before);
  }
  {  // refused while a run holds the directory; files that do not belong together are named
    tarvek::testing::TempWorkDir dir;
    runDeck(kMethylChloride);
    {
      tarvek::RunLock lock;
      lock.acquire();
      const CheckRun r = runCheck();
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("tarvek-check: the work files of this directory are in use by another "
                           "run (process " +
                           std::to_string(::getpid()) + ")"),
                std::string::npos)
          << r.err;
    }
    const std::string own = dir.path() + "/bmatrix";
    {
      tarvek::testing::TempWorkDir other;
      runDeck(
          "%METHANE\nNMOLE=1;\n;\nCH4\n5 3\n12.0 1.0 1.0 1.0 1.0\nC: 0 0 0\nH1: 1 1 1\n"
          "H2: -1 -1 1\nH3: -1 1 -1\nH4: 1 -1 -1\nCH: C-H1, C-H2, C-H3, C-H4;\n");
      std::filesystem::copy_file("bmatrix", own, std::filesystem::copy_options::overwrite_existing);
    }
    const CheckRun r = runCheck();
    EXPECT_NE(r.out.find("\nwarning: bmatrix was changed or copied in after job "),
              std::string::npos)
        << r.out;
  }
  {  // an emptied bmatrix: nothing to check, and the manifest's word on it is still said
    tarvek::testing::TempWorkDir dir;
    runDeck(kMethylChloride);
    std::filesystem::resize_file("bmatrix", 0);
    const CheckRun r = runCheck();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tarvek-check: warning: bmatrix was changed or copied in after job "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tarvek-check: bmatrix holds no matrices; nothing to check"),
              std::string::npos)
        << r.err;
  }
  {  // a truncated bmatrix is named
    tarvek::testing::TempWorkDir dir;
    runDeck(kMethylChloride);
    std::filesystem::resize_file("bmatrix", std::filesystem::file_size("bmatrix") - 100);
    const CheckRun r = runCheck("--json");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("bmatrix"), std::string::npos) << r.err;
  }
}

using tarvek::testing::fencedBlockAfter;

TEST(CheckRuns, TheWorkedExamplesOfTheGuide) {
  const std::string guide = slurp(TARVEK_DOCS_DIR "/check.md");
  struct Example {
    const char* deck;
    const char* output;
    const char* arguments;
  };
  const Example examples[] = {
      {"<!-- worked example: deck -->", "<!-- worked example: check -->", ""},
      {"<!-- symmetry example: deck -->", "<!-- symmetry example: check --symmetry-coordinates -->",
       "--symmetry-coordinates"},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(e.deck);
    const std::string deck = fencedBlockAfter(guide, e.deck);
    const std::string expected = fencedBlockAfter(guide, e.output);
    ASSERT_FALSE(deck.empty());
    ASSERT_FALSE(expected.empty());
    tarvek::testing::TempWorkDir dir;
    runDeck(deck);
    const CheckRun r = runCheck(e.arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
}

}  // namespace
