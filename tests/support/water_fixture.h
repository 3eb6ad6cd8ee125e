// Water, the molecule most tests run on: the molecule of the end-to-end decks
// as deck lines, the equilibrium molecule of the GF checks (bond length, angle,
// isotopic masses), and the Wilson B-matrix rows of its two O-H stretches and
// its bend at any geometry.
#pragma once

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace tarvek::testing::water {

// Positions of O, H1, H2 (x, y, z each, angstrom).
using Positions = std::array<double, 9>;

// ------------------------------------------------- the molecule of the decks

// The water of the end-to-end decks (tests/decks, e.g. molfit_water_fit): O at
// the origin, the molecule in the xz plane.
inline constexpr Positions kDeckPositions = {0.0,    0.0,     0.0, 0.7570, 0.0,
                                             0.5859, -0.7570, 0.0, 0.5859};
inline constexpr std::array<double, 3> kDeckMasses = {15.9949, 1.00783, 1.00783};

// Its molecule section up to the internal coordinates: title, header, masses
// and the three atoms (six deck lines).
inline const std::string kDeckMolecule =
    "WATER\n3 3\n15.9949 1.00783 1.00783\n"
    "O: 0.0 0.0 0.0\nH1: 0.7570 0.0 0.5859\nH2: -0.7570 0.0 0.5859\n";
// Its internal coordinates: both O-H stretches in group OH, the bend in HOH.
inline const std::string kDeckCoordinates = "OH: O-H1, O-H2,\nHOH: H1-O-H2;\n";

// ------------------------------------------------ the equilibrium molecule

inline constexpr double kBondLength = 0.9572;  // angstrom
inline constexpr double kBondAngle = 104.52;   // degrees
inline constexpr double kMassO = 15.9949146;
inline constexpr double kMassH = 1.00782503;
inline constexpr double kMassD = 2.01410178;

// The equilibrium molecule with O at the origin, in the plane of z and the
// axis `axis` (0 for x, 1 for y): H1 on the + side of that axis, H2 on the -
// side, both at z of sign `zSign`.
inline Positions equilibrium(int axis, double zSign) {
  const double half = 0.5 * kBondAngle * std::numbers::pi / 180.0;
  const double along = kBondLength * std::sin(half), z = zSign * kBondLength * std::cos(half);
  Positions x{};
  x[3 + axis] = along;
  x[5] = z;
  x[6 + axis] = -along;
  x[8] = z;
  return x;
}

// ------------------------------------------------------- the Wilson rows

// The B-matrix rows of r1 (O-H1), r2 (O-H2) and the bend H1-O-H2 at the
// positions x (3 rows of 9 columns), written from the textbook Wilson vectors:
//   stretch O-H:  s_O = -e, s_H = e (e the unit vector O -> H);
//   bend:         s_1 = (cos u1 - u2) / (r1 sin), s_2 = (cos u2 - u1) / (r2 sin),
//                 s_O = -(s_1 + s_2).
inline std::vector<std::vector<double>> bRows(const Positions& x) {
  double u[2][3], r[2];
  for (int h = 0; h < 2; ++h) {
    double d2 = 0;
    for (int k = 0; k < 3; ++k) d2 += (x[3 * (h + 1) + k] - x[k]) * (x[3 * (h + 1) + k] - x[k]);
    r[h] = std::sqrt(d2);
    for (int k = 0; k < 3; ++k) u[h][k] = (x[3 * (h + 1) + k] - x[k]) / r[h];
  }
  std::vector<std::vector<double>> rows;
  for (int h = 0; h < 2; ++h) {
    std::vector<double> row(9, 0.0);
    for (int k = 0; k < 3; ++k) {
      row[k] = -u[h][k];
      row[3 * (h + 1) + k] = u[h][k];
    }
    rows.push_back(row);
  }
  const double c = u[0][0] * u[1][0] + u[0][1] * u[1][1] + u[0][2] * u[1][2];
  const double s = std::sqrt(1 - c * c);
  std::vector<double> bend(9, 0.0);
  for (int k = 0; k < 3; ++k) {
    bend[3 + k] = (c * u[0][k] - u[1][k]) / (r[0] * s);
    bend[6 + k] = (c * u[1][k] - u[0][k]) / (r[1] * s);
    bend[k] = -(bend[3 + k] + bend[6 + k]);
  }
  rows.push_back(bend);
  return rows;
}

}  // namespace tarvek::testing::water
