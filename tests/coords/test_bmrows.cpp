// B-matrix rows against numerical derivatives of the coordinate functions,
// translational invariance, bond lookup through findAngleBonds and the error lines,
// on elementary coordinates made as the coordinate reader makes them.
#include "coords/bmrows.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/vec3.h"
#include "coords/bmrows_fixture.h"
#include "support/test_support.h"

namespace tarvek {
namespace {

using namespace bmrows_fixture;

// Checks the B-matrix builder from outside: a molecule and a coordinate list go through buildRows,
// and the resulting matrix, coordinate set and report lines are compared with numerical gradients,
// hand-worked numbers or exact texts. Good geometries must leave the report empty, while a faulty
// coordinate must leave one line and a zero row without disturbing its neighbours. The capacity
// test calls the builder directly, and the last test covers the vector products alone. Matrix
// rows, matrix columns and atom numbers count from 1, but the C++ vectors that hold positions,
// functions and bond vectors count from 0, hence the many "- 1" offsets.
struct GeometryCase {
  const char* what;
  std::vector<P3> positions;  // O, H1, H2, C, H3
};

class BmrowsNumerical : public ::testing::TestWithParam<GeometryCase> {};

// Pairs row i with the i-th function of allTypesFunctions, so the order of that list and of
// kAllTypes must stay the same. The derivatives use none of the builder's formulas, so an error in
// those cannot cancel out.
TEST_P(BmrowsNumerical, EveryRowIsTheGradientOfItsCoordinate) {
  const auto& p = GetParam().positions;
  // The five positions are taken by index without a check, so each geometry must list exactly O,
  // H1, H2, C, H3 in that order to fit the atom numbers in kAllTypes.
  const Molecule m =
      makeMolecule({{"O", p[0]}, {"H1", p[1]}, {"H2", p[2]}, {"C", p[3]}, {"H3", p[4]}});
  const Built b = buildRows(m, kAllTypes);
  EXPECT_TRUE(b.report.empty());
  const std::vector<CoordFunction> f = allTypesFunctions();
  // Must stop the test on a mismatch, because the loop below indexes f by row number and extra
  // rows would read past its end.
  ASSERT_EQ(b.rows, static_cast<int>(f.size()));
  for (int i = 1; i <= b.rows; ++i) expectRowIsGradient(b, i, f[i - 1], m);
  expectTranslationInvariant(b, m.count);
  // H1-O-H2 and H2-O-H1 are the same bend, to the last bit.
  for (int k = 1; k <= 15; ++k) EXPECT_EQ(b.B(5, k), b.B(6, k)) << "column " << k;
}

// A further geometry must keep both torsions away from 180 degrees: torsionF jumps by 2 pi there,
// and a central difference across the jump would be huge. Bends near 0 or 180 degrees are
// unsuitable too, since the derivative of acos grows without limit.
INSTANTIATE_TEST_SUITE_P(Geometries, BmrowsNumerical,
                         ::testing::Values(GeometryCase{"skewed",
                                                        {{0.013, -0.021, 0.034},
                                                         {0.957, 0.102, -0.051},
                                                         {-0.262, 0.911, 0.087},
                                                         {-0.55, -0.74, 0.96},
                                                         {-1.41, -0.35, 1.53}}},
                                           GeometryCase{"compressed",
                                                        {{0.10, 0.05, -0.20},
                                                         {0.20, 1.00, 0.10},
                                                         {1.05, -0.30, 0.15},
                                                         {-0.90, -0.60, 0.70},
                                                         {-1.20, 0.40, 1.10}}},
                                           GeometryCase{"stretched",
                                                        {{-0.3, 0.2, 0.1},
                                                         {0.4, 1.6, -0.9},
                                                         {1.7, 0.5, 0.6},
                                                         {-1.5, -1.2, -0.4},
                                                         {-1.1, -2.3, 0.8}}}),
                         [](const ::testing::TestParamInfo<GeometryCase>& info) {
                           // The text becomes part of the test name, so `what` has to be unique
                           // and made of letters, digits or underscores here.
                           return std::string(info.param.what);
                         });

TEST(Bmrows, LengthsCosinesAndSharedBondVectors) {
  const Molecule m = makeMolecule({{"O", {0.0, 0.0, 0.0}},
                                   {"H1", {0.8, 0.6, 0.0}},    // |O-H1| = 1
                                   {"H2", {0.0, 2.0, 0.0}}});  // |O-H2| = 2
  // Rows 1 and 2 are O-H1 and H1-O, row 3 is O-H2 and row 4 is the bend H1-O-H2.
  const Built b = buildRows(m, kBothOrders);
  ASSERT_EQ(b.rows, 4);
  // bondVector is a number counted from 1, while the bondVectors array starts at 0: row 3 has
  // number 2 and so refers to bondVectors[1].
  EXPECT_EQ(b.ics.row(1).bondVector, 1);
  EXPECT_EQ(b.ics.row(2).bondVector, 1);  // same bond in the other order
  EXPECT_EQ(b.ics.row(3).bondVector, 2);
  ASSERT_EQ(b.ics.bondVectors.size(), 2u);
  // The stored direction runs from O to H1, the atom order of row 1. Row 2 names the bond
  // backwards, yet it neither adds a vector nor turns this one round.
  EXPECT_NEAR(b.ics.bondVectors[0][0], 0.8, 1e-15);
  EXPECT_NEAR(b.ics.bondVectors[0][1], 0.6, 1e-15);
  EXPECT_EQ(b.ics.bondVectors[0][2], 0.0);
  EXPECT_DOUBLE_EQ(b.ics.row(1).lengthOrCosine, 1.0);
  EXPECT_DOUBLE_EQ(b.ics.row(3).lengthOrCosine, 2.0);
  // For the bend the field holds a cosine instead of a length: (0.8 * 0 + 0.6 * 2) / (1 * 2) =
  // 0.6.
  EXPECT_NEAR(b.ics.row(4).lengthOrCosine, 0.6, 1e-15);  // cos of H1-O-H2
  EXPECT_EQ(b.ics.internalCount, 4);
  // A bond length does not depend on the order of its atoms.
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(b.B(2, k), b.B(1, k));
  // Bend, by hand: c = 0.6, s = 0.8, u1 = (0.8, 0.6, 0), u2 = (0, 1, 0);
  // t1 = (c u1 - u2) / (R1 s) = (0.6, -0.8, 0); t3 = (c u2 - u1) / (R2 s) = (-0.5, 0, 0).
  EXPECT_NEAR(b.B(4, 4), 0.6, 1e-15);
  // Atom a owns columns 3(a - 1) + 1 to 3a, so columns 4 to 6 belong to H1, 7 to 9 to H2 and 1 to
  // 3 to O.
  EXPECT_NEAR(b.B(4, 5), -0.8, 1e-15);
  EXPECT_NEAR(b.B(4, 7), -0.5, 1e-15);
  EXPECT_NEAR(b.B(4, 8), 0.0, 1e-15);
  // The central atom takes minus the sum of the two end atoms: -(0.6 - 0.5) = -0.1 in x and -(-0.8
  // + 0) = 0.8 in y.
  EXPECT_NEAR(b.B(4, 1), -0.1, 1e-15);
  EXPECT_NEAR(b.B(4, 2), 0.8, 1e-15);
}

TEST(Bmrows, LinearBendOfAWagWithCollinearFirstAtoms) {
  // Atoms 1, 2, 3 on a line along d; atom 4 off the line.
  const P3 x2{0.1, 0.2, 0.3};
  // Has length 1 (0.36 + 0.4096 + 0.2304 = 1), so the factors 1.1 and 1.3 below are the bond
  // lengths themselves. Changing d without keeping its length would break the 1 / 1.1 check.
  const P3 d{0.6, 0.64, 0.48};
  const P3 x1{x2[0] - 1.1 * d[0], x2[1] - 1.1 * d[1], x2[2] - 1.1 * d[2]};
  const P3 x3{x2[0] + 1.3 * d[0], x2[1] + 1.3 * d[1], x2[2] + 1.3 * d[2]};
  // Only has to lie off the line: together with the bond B-A it fixes the plane, and with it the
  // direction w.
  const P3 x4{0.5, -0.7, 1.2};
  const Molecule m = makeMolecule({{"A", x1}, {"B", x2}, {"C", x3}, {"D", x4}});
  const Built b = buildRows(m, kLinearBend);
  EXPECT_TRUE(b.report.empty());
  ASSERT_EQ(b.rows, 4);
  // The linear bend perpendicular to the plane of the bonds B-A and B-D:
  // w is fixed at the reference geometry, the coordinate is minus the sum of
  // the two bond directions' components along w (the bonds' bending towards -w).
  const P3 w = unit(cross(unit(sub(x1, x2)), unit(sub(x4, x2))));
  // w is captured by value so that it stays fixed while the atoms are displaced. Computed anew
  // from each displaced geometry, it would always be perpendicular to B-A and the first term would
  // vanish.
  const CoordFunction linear = [w](const Coords& X) {
    return -(dot(w, unit(sub(at(X, 1), at(X, 2)))) + dot(w, unit(sub(at(X, 3), at(X, 2)))));
  };
  expectRowIsGradient(b, 4, linear, m);
  for (int x = 1; x <= 3; ++x) EXPECT_EQ(b.B(4, 9 + x), 0.0) << "atom 4 gets nothing";
  // Its length: 1 / R1 on atom 1.
  EXPECT_NEAR(std::sqrt(b.B(4, 1) * b.B(4, 1) + b.B(4, 2) * b.B(4, 2) + b.B(4, 3) * b.B(4, 3)),
              1.0 / 1.1, 1e-14);
  // With nothing on atom 4, atom 2 has to balance both ends: their vectors have lengths 1 / 1.1 =
  // 0.909 and 1 / 1.3 = 0.769 in the same direction, so its own is 1.678 long the other way.
  expectTranslationInvariant(b, m.count);
}

TEST(Bmrows, BondThroughEquivalentAtoms) {
  // H1b repeats H1 (inverted through O): its bond to O is found as the
  // reference bond O-H1, antiparallel.
  const Molecule m = makeMolecule({{"O", {0.0, 0.0, 0.0}},
                                   {"H1", {0.6, 0.8, 0.0}},
                                   {"H1b", {-0.6, -0.8, 0.0}},
                                   {"H4", {0.3, -0.2, 0.9}}},
                                  {{3, 2}});
  // The list has no stretch between atoms 1 and 3, so the bend 3-1-4 can get its first bond only
  // because atom 3 carries equivalence number 2.
  const Built b = buildRows(m, kEquivalentBend);
  EXPECT_TRUE(b.report.empty());
  ASSERT_EQ(b.rows, 3);
  expectRowIsGradient(b, 3, bendF(3, 1, 4), m);

  const InternalCoordinateSet& ics = b.ics;
  // The pairs are slot positions in the bend row, not atom numbers: in row 3, with slots 3, 1, 4,
  // the pair {2, 1} means the bond from atom 1 to atom 3. The lookup needs the set after
  // buildRows, when its bond vectors are filled in.
  const BondLookup lookup = findAngleBonds({{{2, 1}, {2, 3}, {0, 0}}}, 2, 3, ics.rowCount(), ics,
                                           positionsOf(m.coords), m.atoms);
  ASSERT_TRUE(lookup.found);
  EXPECT_TRUE(lookup.lines.empty());
  EXPECT_EQ(lookup.rows[0], 1);
  // O to H1b is (-0.6, -0.8, 0), minus the stored direction of O-H1, so the vector of row 1 serves
  // with its sign reversed.
  EXPECT_EQ(lookup.signs[0], -1.0);
  EXPECT_EQ(lookup.rows[1], 2);
  EXPECT_EQ(lookup.signs[1], 1.0);
}

// H1b is as far from O as H1, so only the direction differs: the cosine between the two bonds is
// 0.96, neither 1 nor -1, and no sign could make the reference bond fit.
TEST(Bmrows, EquivalentBondInAnotherDirectionIsAnError) {
  const Molecule m = makeMolecule({{"O", {0.0, 0.0, 0.0}},
                                   {"H1", {0.6, 0.8, 0.0}},
                                   {"H1b", {0.8, 0.6, 0.0}},
                                   {"H4", {0.3, -0.2, 0.9}}},
                                  {{3, 2}});
  const Built b = buildRows(m, kEquivalentBend);
  // The numbers are the row, the type code and four atom slots: row 3, a bend (2), atoms 3, 1, 4
  // and 0 for the empty slot.
  EXPECT_EQ(b.report,
            (std::vector<std::string>{" * INT. COORD. ERROR *    3    2    3    1    4    0"}));
}

struct BadRowCase {
  const char* what;
  std::vector<P3> positions;  // atoms A, B, C, D
  // Not owned; it points to one of the fixture's constants, which live as long as the program.
  const CoordinateList* list;
  // Counts the faulty coordinate too, because it keeps its place in the numbering:
  // kThreeAtomsUnderSlash gives 4 although its row 3 stays zero.
  int rows;
  int zeroRow;  // the B-matrix row that stays zero
  std::vector<std::string> report;
};

class BmrowsBadRow : public ::testing::TestWithParam<BadRowCase> {};

TEST_P(BmrowsBadRow, WritesItsLineAndAddsNothing) {
  const BadRowCase& c = GetParam();
  const auto& p = c.positions;
  const Molecule m = makeMolecule({{"A", p[0]}, {"B", p[1]}, {"C", p[2]}, {"D", p[3]}});
  const Built b = buildRows(m, *c.list);
  EXPECT_EQ(b.report, c.report);
  EXPECT_EQ(b.rows, c.rows);
  for (int k = 1; k <= 12; ++k) EXPECT_EQ(b.B(c.zeroRow, k), 0.0) << "column " << k;
  // The other rows are still there.
  for (int i = 1; i <= b.rows; ++i) {
    // The faulty row may lie in the middle or at the start. In such cases the nonzero rows after
    // it show that the builder carried on.
    if (i == c.zeroRow) continue;
    double sum = 0.0;
    // Absolute values are needed, as the plain sum over a correct row is zero by translational
    // invariance.
    for (int k = 1; k <= 12; ++k) sum += std::fabs(b.B(i, k));
    EXPECT_GT(sum, 0.0) << "row " << i;
  }
}

// B lies between A and C, so the angle A-B-C is 180 degrees and its sine, a divisor in the bend
// formula, is zero.
const std::vector<P3> kLineABC = {
    {-1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {1.2, 0.0, 0.0}, {0.3, 0.8, 0.2}};
// Serves two cases: B-C and C-D span no plane for the torsion's end, and B-C and B-D span none for
// the wag. A is off the line, so the fault lies with the other three atoms alone.
const std::vector<P3> kLineBCD = {
    {0.3, 0.8, 0.2}, {0.0, 0.0, 0.0}, {1.2, 0.0, 0.0}, {-0.7, 0.0, 0.0}};
// A, B, C in line turn the wag into a linear bend, and D on the same line then leaves it without a
// plane.
const std::vector<P3> kLineABCD = {
    {-1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {1.2, 0.0, 0.0}, {2.0, 0.0, 0.0}};
// Bond B-A perpendicular to the plane of B, C, D.
const std::vector<P3> kUpright = {
    {0.0, 0.0, 1.0}, {0.0, 0.0, 0.0}, {1.2, 0.0, 0.0}, {0.0, 1.1, 0.0}};
// A and B share a position, so A-B has length zero, while B-C is still a proper bond of 1.2 and
// must get its row.
const std::vector<P3> kCoincident = {
    {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {1.2, 0.0, 0.0}, {0.0, 1.1, 0.0}};

// Reports are compared character by character, including the padding of each number to five
// places. A missing bond gives the bare line; the other faults add a reason after the colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, BmrowsBadRow,
    ::testing::Values(BadRowCase{"bend whose bond is missing",
                                 kGeneral,
                                 &kBendWithoutBond,
                                 2,
                                 2,
                                 {" * INT. COORD. ERROR *    2    2    1    2    3    0"}},
                      BadRowCase{"torsion whose central bond is missing",
                                 kGeneral,
                                 &kTorsionWithoutCentralBond,
                                 3,
                                 3,
                                 {" * INT. COORD. ERROR *    3    5    1    2    3    4"}},
                      BadRowCase{"wag whose third bond is missing",
                                 kGeneral,
                                 &kWagWithoutThirdBond,
                                 3,
                                 3,
                                 {" * INT. COORD. ERROR *    3    3    1    2    3    4"}},
                      BadRowCase{"bend with collinear bonds",
                                 kLineABC,
                                 &kBendABC,
                                 3,
                                 3,
                                 {" * INT. COORD. ERROR *    3    2    1    2    3    0 :"
                                  " COLLINEAR BONDS, ANGLE UNDEFINED"}},
                      BadRowCase{"torsion with a collinear end",
                                 kLineBCD,
                                 &kTorsionABCD,
                                 4,
                                 4,
                                 {" * INT. COORD. ERROR *    4    5    1    2    3    4 :"
                                  " COLLINEAR BONDS, ANGLE UNDEFINED"}},
                      BadRowCase{"wag whose atoms 2, 3, 4 are collinear",
                                 kLineBCD,
                                 &kWagFromB,
                                 4,
                                 4,
                                 {" * INT. COORD. ERROR *    4    3    1    2    3    4 :"
                                  " COLLINEAR BONDS, ANGLE UNDEFINED"}},
                      BadRowCase{"linear bend with atom 4 on the line",
                                 kLineABCD,
                                 &kWagFromB,
                                 4,
                                 4,
                                 {" * INT. COORD. ERROR *    4    3    1    2    3    4 :"
                                  " COLLINEAR BONDS, ANGLE UNDEFINED"}},
                      BadRowCase{"wag of a bond perpendicular to the plane",
                                 kUpright,
                                 &kWagFromB,
                                 4,
                                 4,
                                 {" * INT. COORD. ERROR *    4    3    1    2    3    4 :"
                                  " BOND PERPENDICULAR TO THE PLANE, WAG UNDEFINED"}},
                      BadRowCase{"stretch of coincident atoms",
                                 kCoincident,
                                 &kTwoStretches,
                                 2,
                                 1,
                                 {" * INT. COORD. ERROR *    1    1    1    2    0    0 :"
                                  " COINCIDENT ATOMS, BOND LENGTH ZERO"}},
                      BadRowCase{"three atoms under a / name",
                                 kGeneral,
                                 &kThreeAtomsUnderSlash,
                                 4,
                                 3,
                                 {" * INT. COORD. WARNING *    3    4    1    2    3    0 :"
                                  " NO B-MATRIX ROW FOR THIS TYPE"}},
                      BadRowCase{"one atom under a / name",
                                 kGeneral,
                                 &kOneAtomUnderSlash,
                                 3,
                                 2,
                                 {" * INT. COORD. ERROR *    2    2    1    0    0    0 :"
                                  " TOO FEW ATOMS FOR THIS TYPE"}}),
    [](const ::testing::TestParamInfo<BadRowCase>& info) {
      // The descriptions contain spaces and slashes, which test names do not allow, so the index
      // from 0 is used: Case3 is the bend with collinear bonds. Inserting a case renumbers those
      // after it.
      return "Case" + std::to_string(info.index);
    });

TEST(Bmrows, MoreThan666BondVectorsEndTheStage) {
  // 667 distinct bonds among 40 atoms, as hidden bonds.
  Molecule m;
  m.count = 40;
  for (int a = 1; a <= 40; ++a) {
    m.atoms[a - 1].equivalent = a;
    // Puts the atoms on a parabola, so no two coincide and none of the bonds has zero length,
    // which would be a different error.
    m.coords[3 * (a - 1)] = a;
    m.coords[3 * (a - 1) + 1] = 0.1 * a * a;
  }
  InternalCoordinateSet ics;
  int made = 0;
  // 40 atoms have 40 * 39 / 2 = 780 pairs, so both loops need the limit; it is reached at the bond
  // 25-32, as the first 24 atoms give 660 pairs.
  for (int a = 1; a <= 40 && made < 667; ++a) {
    // Starting above a takes each pair once. A repeated or reversed bond would share an existing
    // vector and the count would stay below the limit.
    for (int c = a + 1; c <= 40 && made < 667; ++c) {
      ElementaryCoordinate row;
      row.type = kStretch;
      row.atom(1) = a;
      row.atom(2) = c;
      row.atom(5) = 1;
      row.internal = 1;
      ics.rows.push_back(row);
      ++made;
    }
  }
  Matrix B{kLd, kLd};
  testing::CapturedReport report;
  // Called directly because buildRows expects capacityExceeded to be false and would fail this
  // test.
  const BMatrixRows rows = buildBMatrixRows(B.view(), positionsOf(m.coords), ics, m.atoms);
  EXPECT_TRUE(rows.capacityExceeded);
  rows.lines.writeTo(report.writer);
  EXPECT_EQ(
      report.lines(),
      (std::vector<std::string>{
          "", " ** BMROWS ERROR: MORE THAN 666 BOND VECTORS AT ELEMENTARY COORDINATE  667 **"}));
}

// Exact comparison works here because the factors and results, such as -4 + 10 + 1.5 = 7.5, are
// all exact in binary.
TEST(Bmrows, VectorHelpers) {
  // The raw-triple products the rows are made with, by hand; the cross
  // product may overwrite one of its factors.
  const double a[3] = {1.0, 2.0, 3.0};
  const double b[3] = {-4.0, 5.0, 0.5};
  EXPECT_EQ(dot3(a, b), 7.5);
  double c[3];
  cross3(a, b, c);
  EXPECT_EQ(c[0], 2.0 * 0.5 - 3.0 * 5.0);
  EXPECT_EQ(c[1], 3.0 * -4.0 - 1.0 * 0.5);
  EXPECT_EQ(c[2], 1.0 * 5.0 - 2.0 * -4.0);
  double d[3] = {1.0, 2.0, 3.0};
  // Writing each component straight into d would spoil the next one: with d[0] already -14, the
  // second would come out as -12 + 7 = -5 instead of -12.5.
  cross3(d, b, d);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(d[x], c[x]);
  // Ties the Vec3 versions to the raw-array ones, so the two sets of helpers cannot drift apart in
  // sign or order of factors.
  const Vec3 e = cross(vec3At(a), vec3At(b));
  for (int x = 0; x < 3; ++x) EXPECT_EQ(e[x], c[x]);
  EXPECT_EQ(dot(vec3At(a), vec3At(b)), 7.5);
}

}  // namespace
}  // namespace tarvek
