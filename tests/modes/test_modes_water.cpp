// Water end to end: the molecule and frequency stages run on a small deck,
// tarvek-modes reads their work files, and its Molden file is checked
// against independent physics (a numerical Hessian of the same valence force
// field) and against the eigenvectors in "umatrix".
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/records.h"
#include "model/workfile.h"
#include "support/test_support.h"
#include "support/water_fixture.h"

namespace {

constexpr double kStretch = 8.4;  // mdyn/A
constexpr double kBend = 0.70;    // mdyn A / rad^2
// The water of the decks (support/water_fixture.h), its stretches OH, its bend HOH.
constexpr std::array<double, 3> kMass = tarvek::testing::water::kDeckMasses;
constexpr std::array<double, 9> kX = tarvek::testing::water::kDeckPositions;

const std::string kDeck = "%WATER FOR THE VIEWER\nNRCALC=1, NMOLE=1;\nOH: 8.4 0\nHOH: 0.70 0;\n" +
                          tarvek::testing::water::kDeckMolecule +
                          tarvek::testing::water::kDeckCoordinates;

double dist(const std::array<double, 9>& x, int a, int b) {
  double s = 0.0;
  for (int k = 0; k < 3; ++k) s += (x[3 * b + k] - x[3 * a + k]) * (x[3 * b + k] - x[3 * a + k]);
  return std::sqrt(s);
}

double angle(const std::array<double, 9>& x) {  // H1-O-H2
  double d = 0.0;
  for (int k = 0; k < 3; ++k) d += (x[3 + k] - x[k]) * (x[6 + k] - x[k]);
  return std::acos(d / (dist(x, 0, 1) * dist(x, 0, 2)));
}

// Valence potential about the input geometry.
double potential(const std::array<double, 9>& x) {
  const double d1 = dist(x, 0, 1) - dist(kX, 0, 1);
  const double d2 = dist(x, 0, 2) - dist(kX, 0, 2);
  const double da = angle(x) - angle(kX);
  return 0.5 * kStretch * (d1 * d1 + d2 * d2) + 0.5 * kBend * da * da;
}

using Mat9 = std::array<std::array<double, 9>, 9>;

// Mass-weighted Cartesian Hessian by central differences.
Mat9 massWeightedHessian() {
  const double h = 1e-4;
  Mat9 H{};
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j) {
      auto at = [&](double si, double sj) {
        std::array<double, 9> x = kX;
        x[i] += si * h;
        x[j] += sj * h;
        return potential(x);
      };
      const double d2 = (at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / (4 * h * h);
      H[i][j] = d2 / std::sqrt(kMass[i / 3] * kMass[j / 3]);
    }
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < i; ++j) H[i][j] = H[j][i] = 0.5 * (H[i][j] + H[j][i]);
  return H;
}

// Eigenvalues of a symmetric matrix by cyclic Jacobi rotations, ascending.
std::vector<double> jacobiEigenvalues(Mat9 a) {
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int p = 0; p < 9; ++p)
      for (int q = p + 1; q < 9; ++q) off += a[p][q] * a[p][q];
    if (off < 1e-30) break;
    for (int p = 0; p < 9; ++p)
      for (int q = p + 1; q < 9; ++q) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const double t =
            (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 9; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 9; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
      }
  }
  std::vector<double> e;
  for (int i = 0; i < 9; ++i) e.push_back(a[i][i]);
  std::sort(e.begin(), e.end());
  return e;
}

struct Molden {
  std::vector<double> freq;
  std::vector<std::string> symbols;
  std::vector<std::array<double, 3>> coords;
  std::vector<std::vector<double>> modes;  // 9 components each
};

Molden readMolden(const std::string& name) {
  std::ifstream in(name);
  Molden m;
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      section = line;
      continue;
    }
    std::istringstream s(line);
    if (section == "[FREQ]") {
      double f;
      s >> f;
      m.freq.push_back(f);
    } else if (section == "[FR-COORD]") {
      std::string sym;
      std::array<double, 3> c{};
      s >> sym >> c[0] >> c[1] >> c[2];
      m.symbols.push_back(sym);
      m.coords.push_back(c);
    } else if (section == "[FR-NORM-COORD]") {
      std::string word;
      if (line.find("vibration") != std::string::npos) {
        m.modes.emplace_back();
        continue;
      }
      double v;
      while (s >> v) m.modes.back().push_back(v);
    }
  }
  return m;
}

using tarvek::testing::readFile;
using tarvek::testing::splitLines;

TEST(ModesWater, MoldenFileAgreesWithIndependentPhysicsAndTheWorkFiles) {
  tarvek::testing::TempWorkDir dir;
  { std::ofstream("deck") << kDeck; }
  ASSERT_EQ(std::system(TARVEK_EXE " < deck > report 2> stderr"), 0) << readFile("stderr");
  ASSERT_EQ(std::system(TARVEK_MODES_EXE " > out 2> err"), 0) << readFile("err");
  EXPECT_EQ(readFile("out"), "modes-1.molden: matrix 1, 3 atoms, 3 modes\n");
  EXPECT_EQ(readFile("err"), "");

  const Molden mol = readMolden("modes-1.molden");
  ASSERT_EQ(mol.freq.size(), 3u);
  ASSERT_EQ(mol.modes.size(), 3u);

  // Geometry in bohr, element symbols from the atom names.
  ASSERT_EQ(mol.coords.size(), 3u);
  EXPECT_EQ(mol.symbols, (std::vector<std::string>{"O", "H", "H"}));
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mol.coords[a][k], kX[3 * a + k] / 0.529177210903, 1e-9);

  // Wavenumbers against the numerical Hessian of the same force field.
  const Mat9 H = massWeightedHessian();
  const std::vector<double> e = jacobiEigenvalues(H);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(mol.freq[k], 1302.7915 * std::sqrt(e[6 + k]), 0.01) << "mode " << k + 1;

  // Wavenumbers against the report's CALC. row (F8.2).
  const std::vector<std::string> report = splitLines(readFile("report"));
  std::vector<double> calc;
  for (const std::string& line : report)
    if (line.rfind(" CALC. ", 0) == 0) {
      std::istringstream s(line.substr(7));
      double v;
      while (s >> v) calc.push_back(v);
    }
  ASSERT_EQ(calc.size(), 9u);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(mol.freq[k], calc[6 + k], 0.005 + 1e-9);

  // Each displacement, mass-weighted back, is the eigenvector in "umatrix"
  // and an eigenvector of the independent Hessian; the Cartesian vector has
  // unit length.
  tarvek::WorkFile u("umatrix");
  ASSERT_EQ(u.openExisting(), 0);
  std::vector<double> ev(9), U(81);
  tarvek::readBlockModes(u, 9, ev.data(), U.data(), 9);
  for (int k = 0; k < 3; ++k) {
    const std::vector<double>& d = mol.modes[k];
    ASSERT_EQ(d.size(), 9u);
    double cart = 0.0, norm = 0.0;
    std::array<double, 9> w{};
    for (int j = 0; j < 9; ++j) {
      cart += d[j] * d[j];
      w[j] = d[j] * std::sqrt(kMass[j / 3]);
      norm += w[j] * w[j];
    }
    EXPECT_NEAR(cart, 1.0, 1e-9);
    norm = std::sqrt(norm);
    for (int j = 0; j < 9; ++j) {
      w[j] /= norm;
      EXPECT_NEAR(w[j], U[j + 9 * (6 + k)], 2e-9) << "mode " << k + 1 << " component " << j + 1;
    }
    const double lambda = e[6 + k];
    for (int i = 0; i < 9; ++i) {
      double hw = 0.0;
      for (int j = 0; j < 9; ++j) hw += H[i][j] * w[j];
      EXPECT_NEAR(hw, lambda * w[i], 1e-5 * lambda) << "mode " << k + 1 << " row " << i + 1;
    }
  }
}

using tarvek::testing::fencedBlockAfter;

// The guide's worked example is the deck checked above against the numerical
// Hessian, and the page shows what the two commands write, line for line.
TEST(ModesWater, TheWorkedExampleOfTheGuide) {
  const std::string guide = readFile(TARVEK_DOCS_DIR "/modes.md");
  const std::string deck = fencedBlockAfter(guide, "<!-- worked example: deck -->");
  EXPECT_EQ(deck, kDeck);
  const std::string output = fencedBlockAfter(guide, "<!-- worked example: output -->");
  const std::string molden = fencedBlockAfter(guide, "<!-- worked example: modes-1.molden -->");
  ASSERT_FALSE(output.empty());
  ASSERT_FALSE(molden.empty());
  tarvek::testing::TempWorkDir dir;
  { std::ofstream("deck") << deck; }
  ASSERT_EQ(std::system(TARVEK_EXE " < deck > report 2> stderr"), 0) << readFile("stderr");
  ASSERT_EQ(std::system(TARVEK_MODES_EXE " > out 2> err"), 0) << readFile("err");
  EXPECT_EQ(readFile("out"), output);
  EXPECT_EQ(readFile("modes-1.molden"), molden);
}

}  // namespace
