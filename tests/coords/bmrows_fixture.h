// Fixtures of the B-matrix row tests: molecules, the elementary coordinates
// of small coordinate lists (each with the list in the coordinate language
// that the reader turns into the same rows), the rows built from them, and
// the coordinate functions whose numerical gradients the rows must equal.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/matrix.h"
#include "coords/bmrows.h"
#include "model/model.h"
#include "support/test_support.h"

namespace tarvek::bmrows_fixture {

using P3 = std::array<double, 3>;

struct Molecule {
  std::vector<Atom> atoms = std::vector<Atom>(kMaxAtoms);
  std::vector<double> coords = std::vector<double>(3 * kMaxAtoms, 0.0);
  int count = 0;
};

// Atoms by name and position; `equivalents` sets equivalence numbers.
inline Molecule makeMolecule(const std::vector<std::pair<std::string, P3>>& list,
                             const std::vector<std::pair<int, int>>& equivalents = {}) {
  Molecule m;
  m.count = static_cast<int>(list.size());
  for (int a = 1; a <= m.count; ++a) {
    std::string name = list[a - 1].first;
    name.resize(6, ' ');
    m.atoms[a - 1].name = name;
    m.atoms[a - 1].equivalent = a;
    for (int x = 0; x < 3; ++x) m.coords[3 * (a - 1) + x] = list[a - 1].second[x];
  }
  for (auto [a, e] : equivalents) m.atoms[a - 1].equivalent = e;
  return m;
}

// One elementary coordinate as the reader stores it: type code, atom slots
// 1..5, internal-coordinate number, coefficient.
struct RowEntry {
  int type;
  std::array<int, 5> slots;
  int internal;
  double coefficient = 1.0;
};

inline InternalCoordinateSet coordinateSet(const std::vector<RowEntry>& entries) {
  InternalCoordinateSet ics;
  for (const RowEntry& s : entries) {
    ElementaryCoordinate row;
    row.type = s.type;
    row.slot = s.slots;
    row.internal = s.internal;
    row.coefficient = s.coefficient;
    ics.rows.push_back(row);
    if (s.internal > ics.internalCount) ics.internalCount = s.internal;
  }
  return ics;
}

// A list of coordinates: its text in the coordinate language and the rows
// the reader makes of it.
struct CoordinateList {
  std::string deck;
  std::vector<RowEntry> rows;
};

struct Built {
  Matrix B{kLd, kLd};
  InternalCoordinateSet ics;
  int rows = 0;
  std::vector<std::string> report;
};

// The rows of `ics` for molecule m, with the report lines they gave.
inline Built buildRows(const Molecule& m, InternalCoordinateSet ics) {
  Built b;
  b.ics = std::move(ics);
  const BMatrixRows rows = buildBMatrixRows(b.B.view(), positionsOf(m.coords), b.ics, m.atoms);
  EXPECT_FALSE(rows.capacityExceeded);
  testing::CapturedReport report;
  rows.lines.writeTo(report.writer);
  b.rows = rows.count;
  b.report = report.lines();
  return b;
}

inline Built buildRows(const Molecule& m, const CoordinateList& list) {
  return buildRows(m, coordinateSet(list.rows));
}

// ------------------------------------------------ independent geometry

// ------------------------------------------------ independent geometry

using Coords = std::vector<double>;
using CoordFunction = std::function<double(const Coords&)>;

inline P3 at(const Coords& X, int a) {
  return {X[3 * (a - 1)], X[3 * (a - 1) + 1], X[3 * (a - 1) + 2]};
}
inline P3 sub(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double dot(const P3& a, const P3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline P3 cross(const P3& a, const P3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(const P3& a) { return std::sqrt(dot(a, a)); }
inline P3 unit(const P3& a) {
  const double n = norm(a);
  return {a[0] / n, a[1] / n, a[2] / n};
}

inline CoordFunction stretchF(int a1, int a2) {
  return [=](const Coords& X) { return norm(sub(at(X, a2), at(X, a1))); };
}
// Valence angle 1-2-3 in radians.
inline CoordFunction bendF(int a1, int a2, int a3) {
  return [=](const Coords& X) {
    const P3 u = sub(at(X, a1), at(X, a2));
    const P3 v = sub(at(X, a3), at(X, a2));
    return std::acos(dot(u, v) / (norm(u) * norm(v)));
  };
}
// Angle between the bond 2-1 and the plane of atoms 2, 3, 4.
inline CoordFunction wagF(int a1, int a2, int a3, int a4) {
  return [=](const Coords& X) {
    const P3 e1 = unit(sub(at(X, a1), at(X, a2)));
    const P3 e2 = unit(sub(at(X, a3), at(X, a2)));
    const P3 e3 = unit(sub(at(X, a4), at(X, a2)));
    const P3 n = cross(e2, e3);
    return std::asin(dot(e1, n) / norm(n));
  };
}
// Dihedral angle 1-2-3-4.
inline CoordFunction torsionF(int a1, int a2, int a3, int a4) {
  return [=](const Coords& X) {
    const P3 d1 = sub(at(X, a2), at(X, a1));
    const P3 d2 = sub(at(X, a3), at(X, a2));
    const P3 d3 = sub(at(X, a4), at(X, a3));
    return std::atan2(norm(d2) * dot(d1, cross(d2, d3)), dot(cross(d1, d2), cross(d2, d3)));
  };
}

// Central differences of f over the first 3 * atoms coordinates.
inline std::vector<double> numericalGradient(const CoordFunction& f, Coords X, int atoms) {
  const double h = 1e-5;
  std::vector<double> g(3 * atoms);
  for (int k = 0; k < 3 * atoms; ++k) {
    const double x0 = X[k];
    X[k] = x0 + h;
    const double fp = f(X);
    X[k] = x0 - h;
    const double fm = f(X);
    X[k] = x0;
    g[k] = (fp - fm) / (2 * h);
  }
  return g;
}

inline void expectRowIsGradient(const Built& b, int row, const CoordFunction& f,
                                const Molecule& m) {
  const std::vector<double> g = numericalGradient(f, m.coords, m.count);
  for (int k = 0; k < 3 * m.count; ++k) {
    EXPECT_NEAR(b.B(row, k + 1), g[k], 1e-7) << "B row " << row << ", column " << k + 1;
  }
}

// Every row's atom vectors sum to zero (translation leaves coordinates unchanged).
inline void expectTranslationInvariant(const Built& b, int atoms) {
  for (int i = 1; i <= b.rows; ++i) {
    for (int x = 1; x <= 3; ++x) {
      double sum = 0.0;
      for (int a = 1; a <= atoms; ++a) sum += b.B(i, 3 * (a - 1) + x);
      EXPECT_NEAR(sum, 0.0, 1e-12) << "row " << i << ", component " << x;
    }
  }
}

// ------------------------------------------------ coordinate lists

// Positions of atoms A, B, C, D in a general arrangement.
inline const std::vector<P3> kGeneral = {
    {0.95, 0.1, -0.05}, {0.0, 0.0, 0.0}, {-0.3, 0.9, 0.1}, {-0.5, -0.7, 0.9}};

// O = 1, H1 = 2, H2 = 3, C = 4, H3 = 5. Bonds are written in both orders so
// that the angle rows use bond vectors of either sign.
inline const CoordinateList kAllTypes{
    "R: O-H1, H2-O, O-C, H3-C,\n"
    "A: H1-O-H2, H2-O-H1, O-C-H3,\n"
    "W: H1-O-H2-C, C-O-H1-H2,\n"
    "T/ H1-O-C-H3, H2-O-C-H3;\n",
    {{kStretch, {1, 2}, 1},
     {kStretch, {3, 1}, 2},
     {kStretch, {1, 4}, 3},
     {kStretch, {5, 4}, 4},
     {kBend, {2, 1, 3}, 5},
     {kBend, {3, 1, 2}, 6},
     {kBend, {1, 4, 5}, 7},
     {kWag, {2, 1, 3, 4}, 8},
     {kWag, {4, 1, 2, 3}, 9},
     {kTorsion, {2, 1, 4, 5}, 10},
     {kTorsion, {3, 1, 4, 5}, 11}}};

inline std::vector<CoordFunction> allTypesFunctions() {
  return {stretchF(1, 2),   stretchF(3, 1),       stretchF(1, 4),      stretchF(5, 4),
          bendF(2, 1, 3),   bendF(3, 1, 2),       bendF(1, 4, 5),      wagF(2, 1, 3, 4),
          wagF(4, 1, 2, 3), torsionF(2, 1, 4, 5), torsionF(3, 1, 4, 5)};
}

// O, H1, H2: one bond in both orders.
inline const CoordinateList kBothOrders{
    "R: O-H1, H1-O, O-H2,\nA: H1-O-H2;\n",
    {{kStretch, {1, 2}, 1}, {kStretch, {2, 1}, 2}, {kStretch, {1, 3}, 3}, {kBend, {2, 1, 3}, 4}}};

// A, B, C, D: the bonds from B and the wag (a linear bend when A, B, C are on a line).
inline const CoordinateList kWagFromB{
    "R: B-A, B-C, B-D,\nX: A-B-C-D;\n",
    {{kStretch, {2, 1}, 1}, {kStretch, {2, 3}, 2}, {kStretch, {2, 4}, 3}, {kWag, {1, 2, 3, 4}, 4}}};

inline const CoordinateList kLinearBend{
    "R: A-B, B-C, B-D,\nL: A-B-C-D;\n",
    {{kStretch, {1, 2}, 1}, {kStretch, {2, 3}, 2}, {kStretch, {2, 4}, 3}, {kWag, {1, 2, 3, 4}, 4}}};

// O, H1, H1b, H4: the bend's bond O-H1b is found through the equivalence H1b -> H1.
inline const CoordinateList kEquivalentBend{
    "R: O-H1, O-H4,\nA: H1b-O-H4;\n",
    {{kStretch, {1, 2}, 1}, {kStretch, {1, 4}, 2}, {kBend, {3, 1, 4}, 3}}};

// Lists whose last (or only faulty) coordinate has no row.
inline const CoordinateList kBendWithoutBond{"R: B-A,\nX: A-B-C;\n",
                                             {{kStretch, {2, 1}, 1}, {kBend, {1, 2, 3}, 2}}};
inline const CoordinateList kTorsionWithoutCentralBond{
    "R: A-B, C-D,\nX/ A-B-C-D;\n",
    {{kStretch, {1, 2}, 1}, {kStretch, {3, 4}, 2}, {kTorsion, {1, 2, 3, 4}, 3}}};
inline const CoordinateList kWagWithoutThirdBond{
    "R: B-A, B-C,\nX: A-B-C-D;\n",
    {{kStretch, {2, 1}, 1}, {kStretch, {2, 3}, 2}, {kWag, {1, 2, 3, 4}, 3}}};
inline const CoordinateList kBendABC{
    "R: A-B, B-C,\nX: A-B-C;\n",
    {{kStretch, {1, 2}, 1}, {kStretch, {2, 3}, 2}, {kBend, {1, 2, 3}, 3}}};
inline const CoordinateList kTorsionABCD{"R: A-B, B-C, C-D,\nX/ A-B-C-D;\n",
                                         {{kStretch, {1, 2}, 1},
                                          {kStretch, {2, 3}, 2},
                                          {kStretch, {3, 4}, 3},
                                          {kTorsion, {1, 2, 3, 4}, 4}}};
inline const CoordinateList kTwoStretches{"R: A-B, B-C;\n",
                                          {{kStretch, {1, 2}, 1}, {kStretch, {2, 3}, 2}}};
// Three atoms under a "/" name: a type without a row.
inline const CoordinateList kThreeAtomsUnderSlash{
    "R: B-A, B-C,\nP/ A-B-C,\nS: B-D;\n",
    {{kStretch, {2, 1}, 1}, {kStretch, {2, 3}, 2}, {kUnused, {1, 2, 3}, 3}, {kStretch, {2, 4}, 4}}};
// One atom under a "/" name: a bend short of atoms.
inline const CoordinateList kOneAtomUnderSlash{
    "R: B-A,\nP/ A,\nS: B-D;\n", {{kStretch, {2, 1}, 1}, {kBend, {1}, 2}, {kStretch, {2, 4}, 3}}};

// Every list above with the names of its atoms, for the check that the
// reader makes these rows.
struct NamedList {
  const char* what;
  const CoordinateList* list;
  std::vector<std::string> atoms;
};

inline std::vector<NamedList> allCoordinateLists() {
  const std::vector<std::string> abcd = {"A", "B", "C", "D"};
  return {{"all types", &kAllTypes, {"O", "H1", "H2", "C", "H3"}},
          {"both orders", &kBothOrders, {"O", "H1", "H2"}},
          {"wag from B", &kWagFromB, abcd},
          {"linear bend", &kLinearBend, abcd},
          {"equivalent bend", &kEquivalentBend, {"O", "H1", "H1b", "H4"}},
          {"bend without bond", &kBendWithoutBond, abcd},
          {"torsion without central bond", &kTorsionWithoutCentralBond, abcd},
          {"wag without third bond", &kWagWithoutThirdBond, abcd},
          {"bend ABC", &kBendABC, abcd},
          {"torsion ABCD", &kTorsionABCD, abcd},
          {"two stretches", &kTwoStretches, abcd},
          {"three atoms under /", &kThreeAtomsUnderSlash, abcd},
          {"one atom under /", &kOneAtomUnderSlash, abcd}};
}

}  // namespace tarvek::bmrows_fixture
