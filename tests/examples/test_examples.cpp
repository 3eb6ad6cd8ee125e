// The example decks of examples/ run as they stand, each in a fresh working
// directory, and the key figures of their reports (wavenumbers, fitted
// parameters, P.E.D. fractions, intensities) agree with an independent GF
// calculation. The expected numbers come from tests/examples/gf_reference.py
// (its own B-matrix by finite differences of the internal coordinates, its own
// eigenproblem and least-squares fit), not from the program's output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using tarvek::testing::readFile;
using tarvek::testing::readLines;

// The report of one example, run by the real executable in a fresh directory
// holding copies of the example's input files.
struct ExampleRun {
  int status = -1;
  std::vector<std::string> report;
  std::string errors;
  fs::path dir;
};

ExampleRun runExample(const std::string& name) {
  ExampleRun run;
  const fs::path source = fs::path(TARVEK_EXAMPLES_DIR) / name;
  std::string templ = (fs::temp_directory_path() / ("tarvek-example-" + name + "-XXXXXX")).string();
  if (mkdtemp(templ.data()) == nullptr) return run;
  run.dir = templ;
  for (const auto& entry : fs::directory_iterator(source)) {
    const std::string file = entry.path().filename().string();
    // The deck is read on standard input; the README and the pictures of the
    // job (*.svg) are not input files.
    if (file == "deck" || file == "README.md" || entry.path().extension() == ".svg") continue;
    fs::copy(entry.path(), run.dir / file, fs::copy_options::recursive);
  }
  const std::string command = "cd '" + run.dir.string() + "' && logfile='" +
                              (run.dir / "logfile").string() + "' '" TARVEK_EXE "' < '" +
                              (source / "deck").string() + "' > report 2> stderr";
  run.status = std::system(command.c_str());
  run.report = readLines(run.dir / "report");
  run.errors = readFile(run.dir / "stderr");
  return run;
}

// Fixed-width fields of a report line: `count` fields of `width` characters
// from column `start` (0-based).
std::vector<double> fields(const std::string& line, std::size_t start, std::size_t width) {
  std::vector<double> out;
  for (std::size_t at = start; at + width <= line.size() || at < line.size(); at += width) {
    const std::string text = line.substr(at, width);
    if (text.find_first_not_of(' ') == std::string::npos) break;
    out.push_back(std::stod(text));
  }
  return out;
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Index of the first line at or after `from` that starts with `prefix`, or -1.
int findLine(const std::vector<std::string>& lines, const std::string& prefix, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (startsWith(lines[i], prefix)) return i;
  return -1;
}

// The frequency-stage section of matrix `j` (its header line of the
// wavenumber table) and the line where the next section starts.
std::pair<int, int> molfitBlock(const std::vector<std::string>& lines, int j) {
  char header[40];
  std::snprintf(header, sizeof header, " MATRIX NR :%3d   DIMENSION :", j);
  const int begin = findLine(lines, header);
  if (begin < 0) return {-1, -1};
  int end = begin + 1;
  while (end < static_cast<int>(lines.size()) && !startsWith(lines[end], " MATRIX NR") &&
         !startsWith(lines[end], " RMS FREQUENCY ERROR") &&
         lines[end].find("Time required") == std::string::npos)
    ++end;
  return {begin, end};
}

// A row of the wavenumber table of matrix j ("(' CALC. ',9F8.2)" and the
// rows beside it), all groups of nine modes joined.
std::vector<double> tableRow(const std::vector<std::string>& lines, int j,
                             const std::string& prefix, std::size_t width = 8) {
  const auto [begin, end] = molfitBlock(lines, j);
  std::vector<double> out;
  for (int i = begin; i >= 0 && i < end; ++i) {
    if (!startsWith(lines[i], prefix) || lines[i].find("FREQUENCIES") != std::string::npos)
      continue;  // the table's own heading starts like its CALC. row
    const auto v = fields(lines[i], prefix.size(), width);
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

std::vector<double> calculated(const std::vector<std::string>& lines, int j) {
  return tableRow(lines, j, " CALC. ");
}

// The largest `count` calculated wavenumbers of matrix j (the vibrations,
// above the near-zero translations and rotations).
std::vector<double> vibrations(const std::vector<std::string>& lines, int j, std::size_t count) {
  const auto all = calculated(lines, j);
  if (all.size() < count) return all;
  return std::vector<double>(all.end() - static_cast<long>(count), all.end());
}

// Final values of the parameter table of the fit report
// "(1X,A8,'- ',A8,I5,8X,F8.5,5X,F8.4,4X,F8.5,2X,F8.4)": number -> (final, error).
std::map<int, std::pair<double, double>> fittedParameters(const std::vector<std::string>& lines) {
  std::map<int, std::pair<double, double>> out;
  const int head = findLine(lines, "  INTERACTION       PAR. NR");
  if (head < 0) return out;
  for (int i = head + 2; i < static_cast<int>(lines.size()); ++i) {
    const std::string& l = lines[i];
    if (l.empty()) break;
    if (l.size() < 65) continue;  // a further-term line
    const int p = std::stoi(l.substr(19, 5));
    const double finalValue = std::stod(l.substr(57, 8));
    const double error = l.size() >= 75 ? std::stod(l.substr(67, 8)) : 0.0;
    out[p] = {finalValue, error};
  }
  return out;
}

// The column-label line of an writeMatrixListing block: thirteen blanks, then labels.
bool isLabelLine(const std::string& l) {
  return l.size() > 15 && startsWith(l, "             ") &&
         l.find_first_not_of(' ') != std::string::npos;
}

// A labelled listing of writeMatrixListing in mode 1 after the heading `heading` found at
// or after line `from`: the value rows in order, column blocks joined.
// With `triangle` (mode 3, lower triangle) the block of columns 6k+1.. starts
// at row 6k+1, so its lines are rows 6k+1, 6k+2, ...
std::vector<std::vector<double>> listing(const std::vector<std::string>& lines,
                                         const std::string& heading, int from = 0,
                                         bool triangle = false) {
  std::vector<std::vector<double>> rows;
  int i = findLine(lines, heading, from);
  if (i < 0) return rows;
  ++i;
  const int n = static_cast<int>(lines.size());
  std::size_t block = 0;
  for (;;) {
    // a block: empty lines, the column labels, an empty line, the value lines
    // (before the first block, the heading's own sub-heading lines too)
    int k = i;
    const int reach = block == 0 ? i + 6 : i + 2;
    while (k < n && k < reach && !isLabelLine(lines[k])) ++k;
    if (k >= n || !isLabelLine(lines[k]) || k + 1 >= n || !lines[k + 1].empty()) break;
    i = k + 2;
    std::size_t r = triangle ? 6 * block : 0;
    ++block;
    while (i < n && !lines[i].empty()) {
      const auto v = fields(lines[i], 9, 10);
      if (rows.size() <= r) rows.emplace_back();
      rows[r].insert(rows[r].end(), v.begin(), v.end());
      ++r;
      ++i;
    }
  }
  return rows;
}

// The P.E.D. table of the PED stage for matrix j: row k = mode k (ascending),
// column s = coordinate s.
std::vector<std::vector<double>> pedTable(const std::vector<std::string>& lines, int j) {
  char header[32];
  std::snprintf(header, sizeof header, " MATRIX NR:%3d   DIMENSION :", j);
  const int begin = findLine(lines, header);
  if (begin < 0) return {};
  return listing(lines, " P.E.D. IN SYMMETRY COORDINATES", begin);
}

// The force-constant matrix in internal coordinates listed by the PED stage
// for matrix j (lower triangle, row i holds F(i, 1..i)).
std::vector<std::vector<double>> pedForceConstants(const std::vector<std::string>& lines, int j) {
  char header[32];
  std::snprintf(header, sizeof header, " MATRIX NR:%3d   DIMENSION :", j);
  const int begin = findLine(lines, header);
  if (begin < 0) return {};
  return listing(lines, " F-MATRIX IN INTERNAL COORDINATES:", begin, true);
}

// The report lines of job n (1-based): from its title frame to the next one.
std::vector<std::string> job(const std::vector<std::string>& lines, int n) {
  const std::string frame(80, '#');
  std::vector<int> frames;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i)
    if (lines[i] == frame) frames.push_back(i);
  const std::size_t first = 2 * static_cast<std::size_t>(n - 1);
  if (first >= frames.size()) return {};
  const int end = first + 2 < frames.size() ? frames[first + 2] : static_cast<int>(lines.size());
  return std::vector<std::string>(lines.begin() + frames[first], lines.begin() + end);
}

void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tol,
                const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_NEAR(got[k], want[k], tol) << what << ", item " << k + 1;
}

void expectCleanRun(const ExampleRun& run) {
  ASSERT_EQ(run.status, 0) << run.errors;
  ASSERT_FALSE(run.report.empty());
  EXPECT_EQ(findLine(run.report, "                                 *** End of TARVEK execution **"),
            static_cast<int>(run.report.size()) - 1);
  // The error and warning lines of the program's messages.
  for (const auto& l : run.report)
    for (const char* mark : {"* ERROR", "ERROR *", "*WARNING*", "* WARNING *", "**SYMQR",
                             "NOT ALLOWED", "OUT OF RANGE", "SELECT ERROR", "NOT POS. DEFINITE"})
      EXPECT_EQ(l.find(mark), std::string::npos) << l;
}

// ------------------------------------------------------------------ water

TEST(Examples, WaterFitsTheValenceForceFieldOfBothIsotopomers) {
  const ExampleRun run = runExample("water");
  expectCleanRun(run);
  const auto& r = run.report;
  EXPECT_GE(findLine(r, " NR OF ITERATIONS :"), 0);
  EXPECT_LT(findLine(r, " * WARNING * -- CONVERGENCE LIMIT NOT REACHED"), 0);

  // Least-squares optimum of the eigenvalue residuals (weight 1) over
  // H2O 1595 3657 3756 and D2O 1178 2671 2788 cm-1.
  const auto par = fittedParameters(r);
  ASSERT_EQ(par.size(), 3u);
  EXPECT_NEAR(par.at(1).first, 7.70868, 2e-5);   // f(r), mdyn/A
  EXPECT_NEAR(par.at(2).first, -0.10236, 2e-5);  // f(rr)
  EXPECT_NEAR(par.at(3).first, 0.64885, 2e-5);   // f(alpha), mdyn A/rad^2
  EXPECT_NEAR(par.at(1).second, 0.0424, 2e-4);   // standard errors
  EXPECT_NEAR(par.at(2).second, 0.0424, 2e-4);
  EXPECT_NEAR(par.at(3).second, 0.0272, 2e-4);

  // Pass 0 of the iteration table "(/I3,F8.2,E13.6,2F7.4,I4,E15.5,2E11.3)" and
  // its further lines "(38X,I4,E15.5,2E11.3)": chi-square of the starting
  // values, the Marquardt damping sum(g^2/N_aa)/chi^2 and the gradient
  // g = J^T w r of every varied parameter; then DET, the determinant of the
  // normal matrix scaled to a unit diagonal, at the optimum.
  const int head = findLine(r, " ITER   TIME   CHISQUARE");
  ASSERT_GE(head, 0);
  const int pass0 = findLine(r, "  0 ", head);
  ASSERT_GE(pass0, 0);
  ASSERT_GE(r[pass0].size(), 79u);
  EXPECT_NEAR(std::stod(r[pass0].substr(11, 13)), 0.275965, 1e-6);  // CHISQUARE
  EXPECT_NEAR(std::stod(r[pass0].substr(24, 7)), 0.947655, 1e-4);   // LAMBDA
  const double gradient[] = {-0.83137, 0.02161, -0.36071};
  for (int k = 0; k < 3; ++k) {
    ASSERT_GE(r[pass0 + k].size(), 79u);
    EXPECT_NEAR(std::stod(r[pass0 + k].substr(68, 11)), gradient[k], 6e-4) << "GRADIENT " << k + 1;
  }
  const int det = findLine(r, " DET =");
  ASSERT_GE(det, 0);
  EXPECT_NEAR(std::stod(r[det].substr(6)), 0.99866, 1e-4);

  // Correlation listing: standard errors on the diagonal, correlations below.
  const auto corr = listing(r, " CORRELATION MATRIX:");
  ASSERT_EQ(corr.size(), 3u);
  expectNear(corr[0], {0.042}, 0.0011, "correlation row 1");
  expectNear(corr[1], {0.036, 0.042}, 0.0011, "correlation row 2");
  expectNear(corr[2], {-0.006, -0.006, 0.027}, 0.0011, "correlation row 3");

  expectNear(vibrations(r, 1, 3), {1599.865, 3664.073, 3767.029}, 0.01, "H2O");
  expectNear(vibrations(r, 2, 3), {1166.052, 2652.392, 2760.144}, 0.01, "D2O");
  const int rms = findLine(r, " RMS FREQUENCY ERROR :");
  ASSERT_GE(rms, 0);
  EXPECT_NEAR(std::stod(r[rms].substr(23)), 15.5, 0.05);

  // P.E.D. over the symmetric stretch, antisymmetric stretch and bend.
  const std::vector<std::vector<double>> h2o = {
      {0.0010, 0.0000, 0.9990}, {0.9990, 0.0000, 0.0010}, {0.0000, 1.0000, 0.0000}};
  const std::vector<std::vector<double>> d2o = {
      {0.0035, 0.0000, 0.9965}, {0.9965, 0.0000, 0.0035}, {0.0000, 1.0000, 0.0000}};
  const auto p1 = pedTable(r, 1);
  const auto p2 = pedTable(r, 2);
  ASSERT_EQ(p1.size(), 3u);
  ASSERT_EQ(p2.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    expectNear(p1[k], h2o[k], 0.0011, "H2O P.E.D. of mode " + std::to_string(k + 1));
    expectNear(p2[k], d2o[k], 0.0011, "D2O P.E.D. of mode " + std::to_string(k + 1));
  }
}

// ------------------------------------------------------------ formaldehyde

TEST(Examples, FormaldehydeFromAZMatrixWithItsOutOfPlaneWag) {
  const ExampleRun run = runExample("formaldehyde");
  expectCleanRun(run);
  const auto& r = run.report;

  // The Z-matrix places C at the origin, O on +z and H1 in the xz plane at
  // HCO = 121.82 degrees: (1.1005 sin 121.82, 0, 1.1005 cos 121.82).
  const int h1 = findLine(r, " H1     ");
  ASSERT_GE(h1, 0);
  expectNear(fields(r[h1], 7, 12), {0.93510442, 0.0, -0.58024130}, 1e-8, "H1 position");
  const int h2 = findLine(r, " H2     ");
  ASSERT_GE(h2, 0);
  expectNear(fields(r[h2], 7, 12), {-0.93510442, 0.0, -0.58024130}, 1e-8, "H2 position (trans)");

  // Wag, CH2 rock, CH2 scissor, C=O stretch, the two CH stretches.
  expectNear(vibrations(r, 1, 6), {1167.869, 1251.251, 1474.040, 1761.463, 2808.741, 2825.854},
             0.01, "H2CO");

  // The wag mode is pure: its P.E.D. is 1 on W, and a 10 % increase of the
  // wag constant raises it by 0.05 of its wavenumber (nu ~ sqrt f).
  const auto ped = pedTable(r, 1);
  ASSERT_EQ(ped.size(), 6u);
  expectNear(ped[0], {0.0, 0.0, 0.0, 0.0, 0.0, 1.0}, 0.0011, "P.E.D. of the wag");
  expectNear(ped[3], {0.8719, 0.0139, 0.0139, 0.0722, 0.0722, 0.0}, 0.0011, "P.E.D. of C=O");
  const auto changes = listing(r, " WAVENUMBER CHANGES CORRESP. TO A 10% INCREASE");
  ASSERT_EQ(changes.size(), 7u);  // one line per parameter
  EXPECT_NEAR(changes[6][0], 0.05 * 1167.869, 0.006);
  for (std::size_t p = 0; p < 6; ++p)
    EXPECT_NEAR(changes[p][0], 0.0, 0.006) << "parameter " << p + 1;
}

// ---------------------------------------------------------------- ethylene

TEST(Examples, EthyleneInteractionConstantsSelectedByType) {
  const ExampleRun run = runExample("ethylene");
  expectCleanRun(run);
  const auto& r = run.report;

  expectNear(vibrations(r, 1, 12),
             {818.534, 947.506, 949.286, 1021.517, 1242.274, 1341.167, 1444.956, 1630.498, 2999.498,
              3027.693, 3091.685, 3112.103},
             0.01, "C2H4");

  // Coordinates: 1 CC; 2-5 CH (C1H1, C1H2, C2H3, C2H4); 6-9 HCC (H1, H2, H3,
  // H4); 10, 11 wags; 12 torsion. The pairs each type selects, by hand.
  const auto F = pedForceConstants(r, 1);
  ASSERT_EQ(F.size(), 12u);
  struct Element {
    int i, j;
    double value;
    const char* why;
  };
  const Element cases[] = {{1, 1, 10.74, "CC"},
                           {12, 12, 0.46, "torsion"},
                           {3, 2, 0.03, "11: CH/CH at C1"},
                           {5, 4, 0.03, "11: CH/CH at C2"},
                           {4, 2, 0.0, "11: no shared atom"},
                           {6, 1, 0.48, "22: CC side of HCC"},
                           {9, 1, 0.48, "22"},
                           {7, 6, -0.06, "34: geminal HCC"},
                           {9, 8, -0.06, "34"},
                           {8, 6, 0.25, "36: cis H1/H3"},
                           {9, 7, 0.25, "36: cis H2/H4"},
                           {9, 6, 0.17, "35: trans H1/H4"},
                           {8, 7, 0.17, "35: trans H2/H3"},
                           {11, 10, -0.02, "50: wag/wag"},
                           {10, 6, 0.0, "no bend/wag term"}};
  for (const Element& e : cases) {
    ASSERT_GE(F[e.i - 1].size(), static_cast<std::size_t>(e.j)) << e.why;
    EXPECT_NEAR(F[e.i - 1][e.j - 1], e.value, 0.0006) << e.why;
  }

  // P.E.D. over internal coordinates: the lowest mode is the in-plane rock,
  // the next the pure torsion.
  const auto ped = pedTable(r, 1);
  ASSERT_EQ(ped.size(), 12u);
  ASSERT_EQ(ped[1].size(), 12u);
  EXPECT_NEAR(ped[1][11], 1.0, 0.0011);
}

// ----------------------------------------------------- scale factors, cartfc

TEST(Examples, ScaleFactorsOfACartesianForceFieldWithIrIntensities) {
  const ExampleRun run = runExample("scalefactors");
  expectCleanRun(run);

  // Job 1: the Cartesian force field B^T F B of f(r) = 8.454, f(rr) = -0.101,
  // f(alpha) = 0.761, read from "cartfc" in hartree/bohr^2, with all scale
  // factors 1.0, gives back the wavenumbers of that valence force field; the
  // dipole derivatives of charges O -0.66, H +0.33 give the intensities.
  const auto j1 = job(run.report, 1);
  ASSERT_FALSE(j1.empty());
  expectNear(vibrations(j1, 1, 3), {1732.558, 3839.834, 3942.344}, 0.01, "unit scale factors");
  const auto ir = tableRow(j1, 1, "IRINT. ");
  ASSERT_EQ(ir.size(), 9u);
  expectNear(std::vector<double>(ir.end() - 3, ir.end()), {138.146, 99.078, 154.765}, 0.002,
             "IR intensities, km/mol");

  // Job 2: the two scale factors refined on the work files of job 1 against
  // the fundamentals 1595, 3657, 3756 cm-1.
  const auto j2 = job(run.report, 2);
  ASSERT_FALSE(j2.empty());
  EXPECT_GE(findLine(j2, " SCALE FACTORS:"), 0);
  const auto par = fittedParameters(j2);
  ASSERT_EQ(par.size(), 2u);
  EXPECT_NEAR(par.at(1).first, 0.90738, 2e-5);
  EXPECT_NEAR(par.at(2).first, 0.84748, 2e-5);
  EXPECT_NEAR(par.at(1).second, 0.0008, 1e-4);
  EXPECT_NEAR(par.at(2).second, 0.0058, 1e-4);
  expectNear(vibrations(j2, 1, 3), {1595.020, 3655.307, 3757.599}, 0.01, "fitted scale factors");
}

// ------------------------------------------------------ potential functions

TEST(Examples, PotentialFunctionForceFieldOfWater) {
  const ExampleRun run = runExample("potential");
  expectCleanRun(run);
  // Wavenumbers of the numerical Hessian of the total energy: harmonic O-H
  // and HOH terms about the geometry, an H...H spring balancing the Coulomb
  // repulsion of the hydrogen charges.
  expectNear(vibrations(run.report, 1, 3), {1793.600, 3812.322, 3850.431}, 0.01, "H2O");
  // Charges are read as the fourth number of the atom lines.
  EXPECT_GE(findLine(run.report, " H1      0.00000000  0.75720000  0.58650000  0.3300"), 0);
}

// ----------------------------------------------- two halves, two blocks

TEST(Examples, EquivalentAtomsGiveOneMatrixPerSymmetryBlock) {
  const ExampleRun run = runExample("halves");
  expectCleanRun(run);
  const auto& r = run.report;
  EXPECT_GE(findLine(r, " O2      0.73750000  0.00000000  0.00000000  3(SUBUNIT  1) =  2"), 0);
  // The vibrations of the whole molecule, sorted by their character under the
  // mirror that exchanges the halves: block 1 (coefficients +, +) holds the
  // symmetric ones, block 2 (+, -) the antisymmetric ones with the torsion.
  expectNear(vibrations(r, 1, 3), {927.281, 1341.847, 3737.028}, 0.01, "symmetric block");
  expectNear(vibrations(r, 2, 3), {502.660, 1373.157, 3738.251}, 0.01, "antisymmetric block");
  // Each block has the three Cartesian coordinates of the two reference atoms.
  EXPECT_EQ(calculated(r, 1).size(), 6u);
  EXPECT_EQ(calculated(r, 2).size(), 6u);
}

// ------------------------------------------------ a linear molecule, CO2

TEST(Examples, LinearMoleculeWithTwoDummyAtomsAndTwoLinearBends) {
  const ExampleRun run = runExample("co2");
  expectCleanRun(run);
  const auto& r = run.report;
  // Three real atoms give nine Cartesian coordinates: five zero modes (three
  // translations, two rotations of a linear molecule), the doubly degenerate
  // bend and the two stretches. The dummy atoms add no columns.
  const auto all = calculated(r, 1);
  ASSERT_EQ(all.size(), 9u);
  for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(all[k], 0.0, 0.5) << "zero mode " << k + 1;
  expectNear(vibrations(r, 1, 4), {671.543, 671.543, 1354.899, 2391.267}, 0.01, "CO2");

  // P.E.D. over CO, CO, LB, LB: the stretch rows sum to 0.9249 and 1.0884
  // (the cross term of f(rr) is left out of the diagonal P.E.D.); each bend
  // mode lies wholly in the two linear bends, in whichever mixture the
  // degenerate pair comes out.
  const auto ped = pedTable(r, 1);
  ASSERT_EQ(ped.size(), 4u);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(ped[k].size(), 4u);
    EXPECT_NEAR(ped[k][0] + ped[k][1], 0.0, 0.0011) << "bend mode " << k + 1;
    EXPECT_NEAR(ped[k][2] + ped[k][3], 1.0, 0.0021) << "bend mode " << k + 1;
  }
  expectNear(ped[2], {0.4624, 0.4624, 0.0, 0.0}, 0.0011, "symmetric stretch");
  expectNear(ped[3], {0.5442, 0.5442, 0.0, 0.0}, 0.0011, "antisymmetric stretch");
}

// ------------------------------ mixed coefficients, CH3Cl in C3v coordinates

TEST(Examples, SymmetryAdaptedCoordinatesWithMixedCoefficients) {
  const ExampleRun run = runExample("methylchloride");
  expectCleanRun(run);
  const auto& r = run.report;
  // Each combination such as (2 r1 - r2 - r3)/sqrt 6 is one internal
  // coordinate: nine in all, echoed with their numbers.
  EXPECT_GE(findLine(r, " (  3) C-H2 + C-H3, -0.40825"), 0);
  EXPECT_GE(findLine(r, " (  5) H1-C-CL + H2-C-CL + H3-C-CL, -0.40825"), 0);
  expectNear(
      vibrations(r, 1, 9),
      {724.722, 1014.922, 1014.924, 1344.066, 1470.466, 1470.467, 2942.458, 3036.722, 3036.722},
      0.01, "CH3Cl");

  // P.E.D. over CCL, CHS, CHE a/b, DS, DHE a/b, DCE a/b. The a1 modes are
  // checked row by row; a degenerate pair only through the sum of its two
  // rows, which does not depend on how the pair is mixed.
  const auto ped = pedTable(r, 1);
  ASSERT_EQ(ped.size(), 9u);
  expectNear(ped[0], {0.9007, 0.0008, 0, 0, 0.0986, 0, 0, 0, 0}, 0.0011, "C-Cl stretch");
  expectNear(ped[3], {0.0975, 0.0026, 0, 0, 0.8999, 0, 0, 0, 0}, 0.0011, "umbrella");
  expectNear(ped[6], {0.0018, 0.9966, 0, 0, 0.0016, 0, 0, 0, 0}, 0.0011, "C-H stretch a1");
  struct Pair {
    int first;
    std::vector<double> sums;
    const char* what;
  };
  const Pair pairs[] = {
      {1, {0, 0, 0.0026, 0.0026, 0, 0.0736, 0.0736, 0.9238, 0.9238}, "CH3 rock (e)"},
      {4, {0, 0, 0.0019, 0.0019, 0, 0.9233, 0.9233, 0.0748, 0.0748}, "CH3 deformation (e)"},
      {7, {0, 0, 0.9955, 0.9955, 0, 0.0031, 0.0031, 0.0014, 0.0014}, "C-H stretch (e)"}};
  for (const Pair& p : pairs) {
    std::vector<double> sums(9, 0.0);
    for (int k = p.first; k < p.first + 2; ++k) {
      ASSERT_EQ(ped[k].size(), 9u) << p.what;
      for (std::size_t s = 0; s < 9; ++s) sums[s] += ped[k][s];
    }
    expectNear(sums, p.sums, 0.0021, p.what);
  }
}

}  // namespace
