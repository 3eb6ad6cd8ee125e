/*
 * Puts Open Babel calls behind plain integers, strings and index pairs, so callers handle no
 * toolkit types. The element functions are lookups without shared state, while perceiveBonds
 * builds a temporary molecule from the atoms and returns the bonds the toolkit finds in it.
 */
#include "prep/elements.h"

#include <openbabel/atom.h>
#include <openbabel/bond.h>
#include <openbabel/elements.h>
#include <openbabel/mol.h>
#include <openbabel/obiter.h>

#include <algorithm>
#include <cctype>

namespace tarvek::prep {

std::string elementSymbol(int z) {
  // Tested before the cast, which would turn a negative z into a huge unsigned number.
  if (z < 1 || z > 118) return "";
  return OpenBabel::OBElements::GetSymbol(static_cast<unsigned int>(z));
}

int atomicNumberOf(const std::string& symbol) {
  if (symbol.empty() || symbol.size() > 3) return 0;
  std::string s;
  for (std::size_t i = 0; i < symbol.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(symbol[i]);
    // Letters only, so "C1" gives 0. The unsigned char keeps isalpha defined for bytes past 127.
    if (!std::isalpha(c)) return 0;
    s += static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  const unsigned int z = OpenBabel::OBElements::GetAtomicNum(s.c_str());
  // The toolkit maps unknown symbols to 0 (and knows a dummy "Xx" as 0 too).
  return static_cast<int>(z) <= 118 ? static_cast<int>(z) : 0;
}

double covalentRadius(int z) {
  return OpenBabel::OBElements::GetCovalentRad(static_cast<unsigned int>(z));
}

double abundantIsotopeMass(int z) {
  return OpenBabel::OBElements::GetExactMass(static_cast<unsigned int>(z));
}

std::vector<std::pair<int, int>> perceiveBonds(const std::vector<int>& atomicNumbers,
                                               const std::vector<Vec3>& positions) {
  OpenBabel::OBMol mol;
  mol.BeginModify();
  for (std::size_t a = 0; a < atomicNumbers.size(); ++a) {
    OpenBabel::OBAtom* atom = mol.NewAtom();
    atom->SetAtomicNum(atomicNumbers[a]);
    atom->SetVector(positions[a][0], positions[a][1], positions[a][2]);
  }
  mol.EndModify();
  mol.ConnectTheDots();
  std::vector<std::pair<int, int>> bonds;
  FOR_BONDS_OF_MOL(b, mol) {
    // Toolkit indices start at 1 in order of insertion, so a bond 2-1 becomes (0, 1) after the
    // swap.
    int i = static_cast<int>(b->GetBeginAtomIdx()) - 1;
    int j = static_cast<int>(b->GetEndAtomIdx()) - 1;
    if (i > j) std::swap(i, j);
    bonds.emplace_back(i, j);
  }
  std::sort(bonds.begin(), bonds.end());
  return bonds;
}

}  // namespace tarvek::prep
