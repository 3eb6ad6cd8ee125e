// Element data and bond perception from the chemistry toolkit (Open Babel).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/vec3.h"

namespace tarvek::prep {

// Symbol of atomic number z ("C", "Cl"); empty outside 1..118.
std::string elementSymbol(int z);
// Atomic number of a symbol, any case ("cl", "CL", "Cl"); 0 when unknown.
int atomicNumberOf(const std::string& symbol);
// Covalent radius in angstrom.
double covalentRadius(int z);
// Mass of the most abundant isotope in unified atomic mass units.
double abundantIsotopeMass(int z);

// Bonds (pairs of 0-based atom indices, first < second, sorted) that the
// toolkit perceives from covalent radii at these positions (angstrom).
std::vector<std::pair<int, int>> perceiveBonds(const std::vector<int>& atomicNumbers,
                                               const std::vector<Vec3>& positions);

}  // namespace tarvek::prep
