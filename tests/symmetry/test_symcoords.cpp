// Symmetry coordinates generated from valence coordinates: orthonormal,
// symmetry-adapted with matching partners, redundancies set apart, the same
// P.E.D. as hand-written symmetry coordinates, and deck text that reads back.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>

#include "base/report.h"
#include "base/scan.h"
#include "molecules.h"
#include "support/test_support.h"
#include "symmetry/symcoords.h"

namespace tarvek::symmetry {
namespace {

using namespace testing;

// An internal coordinate as a function of the positions.
using Coordinate = std::function<double(const std::vector<Vec3>&)>;

Coordinate stretch(int a, int b) {
  return [=](const std::vector<Vec3>& r) { return norm(r[a] - r[b]); };
}

// Bend a-c-b (c the apex).
Coordinate bend(int a, int c, int b) {
  return [=](const std::vector<Vec3>& r) {
    const Vec3 u = r[a] - r[c], v = r[b] - r[c];
    return std::acos(dot(u, v) / (norm(u) * norm(v)));
  };
}

// Linear bend of a-c-b towards the fixed direction e.
Coordinate linearBend(int a, int c, int b, Vec3 e) {
  return [=](const std::vector<Vec3>& r) {
    return dot(e, r[a] - r[c]) / norm(r[a] - r[c]) + dot(e, r[b] - r[c]) / norm(r[b] - r[c]);
  };
}

// B-matrix by central differences (exact to about 1e-10).
Matrix bMatrix(const std::vector<Coordinate>& q, const std::vector<Vec3>& r) {
  const int n3 = static_cast<int>(3 * r.size());
  Matrix b(static_cast<int>(q.size()), n3);
  const double h = 1e-5;
  for (std::size_t i = 0; i < q.size(); ++i)
    for (int k = 0; k < n3; ++k) {
      std::vector<Vec3> p = r, m = r;
      p[static_cast<std::size_t>(k / 3)][k % 3] += h;
      m[static_cast<std::size_t>(k / 3)][k % 3] -= h;
      b(static_cast<int>(i) + 1, k + 1) = (q[i](p) - q[i](m)) / (2 * h);
    }
  return b;
}

struct Valence {
  Molecule molecule;
  std::vector<Coordinate> q;
};

// NH3: r1, r2, r3 (N-H), then the bends opposite them: H2NH3, H1NH3, H1NH2.
Valence ammoniaValence() {
  return {
      turned(ammonia()),
      {stretch(0, 1), stretch(0, 2), stretch(0, 3), bend(2, 0, 3), bend(1, 0, 3), bend(1, 0, 2)}};
}

// CH4: four C-H, then the six HCH bends 12, 13, 14, 23, 24, 34.
Valence methaneValence() {
  Valence v{turned(methane()), {}};
  for (int a = 1; a <= 4; ++a) v.q.push_back(stretch(0, a));
  for (int a = 1; a <= 4; ++a)
    for (int b = a + 1; b <= 4; ++b) v.q.push_back(bend(a, 0, b));
  return v;
}

double dotN(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

std::vector<double> act(const CoordinateAction& a, const std::vector<double>& c) {
  std::vector<double> r(c.size());
  for (std::size_t i = 0; i < c.size(); ++i)
    r[i] = a.sign[i] * c[static_cast<std::size_t>(a.image[i])];
  return r;
}

// Generated coordinates: orthonormal (with the redundant ones), each in its
// species, and the partners of every set transform by the same matrices.
void checkStructure(const PointGroup& group, ConstMatrixView B, const SymmetryCoordinateSet& set) {
  const CoordinateRepresentation rep = coordinateActions(group, B);
  ASSERT_TRUE(rep.ok) << rep.problem;
  std::vector<SymmetryCoordinate> all = set.coordinates;
  all.insert(all.end(), set.redundant.begin(), set.redundant.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(B.rows()));
  for (std::size_t a = 0; a < all.size(); ++a)
    for (std::size_t b = 0; b < all.size(); ++b)
      EXPECT_NEAR(dotN(all[a].coefficients, all[b].coefficients), a == b ? 1.0 : 0.0, 1e-10);
  for (const SymmetryCoordinate& c : all) {
    const Species& sp = rep.group.table.species[static_cast<std::size_t>(c.speciesIndex)];
    std::vector<double> p(c.coefficients.size(), 0.0);
    for (std::size_t r = 0; r < rep.actions.size(); ++r) {
      const double chi = character(rep.group, c.speciesIndex, static_cast<int>(r));
      const std::vector<double> v = act(rep.actions[r], c.coefficients);
      for (std::size_t i = 0; i < p.size(); ++i)
        p[i] += projectorWeight(rep.group, sp) * chi * v[i];
    }
    for (std::size_t i = 0; i < p.size(); ++i)
      EXPECT_NEAR(p[i], c.coefficients[i], 1e-10) << c.species;
  }
  // Matching partners: <u_kp, P(R) u_kq> the same for every set k of a species.
  std::map<std::pair<int, int>, std::vector<const SymmetryCoordinate*>> sets;
  for (std::size_t n = 0; n < all.size(); ++n) {
    const bool redundant = n >= set.coordinates.size();
    sets[{all[n].speciesIndex, all[n].copy + (redundant ? 1000 : 0)}].push_back(&all[n]);
  }
  std::map<int, std::vector<double>> reference;
  for (const auto& [key, members] : sets) {
    std::vector<double> m;
    for (const CoordinateAction& a : rep.actions)
      for (const SymmetryCoordinate* p : members)
        for (const SymmetryCoordinate* q : members)
          m.push_back(dotN(p->coefficients, act(a, q->coefficients)));
    const auto it = reference.find(key.first);
    if (it == reference.end()) {
      reference[key.first] = m;
      continue;
    }
    ASSERT_EQ(it->second.size(), m.size());
    for (std::size_t i = 0; i < m.size(); ++i)
      EXPECT_NEAR(m[i], it->second[i], 1e-9) << members[0]->species;
  }
}

// P.E.D. of a force field F (internal coordinates) over the symmetry
// coordinates U (rows): per set of degenerate modes and per set of
// coordinates (`block` of each row), the summed L_S(s,k)^2 F_S(s,s) / lambda.
std::map<std::pair<int, int>, double> pedBlocks(const Molecule& m, ConstMatrixView B,
                                                const Matrix& F,
                                                const std::vector<std::vector<double>>& U,
                                                const std::vector<int>& block) {
  const int nc = B.rows(), n3 = B.cols();
  // Mass-weighted Cartesian Hessian B^T F B / sqrt(m m').
  std::vector<double> h(static_cast<std::size_t>(n3 * n3), 0.0);
  for (int a = 1; a <= n3; ++a)
    for (int b = 1; b <= n3; ++b) {
      double s = 0;
      for (int i = 1; i <= nc; ++i)
        for (int j = 1; j <= nc; ++j) s += B(i, a) * F(i, j) * B(j, b);
      h[static_cast<std::size_t>((a - 1) + n3 * (b - 1))] =
          s / std::sqrt(m.mass[static_cast<std::size_t>((a - 1) / 3)] *
                        m.mass[static_cast<std::size_t>((b - 1) / 3)]);
    }
  const std::vector<double> lambda = analysis::symmetricEigen(h, n3);
  std::map<std::pair<int, int>, double> out;
  int modeSet = -1;
  double previous = -1;
  for (int k = 0; k < n3; ++k) {
    if (lambda[static_cast<std::size_t>(k)] < 1e-6) continue;
    if (std::fabs(lambda[static_cast<std::size_t>(k)] - previous) >
        1e-8 * lambda[static_cast<std::size_t>(k)])
      ++modeSet;
    previous = lambda[static_cast<std::size_t>(k)];
    // L = B M^-1/2 V.
    std::vector<double> l(static_cast<std::size_t>(nc), 0.0);
    for (int i = 0; i < nc; ++i)
      for (int c = 0; c < n3; ++c)
        l[static_cast<std::size_t>(i)] += B(i + 1, c + 1) *
                                          h[static_cast<std::size_t>(c + n3 * k)] /
                                          std::sqrt(m.mass[static_cast<std::size_t>(c / 3)]);
    for (std::size_t s = 0; s < U.size(); ++s) {
      double ls = dotN(U[s], l), fs = 0;
      for (int i = 0; i < nc; ++i)
        for (int j = 0; j < nc; ++j)
          fs += U[s][static_cast<std::size_t>(i)] * F(i + 1, j + 1) *
                U[s][static_cast<std::size_t>(j)];
      out[{modeSet, block[s]}] += ls * ls * fs / lambda[static_cast<std::size_t>(k)];
    }
  }
  return out;
}

std::vector<double> normalised(std::vector<double> v) {
  const double n = std::sqrt(dotN(v, v));
  for (double& x : v) x /= n;
  return v;
}

void expectSamePed(const Valence& v, const Matrix& F, const std::vector<std::vector<double>>& hand,
                   const std::vector<int>& handBlock, const std::string& gamma) {
  const Matrix B = bMatrix(v.q, v.molecule.r);
  const ConstMatrixView b =
      B.view(static_cast<int>(v.q.size()), static_cast<int>(3 * v.molecule.r.size()));
  const PointGroup g = findPointGroup(v.molecule.r, v.molecule.mass);
  const SymmetryCoordinateSet set = buildSymmetryCoordinates(g, b, v.molecule.r);
  ASSERT_TRUE(set.ok) << set.problem;
  EXPECT_EQ(formatGamma(set.counts), gamma);
  checkStructure(g, b, set);
  std::vector<std::vector<double>> u;
  std::vector<int> block;
  for (const SymmetryCoordinate& c : set.coordinates) {
    u.push_back(c.coefficients);
    block.push_back(100 * c.speciesIndex + c.copy);
  }
  std::vector<std::vector<double>> handU;
  for (const auto& h : hand) handU.push_back(normalised(h));
  // Blocks numbered alike: the hand-written ones come in the same order.
  std::vector<int> blockIds;
  for (int x : block)
    if (blockIds.empty() || blockIds.back() != x) blockIds.push_back(x);
  std::vector<int> handIds;
  for (int x : handBlock) handIds.push_back(blockIds[static_cast<std::size_t>(x)]);
  const auto generated = pedBlocks(v.molecule, b, F, u, block);
  const auto written = pedBlocks(v.molecule, b, F, handU, handIds);
  ASSERT_EQ(generated.size(), written.size());
  double total = 0;
  for (const auto& [key, value] : generated) {
    EXPECT_NEAR(value, written.at(key), 1e-9) << key.first << " " << key.second;
    total += std::fabs(value);
  }
  EXPECT_GT(total, 1.0);
}

TEST(SymmetryCoordinates, OfAmmonia_GiveThePedOfHandWrittenOnes) {
  const Valence v = ammoniaValence();
  // F: f_r 6.4, f_rr 0.1, f_a 0.6, f_aa -0.05, f_ra 0.2 (bend holding the
  // bond), -0.1 (the opposite bend).
  Matrix F(6, 6);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      F(i, j) = i == j ? 6.4 : 0.1;
      F(i + 3, j + 3) = i == j ? 0.6 : -0.05;
      F(i, j + 3) = F(j + 3, i) = i == j ? -0.1 : 0.2;
    }
  const std::vector<std::vector<double>> hand = {
      {1, 1, 1, 0, 0, 0},   {0, 0, 0, 1, 1, 1},    // A1: stretch, bend
      {2, -1, -1, 0, 0, 0}, {0, 1, -1, 0, 0, 0},   // E stretch
      {0, 0, 0, 2, -1, -1}, {0, 0, 0, 0, 1, -1}};  // E bend
  expectSamePed(v, F, hand, {0, 1, 2, 2, 3, 3}, "2A1 + 2E");
}

TEST(SymmetryCoordinates, OfMethane_SetTheRedundantBendApart) {
  const Valence v = methaneValence();
  // Bends 12 13 14 23 24 34 (coordinates 5..10); bends sharing a bond
  // interact by -0.02, opposite ones by 0.03; a stretch with the bends
  // holding it 0.15, with the others -0.05.
  const int pairs[6][2] = {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
  Matrix F(10, 10);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) F(i, j) = i == j ? 5.0 : 0.05;
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 6; ++b) {
      const bool share = pairs[a][0] == pairs[b][0] || pairs[a][0] == pairs[b][1] ||
                         pairs[a][1] == pairs[b][0] || pairs[a][1] == pairs[b][1];
      F(5 + a, 5 + b) = a == b ? 0.5 : share ? -0.02 : 0.03;
    }
    for (int i = 1; i <= 4; ++i) {
      const bool holds = pairs[a][0] == i || pairs[a][1] == i;
      F(i, 5 + a) = F(5 + a, i) = holds ? 0.15 : -0.05;
    }
  }
  const std::vector<std::vector<double>> hand = {
      {1, 1, 1, 1, 0, 0, 0, 0, 0, 0},                                        // A1
      {0, 0, 0, 0, 2, -1, -1, -1, -1, 2}, {0, 0, 0, 0, 0, 1, -1, -1, 1, 0},  // E
      {1, 1, -1, -1, 0, 0, 0, 0, 0, 0},   {1, -1, 1, -1, 0, 0, 0, 0, 0, 0},
      {1, -1, -1, 1, 0, 0, 0, 0, 0, 0},  // T2 stretch
      {0, 0, 0, 0, 1, 0, 0, 0, 0, -1},    {0, 0, 0, 0, 0, 1, 0, 0, -1, 0},
      {0, 0, 0, 0, 0, 0, 1, -1, 0, 0}};  // T2 bend
  expectSamePed(v, F, hand, {0, 1, 1, 2, 2, 2, 3, 3, 3}, "A1 + E + 2T2");

  const Matrix B = bMatrix(v.q, v.molecule.r);
  const SymmetryCoordinateSet set = buildSymmetryCoordinates(
      findPointGroup(v.molecule.r, v.molecule.mass), B.view(10, 15), v.molecule.r);
  EXPECT_EQ(formatGamma(set.redundantCounts), "A1");
  EXPECT_EQ(set.coverageRedundant, 1);
  ASSERT_EQ(set.redundant.size(), 1u);
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(set.redundant[0].coefficients[static_cast<std::size_t>(i)], 0.0, 1e-9);
  for (int i = 4; i < 10; ++i)
    EXPECT_NEAR(set.redundant[0].coefficients[static_cast<std::size_t>(i)], 1 / std::sqrt(6.0),
                1e-9);
}

TEST(SymmetryCoordinates, FollowTheGeometryWithinTheTolerance_AndLinearBends) {
  // Ammonia off its symmetry by 0.003 angstrom: the same species counts.
  Valence v = ammoniaValence();
  v.molecule = perturbed(v.molecule, 0.003);
  Matrix B = bMatrix(v.q, v.molecule.r);
  PointGroup g = findPointGroup(v.molecule.r, v.molecule.mass);
  ASSERT_EQ(g.symbol, "C3v");
  SymmetryCoordinateSet set = buildSymmetryCoordinates(g, B.view(6, 12), v.molecule.r);
  ASSERT_TRUE(set.ok) << set.problem;
  EXPECT_EQ(formatGamma(set.counts), "2A1 + 2E");

  // CO2 with its two linear bends in planes at an angle to anything else.
  const Molecule co2 = turned(carbonDioxide());
  const Vec3 axis = times(co2.r[2] - co2.r[0], 1 / norm(co2.r[2] - co2.r[0]));
  Vec3 e1 = cross(axis, v3(0.3, 0.8, -0.5));
  e1 = times(e1, 1 / norm(e1));
  const Vec3 e2 = cross(axis, e1);
  const std::vector<Coordinate> q = {stretch(1, 0), stretch(1, 2), linearBend(0, 1, 2, e1),
                                     linearBend(0, 1, 2, e2)};
  B = bMatrix(q, co2.r);
  g = findPointGroup(co2.r, co2.mass);
  set = buildSymmetryCoordinates(g, B.view(4, 9), co2.r);
  ASSERT_TRUE(set.ok) << set.problem;
  EXPECT_EQ(formatGamma(set.counts), "Sigmag+ + Sigmau+ + Piu");
  checkStructure(g, B.view(4, 9), set);

  // A set that is not symmetric: only one of water's O-H stretches.
  const Molecule w = turned(water());
  B = bMatrix({stretch(0, 1), bend(1, 0, 2)}, w.r);
  set = buildSymmetryCoordinates(findPointGroup(w.r, w.mass), B.view(2, 9), w.r);
  EXPECT_FALSE(set.ok);
  EXPECT_NE(set.problem.find("internal coordinate 1 has no image"), std::string::npos)
      << set.problem;
}

// Reads deck lines the way the symmetry-coordinate section is read: names
// before ":", pairs of numbers, "," before the next name, ";" at the end, a
// line ending in numbers continued from column 1.
std::vector<std::pair<std::string, std::map<int, double>>> readBack(
    const std::vector<std::string>& lines) {
  std::vector<std::pair<std::string, std::map<int, double>>> out;
  std::ostringstream sink;
  ReportWriter report(sink);
  bool expectName = true;
  for (const std::string& text : lines) {
    EXPECT_LE(text.size(), 80u) << text;
    const DeckLine line = tarvek::testing::line(text);
    int column = 1;
    for (;;) {
      if (expectName) {
        int k = 0;
        for (int c = column; c <= 80; ++c)
          if (line[c] == ':') {
            k = c;
            break;
          }
        if (k == 0) break;
        out.push_back({squeezeField(8, line, column, k - 1), {}});
        column = k + 1;
        expectName = false;
      }
      double values[kNumbersPerLine];
      const int count = readNumbers(values, line, column, report);
      EXPECT_GT(count, 0) << text;
      EXPECT_EQ(count % 2, 0) << text;
      EXPECT_LE(count, kNumbersPerLine) << text;
      for (int p = 0; p + 1 < count; p += 2)
        out.back().second[roundToInt(values[p])] = values[p + 1];
      if (line[column] == ';') return out;
      if (line[column] == ',') expectName = true;
      if (column >= 80) break;
      ++column;
    }
  }
  ADD_FAILURE() << "no ';' at the end";
  return out;
}

TEST(SymmetryCoordinateLines, ReadBackAsTheCoordinates) {
  const Valence v = methaneValence();
  const Matrix B = bMatrix(v.q, v.molecule.r);
  const SymmetryCoordinateSet set = buildSymmetryCoordinates(
      findPointGroup(v.molecule.r, v.molecule.mass), B.view(10, 15), v.molecule.r);
  const std::vector<int> numbers = {1, 2, 3, 4, 11, 12, 13, 14, 15, 16};  // the report's numbers
  const std::vector<std::string> lines = symmetryCoordinateLines(set, numbers, true);
  const auto read = readBack(lines);
  ASSERT_EQ(read.size(), 10u);
  EXPECT_EQ(read[0].first, "A1-1    ");
  EXPECT_EQ(read[1].first, "E-1a    ");
  EXPECT_EQ(read[2].first, "E-1b    ");
  EXPECT_EQ(read[9].first, "A1-R1   ");
  for (std::size_t s = 0; s < read.size(); ++s) {
    const SymmetryCoordinate& c = s < 9 ? set.coordinates[s] : set.redundant[0];
    std::vector<double> u(10, 0.0);
    for (const auto& [number, value] : read[s].second) {
      const auto at = std::find(numbers.begin(), numbers.end(), number);
      ASSERT_NE(at, numbers.end()) << number;
      u[static_cast<std::size_t>(at - numbers.begin())] = value;
    }
    u = normalised(u);
    for (std::size_t i = 0; i < 10; ++i)
      EXPECT_NEAR(u[i], c.coefficients[i], 2e-6) << read[s].first;
  }
  EXPECT_EQ(lines[0], "A1-1: 1 1 2 1 3 1 4 1,");

  // A long coordinate goes on over several lines, pairs whole, numbers per
  // line within the reader's count.
  SymmetryCoordinateSet wide;
  SymmetryCoordinate c{"A1g", 0, 1, 0, {}};
  for (int i = 0; i < 60; ++i)
    c.coefficients.push_back(i % 3 == 0 ? 1.0 : -0.123456789 * (1 + i % 5));
  wide.coordinates = {c, c};
  wide.coordinates[1].copy = 2;
  const std::vector<std::string> long_ = symmetryCoordinateLines(wide);
  EXPECT_GT(long_.size(), 4u);
  const auto back = readBack(long_);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].first, "A1g-2   ");
  EXPECT_EQ(back[0].second.size(), 60u);
  EXPECT_EQ(back[0].second.at(1), 1.0);
  EXPECT_EQ(back[0].second.at(2), -0.246914);  // six decimals of the largest-is-1 scaling
  EXPECT_EQ(long_.back().back(), ';');
}

}  // namespace
}  // namespace tarvek::symmetry
