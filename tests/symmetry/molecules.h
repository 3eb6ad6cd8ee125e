// Test molecules with textbook symmetry, built from bond lengths and angles,
// and normal modes of a simple force field for them.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "analysis/vibspace.h"
#include "base/matrix.h"
#include "base/vec3.h"
#include "support/water_fixture.h"

namespace tarvek::symmetry::testing {

struct Molecule {
  std::string name;
  std::vector<Vec3> r;       // angstrom
  std::vector<double> mass;  // u
};

inline constexpr double kPi = 3.14159265358979323846;
inline const double kPhi = (1.0 + std::sqrt(5.0)) / 2.0;

inline Vec3 v3(double x, double y, double z) { return Vec3{{x, y, z}}; }
inline Vec3 times(const Vec3& v, double f) { return v3(v[0] * f, v[1] * f, v[2] * f); }

// Puts the molecule in a general orientation and position, so that nothing
// depends on the frame it was written in.
inline Molecule turned(Molecule m) {
  const double a = 0.7, b = -1.1, c = 0.4;
  auto rot = [](Vec3 v, int i, int j, double t) {
    const double x = v[i], y = v[j];
    v[i] = std::cos(t) * x - std::sin(t) * y;
    v[j] = std::sin(t) * x + std::cos(t) * y;
    return v;
  };
  for (Vec3& p : m.r) p = rot(rot(rot(p, 0, 1, a), 1, 2, b), 0, 2, c) + v3(1.5, -2.0, 0.25);
  return m;
}

// A deterministic displacement of every atom by at most `size` angstrom.
inline Molecule perturbed(Molecule m, double size) {
  unsigned s = 12345u;
  auto next = [&s]() {
    s = s * 1103515245u + 12345u;
    return ((s >> 8) & 0xffff) / 65535.0 * 2.0 - 1.0;
  };
  for (Vec3& p : m.r) {
    const Vec3 d = v3(next(), next(), next());
    p = p + times(d, size / std::sqrt(3.0));
  }
  return m;
}

// The equilibrium water of support/water_fixture.h, in the xz plane.
inline Molecule water() {
  const tarvek::testing::water::Positions x = tarvek::testing::water::equilibrium(0, 1.0);
  return {"H2O", {vec3At(&x[0]), vec3At(&x[3]), vec3At(&x[6])}, {15.995, 1.008, 1.008}};
}

// NH3: N on the z axis, H1 in the xz plane; HNH 106.7 degrees.
inline Molecule ammonia() {
  const double r = 1.012, hnh = 106.7 * kPi / 180;
  // Angle theta of each NH bond from -z: cos(hnh) = 1 - 1.5 sin^2(theta).
  const double st = std::sqrt((1 - std::cos(hnh)) / 1.5), ct = std::sqrt(1 - st * st);
  Molecule m{"NH3", {v3(0, 0, 0)}, {14.003, 1.008, 1.008, 1.008}};
  for (int k = 0; k < 3; ++k)
    m.r.push_back(
        v3(r * st * std::cos(2 * kPi * k / 3), r * st * std::sin(2 * kPi * k / 3), -r * ct));
  return m;
}

inline Molecule methane() {
  const double d = 1.087 / std::sqrt(3.0);
  return {"CH4",
          {v3(0, 0, 0), v3(d, d, d), v3(d, -d, -d), v3(-d, d, -d), v3(-d, -d, d)},
          {12.0, 1.008, 1.008, 1.008, 1.008}};
}

inline Molecule ethylene() {
  return {"C2H4",
          {v3(0, 0, 0.6695), v3(0, 0, -0.6695), v3(0, 0.9289, 1.2321), v3(0, -0.9289, 1.2321),
           v3(0, 0.9289, -1.2321), v3(0, -0.9289, -1.2321)},
          {12.0, 12.0, 1.008, 1.008, 1.008, 1.008}};
}

inline Molecule ring(const std::string& name, int n, double r, double mass, double z = 0,
                     double phase = 0) {
  Molecule m{name, {}, {}};
  for (int k = 0; k < n; ++k) {
    const double t = 2 * kPi * k / n + phase;
    m.r.push_back(v3(r * std::cos(t), r * std::sin(t), z));
    m.mass.push_back(mass);
  }
  return m;
}

inline Molecule joined(const std::string& name, std::vector<Molecule> parts) {
  Molecule m{name, {}, {}};
  for (const Molecule& p : parts) {
    m.r.insert(m.r.end(), p.r.begin(), p.r.end());
    m.mass.insert(m.mass.end(), p.mass.begin(), p.mass.end());
  }
  return m;
}

inline Molecule boronTrifluoride() {
  return joined("BF3", {{"", {v3(0, 0, 0)}, {11.009}}, ring("", 3, 1.313, 18.998)});
}

inline Molecule benzene() {
  return joined("C6H6", {ring("", 6, 1.397, 12.0), ring("", 6, 2.481, 1.008)});
}

inline Molecule sulfurHexafluoride() {
  const double d = 1.561;
  return {"SF6",
          {v3(0, 0, 0), v3(d, 0, 0), v3(-d, 0, 0), v3(0, d, 0), v3(0, -d, 0), v3(0, 0, d),
           v3(0, 0, -d)},
          {31.972, 18.998, 18.998, 18.998, 18.998, 18.998, 18.998}};
}

// The truncated icosahedron: the cyclic permutations of (0, +-1, +-3 phi),
// (+-1, +-(2 + phi), +-2 phi) and (+-phi, +-2, +-(2 phi + 1)), edge 2, scaled
// to a C-C bond of 1.44 angstrom.
inline Molecule buckminsterfullerene() {
  Molecule m{"C60", {}, {}};
  const double base[3][3] = {{0, 1, 3 * kPhi}, {1, 2 + kPhi, 2 * kPhi}, {kPhi, 2, 2 * kPhi + 1}};
  for (const auto& b : base)
    for (int signs = 0; signs < 8; ++signs) {
      double p[3] = {b[0] * (signs & 1 ? -1 : 1), b[1] * (signs & 2 ? -1 : 1),
                     b[2] * (signs & 4 ? -1 : 1)};
      if (b[0] == 0 && (signs & 1)) continue;
      for (int c = 0; c < 3; ++c) {
        m.r.push_back(times(v3(p[c % 3], p[(c + 1) % 3], p[(c + 2) % 3]), 0.72));
        m.mass.push_back(12.0);
      }
    }
  return m;
}

inline Molecule carbonDioxide() {
  return {"CO2", {v3(0, 0, -1.16), v3(0, 0, 0), v3(0, 0, 1.16)}, {15.995, 12.0, 15.995}};
}

inline Molecule hydrogenCyanide() {
  return {"HCN", {v3(0, 0, -1.066), v3(0, 0, 0), v3(0, 0, 1.153)}, {1.008, 12.0, 14.003}};
}

// H2O2 with a dihedral angle of 112 degrees: C2 about y.
inline Molecule hydrogenPeroxide() {
  const double h = 112.0 * kPi / 180 / 2;
  return {
      "H2O2",
      {v3(-0.7375, 0, 0), v3(0.7375, 0, 0), v3(-0.9075, 0.955 * std::cos(h), 0.955 * std::sin(h)),
       v3(0.9075, 0.955 * std::cos(h), -0.955 * std::sin(h))},
      {15.995, 15.995, 1.008, 1.008}};
}

// CHFClBr, no symmetry.
inline Molecule bromochlorofluoromethane() {
  const double d = 1 / std::sqrt(3.0);
  return {"CHFClBr",
          {v3(0, 0, 0), times(v3(d, d, d), 1.09), times(v3(d, -d, -d), 1.36),
           times(v3(-d, d, -d), 1.76), times(v3(-d, -d, d), 1.93)},
          {12.0, 1.008, 18.998, 34.969, 78.918}};
}

// Staggered ethane (D3d), allene (D2d).
inline Molecule ethane() {
  Molecule h1 = ring("", 3, 1.02, 1.008, 1.16), h2 = ring("", 3, 1.02, 1.008, -1.16, kPi / 3);
  return joined("C2H6", {{"", {v3(0, 0, 0.765), v3(0, 0, -0.765)}, {12.0, 12.0}}, h1, h2});
}

inline Molecule allene() {
  return {"C3H4",
          {v3(0, 0, 0), v3(0, 0, 1.308), v3(0, 0, -1.308), v3(0.93, 0, 1.87), v3(-0.93, 0, 1.87),
           v3(0, 0.93, -1.87), v3(0, -0.93, -1.87)},
          {12.0, 12.0, 12.0, 1.008, 1.008, 1.008, 1.008}};
}

// trans-Diazene (C2h) and xenon tetrafluoride (D4h, F on the x and y axes),
// dinitrogen.
inline Molecule diazene() {
  return {"N2H2",
          {v3(-0.625, 0, 0), v3(0.625, 0, 0), v3(-0.925, 0.985, 0), v3(0.925, -0.985, 0)},
          {14.003, 14.003, 1.008, 1.008}};
}

inline Molecule xenonTetrafluoride() {
  return joined("XeF4", {{"", {v3(0, 0, 0)}, {131.904}}, ring("", 4, 1.95, 18.998)});
}

// A centre and the orbits of two atoms under S4 (x, y, z) -> (y, -x, -z)
// (one orbit alone would be D2d).
inline Molecule improperFour() {
  Molecule m{"S4-X4Y4", {v3(0, 0, 0)}, {12.0}};
  for (const auto& [p, mass] :
       {std::pair{v3(1, 0.3, 0.5), 1.008}, std::pair{v3(0.4, 1.1, 1.0), 18.998}}) {
    Vec3 q = p;
    for (int k = 0; k < 4; ++k) {
      m.r.push_back(q);
      m.mass.push_back(mass);
      q = v3(q[1], -q[0], -q[2]);
    }
  }
  return m;
}

inline Molecule dinitrogen() { return {"N2", {v3(0, 0, 0), v3(0, 0, 1.098)}, {14.003, 14.003}}; }

// Normal modes of pair potentials between all atoms, V(r) with V'' = 5
// exp(-(r - 1)) and V'/r = 0.4 exp(-r / 2) (a tension, so that planar and
// linear molecules resist bending), projected free of translations and
// rotations. Columns of `vectors` are the mass-weighted eigenvectors.
struct Modes {
  std::vector<double> eigenvalues;
  std::vector<double> wavenumbers;
  Matrix vectors{1, 1};
};

inline Modes pairSpringModes(const Molecule& m) {
  const std::size_t n = m.r.size(), n3 = 3 * n;
  std::vector<double> h(n3 * n3, 0.0);
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = a + 1; b < n; ++b) {
      const Vec3 d = m.r[b] - m.r[a];
      const double r = norm(d);
      const double kpar = 5.0 * std::exp(-(r - 1.0)), kperp = 0.4 * std::exp(-r / 2.0);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          const double uu = d[i] * d[j] / (r * r);
          const double k = kpar * uu + kperp * ((i == j ? 1.0 : 0.0) - uu);
          auto at = [&](std::size_t p, std::size_t q) -> double& { return h[p + n3 * q]; };
          at(3 * a + i, 3 * a + j) += k;
          at(3 * b + i, 3 * b + j) += k;
          at(3 * a + i, 3 * b + j) -= k;
          at(3 * b + i, 3 * a + j) -= k;
        }
    }
  analysis::projectRigidMotions(h, m.r, m.mass);
  for (std::size_t j = 0; j < n3; ++j)
    for (std::size_t i = 0; i < n3; ++i) h[i + n3 * j] /= std::sqrt(m.mass[i / 3] * m.mass[j / 3]);
  Modes out;
  out.eigenvalues = analysis::symmetricEigen(h, static_cast<int>(n3));
  out.vectors = Matrix(static_cast<int>(n3), static_cast<int>(n3));
  for (std::size_t j = 0; j < n3; ++j) {
    const double l = out.eigenvalues[j];
    out.wavenumbers.push_back(1302.7915 * (l < 0 ? -1 : 1) * std::sqrt(std::fabs(l)));
    for (std::size_t i = 0; i < n3; ++i)
      out.vectors(static_cast<int>(i) + 1, static_cast<int>(j) + 1) = h[i + n3 * j];
  }
  return out;
}

}  // namespace tarvek::symmetry::testing
