// Interaction types: which pairs of internal coordinates of two ranges an
// interaction constant joins, decided by the atoms the coordinates share and
// by the bonds and bends of the whole coordinate set.
#include <array>
#include <cmath>

#include "forcefield/terms.h"

namespace tarvek {

namespace {

constexpr std::array<int, 18> kTypes = {10, 11, 12, 20, 21, 22, 30, 31, 32,
                                        33, 34, 35, 36, 37, 45, 50, 65, 70};

struct Topology {
  const MoleculeModel& model;
  const InternalCoordinateSet& ics;

  // The reference atom an atom repeats (the atom itself when it has none).
  int equiv(int a) const {
    if (a < 1 || a > static_cast<int>(model.atoms.size())) return a;
    const int e = model.atom(a).equivalent;
    return e > 0 ? e : a;
  }
  // Some stretch row joins atoms x and y (through equivalence).
  bool bonded(int x, int y) const {
    const int ex = equiv(x);
    const int ey = equiv(y);
    for (const ElementaryCoordinate& row : ics.rows) {
      if (row.type != kStretch) continue;
      const int a = equiv(row.slot[0]);
      const int b = equiv(row.slot[1]);
      if ((a == ex && b == ey) || (a == ey && b == ex)) return true;
    }
    return false;
  }
};

bool in2(int x, int a, int b) { return x == a || x == b; }
bool in3(int x, int a, int b, int c) { return x == a || x == b || x == c; }

// Stretch pair relations 10, 11, 12.
bool stretchStretch(const Topology& t, int type, const ElementaryCoordinate& s1,
                    const ElementaryCoordinate& s2) {
  const int a = s1.slot[0], b = s1.slot[1], c = s2.slot[0], d = s2.slot[1];
  const bool share = in2(a, c, d) || in2(b, c, d);
  if (type == 11) return share;
  if (share) return false;
  if (type == 10) {
    return t.bonded(a, c) || t.bonded(a, d) || t.bonded(b, c) || t.bonded(b, d);
  }
  // 12: a bend of the set bridges the two stretches by its end atoms.
  const int ea = t.equiv(a), eb = t.equiv(b), ec = t.equiv(c), ed = t.equiv(d);
  for (const ElementaryCoordinate& row : t.ics.rows) {
    if (row.type != kBend) continue;
    const int p = t.equiv(row.slot[0]), q = t.equiv(row.slot[1]), r = t.equiv(row.slot[2]);
    if (in2(q, ea, eb) || in2(q, ec, ed)) continue;
    if ((in2(p, ea, eb) && in2(r, ec, ed)) || (in2(p, ec, ed) && in2(r, ea, eb))) return true;
  }
  return false;
}

// Stretch-bend relations 20, 21, 22.
bool stretchBend(int type, const ElementaryCoordinate& s, const ElementaryCoordinate& bend) {
  const int a = s.slot[0], b = s.slot[1];
  const int p = bend.slot[0], q = bend.slot[1], r = bend.slot[2];
  const bool hasCentral = in2(q, a, b);
  const bool hasP = in2(p, a, b);
  const bool hasR = in2(r, a, b);
  switch (type) {
    case 20:
      return !hasCentral && (hasP != hasR);
    case 21:
      return hasCentral && !hasP && !hasR;
    default:  // 22: one side of the bend
      return hasCentral && (hasP || hasR);
  }
}

// Bend-bend relations 30 to 37.
bool bendBend(const Topology& t, int type, const ElementaryCoordinate& b1,
              const ElementaryCoordinate& b2) {
  const int p1 = b1.slot[0], p2 = b1.slot[1], p3 = b1.slot[2];
  const int q1 = b2.slot[0], q2 = b2.slot[1], q3 = b2.slot[2];
  // One end atom of each is the same and the two others differ.
  auto oneEndShared = [&]() {
    return (p1 == q1 && p3 != q3) || (p1 == q3 && p3 != q1) || (p3 == q1 && p1 != q3) ||
           (p3 == q3 && p1 != q1);
  };
  int shared = 0;
  for (int x : {p1, p2, p3}) {
    if (in3(x, q1, q2, q3)) ++shared;
  }
  switch (type) {
    case 30:
      return shared == 0 && t.bonded(p2, q2);
    case 31:
      return p2 != q2 && oneEndShared();
    case 32:
      return (in2(p2, q1, q3) || in2(q2, p1, p3)) && shared == 1;
    case 33:
      return p2 == q2 && !in2(p1, q1, q3) && !in2(p3, q1, q3);
    case 34:
      return p2 == q2 && oneEndShared();
    default:
      break;
  }
  // 35, 36, 37: a chain A-B-C-D of the two bends.
  int A = 0, D = 0;
  if (p2 == q1 && p3 == q2) {
    A = p1;
    D = q3;
  } else if (p2 == q3 && p3 == q2) {
    A = p1;
    D = q1;
  } else if (p1 == q2 && p2 == q1) {
    A = p3;
    D = q3;
  } else if (p1 == q2 && p2 == q3) {
    A = p3;
    D = q1;
  } else {
    return false;
  }
  if (type == 37) return true;
  const int B = p2;
  const int C = q2;
  const MoleculeModel& m = t.model;
  const int atomLimit = static_cast<int>(m.atoms.size());
  for (int a : {A, B, C, D}) {
    if (a < 1 || a > atomLimit) return false;
  }
  double ba[3], cd[3];
  for (int x = 1; x <= 3; ++x) {
    ba[x - 1] = m.coord(A, x) - m.coord(B, x);
    cd[x - 1] = m.coord(D, x) - m.coord(C, x);
  }
  const double lba = std::sqrt(ba[0] * ba[0] + ba[1] * ba[1] + ba[2] * ba[2]);
  const double lcd = std::sqrt(cd[0] * cd[0] + cd[1] * cd[1] + cd[2] * cd[2]);
  if (lba == 0.0 || lcd == 0.0) return false;  // coincident atoms: no defined conformation
  const double cosine = (ba[0] * cd[0] + ba[1] * cd[1] + ba[2] * cd[2]) / (lba * lcd);
  if (type == 35) return 1.0 + cosine <= 0.03;
  return std::fabs(1.0 + cosine - 1.5) < 0.25;  // 36
}

// Whether the coordinate types of the two rows fit the interaction type.
bool typesFit(int type, int t1, int t2) {
  switch (type / 10) {
    case 1:
      return t1 == kStretch && t2 == kStretch;
    case 2:
      return (t1 == kStretch && t2 == kBend) || (t1 == kBend && t2 == kStretch);
    case 3:
      return t1 == kBend && t2 == kBend;
    case 4:
      return t1 == kBend && t2 == kWag;
    case 5:
      return t1 == kWag && t2 == kWag;
    case 6:
      return t1 == kBend && t2 == kTorsion;
    default:  // 70
      return t1 == kWag && t2 == kTorsion;
  }
}

bool selects(const Topology& t, int type, const ElementaryCoordinate& x,
             const ElementaryCoordinate& y) {
  switch (type / 10) {
    case 1:
      return stretchStretch(t, type, x, y);
    case 2:
      return x.type == kStretch ? stretchBend(type, x, y) : stretchBend(type, y, x);
    case 3:
      return bendBend(t, type, x, y);
    case 4: {  // 45: bend end atom is the wag's centre, bend centre among its others
      const int w = y.slot[1];
      return in2(w, x.slot[0], x.slot[2]) && in3(x.slot[1], y.slot[0], y.slot[2], y.slot[3]);
    }
    case 5:  // 50: each wag's centre is among the other's other atoms
      return in3(x.slot[1], y.slot[0], y.slot[2], y.slot[3]) &&
             in3(y.slot[1], x.slot[0], x.slot[2], x.slot[3]);
    case 6: {  // 65: bend centre on the torsion axis, one end atom the other axis atom
      const int q = x.slot[1];
      const int b = y.slot[1], c = y.slot[2];
      return (q == b && in2(c, x.slot[0], x.slot[2])) || (q == c && in2(b, x.slot[0], x.slot[2]));
    }
    default: {  // 70: wag centre on the torsion axis, another wag atom the other axis atom
      const int w = x.slot[1];
      const int b = y.slot[1], c = y.slot[2];
      return (w == b && in3(c, x.slot[0], x.slot[2], x.slot[3])) ||
             (w == c && in3(b, x.slot[0], x.slot[2], x.slot[3]));
    }
  }
}

}  // namespace

PendingLines selectInteractionPairs(MatrixView C, const MoleculeModel& model, int first1, int last1,
                                    int first2, int last2, double value, int typeCode,
                                    bool sameGroup) {
  PendingLines lines;
  bool known = false;
  for (int t : kTypes) {
    if (t == typeCode) known = true;
  }
  if (!known) {
    lines.addError(kSelectTypeNotInList, {typeCode});
    return lines;
  }
  const InternalCoordinateSet& ics = model.ics;
  const Topology topo{model, ics};
  for (int r1 = first1; r1 <= last1; ++r1) {
    if (!startsCoordinate(ics, r1, first1)) continue;
    const ElementaryCoordinate& x = ics.row(r1);
    const int c1 = x.internal;
    const int end2 = sameGroup ? r1 - 1 : last2;
    for (int r2 = first2; r2 <= end2; ++r2) {
      if (!startsCoordinate(ics, r2, first2)) continue;
      const ElementaryCoordinate& y = ics.row(r2);
      const int c2 = y.internal;
      if (c2 == c1) continue;  // a coordinate is not paired with itself
      if (!typesFit(typeCode, x.type, y.type)) {
        lines.addError(kSelectTypesNotCompatible);
        return lines;
      }
      if (!selects(topo, typeCode, x, y)) continue;
      const int hi = c1 > c2 ? c1 : c2;
      const int lo = c1 > c2 ? c2 : c1;
      if (lo < 1 || hi > C.rows() || lo > C.cols()) continue;
      C(hi, lo) += value;
    }
  }
  return lines;
}

}  // namespace tarvek
