// C-matrices in internal coordinates: direct terms, interaction types and
// Urey-Bradley terms.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

namespace tarvek {
namespace {

using testing::FfFixture;
using Pairs = std::set<std::pair<int, int>>;

// A propane-like fragment with a fourth substituent on C1. Internal
// coordinates (numbers in brackets):
//   CC   [1] C1-C2  [2] C2-C3
//   CH   [3] C1-H1  [4] C1-H2  [5] C2-H3  [6] C3-H4  [7] C1-H5
//   HCH  [8] H1-C1-H2
//   HCC  [9] H1-C1-C2  [10] H2-C1-C2  [11] H3-C2-C1  [12] H3-C2-C3  [13] C2-C3-H4
//   CCC  [14] C1-C2-C3
//   CCH5 [15] C2-C1-H5
//   W    [16] wag H3-C2-C1-C3 (centre C2)
//   W2   [17] wag C2-C1-H1-H2 (centre C1)
//   T    [18] torsion H1-C1-C2-H3  [19] torsion C1-C2-C3-H4
void buildFragment(FfFixture& f) {
  const int C1 = f.atom("C1", 0.0, 0.0, 0.0);
  const int C2 = f.atom("C2", 1.5, 0.0, 0.0);
  const int C3 = f.atom("C3", 2.0, 1.4, 0.0);
  const int H1 = f.atom("H1", -0.5, 0.9, 0.1);
  const int H2 = f.atom("H2", -0.4, -0.9, 0.3);
  const int H5 = f.atom("H5", -0.3, 0.1, -1.0);
  const int H3 = f.atom("H3", 1.9, -0.6, 0.9);
  const int H4 = f.atom("H4", 3.0, 1.5, 0.4);
  f.group("CC");
  f.row(kStretch, {C1, C2});
  f.row(kStretch, {C2, C3});
  f.group("CH");
  f.row(kStretch, {C1, H1});
  f.row(kStretch, {C1, H2});
  f.row(kStretch, {C2, H3});
  f.row(kStretch, {C3, H4});
  f.row(kStretch, {C1, H5});
  f.group("HCH");
  f.row(kBend, {H1, C1, H2});
  f.group("HCC");
  f.row(kBend, {H1, C1, C2});
  f.row(kBend, {H2, C1, C2});
  f.row(kBend, {H3, C2, C1});
  f.row(kBend, {H3, C2, C3});
  f.row(kBend, {C2, C3, H4});
  f.group("CCC");
  f.row(kBend, {C1, C2, C3});
  f.group("CCH5");
  f.row(kBend, {C2, C1, H5});
  f.group("W");
  f.row(kWag, {H3, C2, C1, C3});
  f.group("W2");
  f.row(kWag, {C2, C1, H1, H2});
  f.group("T");
  f.row(kTorsion, {H1, C1, C2, H3});
  f.row(kTorsion, {C1, C2, C3, H4});
  f.geometry();
}

struct SelectCase {
  const char* name1;
  const char* name2;  // "" for a typed term on one group
  int type;
  Pairs pairs;  // (row, column) of the lower triangle, row > column
};

class InteractionTypes : public ::testing::TestWithParam<SelectCase> {};

// Pairs counted by hand from the atoms of the fragment (see buildFragment).
TEST_P(InteractionTypes, SelectThePairsCountedByHand) {
  const SelectCase& c = GetParam();
  FfFixture f;
  buildFragment(f);
  const int p = f.single(c.name1, c.name2, 0.25, c.type);
  f.run(p, 0);
  Pairs got;
  for (const auto& e : f.nonZero(19)) {
    EXPECT_EQ(e.v, 0.25) << e.i << "," << e.j;
    got.insert({e.i, e.j});
  }
  EXPECT_EQ(got, c.pairs);
  EXPECT_EQ(f.report.text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Fragment, InteractionTypes,
    ::testing::Values(
        // stretch-stretch
        SelectCase{"CH", "CH", 10, {{5, 3}, {5, 4}, {6, 5}, {7, 5}}},
        SelectCase{"CH", "", 10, {{5, 3}, {5, 4}, {6, 5}, {7, 5}}},
        SelectCase{"CC", "CH", 10, {{6, 1}, {3, 2}, {4, 2}, {7, 2}}},
        SelectCase{"CH", "CH", 11, {{4, 3}, {7, 3}, {7, 4}}},
        SelectCase{"CC", "CH", 11, {{3, 1}, {4, 1}, {5, 1}, {7, 1}, {5, 2}, {6, 2}}},
        SelectCase{"CH", "CH", 12, {{6, 3}, {6, 4}, {7, 6}}},
        // stretch-bend, either order
        SelectCase{"CH", "CCC", 20, {{14, 3}, {14, 4}, {14, 6}, {14, 7}}},
        SelectCase{"CCC", "CH", 20, {{14, 3}, {14, 4}, {14, 6}, {14, 7}}},
        SelectCase{"CH", "CCC", 21, {{14, 5}}}, SelectCase{"CC", "CCC", 21, {}},
        SelectCase{"CC", "CCC", 22, {{14, 1}, {14, 2}}},
        SelectCase{"CH", "HCC", 22, {{9, 3}, {10, 4}, {11, 5}, {12, 5}, {13, 6}}},
        // bend-bend
        SelectCase{"HCH", "HCC", 30, {{12, 8}}}, SelectCase{"HCC", "HCC", 31, {{13, 9}, {13, 10}}},
        SelectCase{"HCC", "HCC", 32, {{12, 9}, {12, 10}, {13, 11}}},
        SelectCase{"HCC", "", 32, {{12, 9}, {12, 10}, {13, 11}}},
        SelectCase{"HCH", "CCH5", 33, {{15, 8}}}, SelectCase{"HCC", "CCH5", 33, {}},
        SelectCase{"HCC", "CCH5", 34, {{15, 9}, {15, 10}}},
        SelectCase{"HCH", "HCC", 34, {{9, 8}, {10, 8}}},
        SelectCase{"HCC", "HCC", 37, {{11, 9}, {11, 10}, {13, 12}}},
        SelectCase{"HCC", "CCC", 37, {{14, 9}, {14, 10}, {14, 13}}},
        // bends, wags and torsions
        SelectCase{"HCC", "W", 45, {{16, 9}, {16, 10}, {16, 13}}},
        SelectCase{"CCC", "W2", 45, {{17, 14}}}, SelectCase{"W", "W2", 50, {{17, 16}}},
        SelectCase{"HCC", "T", 65, {{18, 9}, {18, 10}, {18, 11}, {19, 12}, {19, 13}}},
        SelectCase{"W", "T", 70, {{18, 16}, {19, 16}}}, SelectCase{"W2", "T", 70, {{18, 17}}}));

// A chain A-B-C-D with tetrahedral angles at B and C and torsion phi; the
// bends are written in each of the four orientations.
struct ChainCase {
  double phiDegrees;
  bool reverseFirst;
  bool reverseSecond;
  int type;
  bool selected;
};

class BendChains : public ::testing::TestWithParam<ChainCase> {};

TEST_P(BendChains, TransAndGaucheByTheEndVectors) {
  const ChainCase& c = GetParam();
  FfFixture f;
  const double cosT = -1.0 / 3.0;
  const double sinT = std::sqrt(1.0 - cosT * cosT);
  const double phi = c.phiDegrees * kDegree;
  const int B = f.atom("B", 0.0, 0.0, 0.0);
  const int C = f.atom("C", 1.5, 0.0, 0.0);
  const int A = f.atom("A", 1.1 * cosT, 1.1 * sinT, 0.0);
  const int D =
      f.atom("D", 1.5 - 1.1 * cosT, 1.1 * sinT * std::cos(phi), 1.1 * sinT * std::sin(phi));
  f.group("P");
  if (c.reverseFirst) {
    f.row(kBend, {C, B, A});
  } else {
    f.row(kBend, {A, B, C});
  }
  f.group("Q");
  if (c.reverseSecond) {
    f.row(kBend, {D, C, B});
  } else {
    f.row(kBend, {B, C, D});
  }
  f.geometry();
  f.run(f.single("P", "Q", 1.0, c.type), 0);
  EXPECT_EQ((*f.C)(2, 1), c.selected ? 1.0 : 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, BendChains,
    ::testing::Values(
        ChainCase{180.0, false, false, 35, true}, ChainCase{180.0, true, false, 35, true},
        ChainCase{180.0, false, true, 35, true}, ChainCase{180.0, true, true, 35, true},
        ChainCase{180.0, false, false, 36, false}, ChainCase{180.0, true, true, 37, true},
        ChainCase{60.0, false, false, 35, false}, ChainCase{60.0, false, false, 36, true},
        ChainCase{60.0, true, false, 36, true}, ChainCase{60.0, false, true, 36, true},
        ChainCase{60.0, true, true, 36, true}, ChainCase{60.0, true, true, 37, true},
        ChainCase{120.0, false, false, 36, false}));

TEST(Select, UnknownTypeIsReportedWithItsCode) {
  FfFixture f;
  buildFragment(f);
  f.run(f.single("CH", "CH", 1.0, 13), 0);
  EXPECT_EQ(f.report.lines(),
            std::vector<std::string>{"0*SELECT ERROR : INTERACTION TYPE 13 NOT IN LIST*"});
  EXPECT_TRUE(f.nonZero(19).empty());
}

TEST(Select, IncompatibleTypesDropTheRestOfTheTerm) {
  FfFixture f;
  buildFragment(f);
  // Bends against stretches with a stretch-stretch type; a second term of the
  // same parameter still counts.
  const int t1 = f.term("HCC", "CH", 1.0, 11);
  const int t2 = f.term("CC", "CC", 2.0, 11);
  f.run(f.parameter(1.0, t1, t2), 0);
  EXPECT_EQ(f.report.lines(),
            std::vector<std::string>{
                "0*SELECT ERROR : COORDINATE TYPES NOT COMPATIBLE WITH INTERACTION TYPE*"});
  const auto nz = f.nonZero(19);
  ASSERT_EQ(nz.size(), 1u);
  EXPECT_EQ(nz[0].i, 2);
  EXPECT_EQ(nz[0].j, 1);
  EXPECT_EQ(nz[0].v, 2.0);
}

TEST(Select, EquivalentAtomsBridgeStretches) {
  // Type 10 through equivalence: the bond C1-C2 of the reference subunit
  // joins C1-H1 to C2'-H2, C2' being an equivalent of C2.
  FfFixture f;
  const int C1 = f.atom("C1", 0.0, 0.0, 0.0);
  const int C2 = f.atom("C2", 1.5, 0.0, 0.0);
  const int H1 = f.atom("H1", -0.5, 0.9, 0.0);
  const int C2b = f.atom("C2B", -1.5, 0.0, 0.0, C2);
  const int H2 = f.atom("H2", -2.0, 0.9, 0.0);
  f.group("B");
  f.row(kStretch, {C1, C2});
  f.group("S");
  f.row(kStretch, {C1, H1});
  f.row(kStretch, {C2b, H2});
  f.geometry();
  f.run(f.single("S", "", 1.0, 10), 0);
  EXPECT_EQ((*f.C)(3, 2), 1.0);
}

// ----------------------------------------------------------------- direct terms

// Group A: [1] = rows C1-H1 + C1-H2, [2] C1-C2, [3] C2-H3; group B: [4] H1-C1-H2.
void buildDirect(FfFixture& f) {
  const int C1 = f.atom("C1", 0.0, 0.0, 0.0);
  const int C2 = f.atom("C2", 1.5, 0.0, 0.0);
  const int H1 = f.atom("H1", -0.5, 0.9, 0.1);
  const int H2 = f.atom("H2", -0.4, -0.9, 0.3);
  const int H3 = f.atom("H3", 1.9, -0.6, 0.9);
  f.group("A");
  f.row(kStretch, {C1, H1});
  f.row(kStretch, {C1, H2}, true);
  f.row(kStretch, {C1, C2});
  f.row(kStretch, {C2, H3});
  f.group("B");
  f.row(kBend, {H1, C1, H2});
  f.geometry();
}

struct DirectCase {
  const char* name1;
  const char* name2;
  std::vector<std::pair<std::pair<int, int>, double>> elements;
};

class DirectTerms : public ::testing::TestWithParam<DirectCase> {};

TEST_P(DirectTerms, AddTheFactorOncePerCoordinateOrPair) {
  const DirectCase& c = GetParam();
  FfFixture f;
  buildDirect(f);
  f.run(f.single(c.name1, c.name2, 1.5), 0);
  std::vector<std::pair<std::pair<int, int>, double>> got;
  for (const auto& e : f.nonZero(4)) got.push_back({{e.i, e.j}, e.v});
  EXPECT_EQ(got, c.elements);
}

INSTANTIATE_TEST_SUITE_P(Groups, DirectTerms,
                         ::testing::Values(
                             // diagonal: once per coordinate, the "+" rows counted once
                             DirectCase{"A", "", {{{1, 1}, 1.5}, {{2, 2}, 1.5}, {{3, 3}, 1.5}}},
                             // same group: every pair once, no coordinate with itself
                             DirectCase{"A", "A", {{{2, 1}, 1.5}, {{3, 1}, 1.5}, {{3, 2}, 1.5}}},
                             // two groups, in either order
                             DirectCase{"A", "B", {{{4, 1}, 1.5}, {{4, 2}, 1.5}, {{4, 3}, 1.5}}},
                             DirectCase{"B", "A", {{{4, 1}, 1.5}, {{4, 2}, 1.5}, {{4, 3}, 1.5}}}));

TEST(DirectTerms, TermsOfOneParameterAddUp) {
  FfFixture f;
  buildDirect(f);
  const int t1 = f.term("B", "", 2.0);
  const int t2 = f.term("B", "", 0.5);
  f.run(f.parameter(1.0, t1, t2), 0);
  EXPECT_EQ((*f.C)(4, 4), 2.5);
}

TEST(DirectTerms, OnlyTheLowerTriangleIsClearedAndFilled) {
  FfFixture f;
  buildDirect(f);
  (*f.C)(2, 1) = 99.0;
  (*f.C)(1, 2) = 7.0;
  f.run(f.single("A", "B"), 0);
  EXPECT_EQ((*f.C)(2, 1), 0.0);
  EXPECT_EQ((*f.C)(1, 2), 7.0);
  EXPECT_EQ((*f.C)(4, 1), 1.0);
}

TEST(DirectTerms, HiddenBondBeforeABendKeepsTheBend) {
  // X: [1] C1-H1, then C1-C2! hidden before the bend [2] H1-C1-C2.
  FfFixture f;
  const int C1 = f.atom("C1", 0.0, 0.0, 0.0);
  const int C2 = f.atom("C2", 1.5, 0.0, 0.0);
  const int H1 = f.atom("H1", -0.5, 0.9, 0.1);
  f.group("X");
  f.row(kStretch, {C1, H1});
  f.hidden(C1, C2);
  f.row(kBend, {H1, C1, C2});
  f.geometry();
  f.run(f.single("X"), 0);
  EXPECT_EQ((*f.C)(1, 1), 1.0);
  EXPECT_EQ((*f.C)(2, 2), 1.0);
  EXPECT_EQ((*f.C)(2, 1), 0.0);
}

TEST(DirectTerms, CombinationCoefficientOfASubunit) {
  FfFixture f;
  buildDirect(f);
  f.coefficients = {1.0, -0.7071, 0.5};
  f.run(f.single("B", "", 3.0, -1), 0);  // subunit 1: element 2
  EXPECT_EQ((*f.C)(4, 4), -0.7071);
  f.run(f.single("A", "B", 3.0, -2), 0);  // subunit 2: element 3
  EXPECT_EQ((*f.C)(4, 1), 0.5);
  EXPECT_EQ(f.report.text(), "");
}

TEST(DirectTerms, CoefficientBeyondTheBlockIsRejected) {
  FfFixture f;
  buildDirect(f);
  f.coefficients = {1.0, -1.0};
  f.run(f.single("B", "", 1.0, -2), 0);
  EXPECT_EQ(
      f.report.lines(),
      std::vector<std::string>{
          " *WARNING* TERM B        NEEDS COMBINATION COEFFICIENT  3 OF  2 GIVEN: TERM IGNORED"});
  EXPECT_TRUE(f.nonZero(4).empty());
}

TEST(DirectTerms, TheMostNegativeCodeIsRejectedLikeAnyOther) {
  // A "vibpot" of another program may hold any code: subunit 2^31 needs
  // element 2^31 + 1, beyond any block (the I3 field overflows).
  FfFixture f;
  buildDirect(f);
  f.coefficients = {1.0, -1.0};
  f.run(f.single("B", "", 1.0, INT_MIN), 0);
  EXPECT_EQ(
      f.report.lines(),
      std::vector<std::string>{
          " *WARNING* TERM B        NEEDS COMBINATION COEFFICIENT*** OF  2 GIVEN: TERM IGNORED"});
  EXPECT_TRUE(f.nonZero(4).empty());
}

TEST(DirectTerms, ScaleFactorJobsTakeDiagonalConstants) {
  // SCALF 1: the diagonal comes from the transformed force field, pairs keep
  // their factor; SCALF 3: pairs take the upper triangle as well.
  for (int scalf : {1, 3}) {
    FfFixture f;
    buildDirect(f);
    f.SCALF = scalf;
    f.diagonal = {0.0, 5.1, 4.2, 3.3, 0.6};
    (*f.C)(1, 4) = 0.125;  // upper triangle: (min, max)
    (*f.C)(2, 4) = -0.25;
    f.run(f.single("A", "", 9.0), 0);
    EXPECT_EQ((*f.C)(1, 1), 5.1);
    EXPECT_EQ((*f.C)(2, 2), 4.2);
    EXPECT_EQ((*f.C)(3, 3), 3.3);
    f.run(f.single("B", "A", 9.0), 0);
    EXPECT_EQ((*f.C)(4, 1), scalf == 3 ? 0.125 : 9.0) << scalf;
    EXPECT_EQ((*f.C)(4, 2), scalf == 3 ? -0.25 : 9.0) << scalf;
  }
}

TEST(CmatrGroups, UnmatchedNamesWarnOnlyWhenPrinting) {
  FfFixture f;
  buildDirect(f);
  f.run(f.single("LONGNAME", "B"), 0);
  f.run(f.single("A", "NONE"), 0);
  f.run(f.single("MISSING"), 0);
  f.run(f.single("MISSING"), 0, -1);
  EXPECT_EQ(f.report.lines(),
            (std::vector<std::string>{" *WARNING*LONGNAM -B       DOES NOT MATCH COORD. NAMES",
                                      " *WARNING*A       -NONE    DOES NOT MATCH COORD. NAMES",
                                      " *WARNING*MISSING -        DOES NOT MATCH COORD. NAMES"}));
  EXPECT_TRUE(f.nonZero(4).empty());
}

TEST(CmatrGroups, FirstGroupOfANameIsUsed) {
  FfFixture f;
  buildDirect(f);
  f.group("A");  // a second group named A: [5] C1-C2
  f.row(kStretch, {1, 2});
  f.geometry();
  f.run(f.single("A"), 0);
  EXPECT_EQ((*f.C)(1, 1), 1.0);
  EXPECT_EQ((*f.C)(5, 5), 0.0);
}

// ------------------------------------------------------------- Urey-Bradley

// q(R1, R2, theta): the distance between the end atoms of a bend.
double ubDistance(const double x[3]) {
  return std::sqrt(x[0] * x[0] + x[1] * x[1] - 2.0 * x[0] * x[1] * std::cos(x[2]));
}

// Second derivatives of E over (R1, R2, theta) by central differences.
double numericalSecond(const std::function<double(const double*)>& E, const double* x0, int i,
                       int j) {
  const double h = 1e-4;
  double x[3];
  auto at = [&](double di, double dj) {
    for (int k = 0; k < 3; ++k) x[k] = x0[k];
    x[i] += di;
    x[j] += dj;
    return E(x);
  };
  return (at(h, h) - at(h, -h) - at(-h, h) + at(-h, -h)) / (4.0 * h * h);
}

// Bent triatomic H1-O-H2 with unequal bonds: [1] O-H1, [2] O-H2, [3] the bend
// in group UB (optionally behind a hidden bond that marks the group).
void buildTriatomic(FfFixture& f, bool marker) {
  const double R1 = 0.96, R2 = 1.01, theta = 104.5 * kDegree;
  const int O = f.atom("O", 0.0, 0.0, 0.0);
  const int H1 = f.atom("H1", R1, 0.0, 0.0);
  const int H2 = f.atom("H2", R2 * std::cos(theta), R2 * std::sin(theta), 0.0);
  f.group("OH");
  f.row(kStretch, {O, H1});
  f.row(kStretch, {O, H2});
  f.group("UB");
  if (marker) f.hidden(O, H1);
  f.row(kBend, {H1, O, H2});
  f.geometry();
}

struct UbCase {
  int NBTYP;
  int pairIndex;      // of the parameter built
  double partner;     // value of the partner pair (NBTYP 1)
  double linearPart;  // energy: 1/2 (q - q0)^2 a + linearPart q0 (q - q0)
  double quadratic;
};

class UreyBradley : public ::testing::TestWithParam<UbCase> {};

TEST_P(UreyBradley, MatchesTheNumericalHessianOfTheEnergy) {
  const UbCase& c = GetParam();
  FfFixture f;
  buildTriatomic(f, false);
  const int t = f.term("UB");
  int p;
  if (c.pairIndex == 2) {
    f.parameter(1.0, t, t, 1);
    p = f.parameter(c.partner, t, t, 2);
  } else {
    p = f.parameter(1.0, t, t, 1);
    f.parameter(c.partner, t, t, 2);
  }
  f.run(p, c.NBTYP);
  const double x0[3] = {0.96, 1.01, 104.5 * kDegree};
  const double q0 = ubDistance(x0);
  auto E = [&](const double* x) {
    const double q = ubDistance(x);
    return 0.5 * c.quadratic * (q - q0) * (q - q0) + c.linearPart * q0 * (q - q0);
  };
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j <= i; ++j) {
      EXPECT_NEAR((*f.C)(i + 1, j + 1), numericalSecond(E, x0, i, j), 1e-6) << i << "," << j;
    }
  }
  EXPECT_EQ(f.report.text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Triatomic, UreyBradley,
    ::testing::Values(UbCase{1, 1, 0.1, 0.1, 1.0},  // K with the ratio F'/K = 0.1
                      UbCase{1, 1, -0.35, -0.35, 1.0},
                      UbCase{0, 1, 0.0, 0.0, 1.0},    // first pair: the products A
                      UbCase{0, 2, 0.0, 1.0, 0.0}));  // second pair: the terms D

TEST(UreyBradley, HiddenBondMarksAGroupOfOneValuePair) {
  // NBTYP 1, one value pair: the marker row is passed over and the term is
  // the plain Urey-Bradley stretch (no partner ratio).
  FfFixture f;
  buildTriatomic(f, true);
  f.run(f.single("UB"), 1);
  const double x0[3] = {0.96, 1.01, 104.5 * kDegree};
  const double q0 = ubDistance(x0);
  auto E = [&](const double* x) {
    const double q = ubDistance(x);
    return 0.5 * (q - q0) * (q - q0);
  };
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j <= i; ++j) {
      EXPECT_NEAR((*f.C)(i + 1, j + 1), numericalSecond(E, x0, i, j), 1e-6);
    }
  }
  EXPECT_EQ(f.report.text(), "");
}

TEST(UreyBradley, ErrorsLeaveTheTermOut) {
  struct Case {
    std::function<void(FfFixture&)> build;
    int NBTYP;
    std::string line;
  };
  const std::vector<Case> cases = {
      {[](FfFixture& f) {
         buildTriatomic(f, true);
         f.run(f.single("UB"), 0);
       },
       0,
       " *WARNING* GROUP UB       STARTS WITH A ROW WITHOUT B-MATRIX ROW: NO CONTRIBUTION WITH "
       "NBTYP 0: TERM IGNORED"},
      {[](FfFixture& f) {
         buildTriatomic(f, false);
         const int t = f.term("OH");
         const int p = f.parameter(1.0, t, t, 1);
         f.parameter(0.1, t, t, 2);
         f.run(p, 1);
       },
       1, " *WARNING* UREY-BRADLEY GROUP OH       HAS NO BEND: TERM IGNORED"},
      {[](FfFixture& f) {
         buildTriatomic(f, false);
         const int H3 = f.atom("H3", 0.0, 0.0, 1.0);
         f.row(kBend, {H3, 1, 2});  // a second bend; O-H3 is no stretch coordinate
         f.geometry();
         const int t = f.term("UB");
         const int p = f.parameter(1.0, t, t, 1);
         f.parameter(0.1, t, t, 2);
         f.run(p, 1);
       },
       1,
       " *WARNING* UREY-BRADLEY GROUP UB       ROW    4: NO STRETCH COORDINATE FOR A BOND OF THE "
       "BEND: TERM IGNORED"},
      {[](FfFixture& f) {
         buildTriatomic(f, false);
         const int t = f.term("UB");
         f.parameter(1.0, t, t, 1);
         f.parameter(1.0, t, t, 2);
         f.run(f.parameter(1.0, t, t, 3), 0);
       },
       0,
       " *WARNING* UREY-BRADLEY GROUP UB       VALUE PAIR  3 HAS NO MEANING WITH NBTYP 0: TERM "
       "IGNORED"},
  };
  for (const Case& c : cases) {
    FfFixture f;
    c.build(f);
    EXPECT_EQ(f.report.lines(), std::vector<std::string>{c.line});
    EXPECT_TRUE(f.nonZero(f.model.ics.internalCount).empty()) << c.line;
  }
}

}  // namespace
}  // namespace tarvek
