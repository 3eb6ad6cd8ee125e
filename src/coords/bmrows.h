// Rows of the Wilson B-matrix of stretches, bends, wags and torsions.
#pragma once

#include <vector>

#include "driver/model.h"
#include "driver/report.h"

namespace tarvek {

// Adds every elementary coordinate's row to B (leading dimension ld, zeroed
// by the caller over the rows and 3 x atoms columns), fills the bond vectors,
// lengths and cosines of `ics`, and returns the number of B-matrix rows.
// coords: 3 reals per atom; atoms: for the equivalence numbers.
int BMROWS(double* B, const double* coords, int ld, InternalCoordinateSet& ics,
           const std::vector<Atom>& atoms, ReportWriter& report);

// Dot product of the 3-vectors at a and b; cross product a x b into c.
double dot3(const double* a, const double* b);
void cross3(const double* a, const double* b, double* c);

}  // namespace tarvek
