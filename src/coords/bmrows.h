// Rows of the Wilson B-matrix of stretches, bends, wags and torsions.
#pragma once

#include <array>
#include <vector>

#include "base/report.h"
#include "model/model.h"

namespace tarvek {

// Adds every elementary coordinate's row to B (leading dimension ld, zeroed
// by the caller over the rows and 3 x atoms columns), fills the bond vectors,
// lengths and cosines of `ics`, and returns the number of B-matrix rows (also
// stored as ics.internalCount, replacing the count of the reader). Every
// row's internal-coordinate number is then replaced by its B-matrix row (0
// for rows of a coordinate without one, such as a non-bonded pair). Report
// lines written during the pass still show the numbers of the input.
// coords: 3 reals per atom; atoms: for the equivalence numbers.
// A bond store or B-matrix beyond its capacity writes its report line and
// throws StageAbort.
int BMROWS(double* B, const double* coords, int ld, InternalCoordinateSet& ics,
           const std::vector<Atom>& atoms, ReportWriter& report);

// Bonds of an angle coordinate as pairs of slot numbers (slot numbers other
// than 2, 3, 4 stand for slot 1).
using BondPairs = std::array<std::array<int, 2>, 3>;

// For each of the first `bondCount` bonds of elementary coordinate j, finds
// the first stretch row among rows 1..rowsToSearch that defines it (atoms
// compared through their equivalence numbers, directions parallel or
// antiparallel within 1e-6): its row number in bondRows and the sign that
// turns its bond vector into the direction first atom -> second atom of the
// pair. A bond without such a row writes the "INT. COORD. ERROR" line and
// gives false. The atoms of row j must be valid atom numbers.
bool INDCHK(const BondPairs& pairs, int bondCount, int j, int rowsToSearch,
            const InternalCoordinateSet& ics, const double* coords, const std::vector<Atom>& atoms,
            std::array<double, 3>& signs, std::array<int, 3>& bondRows, ReportWriter& report);

// Dot product of the 3-vectors at a and b; cross product a x b into c.
double dot3(const double* a, const double* b);
void cross3(const double* a, const double* b, double* c);

}  // namespace tarvek
