// Automatic internal coordinates from a geometry and its bonds: the valence
// set (every stretch, bend, planar wag, one torsion coordinate per central
// bond, linear-bend pairs) and the natural set (local symmetry coordinates
// of groups, centres and isolated rings).
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/vec3.h"
#include "model/model.h"

namespace tarvek::prep {

// An elementary coordinate over atoms (0-based; the dummy atoms of linear
// bends follow the real atoms).
struct Primitive {
  ElementaryType type = kStretch;  // kStretch, kBend, kWag (also linear bends), kTorsion
  std::vector<int> atoms;
  bool hidden = false;  // a hidden bond: defines a bond for an angle, has no B-matrix row
};

struct Term {
  double coefficient = 1.0;
  Primitive primitive;
};

struct GeneratedCoordinate {
  std::string kindKey;   // kind only, for coarse scale-factor classes: "STR", "BEND", "WAG", ...
  std::string classKey;  // kind and elements: "CH", "HCH", "CH3S", "WAG", "TOR", ...
  std::string name;      // unique group name (filled by nameCoordinates)
  std::string meaning;   // in words, for the comment of the deck and the docs
  std::vector<Term> terms;
};

struct Molecule {
  std::vector<int> atomicNumbers;
  std::vector<Vec3> positions;             // angstrom
  std::vector<std::pair<int, int>> bonds;  // 0-based, first < second
  int atomCount() const { return static_cast<int>(atomicNumbers.size()); }
};

struct CoordinateSet {
  std::vector<GeneratedCoordinate> coordinates;
  std::vector<Vec3> dummies;       // positions of the dummy atoms (angstrom)
  std::vector<std::string> notes;  // remarks for the user
};

enum class CoordinateScheme { kValence, kNatural };

// Angles above this (degrees) are treated as linear: a pair of linear bends.
inline constexpr double kLinearAngle = 175.0;
// A three-connected centre is planar when its three angles sum to more than this.
inline constexpr double kPlanarAngleSum = 355.0;

CoordinateSet generateCoordinates(const Molecule& molecule, CoordinateScheme scheme);

// Atom names: element symbol and a number counting that element (C1, H1, H2,
// ...); dummy atoms X1, X2, ...
std::vector<std::string> atomNames(const std::vector<int>& atomicNumbers, int dummyCount);

// Gives every coordinate a unique group name of at most 8 characters from
// its class (CH1, CH2, HCH1, TOR1, ...), never one of the atom names (in any
// case) and free of the characters the deck language uses as separators.
void nameCoordinates(std::vector<GeneratedCoordinate>& coordinates,
                     const std::vector<std::string>& atomNames);

// The element key of a pair or triple as the class names use it: C first,
// H last, the others in alphabetical order ("CH", "OH", "CO", "HCH").
std::string elementKey(const std::vector<int>& atomicNumbers);

}  // namespace tarvek::prep
