// The point group of a molecule from its geometry: the symmetry elements
// (rotation axes, mirror planes, the inversion centre, improper axes) that
// map every atom onto an equivalent one within a tolerance, the Schoenflies
// symbol, the operations as 3 x 3 matrices with their atom permutations, and
// the character table with Mulliken's labels.
//
// Standard orientation (Mulliken's recommendations), returned as text in
// PointGroup::convention so that a report can state it:
//   - z is the principal axis (the rotation axis of highest order);
//   - C2v: x is perpendicular to the mirror plane holding the most atoms, so a
//     planar molecule lies in the yz plane (water's antisymmetric stretch is
//     B2);
//   - D2, D2h: z is the C2 axis through the most atoms; for a planar molecule
//     x is perpendicular to its plane, otherwise x is the remaining axis
//     through more atoms;
//   - Cnv (n > 2): x lies in the mirror plane holding the most atoms (sigma_v,
//     the others being sigma_d when n is even); Dn, Dnh, Dnd: x is the C2'
//     axis through the most atoms (C2', the others being C2'' when n is even);
//   - Cs: z is perpendicular to the mirror plane (species A', A'');
//   - T, Td, Th: x, y, z along the three C2 axes; O, Oh: along the C4 axes;
//     I, Ih: along three mutually perpendicular C2 axes;
//   - linear molecules: z along the molecular axis.
//
// The linear groups Cinfv and Dinfh are worked through their subgroups C4v
// and D4h (operations and characters), with the species named Sigma+,
// Sigma-, Pi, Delta (and g, u for Dinfh): these keep apart every species a
// fundamental of a linear molecule can have (Sigma and Pi); Delta appears as
// the B1 and B2 of the subgroup, both labelled Delta.
//
// The classes of a table are real classes: an operation and its inverse are
// always in one class (C3 and C3^2 of the group C3 are listed as "2C3"), and
// the species of the groups with complex characters are the real forms of
// the complex-conjugate pairs (the E of C3, the Eg of Th), as vibrations are
// real. Labels are plain ASCII: "A1", "A2'", "A1''", "B2u", "E1g", "T2",
// "Sigmag+", "Piu".
//
// Positions are in angstrom, in any frame; the operations act on Cartesian
// vectors of that same frame (about the centre of mass).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/vec3.h"

namespace tarvek::symmetry {

// Default tolerance: an operation is a symmetry of the molecule when it takes
// every atom to within this distance (angstrom) of an equivalent atom.
inline constexpr double kDefaultTolerance = 0.01;

// A 3 x 3 matrix, m[i][j] = row i, column j.
using Mat3 = std::array<std::array<double, 3>, 3>;

Vec3 apply(const Mat3& m, const Vec3& v);

struct Operation {
  Mat3 matrix{};           // acts on Cartesian vectors of the input frame
  std::vector<int> image;  // image[a]: the atom (0-based) that atom a is taken to
  std::string name;        // "E", "C3", "C2'", "sigma_v", "sigma_h", "i", "S4", "S10^3", ...
  int classIndex = 0;      // index into CharacterTable::classNames
};

struct Species {
  std::string label;  // Mulliken label, plain ASCII
  int dimension = 1;  // 1, 2 (E, Pi, Delta), 3 (T), 4 (G), 5 (H)
  // True for the real form of a pair of complex-conjugate species (the E of
  // C3): its characters are the sums of the pair's, and its projector is
  // (1/h) sum chi(R) R rather than (d/h) sum chi(R) R.
  bool complexPair = false;
  std::vector<double> characters;  // one per class
};

struct CharacterTable {
  std::vector<std::string> classNames;  // "E", "2C3", "3sigma_v", ...
  std::vector<int> classSizes;
  std::vector<Species> species;
};

struct PointGroup {
  std::string symbol;        // Schoenflies: "C2v", "D3h", "Td", "Cinfv", "Dinfh", ...
  std::string workingGroup;  // the finite group of the operations ("C4v" for Cinfv), else symbol
  int order = 1;             // number of operations
  Vec3 centre;               // centre of mass of the input positions
  // Rows: the unit x, y, z axes of the standard orientation in input
  // coordinates (a right-handed frame).
  Mat3 axes{};
  std::vector<Operation> operations;  // idealised, in the input frame; operations[0] is E
  CharacterTable table;
  std::string convention;         // the axis convention of the labels, one line of text
  double largestDeviation = 0.0;  // largest |R r_a - r_image(a)| over all operations (angstrom)
  double tolerance = kDefaultTolerance;
};

// The point group of the atoms at `positions` (angstrom). Atoms are
// equivalent when their `kinds` agree (element numbers, say) or, when `kinds`
// is empty, when their masses agree within 1e-6 u. `masses` give the centre
// of mass and the principal axes. An operation counts as a symmetry when it
// takes each atom within `tolerance` of an equivalent one; the idealised
// operations of the group found are checked at twice the tolerance (the
// standard frame is fitted to the geometry, which moves the images by up to
// as much again). Throws std::invalid_argument for mismatched sizes or no
// atoms.
PointGroup findPointGroup(const std::vector<Vec3>& positions, const std::vector<double>& masses,
                          const std::vector<int>& kinds = {}, double tolerance = kDefaultTolerance);

// The character table and idealised operations, in the standard frame
// (identity axes, no atoms), of the group named by `symbol` ("C3v", "D6h",
// "Ih", "Dinfh", ...). Throws std::invalid_argument for an unknown symbol.
// Operations come with empty atom images.
PointGroup standardGroup(const std::string& symbol);

}  // namespace tarvek::symmetry
