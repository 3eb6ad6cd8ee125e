// Symmetry coordinates by the projection-operator method: how the
// operations of a point group permute the internal coordinates (from the
// B-matrix), normalised symmetry-adapted combinations per species with
// degenerate partners chosen as matching partners of one basis, the
// redundant combinations set apart, and the text of the deck's
// symmetry-coordinate section that defines them.
#pragma once

#include <string>
#include <vector>

#include "base/matrix.h"
#include "base/vec3.h"
#include "symmetry/pointgroup.h"
#include "symmetry/species.h"

namespace tarvek::symmetry {

// Relative tolerance on |B_i D(R) - s B_j| / |B_i| for "operation R takes
// coordinate j to s times coordinate i": geometries within the point-group
// tolerance change the rows by about a per cent.
inline constexpr double kCoordinateMatch = 0.05;

// For one operation R: B D(R) = P(R) B with P(R) a signed permutation,
// P(R)(i, image[i]) = sign[i]; D(R) rotates each atom's displacement and
// moves it to the image atom. In words: after the operation, coordinate i
// takes sign[i] times the value coordinate image[i] had.
struct CoordinateAction {
  std::vector<int> image;  // 0-based coordinate numbers
  std::vector<int> sign;   // +1 or -1
};

struct CoordinateRepresentation {
  bool ok = false;
  std::string problem;  // when not ok: which coordinate has no image under which operation
  std::vector<CoordinateAction> actions;  // one per operation of the group
  // The group the actions belong to: for a linear molecule the frame is
  // turned about the axis so that the bends lie in the x z and y z planes;
  // otherwise the group given.
  PointGroup group;
};

// The actions of the group's operations on the internal coordinates whose
// B-matrix rows (3N columns, the frame and atom order of the positions the
// group was found for) are the rows of B.
CoordinateRepresentation coordinateActions(const PointGroup& group, ConstMatrixView B,
                                           double match = kCoordinateMatch);

struct SymmetryCoordinate {
  std::string species;               // Mulliken label
  int speciesIndex = 0;              // into group.table.species
  int copy = 1;                      // 1, 2, ...: which set of the species
  int partner = 0;                   // 0 .. dimension - 1 within a degenerate set
  std::vector<double> coefficients;  // over the internal coordinates, unit length
};

struct SymmetryCoordinateSet {
  bool ok = false;
  std::string problem;
  // Species in table order, sets in order, partners of a set adjacent; all
  // rows together (with the redundant ones) are orthonormal.
  std::vector<SymmetryCoordinate> coordinates;
  std::vector<SymmetryCoordinate> redundant;  // combinations with zero B-matrix row
  std::vector<SpeciesCount> counts;           // occurrences per species, non-redundant ones
  std::vector<SpeciesCount> redundantCounts;
  // Redundancies of the coordinates by the rank analysis (analyzeCoverage),
  // -1 when no positions were given; equal to the number of redundant rows
  // for a geometry of the group's symmetry.
  int coverageRedundant = -1;
};

// The symmetry coordinates of the internal coordinates with B-matrix B at
// `positions` (angstrom, the frame of the group). A combination counts as
// redundant when its row of the symmetrised B-matrix has a squared length
// at most analysis::kRankTolerance^2 times the trace of B B^T. With
// `positions` the rank analysis of B is run as well (coverageRedundant); a
// caller that has it already passes none.
SymmetryCoordinateSet buildSymmetryCoordinates(const PointGroup& group, ConstMatrixView B,
                                               const std::vector<Vec3>& positions = {});

// The deck's symmetry-coordinate section for the set: one coordinate per
// line group, "NAME: i c i c ...", "," after each but the last, ";" after the
// last; lines of at most 80 columns, at most kNumbersPerLine numbers a line,
// a pair never split and a continued coordinate going on from column 1.
// Names of at most 8 characters, the species and set number and a partner
// letter ("A1-1", "E-2a", "T2-1c"; "S12" when that is too long).
// `numbers[i]` is the report's number of internal coordinate i (default
// i + 1). Coefficients are scaled so that the largest is 1 (the reader
// normalises), written with at most 6 decimals. With `includeRedundant` the
// redundant combinations follow, named with "R" after the species. An empty
// set gives no lines.
std::vector<std::string> symmetryCoordinateLines(const SymmetryCoordinateSet& set,
                                                 const std::vector<int>& numbers = {},
                                                 bool includeRedundant = false);

}  // namespace tarvek::symmetry
