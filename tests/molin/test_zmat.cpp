// Z-matrix input: the fixed frame of the first three atoms, the placement of
// later atoms (checked against independently computed distance, angle and
// dihedral), the listing, and the input errors that end the molecule stage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "base/errors.h"
#include "molin/zmat.h"
#include "support/test_support.h"

namespace tarvek {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Vec = std::array<double, 3>;

const double kPiTest = std::acos(-1.0);
double rad(double deg) { return deg * kPiTest / 180.0; }

// The model numbers atoms and axes from 1, while Vec counts from 0, so coord(a, 1) becomes element
// 0.
Vec pos(const MoleculeModel& m, int a) { return {m.coord(a, 1), m.coord(a, 2), m.coord(a, 3)}; }
Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dist(const Vec& a, const Vec& b) { return std::sqrt(dot(sub(a, b), sub(a, b))); }
// Angle a-b-c in degrees.
double angle(const Vec& a, const Vec& b, const Vec& c) {
  // Both vectors start at the vertex b, so the result is the interior angle; with one of them
  // reversed it would be 180 degrees minus that.
  const Vec u = sub(a, b), v = sub(c, b);
  return std::acos(dot(u, v) / std::sqrt(dot(u, u) * dot(v, v))) * 180.0 / kPiTest;
}
// Dihedral a-b-c-d in degrees, the usual sign convention.
double dihedral(const Vec& a, const Vec& b, const Vec& c, const Vec& d) {
  // The three bond vectors run along the chain a to d; n1 and n2 are the normals of the planes
  // a-b-c and b-c-d.
  const Vec b1 = sub(b, a), b2 = sub(c, b), b3 = sub(d, c);
  const Vec n1 = cross(b1, b2), n2 = cross(b2, b3);
  // The two arguments are the sine and cosine of the dihedral, both scaled by |n1||n2|, so no
  // normalisation is needed. Unlike acos, atan2 keeps the sign and covers -180 to 180 degrees.
  return std::atan2(std::sqrt(dot(b2, b2)) * dot(b1, n2), dot(n1, n2)) * 180.0 / kPiTest;
}

// Holds what a test inspects after the reader has returned or thrown. The deck is kept so that a
// test can ask for the next line and see how far the reader got.
struct ZRun {
  MoleculeModel model;
  std::vector<std::string> report;
  std::unique_ptr<LineSource> deck;
};

// Runs the reader on a deck text and stores the report in r on both paths, then passes any
// exception on for EXPECT_THROW to see.
void runZmat(ZRun& r, const std::string& deckText, int atoms) {
  r.deck = testing::source(deckText);
  testing::CapturedReport rep;
  try {
    readZMatrix(r.model, atoms, *r.deck, rep.writer);
  } catch (...) {
    // The captured report is local to this function, so its lines must be copied out before the
    // rethrow leaves the scope.
    r.report = rep.lines();
    throw;
  }
  r.report = rep.lines();
}

TEST(Zmat, WaterInTheFixedFrameAndItsListing) {
  ZRun r;
  r.model.coord(4, 1) = 9.0;  // beyond the molecule: left alone
  runZmat(r, "O\nH1 1 0.96\nH2 1 0.96 2 104.5\nNEXT\n", 3);
  // H2 at (0.96 sin 104.5, 0, 0.96 cos 104.5).
  EXPECT_EQ(r.model.atom(1).name, "O     ");
  EXPECT_EQ(r.model.atom(3).name, "H2    ");
  EXPECT_EQ(pos(r.model, 1), (Vec{0, 0, 0}));
  EXPECT_EQ(pos(r.model, 2), (Vec{0, 0, 0.96}));
  // 0.96 sin 104.5 = 0.929422 and 0.96 cos 104.5 = -0.240365; the tolerance is half a unit of the
  // sixth decimal.
  EXPECT_NEAR(r.model.coord(3, 1), 0.929422, 5e-7);
  EXPECT_EQ(r.model.coord(3, 2), 0.0);
  EXPECT_NEAR(r.model.coord(3, 3), -0.240365, 5e-7);
  EXPECT_THAT(r.report, ElementsAre("", " ATOM       X           Y           Z",
                                    " O       0.00000000  0.00000000  0.00000000",
                                    " H1      0.00000000  0.00000000  0.96000000",
                                    " H2      0.92942173  0.00000000 -0.24036480"));
  // Exactly three lines were read.
  DeckLine next;
  ASSERT_TRUE(r.deck->next(next));
  EXPECT_EQ(next.text().substr(0, 4), "NEXT");
}

TEST(Zmat, ThirdAtomBondedToTheSecond) {
  ZRun r;
  // Bonded to atom 2 with angle 1-2-3 = 100 degrees.
  runZmat(r, "O1\nO2 1 1.4\nH3 2 0.95 1 100\n", 3);
  EXPECT_NEAR(dist(pos(r.model, 3), pos(r.model, 2)), 0.95, 1e-12);
  EXPECT_NEAR(angle(pos(r.model, 1), pos(r.model, 2), pos(r.model, 3)), 100.0, 1e-10);
  // Distance and angle hold equally for the mirror image at negative x, so the side is checked
  // separately. Here x is 0.95 sin 100 = 0.936.
  EXPECT_GT(r.model.coord(3, 1), 0.0);
}

TEST(Zmat, FourthAtomHasItsDistanceAngleAndDihedral) {
  // H3-O1-O2-H4 with H4 bonded to O2: phi 0 is cis (same side as H3), 180
  // trans; positive phi turns right-handed about the axis O1 -> O2.
  struct Case {
    double phi;
    double x, y;  // expected x and y of H4 (z is 1.4 + 0.95 cos 80 for all)
  };
  // The distance of H4 from the O1-O2 axis, about 0.936. The expected position is x = s cos phi
  // and y = s sin phi, so phi = 60 gives s * 0.5 and s * sqrt(0.75).
  const double s = 0.95 * std::sin(rad(100.0));
  const Case cases[] = {{0.0, s, 0.0},
                        {180.0, -s, 0.0},
                        {90.0, 0.0, s},
                        {-90.0, 0.0, -s},
                        {60.0, s * 0.5, s * std::sqrt(0.75)}};
  for (const Case& c : cases) {
    ZRun r;
    runZmat(r, "O1\nO2 1 1.4\nH3 1 0.95 2 100\nH4 2 0.95 1 100 3 " + std::to_string(c.phi) + "\n",
            4);
    const Vec h3 = pos(r.model, 3), h4 = pos(r.model, 4);
    EXPECT_NEAR(h4[0], c.x, 1e-12) << c.phi;
    EXPECT_NEAR(h4[1], c.y, 1e-12) << c.phi;
    // O1 lies below O2 on the z axis, so an angle of 100 degrees to O1 leaves 80 degrees to the +z
    // direction: z = 1.4 + 0.165 = 1.565 whatever phi is.
    EXPECT_NEAR(h4[2], 1.4 + 0.95 * std::cos(rad(80.0)), 1e-12) << c.phi;
    EXPECT_NEAR(dist(h4, pos(r.model, 2)), 0.95, 1e-12);
    EXPECT_NEAR(angle(pos(r.model, 1), pos(r.model, 2), h4), 100.0, 1e-9);
    const double dh = dihedral(h3, pos(r.model, 1), pos(r.model, 2), h4);
    // Rounding can turn a trans dihedral into either +180 or -180, so only its magnitude is
    // compared.
    if (std::fabs(c.phi) == 180.0) {
      EXPECT_NEAR(std::fabs(dh), 180.0, 1e-9);
    } else {
      EXPECT_NEAR(dh, c.phi, 1e-9);
    }
    // A blank line, the heading and one line for each of the four atoms; index 5 is therefore the
    // last atom.
    EXPECT_EQ(r.report.size(), 6u);
    EXPECT_EQ(r.report[5].substr(0, 7), " H4    ");
  }
}

TEST(Zmat, GeneralChainKeepsEveryInternalCoordinate) {
  // A five-atom chain with reference atoms off the axes.
  ZRun r;
  // No atom after the second has a simple closed position to compare with, so the test recomputes
  // the internal coordinates from the positions instead.
  runZmat(r,
          "C1\nC2 1 1.54\nC3 2 1.53 1 111.0\nC4 3 1.52 2 112.5 1 -65.0\n"
          "C5 4 1.51 3 109.0 2 170.0\n",
          5);
  struct Expect {
    // Atom a is bonded to i, makes its angle with j and its dihedral with k. The line "C4 3 1.52 2
    // 112.5 1 -65.0" thus becomes {4, 3, 2, 1, 1.52, 112.5, -65.0}.
    int a, i, j, k;
    double r, theta, phi;
  };
  const Expect ex[] = {{4, 3, 2, 1, 1.52, 112.5, -65.0}, {5, 4, 3, 2, 1.51, 109.0, 170.0}};
  for (const Expect& e : ex) {
    const Vec p = pos(r.model, e.a);
    EXPECT_NEAR(dist(p, pos(r.model, e.i)), e.r, 1e-12);
    EXPECT_NEAR(angle(pos(r.model, e.j), pos(r.model, e.i), p), e.theta, 1e-9);
    // The chain is passed as k-j-i-a, with the bond j-i as the axis of rotation.
    EXPECT_NEAR(dihedral(pos(r.model, e.k), pos(r.model, e.j), pos(r.model, e.i), p), e.phi, 1e-9);
  }
}

// The atom count sets how many deck lines belong to the Z-matrix; the message is compared with the
// last report line.
struct ErrorCase {
  const char* what;
  std::string deck;
  int atoms;
  std::string message;
};

// One atom and two atoms are fully placed by their first lines: the atom at
// the origin, the second on the z axis at its distance; the listing holds
// them, and exactly their lines are read.
TEST(Zmat, OneAndTwoAtomsAreAccepted) {
  {
    ZRun r;
    r.model.coord(1, 1) = 5.0;  // cleared
    // Numbers after the first atom's name have no effect: 7 is no placed atom, yet no error is
    // expected.
    runZmat(r, "AR 7 7\nNEXT\n", 1);
    EXPECT_EQ(r.model.atom(1).name, "AR    ");
    EXPECT_EQ(pos(r.model, 1), (Vec{0, 0, 0}));
    EXPECT_THAT(r.report, ElementsAre("", " ATOM       X           Y           Z",
                                      " AR      0.00000000  0.00000000  0.00000000"));
    DeckLine next;
    ASSERT_TRUE(r.deck->next(next));
    EXPECT_EQ(next.text().substr(0, 4), "NEXT");
  }
  {
    ZRun r;
    runZmat(r, "C\nO 1 1.128\nNEXT\n", 2);
    EXPECT_EQ(r.model.atom(2).name, "O     ");
    EXPECT_EQ(pos(r.model, 1), (Vec{0, 0, 0}));
    EXPECT_EQ(pos(r.model, 2), (Vec{0, 0, 1.128}));
    EXPECT_THAT(r.report, ElementsAre("", " ATOM       X           Y           Z",
                                      " C       0.00000000  0.00000000  0.00000000",
                                      " O       0.00000000  0.00000000  1.12800000"));
    DeckLine next;
    ASSERT_TRUE(r.deck->next(next));
    EXPECT_EQ(next.text().substr(0, 4), "NEXT");
  }
}

TEST(Zmat, InputErrorsEndTheStageWithALineNamingTheLine) {
  const std::string water = "O\nH1 1 0.96\nH2 1 0.96 2 104.5\n";
  const ErrorCase cases[] = {
      {"second atom without distance", "O\nH 1\n", 2,
       " * Z-MATRIX ERROR IN LINE     2: 2 NUMBERS NEEDED AFTER THE ATOM NAME *"},
      {"distance missing", "O\nH1 1\nH2 1 0.96 2 104.5\n", 3,
       " * Z-MATRIX ERROR IN LINE     2: 2 NUMBERS NEEDED AFTER THE ATOM NAME *"},
      {"angle missing", "O\nH1 1 0.96\nH2 1 0.96 2\n", 3,
       " * Z-MATRIX ERROR IN LINE     3: 4 NUMBERS NEEDED AFTER THE ATOM NAME *"},
      {"dihedral missing", water + "X 1 1.0 2 90 3\n", 4,
       " * Z-MATRIX ERROR IN LINE     4: 6 NUMBERS NEEDED AFTER THE ATOM NAME *"},
      {"third atom on itself", "O\nH1 1 0.96\nH2 3 0.96 2 104.5\n", 3,
       " * Z-MATRIX ERROR IN LINE     3: ATOM NUMBER     3 IS NOT AN ATOM PLACED BEFORE *"},
      {"atom 0", water + "X 0 1.0 2 90 3 0\n", 4,
       " * Z-MATRIX ERROR IN LINE     4: ATOM NUMBER     0 IS NOT AN ATOM PLACED BEFORE *"},
      {"later atom", water + "X 1 1.0 2 90 5 0\nY 1 1 2 90 3 0\n", 5,
       " * Z-MATRIX ERROR IN LINE     4: ATOM NUMBER     5 IS NOT AN ATOM PLACED BEFORE *"},
      {"same reference twice", water + "X 1 1.0 2 90 2 0\n", 4,
       " * Z-MATRIX ERROR IN LINE     4: THE REFERENCE ATOMS COINCIDE *"},
      {"atom 3 with i = j", "O\nH1 1 0.96\nH2 1 0.96 1 104.5\n", 3,
       " * Z-MATRIX ERROR IN LINE     3: THE REFERENCE ATOMS COINCIDE *"},
      {"coincident positions", "O\nH1 1 0.0\nH2 1 0.96 2 104.5\nX 1 1.0 2 90 3 0\n", 4,
       " * Z-MATRIX ERROR IN LINE     4: THE REFERENCE ATOMS COINCIDE *"},
      // Atom 3 at 180 degrees lies on the z axis with atoms 1 and 2.
      {"collinear", "A\nB 1 1.0\nC 1 1.0 2 180\nD 1 1.0 2 90 3 0\n", 4,
       " * Z-MATRIX ERROR IN LINE     4: THE REFERENCE ATOMS ARE COLLINEAR *"},
  };
  for (const ErrorCase& c : cases) {
    ZRun r;
    EXPECT_THROW(runZmat(r, c.deck + "NEXT\n", c.atoms), StageAbort) << c.what;
    ASSERT_GE(r.report.size(), 2u) << c.what;
    EXPECT_EQ(r.report[r.report.size() - 2], "") << c.what;
    EXPECT_EQ(r.report.back(), c.message) << c.what;
    // All lines of the Z-matrix were read, no more.
    DeckLine next;
    ASSERT_TRUE(r.deck->next(next)) << c.what;
    EXPECT_EQ(next.text().substr(0, 4), "NEXT") << c.what;
  }
}

TEST(Zmat, NumberErrorIsReportedAndEndsTheStage) {
  ZRun r;
  EXPECT_THROW(runZmat(r, "O\nH1 1 0.9.6\nH2 1 0.96 2 104.5\n", 3), StageAbort);
  EXPECT_THAT(r.report.front(), HasSubstr(". (BLABLA) ."));
  EXPECT_EQ(r.report.back(),
            " * Z-MATRIX ERROR IN LINE     2: 2 NUMBERS NEEDED AFTER THE ATOM NAME *");
}

TEST(Zmat, EndOfDeckInsideTheZmatrixEndsTheRun) {
  ZRun r;
  // Two lines for three atoms: running out of deck raises FatalError, not the StageAbort of a
  // faulty line.
  EXPECT_THROW(runZmat(r, "O\nH1 1 0.96\n", 3), FatalError);
}

}  // namespace
}  // namespace tarvek
