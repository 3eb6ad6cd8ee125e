// Urey-Bradley terms: a force constant on the distance q between the end
// atoms of a bend, expressed in the two stretches and the bend. With
// q(R1, R2, theta) the C-matrix collects the products dq/dx_i dq/dx_j (A) and
// the terms q d2q/dx_i dx_j (D) at the current geometry.
#include <cmath>
#include <vector>

#include "forcefield/terms.h"

namespace tarvek {

namespace {

constexpr std::string_view kUbDegenerate =
    "(1X,'*WARNING* UREY-BRADLEY GROUP ',A8,' ROW',I5,"
    "': END ATOMS OF THE BEND COINCIDE: TERM IGNORED')";

// The last stretch coordinate (a stretch row with a B-matrix row of its own)
// joining atoms x and y, or 0. A hidden bond is passed over: it has no
// coordinate of its own, and its number belongs to the row after it, so the
// stretch products would land on that coordinate.
int lastStretch(const InternalCoordinateSet& ics, int x, int y) {
  int found = 0;
  for (int r = 1; r <= ics.rowCount(); ++r) {
    const ElementaryCoordinate& row = ics.row(r);
    if (row.type != kStretch || row.slot[4] != 0) continue;
    const int a = row.slot[0];
    const int b = row.slot[1];
    if ((a == x && b == y) || (a == y && b == x)) found = r;
  }
  return found;
}

struct UbBend {
  int bend = 0;      // row of the bend
  int stretch1 = 0;  // row of the stretch a-b
  int stretch2 = 0;  // row of the stretch b-c
};

}  // namespace

PendingLines addUreyBradleyTerms(MatrixView C, const InternalCoordinateSet& ics, double value,
                                 int NBTYP, int pairIndex, int first, int last,
                                 const std::string& groupName, bool warn) {
  PendingLines lines;
  if (NBTYP == 0 && pairIndex != 1 && pairIndex != 2) {
    if (warn) lines.add(kUbValuePair, {groupName, pairIndex});
    return lines;
  }
  // Collect the bends and their bonds first, so that a faulty group adds
  // nothing at all.
  std::vector<UbBend> bends;
  for (int r = first; r <= last && r <= ics.rowCount(); ++r) {
    const ElementaryCoordinate& row = ics.row(r);
    if (row.type == kAtomEntry || row.type == kStretch) continue;  // markers and bonds
    if (row.type > kBend) break;
    UbBend ub;
    ub.bend = r;
    ub.stretch1 = lastStretch(ics, row.slot[0], row.slot[1]);
    ub.stretch2 = lastStretch(ics, row.slot[1], row.slot[2]);
    if (ub.stretch1 == 0 || ub.stretch2 == 0) {
      if (warn) lines.add(kUbBondsMissing, {groupName, r});
      return lines;
    }
    bends.push_back(ub);
  }
  if (bends.empty()) {
    if (warn) lines.add(kUbNoBend, {groupName});
    return lines;
  }

  struct Products {
    double A[6];
    double D[6];
    int c[3];
  };
  std::vector<Products> all;
  for (const UbBend& ub : bends) {
    const double R1 = ics.row(ub.stretch1).lengthOrCosine;
    const double R2 = ics.row(ub.stretch2).lengthOrCosine;
    const double cosT = ics.row(ub.bend).lengthOrCosine;
    const double sinT = std::sqrt(1.0 - cosT * cosT);
    const double q = std::sqrt(R1 * R1 + R2 * R2 - 2.0 * R1 * R2 * cosT);
    if (!(q > 0.0)) {
      if (warn) lines.add(kUbDegenerate, {groupName, ub.bend});
      return lines;
    }
    const double s1 = (R1 - R2 * cosT) / q;
    const double s2 = (R2 - R1 * cosT) / q;
    const double t1 = R1 * sinT / q;
    const double t2 = R2 * sinT / q;
    Products pr{
        {s1 * s1, s1 * s2, s2 * s2, R2 * t1 * s1, R1 * t2 * s2, R1 * R2 * t2 * t1},
        {t2 * t2, -t2 * t1, t1 * t1, R2 * t2 * s2, R1 * t1 * s1, -R1 * R2 * s1 * s2},
        {ics.row(ub.stretch1).internal, ics.row(ub.stretch2).internal, ics.row(ub.bend).internal}};
    all.push_back(pr);
  }

  // Pairs of (stretch a-b, stretch b-c, bend) in the order (1,1) (2,1) (2,2)
  // (3,1) (3,2) (3,3).
  constexpr int kI[6] = {0, 1, 1, 2, 2, 2};
  constexpr int kJ[6] = {0, 0, 1, 0, 1, 2};
  for (const Products& pr : all) {
    for (int k = 0; k < 6; ++k) {
      const int ci = pr.c[kI[k]];
      const int cj = pr.c[kJ[k]];
      const int hi = ci > cj ? ci : cj;
      const int lo = ci > cj ? cj : ci;
      if (lo < 1 || hi > C.rows() || lo > C.cols()) continue;
      double add;
      if (NBTYP == 1) {
        add = pr.A[k] + value * pr.D[k];
      } else {
        add = pairIndex == 1 ? pr.A[k] : pr.D[k];
      }
      C(hi, lo) += add;
    }
  }
  return lines;
}

}  // namespace tarvek
