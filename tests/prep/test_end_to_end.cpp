// tarvek-prep then tarvek, as a user runs them, in fresh temporary
// directories: on every fixture and both coordinate sets the wavenumbers, IR
// intensities and Raman activities of the report equal the figures that
// fixtures/make_fixtures.py computed independently (numpy, from the
// projected mass-weighted Hessian), and the complete P.E.D. of every mode,
// cross terms included, sums to 1.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/vibspace.h"
#include "model/records.h"
#include "model/units.h"
#include "model/workfile.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = TARVEK_PREP_FIXTURES;

using tarvek::testing::readFile;

// reference.txt: "<fixture> freq|ir|raman|raw v1 v2 ...".
std::map<std::string, std::vector<double>> reference() {
  std::map<std::string, std::vector<double>> out;
  std::istringstream in(readFile(kFixtures + "/reference.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string name, kind;
    s >> name >> kind;
    double v;
    while (s >> v) out[name + " " + kind].push_back(v);
  }
  return out;
}

// The rows of the last wavenumber table of a report ("CALC.", "IRINT.",
// " RACT."), all values in mode order.
std::map<std::string, std::vector<double>> lastTable(const std::string& report) {
  std::map<std::string, std::vector<double>> rows;
  const auto lines = tarvek::testing::splitLines(report);
  std::size_t start = 0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("CALC. AND OBS. FREQUENCIES") != std::string::npos) start = i;
  for (std::size_t i = start + 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.find("SIGNIFICANT") != std::string::npos || l.find("EIGENVECTORS") != std::string::npos)
      break;
    for (const std::string key : {" CALC.", "IRINT.", " RACT."})
      if (l.rfind(key, 0) == 0) {
        for (std::size_t at = 7; at + 8 <= l.size(); at += 8)
          rows[key].push_back(std::stod(l.substr(at, 8)));
      }
  }
  return rows;
}

// A report line of an error ("* INT. COORD. ERROR *", "** GEOMIN ERROR **", ...).
bool hasErrorLine(const std::string& report) {
  for (const std::string& l : tarvek::testing::splitLines(report))
    if (l.find("ERROR") != std::string::npos && l.find("NO ERRORS") == std::string::npos)
      return true;
  return false;
}

struct PrepRun {
  fs::path dir;
  int prepStatus = -1, tarvekStatus = -1;
  std::string prepOut, prepErr, report, tarvekErr;
};

PrepRun prepAndRun(const std::string& arguments, const std::string& name) {
  PrepRun r;
  std::string templ = (fs::temp_directory_path() / ("tarvek-prep-" + name + "-XXXXXX")).string();
  if (mkdtemp(templ.data()) == nullptr) return r;
  r.dir = templ;
  const std::string d = "'" + r.dir.string() + "'";
  r.prepStatus = std::system((std::string("'") + TARVEK_PREP_EXE + "' " + arguments + " -o " + d +
                              " > " + d + "/prep.out 2> " + d + "/prep.err")
                                 .c_str());
  r.prepOut = readFile(r.dir / "prep.out");
  r.prepErr = readFile(r.dir / "prep.err");
  if (r.prepStatus != 0) return r;
  r.tarvekStatus = std::system(("cd " + d + " && logfile=" + d + "/logfile '" + TARVEK_EXE +
                                "' < deck > report 2> tarvek.err")
                                   .c_str());
  r.report = readFile(r.dir / "report");
  r.tarvekErr = readFile(r.dir / "tarvek.err");
  return r;
}

// Compares per set of degenerate modes (equal reference wavenumbers within
// 0.05 cm-1): the sums, which do not depend on the choice of eigenvectors.
void expectPerDegenerateSet(const std::vector<double>& freq, const std::vector<double>& ref,
                            const std::vector<double>& got, double relative, double absolute,
                            const std::string& what) {
  ASSERT_EQ(got.size(), ref.size()) << what;
  for (std::size_t i = 0; i < ref.size();) {
    std::size_t j = i + 1;
    while (j < ref.size() && std::fabs(freq[j] - freq[i]) < 0.05) ++j;
    double a = 0.0, b = 0.0;
    for (std::size_t k = i; k < j; ++k) {
      a += ref[k];
      b += got[k];
    }
    EXPECT_NEAR(b, a, std::max(relative * a, absolute)) << what << " of mode " << i + 1;
    i = j;
  }
}

std::vector<double> lastN(const std::vector<double>& v, std::size_t n) {
  return v.size() < n ? v : std::vector<double>(v.end() - static_cast<long>(n), v.end());
}

// The complete P.E.D. of every vibrational mode from the work files of the
// run and its "cartfc": L = B M^-1/2 u per mode, F = A H A^T with
// A = B (B^T B)^+ (eigenvalues of B^T B below 5e-6 dropped, as the program
// does), P(i,j) = L_i F_ij L_j / lambda; returns the sum over i and j of
// every mode.
std::vector<double> completePedSums(const fs::path& dir) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  tarvek::WorkFile cmatrix("cmatrix"), bmatrix("bmatrix"), umatrix("umatrix");
  cmatrix.openForReading();
  bmatrix.openForReading();
  umatrix.openForReading();
  const int nb = tarvek::readCMatrixDimension(cmatrix);
  tarvek::BMatrixRecord rec;
  tarvek::readBMatrix(bmatrix, nb, rec, true);
  std::vector<double> e(static_cast<std::size_t>(nb)), U(static_cast<std::size_t>(nb * nb));
  tarvek::readBlockModes(umatrix, nb, e.data(), U.data(), nb);
  fs::current_path(previous);
  const int nc = rec.internalCount;
  // Cartesian force field in mdyn/A from cartfc (lower triangle, row by row).
  std::istringstream in(readFile(dir / "cartfc"));
  std::vector<double> H(static_cast<std::size_t>(nb * nb));
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j <= i; ++j) {
      std::string w;
      in >> w;
      const double v = std::stod(w) * tarvek::units::kHartreePerBohr2;
      H[static_cast<std::size_t>(i + nb * j)] = H[static_cast<std::size_t>(j + nb * i)] = v;
    }
  std::vector<double> g(static_cast<std::size_t>(nb * nb), 0.0);
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j < nb; ++j)
      for (int r = 1; r <= nc; ++r)
        g[static_cast<std::size_t>(i + nb * j)] += rec.bAt(r, i + 1) * rec.bAt(r, j + 1);
  const std::vector<double> lambda = tarvek::analysis::symmetricEigen(g, nb);
  std::vector<double> pinv(static_cast<std::size_t>(nb * nb), 0.0);
  for (int k = 0; k < nb; ++k) {
    if (lambda[static_cast<std::size_t>(k)] < 5.0e-6) continue;
    for (int i = 0; i < nb; ++i)
      for (int j = 0; j < nb; ++j)
        pinv[static_cast<std::size_t>(i + nb * j)] += g[static_cast<std::size_t>(i + nb * k)] *
                                                      g[static_cast<std::size_t>(j + nb * k)] /
                                                      lambda[static_cast<std::size_t>(k)];
  }
  std::vector<double> A(static_cast<std::size_t>(nc * nb), 0.0);  // nc x nb
  for (int r = 0; r < nc; ++r)
    for (int j = 0; j < nb; ++j)
      for (int i = 0; i < nb; ++i)
        A[static_cast<std::size_t>(r + nc * j)] +=
            rec.bAt(r + 1, i + 1) * pinv[static_cast<std::size_t>(i + nb * j)];
  std::vector<double> AH(static_cast<std::size_t>(nc * nb), 0.0),
      F(static_cast<std::size_t>(nc * nc), 0.0);
  for (int r = 0; r < nc; ++r)
    for (int j = 0; j < nb; ++j)
      for (int i = 0; i < nb; ++i)
        AH[static_cast<std::size_t>(r + nc * j)] +=
            A[static_cast<std::size_t>(r + nc * i)] * H[static_cast<std::size_t>(i + nb * j)];
  for (int r = 0; r < nc; ++r)
    for (int s = 0; s < nc; ++s)
      for (int j = 0; j < nb; ++j)
        F[static_cast<std::size_t>(r + nc * s)] +=
            AH[static_cast<std::size_t>(r + nc * j)] * A[static_cast<std::size_t>(s + nc * j)];
  std::vector<double> sums;
  for (int m = 0; m < nb; ++m) {
    if (e[static_cast<std::size_t>(m)] < 1.0e-6) continue;
    std::vector<double> L(static_cast<std::size_t>(nc), 0.0);
    for (int r = 0; r < nc; ++r)
      for (int c = 0; c < nb; ++c)
        L[static_cast<std::size_t>(r)] += rec.bAt(r + 1, c + 1) *
                                          U[static_cast<std::size_t>(c + nb * m)] /
                                          std::sqrt(rec.masses[static_cast<std::size_t>(c / 3)]);
    double s = 0.0;
    for (int r = 0; r < nc; ++r)
      for (int q = 0; q < nc; ++q)
        s += L[static_cast<std::size_t>(r)] * F[static_cast<std::size_t>(r + nc * q)] *
             L[static_cast<std::size_t>(q)];
    sums.push_back(s / e[static_cast<std::size_t>(m)]);
  }
  return sums;
}

struct Case {
  std::string name;
  std::string arguments;  // after the executable
  int vibrations;
};

const std::vector<Case> kCases = {
    {"water", kFixtures + "/water.fchk", 3},
    {"co2", kFixtures + "/co2.hess", 4},
    {"acetonitrile", kFixtures + "/acetonitrile.hess", 12},
    {"formaldehyde",
     kFixtures + "/formaldehyde.fcm --geometry " + kFixtures + "/formaldehyde.xyz --dipoles " +
         kFixtures + "/formaldehyde.dip",
     6},
    {"benzene", kFixtures + "/benzene.fchk", 30},
    {"ammonia", kFixtures + "/ammonia.fchk", 6},
    {"methane", kFixtures + "/methane.fchk", 9},
};

TEST(PrepEndToEnd, WavenumbersIntensitiesAndPedAgreeWithTheIndependentCalculation) {
  const auto ref = reference();
  for (const Case& c : kCases)
    for (const std::string scheme : {"valence", "natural"}) {
      SCOPED_TRACE(c.name + " " + scheme);
      const PrepRun r = prepAndRun(c.arguments + " --coords " + scheme, c.name);
      ASSERT_EQ(r.prepStatus, 0) << r.prepErr;
      ASSERT_EQ(r.tarvekStatus, 0) << r.tarvekErr;
      EXPECT_FALSE(hasErrorLine(r.report));
      EXPECT_EQ(r.report.find("WARNING"), std::string::npos);
      for (const std::string& line : tarvek::testing::splitLines(readFile(r.dir / "deck")))
        EXPECT_LE(line.size(), 80u) << line;

      const auto table = lastTable(r.report);
      const std::size_t n = static_cast<std::size_t>(c.vibrations);
      const std::vector<double>& freq = ref.at(c.name + " freq");
      const std::vector<double> calc = lastN(table.at(" CALC."), n);
      ASSERT_EQ(calc.size(), n);
      for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(calc[k], freq[k], 0.01) << "mode " << k + 1;
      if (ref.count(c.name + " ir"))
        expectPerDegenerateSet(freq, ref.at(c.name + " ir"), lastN(table.at("IRINT."), n), 1e-3,
                               0.0015, "IR intensity");
      if (ref.count(c.name + " raman"))
        expectPerDegenerateSet(freq, ref.at(c.name + " raman"), lastN(table.at(" RACT."), n), 1e-3,
                               0.0015, "Raman activity");

      const std::vector<double> sums = completePedSums(r.dir);
      ASSERT_EQ(sums.size(), n);
      for (double s : sums) EXPECT_NEAR(s, 1.0, 1e-6);
      fs::remove_all(r.dir);
    }
}

TEST(PrepEndToEnd, RawHessianWithoutProjectionGivesTheUnprojectedWavenumbers) {
  const auto ref = reference();
  const PrepRun r = prepAndRun(kFixtures + "/water.fchk --no-projection", "raw");
  ASSERT_EQ(r.prepStatus, 0) << r.prepErr;
  ASSERT_EQ(r.tarvekStatus, 0) << r.tarvekErr;
  const std::vector<double> calc = lastN(lastTable(r.report).at(" CALC."), 3);
  const std::vector<double>& raw = ref.at("water raw");
  const std::vector<double>& projected = ref.at("water freq");
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(calc[k], raw[k], 0.01) << "mode " << k + 1;
  EXPECT_GT(std::fabs(calc[0] - projected[0]), 1.0);
  fs::remove_all(r.dir);
}

// A geometry alone, read directly (XYZ) and by the chemistry toolkit (mol2):
// a force-field skeleton that runs as it stands.
TEST(PrepEndToEnd, GeometryAloneGivesARunnableForceFieldSkeleton) {
  for (const std::string file : {"ethanol.xyz", "ethanol.mol2"}) {
    SCOPED_TRACE(file);
    const PrepRun r = prepAndRun(kFixtures + "/" + file, "skeleton");
    ASSERT_EQ(r.prepStatus, 0) << r.prepErr;
    ASSERT_EQ(r.tarvekStatus, 0) << r.tarvekErr;
    EXPECT_FALSE(fs::exists(r.dir / "cartfc"));
    const std::string deck = readFile(r.dir / "deck");
    EXPECT_NE(deck.find("* FORCE CONSTANTS TO BE FILLED IN"), std::string::npos);
    EXPECT_EQ(deck.find("SCALF"), std::string::npos);
    EXPECT_FALSE(hasErrorLine(r.report));
    // 9 atoms: 21 vibrations, all with a positive wavenumber.
    const std::vector<double> calc = lastN(lastTable(r.report).at(" CALC."), 21);
    ASSERT_EQ(calc.size(), 21u);
    for (double v : calc) EXPECT_GT(v, 50.0);
    fs::remove_all(r.dir);
  }
}

}  // namespace

namespace {

// The example examples/prep-formaldehyde: prep makes exactly the deck and
// cartfc kept there, and the refinement against its "observed" wavenumbers
// (made by make_fixtures.py from the same force field with the class factors
// CO 0.92, CH 0.89, OCH 0.95, HCH 0.85, WAG 0.97 applied as SCALF = 2 applies
// them) recovers those factors and the observed wavenumbers.
TEST(PrepEndToEnd, ExampleRefinementRecoversTheFactorsTheObservedValuesWereMadeWith) {
  const fs::path example = fs::path(TARVEK_EXAMPLES_DIR) / "prep-formaldehyde";
  std::string templ = (fs::temp_directory_path() / "tarvek-prep-example-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  fs::copy(example / "formaldehyde.fchk", dir / "formaldehyde.fchk");
  fs::copy(example / "observed", dir / "observed");
  const std::string d = "'" + dir.string() + "'";
  ASSERT_EQ(
      std::system(("cd " + d +
                   " && '" TARVEK_PREP_EXE "' formaldehyde.fchk --observed observed > out 2> err")
                      .c_str()),
      0)
      << readFile(dir / "err");
  EXPECT_EQ(readFile(dir / "deck"), readFile(example / "deck"));
  EXPECT_EQ(readFile(dir / "cartfc"), readFile(example / "cartfc"));
  ASSERT_EQ(std::system(("cd " + d + " && logfile=" + d +
                         "/logfile '" TARVEK_EXE "' < deck > report 2> tarvek.err")
                            .c_str()),
            0);
  const std::string report = readFile(dir / "report");
  const std::map<std::string, double> factors = {
      {"CO1", 0.92}, {"CH1", 0.89}, {"OCH1", 0.95}, {"HCH1", 0.85}, {"WAG1", 0.97}};
  int found = 0;
  for (const std::string& line : tarvek::testing::splitLines(report)) {
    std::istringstream s(line);
    std::string name, dash;
    int number;
    double initial, range, final;
    if (!(s >> name >> dash >> number >> initial >> range >> final) || dash != "-") continue;
    if (!factors.count(name)) continue;
    EXPECT_NEAR(final, factors.at(name), 1e-4) << name;
    ++found;
  }
  EXPECT_EQ(found, 5);
  const auto table = lastTable(report);
  std::istringstream observed(readFile(example / "observed"));
  std::vector<double> obs;
  std::string line;
  while (std::getline(observed, line))
    if (!line.empty() && line[0] != '#') obs.push_back(std::stod(line));
  const std::vector<double> calc = lastN(table.at(" CALC."), obs.size());
  ASSERT_EQ(calc.size(), obs.size());
  for (std::size_t k = 0; k < obs.size(); ++k) EXPECT_NEAR(calc[k], obs[k], 0.01);
  fs::remove_all(dir);
}

}  // namespace

namespace {

// --symmetry: the deck's symmetry-coordinate section and the P.E.D. over it.

// The P.E.D. listing of a report: coordinate names, and per mode (rows in
// report order) the value printed for each coordinate.
struct PedTable {
  std::vector<std::string> names;
  std::vector<std::vector<double>> modes;
};

PedTable pedTable(const std::string& report) {
  PedTable t;
  const auto lines = tarvek::testing::splitLines(report);
  std::size_t i = 0;
  while (i < lines.size() && lines[i].find("P.E.D. IN SYMMETRY COORDINATES") == std::string::npos)
    ++i;
  std::size_t row = 0;  // row in the block of names
  for (++i; i < lines.size() && lines[i].find("Time required") == std::string::npos; ++i) {
    std::istringstream s(lines[i]);
    std::vector<std::string> w;
    std::string word;
    while (s >> word) w.push_back(word);
    if (w.empty() || w[0].find_first_not_of('-') == std::string::npos) continue;
    if (w[0].back() != '.') {  // a line of names starts a block
      row = 0;
      t.names.insert(t.names.end(), w.begin(), w.end());
      continue;
    }
    if (row == t.modes.size()) t.modes.emplace_back();
    for (std::size_t k = 1; k < w.size(); ++k) t.modes[row].push_back(std::stod(w[k]));
    EXPECT_EQ(t.modes[row].size(), t.names.size()) << lines[i];
    ++row;
  }
  return t;
}

// "E2g-3a" -> species "E2g", set "E2g-3".
std::string speciesOf(const std::string& name) { return name.substr(0, name.rfind('-')); }
std::string setOf(const std::string& name) {
  std::string s = name;
  while (!s.empty() && std::isalpha(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

struct SymmetryCase {
  std::string name;
  std::string arguments;
  std::map<std::string, int> gammaVib;  // textbook counts per species
};

// Mulliken's axes (planar C2v molecules in the yz plane: the out-of-plane
// wag of formaldehyde is B1); benzene with C2' through the atoms.
const std::vector<SymmetryCase> kSymmetryCases = {
    {"water", kFixtures + "/water.fchk", {{"A1", 2}, {"B2", 1}}},
    {"formaldehyde",
     kFixtures + "/formaldehyde.fcm --geometry " + kFixtures + "/formaldehyde.xyz",
     {{"A1", 3}, {"B1", 1}, {"B2", 2}}},
    {"ammonia", kFixtures + "/ammonia.fchk", {{"A1", 2}, {"E", 2}}},
    {"methane", kFixtures + "/methane.fchk", {{"A1", 1}, {"E", 1}, {"T2", 2}}},
    {"benzene",
     kFixtures + "/benzene.fchk",
     {{"A1g", 2},
      {"A2g", 1},
      {"B2g", 2},
      {"E1g", 1},
      {"E2g", 4},
      {"A2u", 1},
      {"B1u", 2},
      {"B2u", 2},
      {"E1u", 3},
      {"E2u", 2}}},
};

int dimensionOf(const std::string& species) {
  return species[0] == 'E' ? 2 : (species[0] == 'T' ? 3 : 1);
}

// With --symmetry the deck is the one without it plus the section (PED = 1
// instead of 2), the wavenumbers stay, the symmetry coordinates of each
// species are as many as the species' vibrations, and every mode lies in the
// coordinates of one species: the others print as zero.
TEST(PrepSymmetry, PedOverSymmetryCoordinatesKeepsEveryModeInItsOwnSpecies) {
  for (const SymmetryCase& c : kSymmetryCases) {
    SCOPED_TRACE(c.name);
    const PrepRun plain = prepAndRun(c.arguments, c.name);
    const PrepRun sym = prepAndRun(c.arguments + " --symmetry", c.name);
    ASSERT_EQ(plain.tarvekStatus, 0) << plain.prepErr << plain.tarvekErr;
    ASSERT_EQ(sym.prepStatus, 0) << sym.prepErr;
    ASSERT_EQ(sym.tarvekStatus, 0) << sym.tarvekErr;
    EXPECT_FALSE(hasErrorLine(sym.report));

    std::string deck = readFile(sym.dir / "deck");
    const auto ped = deck.find("PED=1;");
    ASSERT_NE(ped, std::string::npos);
    deck.replace(ped, 6, "PED=2;");
    const std::string plainDeck = readFile(plain.dir / "deck");
    EXPECT_EQ(deck.substr(0, plainDeck.size()), plainDeck);
    // The section: names of at most 8 characters, at most 80 columns and 40
    // numbers a line.
    for (const std::string& line :
         tarvek::testing::splitLines(deck.substr(deck.find("\n;\n") + 3))) {
      EXPECT_LE(line.size(), 80u) << line;
      if (line[0] == '*') continue;
      std::string numbers = line;
      if (const auto colon = line.find(':'); colon != std::string::npos) {
        EXPECT_LE(colon, 8u) << line;
        numbers.erase(0, colon + 1);
      }
      std::istringstream words(numbers);
      std::string word;
      int count = 0;
      while (words >> word) ++count;
      EXPECT_LE(count, 40) << line;
    }

    EXPECT_EQ(lastTable(sym.report).at(" CALC."), lastTable(plain.report).at(" CALC."));

    const PedTable t = pedTable(sym.report);
    std::map<std::string, std::set<std::string>> sets;
    std::map<std::string, int> coordinates;
    for (const std::string& name : t.names) {
      sets[speciesOf(name)].insert(setOf(name));
      ++coordinates[speciesOf(name)];
    }
    std::map<std::string, int> gamma;
    for (const auto& [species, s] : sets) gamma[species] = static_cast<int>(s.size());
    EXPECT_EQ(gamma, c.gammaVib);
    for (const auto& [species, count] : coordinates)
      EXPECT_EQ(count, dimensionOf(species) * c.gammaVib.at(species)) << species;

    std::map<std::string, int> modesOf;
    for (std::size_t m = 0; m < t.modes.size(); ++m) {
      std::map<std::string, double> share;
      for (std::size_t k = 0; k < t.names.size(); ++k)
        share[speciesOf(t.names[k])] += t.modes[m][k];
      std::string own;
      for (const auto& [species, v] : share)
        if (own.empty() || v > share[own]) own = species;
      EXPECT_GT(share[own], 0.9) << "mode " << m + 1;
      ++modesOf[own];
      for (std::size_t k = 0; k < t.names.size(); ++k)
        if (speciesOf(t.names[k]) != own) {
          EXPECT_EQ(t.modes[m][k], 0.0) << "mode " << m + 1 << " in " << t.names[k];
        }
    }
    EXPECT_EQ(modesOf, coordinates);
    fs::remove_all(plain.dir);
    fs::remove_all(sym.dir);
  }
}

// The generated sets of ammonia and methane give the P.E.D. of the textbook
// symmetry coordinates written by hand (same eigenvectors: the same deck up
// to the section): per set of degenerate partners, whose sum does not depend
// on how the partners are chosen.
TEST(PrepSymmetry, GeneratedCoordinatesGiveThePedOfHandWrittenOnes) {
  const std::map<std::string, std::string> handWritten = {
      // Ammonia: stretches 1-3 (N-H1, N-H2, N-H3), bends 4-6 (H1NH2, H1NH3, H2NH3).
      {"ammonia",
       "A1-1: 1 1 2 1 3 1,\nA1-2: 4 1 5 1 6 1,\nE-1a: 1 2 2 -1 3 -1,\nE-1b: 2 1 3 -1,\n"
       "E-2a: 6 2 4 -1 5 -1,\nE-2b: 5 1 4 -1;\n"},
      // Methane: stretches 1-4, bends 5-10 (H1CH2, H1CH3, H1CH4, H2CH3, H2CH4, H3CH4).
      {"methane",
       "A1-1: 1 1 2 1 3 1 4 1,\nE-1a: 5 2 6 -1 7 -1 8 -1 9 -1 10 2,\nE-1b: 6 1 7 -1 8 -1 9 1,\n"
       "T2-1a: 1 1 2 1 3 -1 4 -1,\nT2-1b: 1 1 2 -1 3 1 4 -1,\nT2-1c: 1 1 2 -1 3 -1 4 1,\n"
       "T2-2a: 5 1 10 -1,\nT2-2b: 6 1 9 -1,\nT2-2c: 7 1 8 -1;\n"},
  };
  for (const auto& [name, section] : handWritten) {
    SCOPED_TRACE(name);
    const PrepRun sym = prepAndRun(kFixtures + "/" + name + ".fchk --symmetry", name);
    ASSERT_EQ(sym.tarvekStatus, 0) << sym.prepErr << sym.tarvekErr;
    // The hand-written deck: everything up to the end of the internal
    // coordinates, then the textbook section.
    const std::string deck = readFile(sym.dir / "deck");
    const auto end = deck.find("\n;\n");
    ASSERT_NE(end, std::string::npos);
    std::string templ = (fs::temp_directory_path() / "tarvek-prep-hand-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    const fs::path hand = templ;
    std::ofstream(hand / "deck") << deck.substr(0, end + 3) << section;
    fs::copy(sym.dir / "cartfc", hand / "cartfc");
    const std::string d = "'" + hand.string() + "'";
    ASSERT_EQ(std::system(("cd " + d + " && logfile=" + d +
                           "/logfile '" TARVEK_EXE "' < deck > report 2> tarvek.err")
                              .c_str()),
              0);
    const PedTable generated = pedTable(sym.report), written = pedTable(readFile(hand / "report"));
    ASSERT_EQ(generated.modes.size(), written.modes.size());
    ASSERT_FALSE(generated.modes.empty());
    auto perSet = [](const PedTable& t, std::size_t m) {
      std::map<std::string, double> out;
      for (std::size_t k = 0; k < t.names.size(); ++k) out[setOf(t.names[k])] += t.modes[m][k];
      return out;
    };
    for (std::size_t m = 0; m < generated.modes.size(); ++m) {
      const auto a = perSet(generated, m), b = perSet(written, m);
      ASSERT_EQ(a.size(), b.size());
      for (const auto& [set, v] : b) EXPECT_NEAR(a.at(set), v, 0.002) << "mode " << m + 1 << set;
    }
    fs::remove_all(sym.dir);
    fs::remove_all(hand);
  }
}

// Where there is no set to write, prep says why and writes the deck it
// writes without --symmetry; the tolerance decides what counts as symmetric.
TEST(PrepSymmetry, WithoutASetTheDeckKeepsThePedOverInternalCoordinates) {
  std::string templ = (fs::temp_directory_path() / "tarvek-prep-geometries-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const fs::path geometries = templ;
  // A C1 molecule (CHFClBr) and water with one O-H bond 0.004 A longer
  // (C2v within 0.01 A, only Cs within 0.001 A).
  std::ofstream(geometries / "chfclbr.xyz")
      << "5\nbromochlorofluoromethane\nC 0.0 0.0 0.0\nH 0.63 0.63 0.63\nF 0.78 -0.78 -0.78\n"
         "Cl -1.02 1.02 -1.02\nBr -1.12 -1.12 1.12\n";
  std::ofstream(geometries / "water.xyz")
      << "3\nwater, one bond longer\nO 0.0 0.0 0.1173\nH 0.0 0.7612 -0.4722\n"
         "H 0.0 -0.7572 -0.4692\n";
  struct Case {
    std::string arguments, message, summary;
  };
  const std::vector<Case> cases = {
      {(geometries / "chfclbr.xyz").string(), "no symmetry (point group C1", ""},
      {kFixtures + "/benzene.fchk --coords natural", "point group D6h: no symmetry coordinates",
       ""},
      {(geometries / "water.xyz").string(), "",
       "point group C2v: 3 symmetry coordinates (2A1 + B2)"},
      {(geometries / "water.xyz").string() + " --symmetry-tolerance 0.001", "",
       "point group Cs: 3 symmetry coordinates (3A')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const PrepRun plain = prepAndRun(c.arguments, "nosym");
    const PrepRun sym = prepAndRun(c.arguments + " --symmetry", "nosym");
    ASSERT_EQ(sym.prepStatus, 0) << sym.prepErr;
    ASSERT_EQ(sym.tarvekStatus, 0) << sym.tarvekErr;
    EXPECT_FALSE(hasErrorLine(sym.report));
    if (!c.message.empty()) {
      EXPECT_NE(sym.prepErr.find(c.message), std::string::npos) << sym.prepErr;
      EXPECT_NE(sym.prepErr.find("the P.E.D. stays over the internal coordinates"),
                std::string::npos);
      EXPECT_EQ(readFile(sym.dir / "deck"), readFile(plain.dir / "deck"));
    } else {
      EXPECT_NE(sym.prepOut.find(c.summary), std::string::npos) << sym.prepOut;
      EXPECT_EQ(pedTable(sym.report).names.size(), 3u);
    }
    fs::remove_all(plain.dir);
    fs::remove_all(sym.dir);
  }
  fs::remove_all(geometries);
}

std::string withoutTrailingBlanks(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

// A worked example of the prep guide: in the section `heading`, its prep
// command is run on the example's files, then tarvek; every line the section
// shows (indented by four) is a line of what they wrote or read. Returns the
// lines shown.
std::vector<std::string> checkGuideExample(const std::string& heading,
                                           const std::vector<std::string>& inputs) {
  const fs::path guide = fs::path(TARVEK_EXAMPLES_DIR).parent_path() / "docs" / "prep.md";
  std::vector<std::string> shown;
  std::string command;
  bool inSection = false;
  for (const std::string& line : tarvek::testing::splitLines(readFile(guide))) {
    if (line.rfind("## ", 0) == 0) inSection = line == heading;
    if (!inSection || line.rfind("    ", 0) != 0) continue;
    const std::string text = withoutTrailingBlanks(line.substr(4));
    if (text.empty() || text == "tarvek < deck > report") continue;
    if (text.rfind("tarvek prep ", 0) == 0)
      command = text.substr(12);
    else
      shown.push_back(text);
  }
  EXPECT_FALSE(command.empty()) << heading;
  EXPECT_GE(shown.size(), 9u) << heading;

  std::string templ = (fs::temp_directory_path() / "tarvek-prep-guide-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "no temporary directory";
    return shown;
  }
  const fs::path dir = templ;
  for (const std::string& input : inputs)
    fs::copy(fs::path(TARVEK_EXAMPLES_DIR) / "prep-formaldehyde" / input, dir / input);
  const std::string d = "'" + dir.string() + "'";
  EXPECT_EQ(std::system(("cd " + d + " && '" TARVEK_PREP_EXE "' " + command +
                         " > out 2> err && logfile=" + d +
                         "/logfile '" TARVEK_EXE "' < deck > report 2> tarvek.err")
                            .c_str()),
            0)
      << readFile(dir / "err");
  std::set<std::string> written;
  std::vector<std::string> files = {"out", "err", "deck", "report"};
  files.insert(files.end(), inputs.begin(), inputs.end());
  for (const std::string& file : files)
    for (const std::string& line : tarvek::testing::splitLines(readFile(dir / file)))
      written.insert(withoutTrailingBlanks(line));
  for (const std::string& line : shown) EXPECT_TRUE(written.count(line)) << heading << ": " << line;
  if (heading == "## Symmetry coordinates") {  // the whole section of the deck is shown
    const std::string deck = readFile(dir / "deck");
    const std::set<std::string> inGuide(shown.begin(), shown.end());
    for (const std::string& line : tarvek::testing::splitLines(deck.substr(deck.find("\n;\n") + 3)))
      EXPECT_TRUE(inGuide.count(line)) << line;
  }
  fs::remove_all(dir);
  return shown;
}

// The worked example of the guide (formaldehyde refined against its observed
// bands) and that of its section on symmetry coordinates.
TEST(PrepGuide, TheWorkedExamplesAreWhatPrepAndTarvekWrite) {
  checkGuideExample("## Worked example", {"formaldehyde.fchk", "observed"});
  checkGuideExample("## Symmetry coordinates", {"formaldehyde.fchk"});
}

}  // namespace
