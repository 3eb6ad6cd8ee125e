// The run-wide molecule model and force-field lists, filled by the molecule
// stage one molecule at a time and read back by the later stages.
//
// Numbers that the program shows or stores (atom, row, group, parameter and
// term numbers) are 1-based; the containers are 0-based std::vectors and the
// accessors take the 1-based number.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/capacities.h"
#include "base/matrix.h"

namespace tarvek {

// A blank-padded name of fixed width (group names 8, atom names 6).
inline std::string blankName(int width) { return std::string(width, ' '); }

// ---------------------------------------------------------------- force field

struct ParameterTerm {
  std::string name1 = blankName(8);  // coordinate group name
  std::string name2 = blankName(8);  // second group, blank for a single-group term
  double factor = 1.0;
  int typeCode = 0;  // 0 none, > 0 interaction type, -n combination coefficient of subunit n
};

struct ForceFieldParameter {
  double value = 0.0;           // force constant or scale factor
  double variationRange = 0.0;  // refined when not 0
  int firstTerm = 0;            // term numbers, 1-based, inclusive
  int lastTerm = 0;
  int pairIndex = 0;  // number of the value pair in its statement, 0 for a single pair
};

struct ForceField {
  std::vector<ParameterTerm> terms;
  std::vector<ForceFieldParameter> parameters;

  int termCount() const { return static_cast<int>(terms.size()); }
  int parameterCount() const { return static_cast<int>(parameters.size()); }
  ParameterTerm& term(int k) { return terms[k - 1]; }
  const ParameterTerm& term(int k) const { return terms[k - 1]; }
  ForceFieldParameter& parameter(int p) { return parameters[p - 1]; }
  const ForceFieldParameter& parameter(int p) const { return parameters[p - 1]; }
  void clear() {
    terms.clear();
    parameters.clear();
  }
};

// ------------------------------------------------------ internal coordinates

// Type codes of elementary coordinates.
enum ElementaryType : int {
  kAtomEntry = 0,
  kStretch = 1,
  kBend = 2,
  kWag = 3,
  kUnused = 4,
  kTorsion = 5,
  kPair = 6,
};

struct ElementaryCoordinate {
  int type = 0;
  std::array<int, 5> slot{};  // slot[0..4] hold slots 1..5: atom numbers, slot 5 also flag/group
  int internal = 0;           // internal-coordinate number (B-matrix row)
  double coefficient = 1.0;
  double lengthOrCosine = 0.0;  // bond length of a stretch, cosine of a bend
  int bondVector = 0;           // bond-vector number of a stretch, 0 otherwise

  int atom(int s) const { return slot[s - 1]; }  // slot 1..5
  int& atom(int s) { return slot[s - 1]; }
};

struct CoordinateGroup {
  std::string name = blankName(8);
  int lastRow = 0;  // number of the group's last elementary coordinate
};

struct InternalCoordinateSet {
  std::vector<CoordinateGroup> groups;
  std::vector<ElementaryCoordinate> rows;          // elementary coordinates in input order
  int internalCount = 0;                           // number of internal coordinates (B rows)
  std::vector<std::array<double, 3>> bondVectors;  // unit vectors, numbered from 1

  int groupCount() const { return static_cast<int>(groups.size()); }
  int rowCount() const { return static_cast<int>(rows.size()); }
  CoordinateGroup& group(int g) { return groups[g - 1]; }
  const CoordinateGroup& group(int g) const { return groups[g - 1]; }
  ElementaryCoordinate& row(int r) { return rows[r - 1]; }
  const ElementaryCoordinate& row(int r) const { return rows[r - 1]; }
  // First row of group g (1-based).
  int firstRowOf(int g) const { return g == 1 ? 1 : groups[g - 2].lastRow + 1; }
  void clear() {
    groups.clear();
    rows.clear();
    internalCount = 0;
    bondVectors.clear();
  }
};

// ---------------------------------------------------------------- molecule

struct Atom {
  std::string name = blankName(6);
  double mass = 0.0;
  double charge = 0.0;
  int equivalent = 0;  // reference atom an equivalent atom repeats; else the atom itself
  int subunit = 0;     // 0 for the reference subunit
};

// Packed C-matrix elements: PackedIndex of (row, column, parameter) and value.
struct CMatrixList {
  std::vector<int> packed;
  std::vector<double> values;
  int count() const { return static_cast<int>(packed.size()); }
  void clear() {
    packed.clear();
    values.clear();
  }
};

using Matrix3 = std::array<std::array<double, 3>, 3>;  // T(x)(y), 0-based inside

struct MoleculeModel {
  std::string title = blankName(80);
  int moleculeNumber = 0;  // "MATRIX NR" within the job
  int atomCount = 0;
  int coordsPerAtom = 3;  // "NR OF DIM"
  int isotopeFlag = 0;    // "ISO"

  std::vector<Atom> atoms = std::vector<Atom>(kMaxAtoms);  // atom(a), a = 1..kMaxAtoms
  // Cartesian positions, atom a component x (1..3) at coords[3 (a-1) + x - 1].
  std::vector<double> coords = std::vector<double>(3 * kMaxAtoms, 0.0);
  int equivalentCount = 0;
  int extraCount = 0;
  int columnCount = 0;  // NB, the order of the matrix diagonalised later

  InternalCoordinateSet ics;
  Matrix B{kLd, kLd};   // rows: internal coordinates; columns: Cartesian columns
  Matrix CM{kLd, kLd};  // C-matrix work matrix

  int unitCount = 1;                                // subunits (option UNITS, at least 1)
  std::array<Matrix3, kMaxSubunits - 1> T{};        // T(1..10)
  std::array<double, kMaxSubunits> coefficients{};  // c(1..11) of the current block
  int coefficientCount = 0;                         // coefficients read for the block
  int blockCount = 1;
  int currentBlock = 0;

  CMatrixList cList;         // the matrix's C-matrix elements (at most 400000)
  CMatrixList internalList;  // one parameter's internal C-matrix (at most 180000)

  Atom& atom(int a) { return atoms[a - 1]; }
  const Atom& atom(int a) const { return atoms[a - 1]; }
  double& coord(int a, int x) { return coords[3 * (a - 1) + x - 1]; }
  double coord(int a, int x) const { return coords[3 * (a - 1) + x - 1]; }
};

}  // namespace tarvek
