// The coordinate reader and the B-matrix rows together: the reader makes the
// elementary coordinates that the row tests are built from, and the
// coordinates only the reader makes (combinations, hidden bonds, pairs, atom
// entries, five-atom entries) get the rows and numbers they must.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "coords/bmrows.h"
#include "coords/bmrows_fixture.h"
#include "model/mxout.h"
#include "molin/geomin.h"
#include "support/test_support.h"

namespace tarvek {
namespace {

using namespace bmrows_fixture;

// Reads the coordinates with the reader (quietly) and builds the rows.
Built build(const Molecule& m, const std::string& deck) {
  InternalCoordinateSet ics;
  auto input = testing::source(deck);
  testing::CapturedReport report;
  readInternalCoordinates(ics, m.atoms, m.count, *input, -1, report.writer);
  EXPECT_EQ(report.lines(), std::vector<std::string>{}) << deck;
  return buildRows(m, std::move(ics));
}

TEST(GeominRows, TheReaderMakesTheRowsOfTheFixtures) {
  for (const NamedList& named : allCoordinateLists()) {
    SCOPED_TRACE(named.what);
    const CoordinateList* list = named.list;
    std::vector<std::pair<std::string, P3>> atoms;
    for (const std::string& name : named.atoms) atoms.push_back({name, {0.0, 0.0, 0.0}});
    const Molecule m = makeMolecule(atoms);
    InternalCoordinateSet ics;
    auto input = testing::source(list->deck);
    testing::CapturedReport report;
    readInternalCoordinates(ics, m.atoms, m.count, *input, -1, report.writer);
    const InternalCoordinateSet expected = coordinateSet(list->rows);
    EXPECT_EQ(ics.internalCount, expected.internalCount);
    ASSERT_EQ(ics.rowCount(), expected.rowCount());
    for (int r = 1; r <= ics.rowCount(); ++r) {
      const ElementaryCoordinate& got = ics.row(r);
      const ElementaryCoordinate& want = expected.row(r);
      EXPECT_EQ(got.type, want.type) << "row " << r;
      EXPECT_EQ(got.slot, want.slot) << "row " << r;
      EXPECT_EQ(got.internal, want.internal) << "row " << r;
      EXPECT_EQ(got.coefficient, want.coefficient) << "row " << r;
    }
  }
}

TEST(GeominRows, RowsJoinedByPlusAddUpWithTheirCoefficient) {
  const Molecule m = makeMolecule({{"O", {0.013, -0.021, 0.034}},
                                   {"H1", {0.957, 0.102, -0.051}},
                                   {"H2", {-0.262, 0.911, 0.087}}});
  const Built b = build(m, "S: O-H1 + O-H2, -0.5\nR: O-H1, O-H2;\n");
  ASSERT_EQ(b.rows, 3);
  for (int k = 1; k <= 9; ++k) {
    EXPECT_NEAR(b.B(1, k), -0.5 * b.B(2, k) + -0.5 * b.B(3, k), 1e-15) << "column " << k;
  }
}

TEST(GeominRows, HiddenBondServesATorsionAndAddsNoRow) {
  const Molecule m = makeMolecule({{"O", {0.013, -0.021, 0.034}},
                                   {"H1", {0.957, 0.102, -0.051}},
                                   {"C", {-0.55, -0.74, 0.96}},
                                   {"H3", {-1.41, -0.35, 1.53}}});
  const Built b = build(m, "R: H1-O, C-H3,\nH: O-C!,\nT/ H1-O-C-H3;\n");
  EXPECT_TRUE(b.report.empty());
  ASSERT_EQ(b.rows, 3);
  expectRowIsGradient(b, 3, torsionF(2, 1, 3, 4), m);
}

TEST(GeominRows, AuxiliaryRowsClaimNoRow) {
  // Atom entries, hidden bonds, pairs and five-atom entries add no B-matrix row.
  const Molecule m = makeMolecule(
      {{"A", kGeneral[0]}, {"B", kGeneral[1]}, {"C", kGeneral[2]}, {"D", kGeneral[3]}});
  const Built b = build(m, "X: A, C, 0.5\nH: A-C!, A-B,\nP/ A-D,\nF: A-B-C-D-A,\nS: B-D;\n");
  EXPECT_TRUE(b.report.empty());
  ASSERT_EQ(b.rows, 2);
  expectRowIsGradient(b, 1, stretchF(1, 2), m);
  expectRowIsGradient(b, 2, stretchF(2, 4), m);
}

TEST(GeominRows, CoordinatesAreRenumberedByTheirBMatrixRows) {
  // The pair P takes internal coordinate 3 and the five-atom entry F number 4
  // in the input, but neither has a B-matrix row: the stretch S (input number
  // 5) is B-matrix row 3, and the rows are renumbered to match, so that force
  // constants and labels given by these numbers reach the right row.
  const Molecule m = makeMolecule(
      {{"A", kGeneral[0]}, {"B", kGeneral[1]}, {"C", kGeneral[2]}, {"D", kGeneral[3]}});
  // The atom entries of X share the input number 5 with S.
  const Built b = build(m, "H: B-C!, A-B-C, A-B,\nP/ A-D,\nF: A-B-C-D-A,\nX: A, C, 0.5\nS: B-D;\n");
  EXPECT_TRUE(b.report.empty());
  ASSERT_EQ(b.rows, 3);
  EXPECT_EQ(b.ics.internalCount, 3);
  // hidden bond, bend, A-B, P, F, the two entries of X, S
  const std::vector<int> expected = {1, 1, 2, 0, 0, 3, 3, 3};
  ASSERT_EQ(b.ics.rowCount(), 8);
  for (int r = 1; r <= 8; ++r) EXPECT_EQ(b.ics.row(r).internal, expected[r - 1]) << "row " << r;
  expectRowIsGradient(b, 3, stretchF(2, 4), m);
  // The labels of the matrix listings follow: row 3 is S.
  std::vector<std::string> labels(3, std::string(8, ' '));
  coordinateLabels(b.ics, labels, 8);
  EXPECT_EQ(labels, (std::vector<std::string>{"H       ", "H       ", "S       "}));
  EXPECT_EQ(b.ics.row(6).atom(5), 2);  // the entries keep their group number
}

}  // namespace
}  // namespace tarvek
