// Rows of the Wilson B-matrix: the first derivatives of every stretch, bend,
// out-of-plane wag (or linear bend) and torsion with respect to the Cartesian
// coordinates, computed from the unit bond vectors of the stretch rows.
#include "coords/bmrows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <string_view>
#include <utility>

#include "base/capacities.h"
#include "base/vec3.h"

namespace tarvek {

namespace {

constexpr std::string_view kIndchkError = "(1X,'* INT. COORD. ERROR *',6I5)";
// Rows that cannot be formed: each line names the internal-coordinate number,
// the type code and atom slots 1 to 4 of the elementary coordinate.
constexpr std::string_view kNoRowWarning =
    "(1X,'* INT. COORD. WARNING *',6I5,' : NO B-MATRIX ROW FOR THIS TYPE')";
constexpr std::string_view kMissingAtomError =
    "(1X,'* INT. COORD. ERROR *',6I5,' : TOO FEW ATOMS FOR THIS TYPE')";
constexpr std::string_view kZeroLengthError =
    "(1X,'* INT. COORD. ERROR *',6I5,' : COINCIDENT ATOMS, BOND LENGTH ZERO')";
constexpr std::string_view kCollinearError =
    "(1X,'* INT. COORD. ERROR *',6I5,' : COLLINEAR BONDS, ANGLE UNDEFINED')";
constexpr std::string_view kPerpendicularError =
    "(1X,'* INT. COORD. ERROR *',6I5,' : BOND PERPENDICULAR TO THE PLANE, WAG UNDEFINED')";
constexpr std::string_view kBondCapacityError =
    "(/' ** BMROWS ERROR: MORE THAN',I4,' BOND VECTORS AT ELEMENTARY COORDINATE',I5,' **')";
constexpr std::string_view kRowCapacityError =
    "(/' ** BMROWS ERROR: MORE THAN',I4,' B-MATRIX ROWS AT ELEMENTARY COORDINATE',I5,' **')";

// Directions within this of parallel count as parallel; a sine below it
// makes an angle undefined.
constexpr double kTolerance = 1e-6;

// An error line of a row (the warning of a type without rows is not one).
void addRowLine(PendingLines& lines, std::string_view templ, const ElementaryCoordinate& row) {
  const std::initializer_list<FieldValue> values = {row.internal, row.type,    row.atom(1),
                                                    row.atom(2),  row.atom(3), row.atom(4)};
  if (templ == kNoRowWarning)
    lines.add(templ, values);
  else
    lines.addError(templ, values);
}

bool validAtom(int a, const std::vector<Atom>& atoms) {
  return a >= 1 && a <= static_cast<int>(atoms.size());
}

// The reference atom an equivalent atom repeats; other atoms map to themselves.
int equivalenceOf(int a, const std::vector<Atom>& atoms) {
  const int e = atoms[a - 1].equivalent;
  return validAtom(e, atoms) ? e : a;
}

Vec3 position(ConstMatrixView positions, int a) { return vec3At(positions.column(a)); }

int slotOf(int s) { return (s == 2 || s == 3 || s == 4) ? s : 1; }

// Atoms a bend, wag or torsion row needs.
int atomsOfType(int type) {
  switch (type) {
    case kStretch:
      return 2;
    case kBend:
      return 3;
    case kWag:
    case kTorsion:
      return 4;
    default:
      return 0;
  }
}

// The signed unit vectors and lengths of the bonds findAngleBonds found.
struct Bonds {
  std::array<Vec3, 3> u{};
  std::array<double, 3> R{};
};

class RowBuilder {
 public:
  RowBuilder(MatrixView B, ConstMatrixView positions, InternalCoordinateSet& ics,
             const std::vector<Atom>& atoms)
      : B_(B), positions_(positions), ics_(ics), atoms_(atoms) {}

  BMatrixRows run() {
    if (!makeBondVectors()) return capacityExceeded();
    int bRow = 0;
    int previous = 0;
    std::map<int, int> bRowOf;  // internal-coordinate number of the input -> B-matrix row
    const int n = ics_.rowCount();
    for (int j = 1; j <= n; ++j) {
      ElementaryCoordinate& row = ics_.row(j);
      // Hidden bonds, atom entries, pairs and five-atom entries have no row.
      if (row.atom(5) != 0 || row.type == kAtomEntry) continue;
      if (row.internal != previous) {
        ++bRow;
        if (bRow > B_.rows() || bRow > kMaxInternal) {
          lines_.addError(kRowCapacityError, {std::min(B_.rows(), kMaxInternal), j});
          return capacityExceeded();
        }
      }
      previous = row.internal;
      addRow(j, row, bRow);
      bRowOf[row.internal] = bRow;
    }
    // From here on an internal coordinate is addressed by its B-matrix row.
    // The two differ when a numbered coordinate has no row of its own (a
    // non-bonded pair, a five-atom entry): left as they were, the force
    // constants, scale factors and labels of every later coordinate would
    // land one row off. Rows of such coordinates get the number 0 (they are
    // addressed by nothing that uses these numbers); a hidden bond or an
    // atom entry takes the row of the coordinate it shares its number with.
    for (ElementaryCoordinate& row : ics_.rows) {
      const auto found = bRowOf.find(row.internal);
      row.internal = found == bRowOf.end() ? 0 : found->second;
    }
    ics_.internalCount = bRow;
    BMatrixRows result;
    result.count = bRow;
    result.lines = std::move(lines_);
    return result;
  }

 private:
  BMatrixRows capacityExceeded() {
    BMatrixRows result;
    result.lines = std::move(lines_);
    result.capacityExceeded = true;
    return result;
  }

  // First pass: one unit vector per distinct bond of the stretch rows, hidden
  // ones included, pointing from atom 1 to atom 2 of the row that made it.
  // False when the bond store is full.
  bool makeBondVectors() {
    const int n = ics_.rowCount();
    for (ElementaryCoordinate& row : ics_.rows) row.bondVector = 0;
    ics_.bondVectors.clear();
    bondStart_.clear();
    for (int j = 1; j <= n; ++j) {
      ElementaryCoordinate& row = ics_.row(j);
      if (row.type != kStretch || row.bondVector != 0) continue;
      const int a1 = row.atom(1);
      const int a2 = row.atom(2);
      if (!validAtom(a1, atoms_) || !validAtom(a2, atoms_)) {
        addRowLine(lines_, kMissingAtomError, row);
        continue;
      }
      const Vec3 d = position(positions_, a2) - position(positions_, a1);
      const double length = std::sqrt(dot(d, d));
      if (length == 0.0) {
        addRowLine(lines_, kZeroLengthError, row);
        continue;
      }
      if (static_cast<int>(ics_.bondVectors.size()) >= kMaxBondVectors) {
        lines_.addError(kBondCapacityError, {kMaxBondVectors, j});
        return false;
      }
      ics_.bondVectors.push_back({d[0] / length, d[1] / length, d[2] / length});
      bondStart_.push_back(a1);
      const int number = static_cast<int>(ics_.bondVectors.size());
      row.bondVector = number;
      row.lengthOrCosine = length;
      for (int k = j + 1; k <= n; ++k) {
        ElementaryCoordinate& other = ics_.row(k);
        if (other.type != kStretch || other.bondVector != 0) continue;
        const int b1 = other.atom(1);
        const int b2 = other.atom(2);
        if ((b1 == a1 && b2 == a2) || (b1 == a2 && b2 == a1)) {
          other.bondVector = number;
          other.lengthOrCosine = length;
        }
      }
    }
    return true;
  }

  // The signed unit vectors and lengths of the listed bonds of row j.
  bool findBonds(const BondPairs& pairs, int count, int j, Bonds& bonds) {
    const BondLookup lookup =
        findAngleBonds(pairs, count, j, ics_.rowCount(), ics_, positions_, atoms_);
    lines_.append(lookup.lines);
    if (!lookup.found) return false;
    for (int b = 0; b < count; ++b) {
      const ElementaryCoordinate& bondRow = ics_.row(lookup.rows[b]);
      const std::array<double, 3>& e = ics_.bondVectors[bondRow.bondVector - 1];
      for (int x = 0; x < 3; ++x) bonds.u[b][x] = lookup.signs[b] * e[x];
      bonds.R[b] = bondRow.lengthOrCosine;
    }
    return true;
  }

  void addRow(int j, ElementaryCoordinate& row, int bRow) {
    const int needed = atomsOfType(row.type);
    if (needed == 0) {
      // A three-atom entry under a "/" name: no defined row; it keeps its
      // number as a zero row.
      addRowLine(lines_, kNoRowWarning, row);
      return;
    }
    for (int k = 1; k <= needed; ++k) {
      if (!validAtom(row.atom(k), atoms_)) {
        addRowLine(lines_, kMissingAtomError, row);
        return;
      }
    }
    std::array<Vec3, 4> t{};
    int atomsWithRows = needed;
    bool ok = false;
    switch (row.type) {
      case kStretch:
        ok = stretch(row, t);
        break;
      case kBend:
        ok = bend(j, row, t);
        break;
      case kWag:
        ok = wag(j, row, t, atomsWithRows);
        break;
      case kTorsion:
        ok = torsion(j, row, t);
        break;
      default:
        break;
    }
    if (!ok) return;
    for (int k = 1; k <= atomsWithRows; ++k) {
      const int a = row.atom(k);
      for (int x = 0; x < 3; ++x) B_(bRow, 3 * (a - 1) + x + 1) += row.coefficient * t[k - 1][x];
    }
  }

  bool stretch(const ElementaryCoordinate& row, std::array<Vec3, 4>& t) {
    if (row.bondVector == 0) return false;  // reported with the bond vectors
    const std::array<double, 3>& v = ics_.bondVectors[row.bondVector - 1];
    // Reversed when this row lists the atoms the other way round.
    const double sign = (row.atom(1) == bondStart_[row.bondVector - 1]) ? 1.0 : -1.0;
    for (int x = 0; x < 3; ++x) {
      const double e = sign * v[x];
      t[0][x] = -e;
      t[1][x] = e;
    }
    return true;
  }

  bool bend(int j, ElementaryCoordinate& row, std::array<Vec3, 4>& t) {
    Bonds bonds;
    if (!findBonds({{{2, 1}, {2, 3}, {0, 0}}}, 2, j, bonds)) return false;
    const Vec3& u1 = bonds.u[0];
    const Vec3& u2 = bonds.u[1];
    const double R1 = bonds.R[0];
    const double R2 = bonds.R[1];
    const double c = dot(u1, u2);
    row.lengthOrCosine = c;
    const double s = std::sqrt(1.0 - c * c);
    if (!(s >= kTolerance)) {
      addRowLine(lines_, kCollinearError, row);
      return false;
    }
    for (int x = 0; x < 3; ++x) {
      t[0][x] = (c * u1[x] - u2[x]) / (R1 * s);
      t[2][x] = (c * u2[x] - u1[x]) / (R2 * s);
      t[1][x] = -(t[0][x] + t[2][x]);
    }
    return true;
  }

  bool wag(int j, const ElementaryCoordinate& row, std::array<Vec3, 4>& t, int& atomsWithRows) {
    Bonds bonds;
    if (!findBonds({{{2, 1}, {2, 3}, {2, 4}}}, 3, j, bonds)) return false;
    const Vec3& u1 = bonds.u[0];
    const Vec3& u2 = bonds.u[1];
    const Vec3& u3 = bonds.u[2];
    const double R1 = bonds.R[0];
    const double R2 = bonds.R[1];
    const double R3 = bonds.R[2];
    const double c12 = dot(u1, u2);
    if (std::fabs(1.0 - c12 * c12) <= kTolerance) {
      // Atoms 1, 2, 3 on a line: the bend of 1-2-3 perpendicular to the
      // plane of the bonds 2-1 and 2-4.
      Vec3 w = cross(u1, u3);
      const double wn = std::sqrt(dot(w, w));
      if (!(wn >= kTolerance)) {
        addRowLine(lines_, kCollinearError, row);
        return false;
      }
      for (int x = 0; x < 3; ++x) {
        w[x] = w[x] / wn;
        t[0][x] = -w[x] / R1;
        t[2][x] = -w[x] / R2;
        t[1][x] = -(t[0][x] + t[2][x]);
      }
      atomsWithRows = 3;
      return true;
    }
    const Vec3 n = cross(u2, u3);
    const double S = dot(n, n);
    if (!(std::sqrt(S) >= kTolerance)) {
      addRowLine(lines_, kCollinearError, row);
      return false;
    }
    const double c13 = dot(u1, u3);
    Vec3 v;
    for (int x = 0; x < 3; ++x) v[x] = c13 * u2[x] - c12 * u3[x];
    const double vn = std::sqrt(dot(v, v));
    if (!(vn >= kTolerance)) {
      addRowLine(lines_, kPerpendicularError, row);
      return false;
    }
    Vec3 vh;
    for (int x = 0; x < 3; ++x) vh[x] = v[x] / vn;
    const Vec3 vxu1 = cross(vh, u1);
    const double c3v = dot(u3, vh);
    const double c2v = dot(u2, vh);
    for (int x = 0; x < 3; ++x) {
      t[0][x] = vxu1[x] / R1;
      t[2][x] = c3v * n[x] / (R2 * S);
      t[3][x] = -c2v * n[x] / (R3 * S);
      t[1][x] = -(t[0][x] + t[2][x] + t[3][x]);
    }
    atomsWithRows = 4;
    return true;
  }

  bool torsion(int j, const ElementaryCoordinate& row, std::array<Vec3, 4>& t) {
    Bonds bonds;
    if (!findBonds({{{1, 2}, {2, 3}, {3, 4}}}, 3, j, bonds)) return false;
    const Vec3& u1 = bonds.u[0];
    const Vec3& u2 = bonds.u[1];
    const Vec3& u3 = bonds.u[2];
    const double R1 = bonds.R[0];
    const double R2 = bonds.R[1];
    const double R3 = bonds.R[2];
    const Vec3 a = cross(u1, u2);
    const Vec3 b = cross(u2, u3);
    const double aa = dot(a, a);
    const double bb = dot(b, b);
    if (!(std::sqrt(aa) >= kTolerance) || !(std::sqrt(bb) >= kTolerance)) {
      addRowLine(lines_, kCollinearError, row);
      return false;
    }
    const double c12 = dot(u1, u2);
    const double c23 = dot(u2, u3);
    for (int x = 0; x < 3; ++x) {
      t[0][x] = -a[x] / (R1 * aa);
      t[3][x] = b[x] / (R3 * bb);
      t[1][x] = a[x] * (c12 / (R2 * aa) + 1.0 / (R1 * aa)) + b[x] * c23 / (R2 * bb);
      t[2][x] = -(t[0][x] + t[1][x] + t[3][x]);
    }
    return true;
  }

  MatrixView B_;
  ConstMatrixView positions_;
  InternalCoordinateSet& ics_;
  const std::vector<Atom>& atoms_;
  PendingLines lines_;
  std::vector<int> bondStart_;  // atom 1 of the row that made each bond vector
};

}  // namespace

BMatrixRows buildBMatrixRows(MatrixView B, ConstMatrixView positions, InternalCoordinateSet& ics,
                             const std::vector<Atom>& atoms) {
  RowBuilder builder(B, positions, ics, atoms);
  return builder.run();
}

BondLookup findAngleBonds(const BondPairs& pairs, int bondCount, int j, int rowsToSearch,
                          const InternalCoordinateSet& ics, ConstMatrixView positions,
                          const std::vector<Atom>& atoms) {
  BondLookup lookup;
  const ElementaryCoordinate& row = ics.row(j);
  for (int i = 0; i < bondCount; ++i) {
    const int a = row.atom(slotOf(pairs[i][0]));
    const int b = row.atom(slotOf(pairs[i][1]));
    Vec3 u = position(positions, b) - position(positions, a);
    const double length = std::sqrt(dot(u, u));
    int found = 0;
    double sign = 1.0;
    if (length > 0.0) {
      for (int x = 0; x < 3; ++x) u[x] = u[x] / length;
      const int ea = equivalenceOf(a, atoms);
      const int eb = equivalenceOf(b, atoms);
      for (int r = 1; r <= rowsToSearch; ++r) {
        const ElementaryCoordinate& bond = ics.row(r);
        if (bond.type != kStretch || bond.bondVector == 0) continue;
        const int r1 = equivalenceOf(bond.atom(1), atoms);
        const int r2 = equivalenceOf(bond.atom(2), atoms);
        if (!((r1 == ea && r2 == eb) || (r1 == eb && r2 == ea))) continue;
        const double d = dot(u, vec3At(ics.bondVectors[bond.bondVector - 1].data()));
        if (std::fabs(d) + kTolerance >= 1.0) {
          found = r;
          sign = d < 0.0 ? -1.0 : 1.0;
          break;
        }
      }
    }
    if (found == 0) {
      addRowLine(lookup.lines, kIndchkError, row);
      return lookup;
    }
    lookup.rows[i] = found;
    lookup.signs[i] = sign;
  }
  lookup.found = true;
  return lookup;
}

}  // namespace tarvek
