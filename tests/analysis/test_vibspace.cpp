// Rigid motions, their projection from a Hessian, and the rank and coverage
// of coordinate sets, on small molecules whose answers are known by hand.
#include "analysis/vibspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/test_support.h"
#include "support/water_fixture.h"

namespace tarvek::analysis {
namespace {

// The equilibrium water of support/water_fixture.h, in the yz plane.
const testing::water::Positions kWaterX = testing::water::equilibrium(1, 1.0);
const std::vector<Vec3> kWater = {vec3At(&kWaterX[0]), vec3At(&kWaterX[3]), vec3At(&kWaterX[6])};
const std::vector<double> kWaterMass = {testing::water::kMassO, testing::water::kMassH,
                                        testing::water::kMassH};
const std::vector<Vec3> kCo2 = {{{0.0, 0.0, -1.16}}, {{0.0, 0.0, 0.0}}, {{0.0, 0.0, 1.16}}};

// Row of the distance between atoms a and b (0-based): its gradient.
std::vector<double> distanceRow(const std::vector<Vec3>& x, int a, int b) {
  std::vector<double> row(3 * x.size(), 0.0);
  const Vec3 d = x[b] - x[a];
  const double r = norm(d);
  for (int k = 0; k < 3; ++k) {
    row[3 * a + k] = -d[k] / r;
    row[3 * b + k] = d[k] / r;
  }
  return row;
}

using tarvek::testing::matrixOf;
using tarvek::testing::RowMatrix;

// Hessian of springs k (hartree/bohr^2 units do not matter here) on the
// given pairs: sum of k e e^T blocks, free of rigid motions by construction.
std::vector<double> springHessian(const std::vector<Vec3>& x,
                                  const std::vector<std::pair<int, int>>& pairs, double k) {
  const std::size_t n3 = 3 * x.size();
  std::vector<double> h(n3 * n3, 0.0);
  for (auto [a, b] : pairs) {
    const std::vector<double> row = distanceRow(x, a, b);
    for (std::size_t i = 0; i < n3; ++i)
      for (std::size_t j = 0; j < n3; ++j) h[i + n3 * j] += k * row[i] * row[j];
  }
  return h;
}

TEST(RigidMotions, SixForABentMoleculeFiveForALinearOneAllOrthonormal) {
  for (const auto& [x, expected] : {std::pair{kWater, 6u}, std::pair{kCo2, 5u}}) {
    std::vector<double> w(x.size(), 1.0);
    const auto basis = rigidMotionBasis(x, w);
    ASSERT_EQ(basis.size(), expected);
    for (std::size_t a = 0; a < basis.size(); ++a)
      for (std::size_t b = 0; b < basis.size(); ++b) {
        double s = 0.0;
        for (std::size_t i = 0; i < basis[a].size(); ++i) s += basis[a][i] * basis[b][i];
        EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-12);
      }
  }
  EXPECT_FALSE(isLinear(kWater));
  EXPECT_TRUE(isLinear(kCo2));
}

TEST(Projection, RemovesRigidContaminationAndKeepsAClearHessian) {
  const std::vector<double> clean = springHessian(kWater, {{0, 1}, {0, 2}, {1, 2}}, 0.5);
  // Contaminate with mass-weighted rigid components, as numerical noise does.
  std::vector<double> root;
  for (double m : kWaterMass) root.push_back(std::sqrt(m));
  const auto d = rigidMotionBasis(kWater, root);
  std::vector<double> dirty = clean;
  for (std::size_t c = 0; c < d.size(); ++c)
    for (std::size_t i = 0; i < 9; ++i)
      for (std::size_t j = 0; j < 9; ++j)
        dirty[i + 9 * j] += 1e-3 * (1.0 + c) * root[i / 3] * d[c][i] * d[c][j] * root[j / 3];
  EXPECT_GT(rotationalResidual(dirty, kWater, kWaterMass), 1e-5);
  projectRigidMotions(dirty, kWater, kWaterMass);
  for (std::size_t i = 0; i < 81; ++i) EXPECT_NEAR(dirty[i], clean[i], 1e-12) << i;
  EXPECT_LT(rotationalResidual(dirty, kWater, kWaterMass), 1e-12);
}

TEST(Projection, RotationalResidualFlagsAGeometryInAnotherOrientation) {
  const std::vector<double> h = springHessian(kWater, {{0, 1}, {0, 2}, {1, 2}}, 0.5);
  std::vector<Vec3> turned;  // 90 degrees about x: y -> z, z -> -y
  for (const Vec3& p : kWater) turned.push_back(Vec3{{p[0], -p[2], p[1]}});
  EXPECT_LT(rotationalResidual(h, kWater, kWaterMass), 1e-12);
  EXPECT_GT(rotationalResidual(h, turned, kWaterMass), 0.1);
}

TEST(Coverage, RankRedundancyAndMissingMotions) {
  {  // three distances of water span its three vibrations
    const Coverage c = analyzeCoverage(
        matrixOf({distanceRow(kWater, 0, 1), distanceRow(kWater, 0, 2), distanceRow(kWater, 1, 2)})
            .view(),
        kWater);
    EXPECT_EQ(c.vibrationalDimension, 3);
    EXPECT_EQ(c.rank, 3);
    EXPECT_EQ(c.redundant, 0);
    EXPECT_TRUE(c.complete());
  }
  {  // a repeated stretch is one redundancy
    std::vector<double> twice = distanceRow(kWater, 0, 1);
    for (double& v : twice) v *= 2.0;
    const Coverage c =
        analyzeCoverage(matrixOf({distanceRow(kWater, 0, 1), distanceRow(kWater, 0, 2),
                                  distanceRow(kWater, 1, 2), twice})
                            .view(),
                        kWater);
    EXPECT_EQ(c.rank, 3);
    EXPECT_EQ(c.redundant, 1);
    EXPECT_TRUE(c.complete());
  }
  {  // the stretches alone miss the bend, a motion chiefly of the hydrogens
    const Coverage c = analyzeCoverage(
        matrixOf({distanceRow(kWater, 0, 1), distanceRow(kWater, 0, 2)}).view(), kWater);
    ASSERT_EQ(c.missing.size(), 1u);
    const auto& shares = c.missing[0].atomShares;
    double total = 0.0;
    for (auto [atom, share] : shares) total += share;
    EXPECT_NEAR(total, 1.0, 1e-12);
    EXPECT_NE(shares[0].first, 1);
    EXPECT_NE(shares[1].first, 1);
    // The missing motion is orthogonal to both stretches and to the rigid motions.
    for (int a : {1, 2}) {
      const std::vector<double> row = distanceRow(kWater, 0, a);
      double s = 0.0;
      for (int i = 0; i < 9; ++i) s += row[i] * c.missing[0].displacement[i];
      EXPECT_NEAR(s, 0.0, 1e-10);
    }
  }
  {  // linear CO2: 3N - 5 = 4 vibrations, two stretches leave both bends out
    const Coverage c =
        analyzeCoverage(matrixOf({distanceRow(kCo2, 0, 1), distanceRow(kCo2, 1, 2)}).view(), kCo2);
    EXPECT_EQ(c.vibrationalDimension, 4);
    EXPECT_EQ(c.rank, 2);
    EXPECT_EQ(c.missing.size(), 2u);
  }
}

// Row of the angle a-c-b (0-based, c the apex) by central differences of
// the angle itself: independent of any analytic B-matrix formula.
std::vector<double> angleRow(const std::vector<Vec3>& x, int a, int c, int b) {
  auto angle = [&](const std::vector<Vec3>& y) {
    const Vec3 u = y[a] - y[c], v = y[b] - y[c];
    double d = 0.0;
    for (int k = 0; k < 3; ++k) d += u[k] * v[k];
    return std::acos(d / (norm(u) * norm(v)));
  };
  std::vector<double> row(3 * x.size(), 0.0);
  const double h = 1e-6;
  for (std::size_t i = 0; i < row.size(); ++i) {
    std::vector<Vec3> p = x, m = x;
    p[i / 3][static_cast<int>(i % 3)] += h;
    m[i / 3][static_cast<int>(i % 3)] -= h;
    row[i] = (angle(p) - angle(m)) / (2 * h);
  }
  return row;
}

const double kT = 1.09 / std::sqrt(3.0);
const std::vector<Vec3> kMethane = {
    {{0, 0, 0}}, {{kT, kT, kT}}, {{-kT, -kT, kT}}, {{-kT, kT, -kT}}, {{kT, -kT, -kT}}};

TEST(Redundancy, MethaneTenValenceCoordinatesHoldTheSumOfTheSixAngles) {
  std::vector<std::vector<double>> rows;
  for (int h = 1; h <= 4; ++h) rows.push_back(distanceRow(kMethane, 0, h));
  for (int a = 1; a <= 4; ++a)
    for (int b = a + 1; b <= 4; ++b) rows.push_back(angleRow(kMethane, a, 0, b));
  const RowMatrix B = matrixOf(rows);
  // The difference rows leave dependences near 1e-10 of the largest value.
  const Coverage c = analyzeCoverage(B.view(), kMethane, 1e-7);
  EXPECT_EQ(c.vibrationalDimension, 9);
  EXPECT_EQ(c.rank, 9);
  EXPECT_EQ(c.redundant, 1);
  EXPECT_TRUE(c.complete());
  const auto w = redundantCombinations(B.view(), c.redundant);
  ASSERT_EQ(w.size(), 1u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(w[0][i], 0.0, 1e-6) << i;
  for (int i = 4; i < 10; ++i) EXPECT_NEAR(w[0][i], 1.0, 1e-6) << i;
}

TEST(Redundancy, TwoDependencesInEchelonFormEachWithACoordinateOfItsOwn) {
  // Water's three distances, the first twice and the sum of the others.
  std::vector<std::vector<double>> rows = {distanceRow(kWater, 0, 1), distanceRow(kWater, 0, 2),
                                           distanceRow(kWater, 1, 2)};
  std::vector<double> twice = rows[0], sum = rows[1];
  for (double& v : twice) v *= 2.0;
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += rows[2][i];
  rows.push_back(twice);  // 4 = 2 x 1
  rows.push_back(sum);    // 5 = 2 + 3
  const RowMatrix B = matrixOf(rows);
  const Coverage c = analyzeCoverage(B.view(), kWater);
  ASSERT_EQ(c.redundant, 2);
  const auto w = redundantCombinations(B.view(), c.redundant);
  ASSERT_EQ(w.size(), 2u);
  for (const auto& v : w) {  // w^T B = 0
    for (int j = 0; j < 9; ++j) {
      double s = 0.0;
      for (int i = 0; i < 5; ++i) s += v[i] * rows[i][j];
      EXPECT_NEAR(s, 0.0, 1e-12);
    }
  }
  // Reduced echelon form: the two dependences separate, 2 q1 - q4 and
  // q2 + q3 - q5, scaled to a largest coefficient of 1.
  const std::vector<std::vector<double>> expected = {{1.0, 0.0, 0.0, -0.5, 0.0},
                                                     {0.0, 1.0, 1.0, 0.0, -1.0}};
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(w[k][i], expected[k][i], 1e-12) << k << " " << i;
}

TEST(Coverage, InThePlaneAndOnALine) {
  // Water in the xy plane, given with 2 coordinates per atom: 2N - 3 = 3.
  const std::vector<Vec3> planar = {
      {{0.0, 0.0, 0.0}}, {{0.757, 0.586, 0.0}}, {{-0.757, 0.586, 0.0}}};
  auto planarRow = [&](int a, int b) {
    const std::vector<double> r = distanceRow(planar, a, b);
    std::vector<double> out;
    for (int atom = 0; atom < 3; ++atom)
      for (int x = 0; x < 2; ++x) out.push_back(r[3 * atom + x]);
    return out;
  };
  {
    const Coverage c = analyzeCoverage(
        matrixOf({planarRow(0, 1), planarRow(0, 2), planarRow(1, 2)}).view(), planar, 2);
    EXPECT_EQ(c.vibrationalDimension, 3);
    EXPECT_EQ(c.rank, 3);
    EXPECT_TRUE(c.complete());
    EXPECT_EQ(c.rigidContent, 0);
  }
  {  // without the H...H distance the bend is missing, a motion of the hydrogens
    const Coverage c =
        analyzeCoverage(matrixOf({planarRow(0, 1), planarRow(0, 2)}).view(), planar, 2);
    ASSERT_EQ(c.missing.size(), 1u);
    EXPECT_EQ(c.missing[0].displacement.size(), 6u);
    EXPECT_NE(c.missing[0].atomShares[0].first, 1);
  }
  {  // CO2 along x with 1 coordinate per atom: N - 1 = 2, both stretches span it
    const std::vector<Vec3> line = {{{-1.16, 0, 0}}, {{0, 0, 0}}, {{1.16, 0, 0}}};
    const Coverage c = analyzeCoverage(
        matrixOf({{-1.0, 1.0, 0.0}, {0.0, -1.0, 1.0}, {-1.0, 0.0, 1.0}}).view(), line, 1);
    EXPECT_EQ(c.vibrationalDimension, 2);
    EXPECT_EQ(c.rank, 2);
    EXPECT_EQ(c.redundant, 1);
    EXPECT_TRUE(c.complete());
  }
  {  // a row that moves the whole molecule is rigid content, not a vibration
    const std::vector<Vec3> line = {{{-1.16, 0, 0}}, {{0, 0, 0}}, {{1.16, 0, 0}}};
    const Coverage c =
        analyzeCoverage(matrixOf({{-1.0, 1.0, 0.0}, {1.0, 1.0, 1.0}}).view(), line, 1);
    EXPECT_EQ(c.rigidContent, 1);
    EXPECT_EQ(c.missing.size(), 1u);
  }
}

TEST(Coverage, RankAloneForColumnsThatAreNotDisplacements) {
  const Coverage c = analyzeRank(matrixOf({{1.0, 0.0}, {0.0, 2.0}, {1.0, 2.0}}).view());
  EXPECT_EQ(c.vibrationalDimension, -1);
  EXPECT_EQ(c.rank, 2);
  EXPECT_EQ(c.redundant, 1);
  // B^T B = [[2, 2], [2, 8]]: largest eigenvalue 5 + sqrt(13).
  EXPECT_NEAR(c.threshold, 1e-6 * std::sqrt(5.0 + std::sqrt(13.0)), 1e-15);
}

// A skew four-atom molecule (no three atoms on a line, not planar): its six
// distances are a complete set for its 3N - 6 = 6 vibrations.
const std::vector<Vec3> kSkew = {
    {{0.0, 0.0, 0.0}}, {{1.45, 0.0, 0.0}}, {{-0.3, 0.95, 0.1}}, {{1.8, 0.4, 0.85}}};

// A Cartesian displacement of atom a (0-based) along axis k: a coordinate
// measured against a point fixed in space, all rigid content and no vibration
// of its own.
std::vector<double> cartesianRow(const std::vector<Vec3>& x, int a, int k) {
  std::vector<double> row(3 * x.size(), 0.0);
  row[3 * a + k] = 1.0;
  return row;
}

// The x and y columns of a row of a molecule in the xy plane.
std::vector<double> inPlane(const std::vector<double>& row) {
  std::vector<double> out;
  for (std::size_t i = 0; i < row.size(); ++i)
    if (i % 3 != 2) out.push_back(row[i]);
  return out;
}

std::vector<double> scaled(std::vector<double> row, double f) {
  for (double& v : row) v *= f;
  return row;
}

TEST(Coverage, CountAgreesWithTheFullAnalysis) {
  // Displacement of the middle atom of CO2 off the line of the two ends, along
  // axis k: free of rigid motions, one of the two bends.
  auto co2Bend = [](int k) {
    std::vector<double> row(9, 0.0);
    row[k] = -0.5;
    row[3 + k] = 1.0;
    row[6 + k] = -0.5;
    return row;
  };
  struct Case {
    const char* name;
    std::vector<Vec3> x;
    std::vector<std::vector<double>> rows;
    double floor;
    int vibrations, unreached;
    int perAtom = 3;
  };
  const std::vector<Vec3> flat = {{{0.0, 0.0, 0.0}}, {{0.757, 0.586, 0.0}}, {{-0.757, 0.586, 0.0}}};
  const std::vector<Vec3> line = {{{-1.16, 0.0, 0.0}}, {{0.0, 0.0, 0.0}}, {{1.16, 0.0, 0.0}}};
  const std::vector<Case> cases = {
      {"water, complete",
       kWater,
       {distanceRow(kWater, 0, 1), distanceRow(kWater, 0, 2), distanceRow(kWater, 1, 2)},
       0.0,
       3,
       0},
      {"water, redundant",
       kWater,
       {distanceRow(kWater, 0, 1), distanceRow(kWater, 0, 2), distanceRow(kWater, 1, 2),
        scaled(distanceRow(kWater, 0, 1), 2.0)},
       0.0,
       3,
       0},
      {"water, bend missing",
       kWater,
       {distanceRow(kWater, 0, 1), distanceRow(kWater, 0, 2)},
       0.0,
       3,
       1},
      {"water, two missing", kWater, {distanceRow(kWater, 0, 1)}, 0.0, 3, 2},
      {"skew, complete",
       kSkew,
       {distanceRow(kSkew, 0, 1), distanceRow(kSkew, 0, 2), distanceRow(kSkew, 0, 3),
        distanceRow(kSkew, 1, 2), distanceRow(kSkew, 1, 3), distanceRow(kSkew, 2, 3)},
       0.0,
       6,
       0},
      {"skew, redundant and one missing",
       kSkew,
       {distanceRow(kSkew, 0, 1), distanceRow(kSkew, 0, 2), distanceRow(kSkew, 0, 3),
        distanceRow(kSkew, 1, 2), distanceRow(kSkew, 1, 3), scaled(distanceRow(kSkew, 0, 3), -1.0)},
       0.0,
       6,
       1},
      {"skew, two missing",
       kSkew,
       {distanceRow(kSkew, 0, 1), distanceRow(kSkew, 0, 2), distanceRow(kSkew, 1, 2),
        distanceRow(kSkew, 2, 3)},
       0.0,
       6,
       2},
      // A coordinate of a thousandth of the others' size, under a floor
      // above its singular value, is no coordinate.
      {"skew, weak row under the floor",
       kSkew,
       {distanceRow(kSkew, 0, 1), distanceRow(kSkew, 0, 2), distanceRow(kSkew, 0, 3),
        distanceRow(kSkew, 1, 2), distanceRow(kSkew, 1, 3), scaled(distanceRow(kSkew, 2, 3), 1e-3)},
       1e-2,
       6,
       1},
      {"CO2, complete",
       kCo2,
       {distanceRow(kCo2, 0, 1), distanceRow(kCo2, 1, 2), co2Bend(0), co2Bend(1)},
       0.0,
       4,
       0},
      {"CO2, one bend missing",
       kCo2,
       {distanceRow(kCo2, 0, 1), distanceRow(kCo2, 1, 2), co2Bend(0)},
       0.0,
       4,
       1},
      {"CO2, both bends missing",
       kCo2,
       {distanceRow(kCo2, 0, 1), distanceRow(kCo2, 1, 2)},
       0.0,
       4,
       2},
      // Rigid content: the displacement of the oxygen along the twofold axis
      // adds to the rank of B, and its vibrational part (a mix of the
      // symmetric stretch and the bend) to the rank of B P, but it spans no
      // vibration: the bend stays unreached.
      {"water, rigid row, bend missing",
       kWater,
       {distanceRow(kWater, 0, 1), distanceRow(kWater, 0, 2), cartesianRow(kWater, 0, 2)},
       0.0,
       3,
       1},
      {"water, rigid row, complete",
       kWater,
       {distanceRow(kWater, 0, 1), distanceRow(kWater, 0, 2), distanceRow(kWater, 1, 2),
        cartesianRow(kWater, 0, 1)},
       0.0,
       3,
       0},
      // Two columns per atom in the plane (2N - 3 = 3), one on the line (N - 1 = 2).
      {"water in the plane, complete",
       flat,
       {inPlane(distanceRow(flat, 0, 1)), inPlane(distanceRow(flat, 0, 2)),
        inPlane(distanceRow(flat, 1, 2))},
       0.0,
       3,
       0,
       2},
      {"water in the plane, bend missing",
       flat,
       {inPlane(distanceRow(flat, 0, 1)), inPlane(distanceRow(flat, 0, 2))},
       0.0,
       3,
       1,
       2},
      {"CO2 on the line, one stretch", line, {{-1.0, 1.0, 0.0}}, 0.0, 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RowMatrix b = matrixOf(c.rows);
    const CoverageCount count = countCoverage(b.view(), c.x, c.perAtom, c.floor);
    const Coverage full = analyzeCoverage(b.view(), c.x, c.perAtom, c.floor);
    EXPECT_EQ(count.vibrationalDimension, c.vibrations);
    EXPECT_EQ(count.unreached(), c.unreached);
    EXPECT_EQ(count.unreached(), static_cast<int>(full.missing.size()));
    EXPECT_EQ(count.reached, full.rank - full.rigidContent);
  }
}

}  // namespace
}  // namespace tarvek::analysis
