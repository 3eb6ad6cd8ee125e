// Rows of the Wilson B-matrix of stretches, bends, wags and torsions.
#pragma once

#include <array>
#include <vector>

#include "base/matrix.h"
#include "base/pending_lines.h"
#include "model/model.h"

namespace tarvek {

// Atom positions stored 3 reals per atom as a 3 x atoms matrix: column a is
// the position of atom a.
inline ConstMatrixView positionsOf(const std::vector<double>& coords) {
  const int atoms = static_cast<int>(coords.size() / 3);
  return ConstMatrixView(coords.data(), 3, 3, atoms);
}

// What BMROWS made and found.
struct BMatrixRows {
  int count = 0;       // B-matrix rows
  PendingLines lines;  // warnings and errors, in the order found
  // A bond store or the B-matrix ran out of capacity: the last line says
  // which, and the molecule stage ends after writing the lines.
  bool capacityExceeded = false;
};

// Adds every elementary coordinate's row to B (rows: B-matrix rows up to its
// capacity; columns: 3 x atoms, zeroed by the caller), fills the bond
// vectors, lengths and cosines of `ics`, and returns the number of B-matrix
// rows (also stored as ics.internalCount, replacing the count of the reader).
// Every row's internal-coordinate number is then replaced by its B-matrix row
// (0 for rows of a coordinate without one, such as a non-bonded pair). Report
// lines found during the pass still show the numbers of the input.
// positions: see positionsOf; atoms: for the equivalence numbers.
// On a capacity error the pass stops there and the numbers stay as read.
BMatrixRows buildBMatrixRows(MatrixView B, ConstMatrixView positions, InternalCoordinateSet& ics,
                             const std::vector<Atom>& atoms);

// Bonds of an angle coordinate as pairs of slot numbers (slot numbers other
// than 2, 3, 4 stand for slot 1).
using BondPairs = std::array<std::array<int, 2>, 3>;

// The stretch rows that define the bonds of an angle coordinate.
struct BondLookup {
  bool found = false;             // every bond has its row
  std::array<int, 3> rows{};      // the stretch row of each bond
  std::array<double, 3> signs{};  // turns its bond vector into first -> second atom
  PendingLines lines;             // the "INT. COORD. ERROR" line when not found
};

// For each of the first `bondCount` bonds of elementary coordinate j, finds
// the first stretch row among rows 1..rowsToSearch that defines it (atoms
// compared through their equivalence numbers, directions parallel or
// antiparallel within 1e-6): its row number and the sign that turns its bond
// vector into the direction first atom -> second atom of the pair. A bond
// without such a row stops the search with the "INT. COORD. ERROR" line.
// The atoms of row j must be valid atom numbers.
BondLookup findAngleBonds(const BondPairs& pairs, int bondCount, int j, int rowsToSearch,
                          const InternalCoordinateSet& ics, ConstMatrixView positions,
                          const std::vector<Atom>& atoms);

}  // namespace tarvek
