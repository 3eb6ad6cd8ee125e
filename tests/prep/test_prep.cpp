// The messages of tarvek prep on bad input (each names the file, the line or
// section and what was expected, and nothing is written), its warnings, and
// the coordinate sets: natural coordinates are exactly 3N-6 (3N-5) for the
// acyclic fixtures and the isolated ring, names fit the deck.
#include "prep/prep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace tarvek::prep {
namespace {

// Directory of the stored inputs. The string has namespace scope, so the lambdas in the tests can
// use it without capturing it.
const std::string kFixtures = TARVEK_PREP_FIXTURES;

using tarvek::testing::readFile;

// The temporary stream is closed at the end of the statement, so the text is in the file before
// prep opens it. An existing file of that name is replaced.
void put(const std::string& name, const std::string& text) { std::ofstream(name) << text; }

// Changes the first occurrence only. If the pattern is absent, the test fails at once and the text
// comes back unchanged, so a case cannot pass on input that was never spoiled.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A formatted checkpoint of H2 (two atoms) with the given force-constant
// values and coordinate text.
std::string h2Fchk(int forceConstants,
                   const std::string& coordinates = "  0.0 0.0 0.0 0.0 0.0 1.4") {
  std::string s = "H2\nFreq  RHF  STO-3G\n";
  s += "Number of atoms                            I                2\n";
  s += "Atomic numbers                             I   N=           2\n           1           1\n";
  s += "Current cartesian coordinates              R   N=           6\n" + coordinates + "\n";
  // Padding right-aligns the count in 12 columns whatever its number of digits: 15 gets ten
  // spaces, a one-digit count eleven.
  s += "Cartesian Force Constants                  R   N=" +
       std::string(12 - std::to_string(forceConstants).size(), ' ') +
       std::to_string(forceConstants) + "\n";
  // Five values to a line. The count in the header and the number of values written agree, so a
  // wrong size is wrong only against the 6 x 6 Hessian of two atoms.
  for (int k = 0; k < forceConstants; ++k) s += "  1.0E-01" + std::string(k % 5 == 4 ? "\n" : "");
  return s + "\n";
}

// Builds a Hessian of the given dimension followed by a fixed two-atom $atoms section, so any
// dimension but 6 contradicts the atoms. The cell text replaces the element in row 1, column 1 and
// need not be a number.
std::string orcaText(int dimension, const std::string& cell = "0.1") {
  std::string s = "$orca_hessian_file\n\n$hessian\n" + std::to_string(dimension) + "\n";
  for (int c0 = 0; c0 < dimension; c0 += 5) {
    for (int c = c0; c < std::min(c0 + 5, dimension); ++c) s += " " + std::to_string(c);
    s += "\n";
    for (int r = 0; r < dimension; ++r) {
      s += std::to_string(r);
      for (int c = c0; c < std::min(c0 + 5, dimension); ++c)
        s += " " + (r == 1 && c == 1 ? cell : "0.1");
      s += "\n";
    }
  }
  return s + "\n$atoms\n2\n H 1.008 0.0 0.0 0.0\n H 1.008 0.0 0.0 1.4\n$end\n";
}

std::string fcm(int atoms, int values) {
  std::string s = std::to_string(atoms) + " " + std::to_string(3 * atoms) + "\n";
  for (int k = 0; k < values; ++k) s += "0.1" + std::string(k % 3 == 2 ? "\n" : " ");
  return s + "\n";
}

// Matches the atom count of the H2 inputs above; 0.74 angstrom is about the 1.4 bohr used there.
const std::string kH2Xyz = "2\nH2\nH 0 0 0\nH 0 0 0.74\n";

// The set-up is a function, not ready-made options, because its files must be written inside the
// temporary directory of its own case, which does not exist yet when the table is built.
struct ErrorCase {
  std::string what;
  std::function<PrepOptions()> setUp;  // writes the files, returns the options
  std::vector<std::string> expected;   // parts of the message
};

// Sets the input file alone; every other option keeps its default, and a case changes just the
// ones it is about.
PrepOptions input(const std::string& file) {
  PrepOptions o;
  o.input = file;
  return o;
}

TEST(PrepErrors, EachNamesTheFileTheLineOrSectionAndWhatWasExpectedAndNothingIsWritten) {
  // The fixture paths are also pieced into expected messages below, because prep must name a file
  // by the path it was given.
  const std::string water = kFixtures + "/water.fchk";
  const std::string h2co = kFixtures + "/formaldehyde.fcm";
  const std::vector<ErrorCase> cases = {
      {"fchk Hessian of the wrong size",
       [] {
         // Two atoms have 6 coordinates, and the lower triangle with its diagonal holds 6 * 7 / 2
         // = 21 values; 15 would be the triangle of a 5 x 5 matrix.
         put("h2.fchk", h2Fchk(15));
         return input("h2.fchk");
       },
       {"h2.fchk line 8: 'Cartesian Force Constants' holds 15 values; 21 expected (the lower "
        "triangle of a 6 x 6 Hessian)"}},
      {"fchk entry missing",
       [] {
         put("h2.fchk", replaced(h2Fchk(21), "Atomic numbers", "Atomic weights"));
         return input("h2.fchk");
       },
       {"h2.fchk: no entry 'Atomic numbers'"}},
      {"fchk number that is not one",
       [] {
         put("h2.fchk", h2Fchk(21, "  0.0 0.0 0.0 0.0 0.0 1.4X"));
         return input("h2.fchk");
       },
       {"h2.fchk line 7: '1.4X' is not a number (in 'Current cartesian coordinates')"}},
      {"ORCA section missing",
       [] {
         // The first line of the file contains "_hessian" but not "$hessian", so the replacement
         // hits the section heading and leaves the file type line intact.
         put("h2.hess", replaced(orcaText(6), "$hessian", "$hessiam"));
         return input("h2.hess");
       },
       {"h2.hess: no section $hessian"}},
      {"ORCA Hessian of the wrong size",
       [] {
         put("h2.hess", orcaText(9));
         return input("h2.hess");
       },
       {"h2.hess line 4: the Hessian has dimension 9; 6 expected for the 2 atoms of $atoms"}},
      {"ORCA number that is not one",
       [] {
         put("h2.hess", orcaText(6, "0.1.2"));
         return input("h2.hess");
       },
       {"h2.hess line 7: '0.1.2' is not a number (in $hessian)"}},
      {"FCMFINAL Hessian too short",
       [] {
         put("h2.fcm", fcm(2, 35));
         put("h2.xyz", kH2Xyz);
         PrepOptions o = input("h2.fcm");
         o.geometry = "h2.xyz";
         return o;
       },
       {"h2.fcm line 13: the Hessian ends after 35 of 36 values (6 x 6)"}},
      {"FCMFINAL without its geometry",
       [] {
         put("h2.fcm", fcm(2, 36));
         return input("h2.fcm");
       },
       {"h2.fcm: a Hessian in the FCMFINAL layout needs its geometry: give --geometry FILE"}},
      {"atom counts that differ between files",
       [] {
         // The table is complete in itself, 9 * 9 = 81 values for three atoms, so the disagreement
         // with the two-atom geometry is the only thing left to report.
         put("h3.fcm", fcm(3, 81));
         put("h2.xyz", kH2Xyz);
         PrepOptions o = input("h3.fcm");
         o.geometry = "h2.xyz";
         return o;
       },
       {"h2.xyz: 2 atoms, but the Hessian h3.fcm is for 3"}},
      {"geometry in another orientation",
       [h2co] {
         // Formaldehyde turned by 90 degrees about x: (x, y, z) -> (x, -z, y).
         std::istringstream in(readFile(kFixtures + "/formaldehyde.xyz"));
         std::string line, out;
         for (int k = 0; std::getline(in, line); ++k) {
           if (k < 2) {
             out += line + "\n";
             continue;
           }
           std::istringstream s(line);
           std::string e;
           double x, y, z;
           s >> e >> x >> y >> z;
           // A proper rotation keeps every distance and angle, so the geometry alone looks right.
           // Only the comparison with the Cartesian Hessian, which stays in the old axes, can show
           // the mismatch.
           out += e + " " + std::to_string(x) + " " + std::to_string(-z) + " " + std::to_string(y) +
                  "\n";
         }
         put("turned.xyz", out);
         PrepOptions o = input(h2co);
         o.geometry = "turned.xyz";
         return o;
       },
       {h2co + " and turned.xyz: the Hessian is not invariant under rotations at this geometry",
        "not in the Hessian's own orientation"}},
      {"dipole table of the wrong size",
       [h2co] {
         // Four atoms have 12 Cartesian displacements with three dipole components each. Two lines
         // fit neither the 12 x 3 nor the 3 x 12 layout.
         put("d.dip", "0 0 0\n0 0 0\n");
         PrepOptions o = input(h2co);
         o.geometry = kFixtures + "/formaldehyde.xyz";
         o.dipoles = "d.dip";
         return o;
       },
       {"d.dip: expected 12 lines of three dipole derivatives, or three lines of 12 (for 4 atoms); "
        "the file has 2 lines of numbers"}},
      {"XYZ element that is not one",
       [] {
         put("q.xyz", "2\n\nQq 0 0 0\nH 0 0 0.74\n");
         return input("q.xyz");
       },
       {"q.xyz line 3: 'Qq' is not an element symbol or atomic number"}},
      {"a motion no coordinate describes",
       [water] {
         PrepOptions o = input(water);
         // Without this bond the molecule has one stretch and no bend, since a bend needs two
         // bonds at one atom. One coordinate for 3 * 3 - 6 = 3 vibrations leaves two directions
         // undescribed.
         o.removeBonds = {"O1-H2"};
         return o;
       },
       {water + ": the 1 coordinates do not span 2 of the 3 vibrational directions (3N-6): a "
                "motion chiefly of H2 ("}},
      {"an unknown atom in --bond",
       [water] {
         PrepOptions o = input(water);
         o.addBonds = {"H1-H7"};
         return o;
       },
       {"--bond H1-H7: no atom 'H7'"}},
      {"observed mode beyond 3N-6",
       [water] {
         put("obs", "# water\n1595 1\n3756 4\n");
         PrepOptions o = input(water);
         o.observed = "obs";
         return o;
       },
       {"obs line 3: vibrational mode 4 does not exist: the molecule has 3 (3N-6)"}},
      {"observed line of another form",
       [water] {
         put("obs", "1595 1 7\n");
         PrepOptions o = input(water);
         o.observed = "obs";
         return o;
       },
       {"obs line 1: expected a wavenumber and a vibrational mode number"}},
      {"dummy atoms beyond the capacity",
       [] {
         // A straight chain of 70 carbons: 136 dummy atoms for its 68 linear bends.
         std::string s = "70\nchain\n";
         // Each of the 68 inner atoms has a straight bend that takes two dummy atoms, so 70 + 136
         // = 206 exceeds the limit of 200 although the real atoms alone would fit.
         for (int k = 0; k < 70; ++k) s += "C 0 0 " + std::to_string(1.3 * k) + "\n";
         put("chain.xyz", s);
         return input("chain.xyz");
       },
       {"chain.xyz: 70 atoms and 136 dummy atoms of linear bends: a deck holds at most 200 atoms"}},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The directory must exist before setUp runs, because setUp writes under relative names. A
    // fresh one per case also keeps files of one case from reaching the next.
    testing::TempWorkDir dir;
    PrepOptions o = c.setUp();
    std::ostringstream out, err;
    EXPECT_EQ(runPrep(o, out, err), 2);
    const std::string message = err.str();
    // A result of 0 from rfind with start 0 means the message begins with the prefix. Together
    // with the single newline below, this holds each error to one line.
    EXPECT_EQ(message.rfind("tarvek prep: ", 0), 0u) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    for (const std::string& part : c.expected)
      EXPECT_NE(message.find(part), std::string::npos) << message;
    // Both output names are checked, so a failure after one file had been written would also be
    // caught.
    EXPECT_FALSE(fs::exists("deck"));
    EXPECT_FALSE(fs::exists("cartfc"));
  }
}

TEST(PrepErrors, RefusesToOverwriteAndWritesNothingThen) {
  testing::TempWorkDir dir;
  // Only one of the two outputs exists beforehand. Prep must still hold back the other, so the
  // check has to come before the first write.
  put("deck", "mine\n");
  std::ostringstream out, err;
  EXPECT_EQ(runPrep(input(kFixtures + "/water.fchk"), out, err), 2);
  EXPECT_NE(err.str().find("deck: the file already exists (prep overwrites nothing"),
            std::string::npos)
      << err.str();
  EXPECT_EQ(readFile("deck"), "mine\n");
  EXPECT_FALSE(fs::exists("cartfc"));
}

TEST(PrepWarnings, UndeterminedFitImaginaryModesWorkFilesAndUnreadSections) {
  testing::TempWorkDir dir;
  // Runs prep, which must succeed despite its warnings, and returns the warning text. It removes
  // both outputs afterwards, because prep refuses to overwrite and the next call in this directory
  // would end with 2.
  auto warnings = [](const PrepOptions& o) {
    std::ostringstream out, err;
    EXPECT_EQ(runPrep(o, out, err), 0) << err.str();
    for (const char* f : {"deck", "cartfc"}) fs::remove(f);
    return err.str();
  };
  put("obs", "1473.1 1\n3710.1 2\n");  // two bands, two scale factors (OH, HOH)
  PrepOptions o = input(kFixtures + "/water.fchk");
  o.observed = "obs";
  EXPECT_NE(warnings(o).find("warning: 2 parameters to refine but only 2 observed wavenumbers: the "
                             "fit is undetermined"),
            std::string::npos);
  // An empty file will do, as the warning depends on the file being there. It is removed again
  // below so that the later runs start without it.
  put("cmatrix", "");
  EXPECT_NE(
      warnings(input(kFixtures + "/water.fchk"))
          .find("cmatrix: a work file of an earlier job; `tarvek < deck` will refuse to start"),
      std::string::npos);
  fs::remove("cmatrix");
  EXPECT_NE(
      warnings(input(kFixtures + "/co2.hess")).find("section $polarizability_derivatives not read"),
      std::string::npos);
  // The Hessian with its sign turned: every vibration imaginary.
  std::istringstream in(readFile(kFixtures + "/formaldehyde.fcm"));
  std::string line, negated;
  // The first line holds the sizes and must stay as it is; only the values after it change sign.
  std::getline(in, line);
  negated = line + "\n";
  while (std::getline(in, line)) {
    std::istringstream s(line);
    double v;
    while (s >> v) negated += " " + std::to_string(-v);
    negated += "\n";
  }
  put("neg.fcm", negated);
  o = input("neg.fcm");
  o.geometry = kFixtures + "/formaldehyde.xyz";
  // Four atoms have 3 * 4 - 6 = 6 vibrations, so the count shows that all of them turned imaginary
  // and that translations and rotations were left out.
  EXPECT_NE(warnings(o).find("the Hessian has 6 imaginary mode(s)"), std::string::npos);
}

// A chain of 40 atoms of ten elements: more classes of kind and elements than
// the 45 factors of SCALF = 2, so prep merges them into one class per kind.
TEST(PrepWarnings, MoreThan45ClassesAreMergedPerKind) {
  testing::TempWorkDir dir;
  // Elements that take two bonds, with their covalent radii.
  const std::vector<std::pair<int, double>> elements = {
      {6, 0.76},  {7, 0.71},  {8, 0.66},  {5, 0.84},  {16, 1.05},
      {15, 1.07}, {14, 1.11}, {34, 1.20}, {32, 1.20}, {33, 1.19}};
  const int n = 40;
  // A pseudo-random sequence of the ten elements: 47 classes of stretches,
  // bends and the torsions.
  std::vector<std::size_t> pick;
  // The recurrence starts from a fixed value, so each run builds the same chain. From 7 it goes to
  // 270 % 101 = 68, then to 2 and 85, which picks elements 8, 2 and 5. Changing its numbers
  // changes the class count the test depends on.
  for (int k = 0, v = 7; k < n; ++k)
    pick.push_back(static_cast<std::size_t>((v = (v * 37 + 11) % 101) % 10));
  std::vector<int> z;
  std::vector<double> x;
  double px = 0.0, py = 0.0;
  for (int k = 0; k < n; ++k) {
    const auto [element, radius] = elements[pick[static_cast<std::size_t>(k)]];
    if (k > 0) {
      // The bond length is the sum of the two covalent radii, so that neighbours in the chain are
      // recognised as bonded.
      const double d = radius + elements[pick[static_cast<std::size_t>(k - 1)]].second;
      // Steps alternate between +30 and -30 degrees, a flat zigzag with 120 degree bends. No bend
      // is straight, so no dummy atoms are needed.
      const double t = (k % 2 ? 30.0 : -30.0) * 3.141592653589793 / 180.0;
      px += d * std::cos(t);
      py += d * std::sin(t);
    }
    z.push_back(element);
    // Positions are built in angstrom from the radii, while a formatted checkpoint holds bohr.
    for (double c : {px, py, 0.0}) x.push_back(c / 0.529177210903);
  }
  // Writes one array entry: a header with name, type and count in fixed columns, then five values
  // to a line. The last line is ended even when short, so that the next header starts on a line of
  // its own. Integers arrive as doubles and are printed without decimals.
  auto array = [](const std::string& name, char kind, const std::vector<double>& v) {
    char head[80];
    std::snprintf(head, sizeof head, "%-40s   %c   N=%12zu\n", name.c_str(), kind, v.size());
    std::string s = head;
    for (std::size_t i = 0; i < v.size(); ++i) {
      char cell[24];
      std::snprintf(cell, sizeof cell, kind == 'I' ? "%12.0f" : "%16.8E", v[i]);
      s += cell;
      if (i % 5 == 4 || i + 1 == v.size()) s += "\n";
    }
    return s;
  };
  // Lower triangle by rows, the order of the checkpoint: 120 * 121 / 2 = 7260 values. The numbers
  // are arbitrary, since the test looks at classes and not at frequencies.
  std::vector<double> fc;
  for (int i = 0; i < 3 * n; ++i)
    for (int j = 0; j <= i; ++j) fc.push_back(i == j ? 0.3 : 0.0);
  std::string text = "chain\nFreq\n";
  text += "Number of atoms                            I               40\n";
  text += array("Atomic numbers", 'I', std::vector<double>(z.begin(), z.end()));
  text += array("Current cartesian coordinates", 'R', x);
  text += array("Cartesian Force Constants", 'R', fc);
  put("chain.fchk", text);
  // Calls prepare directly, so the result can be examined by its fields instead of through written
  // files.
  const PrepResult r = prepare(input("chain.fchk"));
  EXPECT_EQ(r.scalf, 2);
  EXPECT_LE(r.classCount, 45);
  bool said = false;
  // Gathers every warning, so that a failure shows what was said instead.
  std::string all;
  for (const std::string& w : r.warnings) all += w + "\n";
  for (const std::string& w : r.warnings)
    said = said ||
           w.find("more than the 45 scale factors of SCALF = 2: merged into one class per kind") !=
               std::string::npos;
  EXPECT_TRUE(said) << all;
}

// Coordinate counts of both sets, names and lines that fit the deck.
TEST(PrepCoordinates, NaturalSetsAreCompleteAndNonRedundantWhereTheSchemeAllows) {
  struct Count {
    std::string file;
    int vibrations;
  };
  // Expected counts follow from the atoms: 3 * 3 - 6 = 3 for water, 3 * 3 - 5 = 4 for linear CO2,
  // 12, 21 and 30 for 6, 9 and 12 atoms.
  const std::vector<Count> acyclicAndIsolatedRing = {{"water.fchk", 3},
                                                     {"co2.hess", 4},
                                                     {"acetonitrile.hess", 12},
                                                     {"ethanol.xyz", 21},
                                                     {"benzene.fchk", 30}};
  for (const Count& c : acyclicAndIsolatedRing) {
    SCOPED_TRACE(c.file);
    PrepOptions o = input(kFixtures + "/" + c.file);
    o.scheme = CoordinateScheme::kNatural;
    const PrepResult r = prepare(o);
    EXPECT_EQ(r.vibrationalDimension, c.vibrations);
    EXPECT_EQ(r.coordinateCount, c.vibrations);
    EXPECT_EQ(r.redundant, 0);
    o.scheme = CoordinateScheme::kValence;
    const PrepResult v = prepare(o);
    // The valence set may hold more coordinates than vibrations, so its redundant ones are taken
    // off before comparing; the natural set above must match without that.
    EXPECT_EQ(v.coordinateCount - v.redundant, c.vibrations);
    for (const PrepResult* p : {&r, &v}) {
      std::set<std::string> groups;
      for (const std::string& line : testing::splitLines(p->deck)) {
        EXPECT_LE(line.size(), 80u) << line;
        const auto colon = line.find_first_of(":/");
        // The test for a missing separator comes first, which keeps line[0] from being read on an
        // empty line. Comments and lines starting with a percent sign carry no coordinate name.
        if (colon == std::string::npos || line[0] == '*' || line[0] == '%') continue;
        const std::string name = line.substr(0, colon);
        // Text with a blank before the separator is a list or a phrase, not one name: "CH1, CH2:
        // 0.9000" is passed over, while "CO1: C1-O1," yields CO1.
        if (name.find(' ') != std::string::npos || name.empty()) continue;
        EXPECT_LE(name.size(), 8u) << name;
      }
    }
  }
}

// Naphthalene: fused rings keep their redundant bends and torsions, and the
// set still spans every vibration.
TEST(PrepCoordinates, FusedRingsAreCompleteWithTheirRedundanciesCounted) {
  testing::TempWorkDir dir;
  std::string xyz = "18\nnaphthalene\n";
  // With the ring centres one apothem either side of x = 0, the two hexagons share the edge at x =
  // 0, y = -0.7 and 0.7.
  const double side = 1.4, apothem = side * std::sqrt(3.0) / 2, ch = 1.08;
  std::set<std::pair<long, long>> seen;
  for (const double cx : {-apothem, apothem})
    for (int k = 0; k < 6; ++k) {
      const double t = (30.0 + 60.0 * k) * 3.141592653589793 / 180.0;
      const double x = cx + side * std::cos(t), y = side * std::sin(t);
      // The second ring meets the two shared carbons again. Rounding to thousandths makes their
      // coordinates compare equal despite rounding errors, so 12 corners give 10 carbons.
      if (!seen.insert({std::lround(x * 1000), std::lround(y * 1000)}).second) continue;
      xyz += "C " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
      // The two carbons at x = 0 already have three carbon neighbours and get no hydrogen. The
      // other eight do, which makes 18 atoms and 3 * 18 - 6 = 48 vibrations.
      if (std::fabs(x) > 0.1)
        xyz += "H " + std::to_string(x + ch * std::cos(t)) + " " +
               std::to_string(y + ch * std::sin(t)) + " 0\n";
    }
  put("naphthalene.xyz", xyz);
  for (const CoordinateScheme scheme : {CoordinateScheme::kNatural, CoordinateScheme::kValence}) {
    PrepOptions o = input("naphthalene.xyz");
    o.scheme = scheme;
    const PrepResult r = prepare(o);
    EXPECT_EQ(r.vibrationalDimension, 48);
    EXPECT_GT(r.redundant, 0);
    EXPECT_EQ(r.coordinateCount - r.redundant, 48);
    bool said = false;
    for (const std::string& w : r.warnings)
      said = said || w.find("are redundant") != std::string::npos;
    EXPECT_TRUE(said);
  }
}

// Formaldehyde's valence set as the deck writes it, line by line.
TEST(PrepCoordinates, FormaldehydeValenceDeck) {
  // No scheme is set, so the test also holds the default to the valence set. That set has seven
  // coordinates for six vibrations: the three bends around the planar carbon add up to 360
  // degrees.
  PrepOptions o = input(kFixtures + "/formaldehyde.fcm");
  o.geometry = kFixtures + "/formaldehyde.xyz";
  o.dipoles = kFixtures + "/formaldehyde.dip";
  o.scale = 0.9;
  const std::vector<std::string> lines = testing::splitLines(prepare(o).deck);
  const std::vector<std::string> expected = {
      "NRCALC=1, NMOLE=1, SCALF=2, INTENS=1, PED=2;",
      "* SCALE FACTORS, ONE PER CLASS OF COORDINATES:",
      "* CO: C-O stretch",
      "CO1: 0.9000 0.1",
      "* CH: C-H stretch",
      "CH1, CH2: 0.9000 0.1",
      "* OCH: OCH bend",
      "OCH1, OCH2: 0.9000 0.1",
      "* HCH: HCH bend",
      "HCH1: 0.9000 0.1",
      "* WAG: out-of-plane wag at C",
      "WAG1: 0.9000 0.1 ;",
  };
  ASSERT_GE(lines.size(), 20u);
  // Comparison starts at the second line; the first line of the deck is not checked here.
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(lines[k + 1], expected[k]);
  const std::vector<std::string> coordinates(lines.end() - 8, lines.end());
  EXPECT_EQ(coordinates, (std::vector<std::string>{"CO1: C1-O1,", "CH1: C1-H1,", "CH2: C1-H2,",
                                                   "OCH1: O1-C1-H1,", "OCH2: O1-C1-H2,",
                                                   "HCH1: H1-C1-H2,", "WAG1: O1-C1-H1-H2,", ";"}));
}

}  // namespace
}  // namespace tarvek::prep
