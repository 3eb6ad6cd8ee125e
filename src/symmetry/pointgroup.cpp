// Point groups: element search on the geometry, the standard frame, and the
// idealised operations and characters of every group family.
#include "symmetry/pointgroup.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "analysis/vibspace.h"

namespace tarvek::symmetry {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Largest order of a rotation axis the search tries.
constexpr int kMaxAxisOrder = 24;
// Matrices of two operations closer than this (largest element) are one.
constexpr double kSameMatrix = 1.0e-6;
// Two found axes closer than this angle (radian) are one axis.
constexpr double kSameAxisAngle = 0.02;

// ---------------------------------------------------------------- matrices

Mat3 identity() { return Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }

Mat3 multiply(const Mat3& a, const Mat3& b) {
  Mat3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += a[i][k] * b[k][j];
      c[i][j] = s;
    }
  return c;
}

Mat3 transpose(const Mat3& a) {
  Mat3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}

Mat3 scaled(const Mat3& a, double f) {
  Mat3 r = a;
  for (auto& row : r)
    for (double& x : row) x *= f;
  return r;
}

double determinant(const Mat3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

double trace(const Mat3& m) { return m[0][0] + m[1][1] + m[2][2]; }

bool sameMatrix(const Mat3& a, const Mat3& b, double tol = kSameMatrix) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (std::fabs(a[i][j] - b[i][j]) > tol) return false;
  return true;
}

bool isDiagonal(const Mat3& m) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (i != j && std::fabs(m[i][j]) > 1.0e-9) return false;
  return true;
}

Vec3 unit(const Vec3& v) {
  const double n = norm(v);
  return Vec3{{v[0] / n, v[1] / n, v[2] / n}};
}

Vec3 scale(const Vec3& v, double f) { return Vec3{{v[0] * f, v[1] * f, v[2] * f}}; }

// Rotation by angle t about the unit axis u (right-handed).
Mat3 rotation(const Vec3& u, double t) {
  const double c = std::cos(t), s = std::sin(t), k = 1.0 - c;
  return Mat3{{{c + u[0] * u[0] * k, u[0] * u[1] * k - u[2] * s, u[0] * u[2] * k + u[1] * s},
               {u[1] * u[0] * k + u[2] * s, c + u[1] * u[1] * k, u[1] * u[2] * k - u[0] * s},
               {u[2] * u[0] * k - u[1] * s, u[2] * u[1] * k + u[0] * s, c + u[2] * u[2] * k}}};
}

// Reflection in the plane with unit normal u.
Mat3 reflection(const Vec3& u) {
  Mat3 m = identity();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] -= 2.0 * u[i] * u[j];
  return m;
}

Mat3 rotZ(double t) { return rotation(Vec3{{0, 0, 1}}, t); }
const Mat3 kSigmaH{{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
// C2 about the axis in the xy plane at angle a from x.
Mat3 inPlaneC2(double a) { return rotation(Vec3{{std::cos(a), std::sin(a), 0}}, kPi); }
// Mirror plane holding z and the direction at angle a from x.
Mat3 verticalMirror(double a) { return reflection(Vec3{{-std::sin(a), std::cos(a), 0}}); }

// ---------------------------------------------------------------- names

// p/q (0 <= p < q) in lowest terms with the smallest q <= kMaxAxisOrder * 2
// such that 2 pi p / q = t (0 <= t <= pi), or q = 0 when none fits.
std::pair<int, int> angleFraction(double t) {
  for (int q = 1; q <= 2 * kMaxAxisOrder; ++q) {
    const double p = t * q / (2.0 * kPi);
    const double r = std::round(p);
    if (std::fabs(p - r) < 1.0e-6 * q) return {static_cast<int>(r), q};
  }
  return {0, 0};
}

std::string powerName(const std::string& base, int q, int p) {
  std::string s = base + std::to_string(q);
  if (p != 1) s += "^" + std::to_string(p);
  return s;
}

// Name of a proper rotation by angle t (radian, 0..pi) about an axis, folded
// with its inverse: "E", "C2", "C3", "C5^2".
std::string properName(double t) {
  const auto [p, q] = angleFraction(t);
  if (q == 0) return "C?";
  if (p == 0) return "E";
  return powerName("C", q, p);
}

// Name of sigma_h times a rotation by t (0..pi) about the plane's normal:
// "sigma_h", "i", "S4", "S3", "S5^3", "S10^3".
std::string improperName(double t) {
  const auto [p, q] = angleFraction(t);
  if (q == 0) return "S?";
  if (p == 0) return "sigma_h";
  if (2 * p == q) return "i";
  const int m = (p % 2 == 1) ? p : q - p;  // S_q^m = sigma_h C_q^m for odd m
  return powerName("S", q, m);
}

// Rotation angle (0..pi) of a proper matrix, of the rotation part of
// sigma_h * R(t) for an improper one.
double foldedAngle(const Mat3& m) {
  const double c = determinant(m) > 0 ? (trace(m) - 1.0) / 2.0 : (trace(m) + 1.0) / 2.0;
  return std::acos(std::clamp(c, -1.0, 1.0));
}

// ---------------------------------------------------------------- families

struct RawOp {
  Mat3 m;
  std::string name;
  std::string cls;  // class key (the name folded with its inverse); empty: the name
  const std::string& key() const { return cls.empty() ? name : cls; }
};

struct RawSpecies {
  std::string label;
  int dimension;
  bool pair;
  std::vector<double> chi;  // per operation
};

struct RawGroup {
  std::string symbol;
  std::string working;
  std::vector<RawOp> ops;
  std::vector<RawSpecies> species;
};

int gcdInt(int a, int b) { return std::gcd(a, b); }

// Name of Rz(2 pi k / n), not folded: "E", "C3", "C3^2", "C2".
std::string axialRotationName(int k, int n) {
  if (k == 0) return "E";
  const int g = gcdInt(k, n);
  return powerName("C", n / g, k / g);
}

// Rz(2 pi k / n), named with its power, classed with its inverse.
RawOp axialRotation(int k, int n) {
  const Mat3 m = rotZ(2.0 * kPi * k / n);
  return {m, axialRotationName(k, n), properName(foldedAngle(m))};
}

// The species of the cyclic group of order n in the index k of its generator
// (rotation by 2 pi k / n): A, B (n even), E_l as real forms.
struct CyclicSpecies {
  std::string base;  // "A", "B", "E"
  int l;             // 0 for A and B
  bool pair;
  double chi(int k, int n) const {
    if (base == "A") return 1.0;
    if (base == "B") return (k % 2 == 0) ? 1.0 : -1.0;
    return 2.0 * std::cos(2.0 * kPi * l * k / n);
  }
};

std::vector<CyclicSpecies> cyclicSpecies(int n) {
  std::vector<CyclicSpecies> s{{"A", 0, false}};
  if (n % 2 == 0) s.push_back({"B", 0, false});
  for (int l = 1; 2 * l < n; ++l) s.push_back({"E", l, true});
  return s;
}

// Label of E_l among m species E (m = 1: "E").
std::string eLabel(int l, int m) { return m == 1 ? "E" : "E" + std::to_string(l); }

RawGroup cyclic(int n) {
  RawGroup g{"C" + std::to_string(n), "", {}, {}};
  for (int k = 0; k < n; ++k) g.ops.push_back(axialRotation(k, n));
  const int ne = (n - 1) / 2;
  for (const CyclicSpecies& c : cyclicSpecies(n)) {
    RawSpecies s{c.base == "E" ? eLabel(c.l, ne) : c.base, c.base == "E" ? 2 : 1, c.pair, {}};
    for (int k = 0; k < n; ++k) s.chi.push_back(c.chi(k, n));
    g.species.push_back(s);
  }
  return g;
}

// Species of the dihedral pattern of order 2n: n rotations (index k) and n
// "reflections" (index j, at angle pi j / n): A1, A2, B1, B2 (n even), E_l.
struct DihedralSpecies {
  std::string base;
  int l;
  double rot(int k, int n) const {
    if (base == "A1" || base == "A2") return 1.0;
    if (base == "B1" || base == "B2") return (k % 2 == 0) ? 1.0 : -1.0;
    return 2.0 * std::cos(2.0 * kPi * l * k / n);
  }
  double refl(int j) const {
    if (base == "A1") return 1.0;
    if (base == "A2") return -1.0;
    if (base == "B1") return (j % 2 == 0) ? 1.0 : -1.0;
    if (base == "B2") return (j % 2 == 0) ? -1.0 : 1.0;
    return 0.0;
  }
};

std::vector<DihedralSpecies> dihedralSpecies(int n) {
  std::vector<DihedralSpecies> s{{"A1", 0}, {"A2", 0}};
  if (n % 2 == 0) {
    s.push_back({"B1", 0});
    s.push_back({"B2", 0});
  }
  for (int l = 1; 2 * l < n; ++l) s.push_back({"E", l});
  return s;
}

// Cnv (mirrors) or Dn (in-plane C2 axes).
RawGroup dihedral(int n, bool mirrors) {
  RawGroup g{mirrors ? "C" + std::to_string(n) + "v" : "D" + std::to_string(n), "", {}, {}};
  for (int k = 0; k < n; ++k) {
    RawOp op = axialRotation(k, n);
    if (n == 2 && k == 1 && !mirrors) op.name = op.cls = "C2(z)";
    g.ops.push_back(op);
  }
  for (int j = 0; j < n; ++j) {
    const double a = kPi * j / n;
    std::string name;
    if (mirrors) {
      if (n == 2)
        name = j == 0 ? "sigma_v(xz)" : "sigma_v'(yz)";
      else
        name = (n % 2 == 0 && j % 2 == 1) ? "sigma_d" : "sigma_v";
      g.ops.push_back({verticalMirror(a), name, ""});
    } else {
      if (n == 2)
        name = j == 0 ? "C2(x)" : "C2(y)";
      else
        name = (n % 2 == 0 && j % 2 == 1) ? "C2''" : "C2'";
      g.ops.push_back({inPlaneC2(a), name, ""});
    }
  }
  const int ne = (n - 1) / 2;
  for (const DihedralSpecies& d : dihedralSpecies(n)) {
    std::string label = d.base == "E" ? eLabel(d.l, ne) : d.base;
    if (n == 2 && !mirrors) {
      // D2: B1, B2, B3 are symmetric under C2(z), C2(y), C2(x).
      if (d.base == "A1") label = "A";
      if (d.base == "A2") label = "B1";
      if (d.base == "B1") label = "B3";
    }
    RawSpecies s{label, d.base == "E" ? 2 : 1, false, {}};
    for (int k = 0; k < n; ++k) s.chi.push_back(d.rot(k, n));
    for (int j = 0; j < n; ++j) s.chi.push_back(d.refl(j));
    g.species.push_back(s);
  }
  if (n == 2 && !mirrors) {
    std::stable_sort(g.species.begin(), g.species.end(),
                     [](const RawSpecies& a, const RawSpecies& b) { return a.label < b.label; });
  }
  return g;
}

// Suffix for the species (sign s of sigma_h): ' and '' when n is odd, g and
// u (by the character of the inversion) when n is even.
std::string horizontalSuffix(int n, int s, double chiC2, int dimension) {
  if (n % 2 == 1) return s > 0 ? "'" : "''";
  const double parity = s * chiC2 / dimension;
  return parity > 0 ? "g" : "u";
}

// Groups g x {E, sigma_h}: the proper group's operations, then each times
// sigma_h; names of the products given by `productName`.
RawGroup withHorizontalMirror(const RawGroup& proper, int n, const std::string& symbol,
                              int indexOfC2z) {
  RawGroup g{symbol, "", proper.ops, {}};
  for (const RawOp& op : proper.ops) {
    const Mat3 m = multiply(kSigmaH, op.m);
    std::string name;
    const bool axial = std::fabs(std::fabs(op.m[2][2]) - 1.0) < 1e-12 && op.m[2][2] > 0;
    if (axial) {
      name = improperName(foldedAngle(m));
    } else if (n == 2) {
      name = op.name == "C2(x)" ? "sigma(xz)" : "sigma(yz)";
    } else {
      name = op.name == "C2''" ? "sigma_d" : "sigma_v";
    }
    if (n == 2 && name == "sigma_h") name = "sigma(xy)";
    g.ops.push_back({m, name, ""});
  }
  std::vector<RawSpecies> even, odd;
  for (const RawSpecies& p : proper.species)
    for (int s : {1, -1}) {
      const double chiC2 = indexOfC2z >= 0 ? p.chi[static_cast<std::size_t>(indexOfC2z)] : 1.0;
      RawSpecies r{p.label + horizontalSuffix(n, s, chiC2, p.dimension), p.dimension, p.pair,
                   p.chi};
      for (double c : p.chi) r.chi.push_back(s * c);
      const char last = r.label.back();
      (last == 'g' || (last == '\'' && r.label[r.label.size() - 2] != '\'') ? even : odd)
          .push_back(r);
    }
  g.species = even;
  g.species.insert(g.species.end(), odd.begin(), odd.end());
  return g;
}

// D2 labels need the suffix after the digit; for the others the label is
// base + suffix already. E labels of Dnh, Cnh with several E: "E1'", "E2g".
RawGroup horizontalGroup(int n, bool dihedralBase) {
  const RawGroup proper = dihedralBase ? dihedral(n, false) : cyclic(n);
  int c2z = -1;
  if (n % 2 == 0) c2z = n / 2;  // Rz(pi) is operation n/2 of the rotations
  const std::string symbol = (dihedralBase ? "D" : "C") + std::to_string(n) + "h";
  return withHorizontalMirror(proper, n, symbol, c2z);
}

// S2n (m = 2n operations Rz(pi m / n) sigma_h^m) or Dnd (with n C2' axes and
// n sigma_d planes).
RawGroup alternating(int n, bool dihedralBase) {
  const int N = 2 * n;
  RawGroup g{dihedralBase ? "D" + std::to_string(n) + "d" : "S" + std::to_string(N), "", {}, {}};
  for (int m = 0; m < N; ++m) {
    const double t = kPi * m / n;
    if (m % 2 == 0) {
      g.ops.push_back(axialRotation(m / 2, n));
    } else {
      const Mat3 op = multiply(kSigmaH, rotZ(t));
      g.ops.push_back({op, improperName(foldedAngle(op)), ""});
    }
  }
  if (dihedralBase)
    for (int j = 0; j < N; ++j) {
      const double a = kPi * j / N;
      if (j % 2 == 0)
        g.ops.push_back({inPlaneC2(a), "C2'", ""});
      else
        g.ops.push_back({verticalMirror(a), "sigma_d", ""});
    }
  // Labels: for odd n the group holds the inversion (m = n) and the species
  // take g and u; E_l then corresponds to E_k of the rotations, k = min(l, n-l).
  auto eName = [&](int l) {
    if (n % 2 == 0) return eLabel(l, n - 1);
    const int k = std::min(l, n - l);
    return std::string(n == 3 ? "E" : "E" + std::to_string(k)) + (l % 2 == 0 ? "g" : "u");
  };
  if (dihedralBase) {
    for (const DihedralSpecies& d : dihedralSpecies(N)) {
      std::string label = d.base;
      if (d.base == "E") {
        label = eName(d.l);
      } else if (n % 2 == 1) {
        label = d.base == "A1" ? "A1g" : d.base == "A2" ? "A2g" : d.base == "B1" ? "A1u" : "A2u";
      }
      RawSpecies s{label, d.base == "E" ? 2 : 1, false, {}};
      for (int m = 0; m < N; ++m) s.chi.push_back(d.rot(m, N));
      for (int j = 0; j < N; ++j) s.chi.push_back(d.refl(j));
      g.species.push_back(s);
    }
  } else {
    for (const CyclicSpecies& c : cyclicSpecies(N)) {
      std::string label = c.base;
      if (c.base == "E")
        label = eName(c.l);
      else if (n % 2 == 1)
        label = c.base == "A" ? "Ag" : "Au";
      RawSpecies s{label, c.base == "E" ? 2 : 1, c.pair, {}};
      for (int m = 0; m < N; ++m) s.chi.push_back(c.chi(m, N));
      g.species.push_back(s);
    }
  }
  if (n % 2 == 1)
    std::stable_sort(g.species.begin(), g.species.end(),
                     [](const RawSpecies& a, const RawSpecies& b) {
                       return (a.label.back() == 'g') > (b.label.back() == 'g');
                     });
  return g;
}

RawGroup smallGroup(const std::string& symbol) {
  if (symbol == "C1") return RawGroup{"C1", "", {{identity(), "E", ""}}, {{"A", 1, false, {1}}}};
  if (symbol == "Cs")
    return RawGroup{"Cs",
                    "",
                    {{identity(), "E", ""}, {kSigmaH, "sigma_h", ""}},
                    {{"A'", 1, false, {1, 1}}, {"A''", 1, false, {1, -1}}}};
  return RawGroup{"Ci",
                  "",
                  {{identity(), "E", ""}, {scaled(identity(), -1.0), "i", ""}},
                  {{"Ag", 1, false, {1, 1}}, {"Au", 1, false, {1, -1}}}};
}

// ---------------------------------------------------------------- polyhedral

std::vector<Mat3> closure(const std::vector<Mat3>& generators) {
  std::vector<Mat3> g{identity()};
  for (std::size_t i = 0; i < g.size(); ++i)
    for (const Mat3& s : generators) {
      const Mat3 p = multiply(s, g[i]);
      bool known = false;
      for (const Mat3& h : g)
        if (sameMatrix(h, p)) {
          known = true;
          break;
        }
      if (!known) g.push_back(p);
      if (g.size() > 240) throw std::logic_error("symmetry: group closure does not end");
    }
  return g;
}

struct ProperTable {
  std::vector<std::string> classes;
  std::vector<std::pair<std::string, std::vector<double>>> species;
  std::vector<bool> pair;
};

const double kPhi = (1.0 + std::sqrt(5.0)) / 2.0;

ProperTable properTable(char family) {
  if (family == 'T')
    return {{"E", "C3", "C2"},
            {{"A", {1, 1, 1}}, {"E", {2, -1, 2}}, {"T", {3, 0, -1}}},
            {false, true, false}};
  if (family == 'O')
    return {{"E", "C3", "C2'", "C4", "C2"},
            {{"A1", {1, 1, 1, 1, 1}},
             {"A2", {1, 1, -1, -1, 1}},
             {"E", {2, -1, 0, 0, 2}},
             {"T1", {3, 0, -1, 1, -1}},
             {"T2", {3, 0, 1, -1, -1}}},
            {false, false, false, false, false}};
  return {{"E", "C5", "C5^2", "C3", "C2"},
          {{"A", {1, 1, 1, 1, 1}},
           {"T1", {3, kPhi, 1 - kPhi, 0, -1}},
           {"T2", {3, 1 - kPhi, kPhi, 0, -1}},
           {"G", {4, -1, -1, 1, 0}},
           {"H", {5, 0, 0, -1, 1}}},
          {false, false, false, false, false}};
}

// Name of an operation of a cubic or icosahedral group in its standard frame.
std::string polyhedralName(const Mat3& m, char family) {
  const double t = foldedAngle(m);
  if (determinant(m) > 0) {
    std::string n = properName(t);
    if (family == 'O' && n == "C2" && !isDiagonal(m)) n = "C2'";
    return n;
  }
  std::string n = improperName(t);
  if (n == "sigma_h") {
    if (family == 'I') return "sigma";
    if (!isDiagonal(m)) return "sigma_d";
  }
  return n;
}

// T, Td, Th, O, Oh, I, Ih in the frame with the C2 (C4) axes along x, y, z;
// `golden` picks which of the two icosahedral frames (C5 axes along
// (0, 1, phi) or along (0, phi, 1) and their cyclic images).
RawGroup polyhedral(const std::string& symbol, bool golden = true) {
  const char family = symbol[0];
  const bool inversion = symbol.size() == 2 && (symbol[1] == 'h');
  const bool td = symbol == "Td";
  std::vector<Mat3> gens;
  const Vec3 diag = unit(Vec3{{1, 1, 1}});
  if (family == 'T') {
    gens = {rotZ(kPi), rotation(Vec3{{1, 0, 0}}, kPi), rotation(diag, 2 * kPi / 3)};
    if (td) gens.push_back(reflection(unit(Vec3{{1, -1, 0}})));
  } else if (family == 'O') {
    gens = {rotZ(kPi / 2), rotation(Vec3{{1, 0, 0}}, kPi / 2)};
  } else {
    const Vec3 five = golden ? unit(Vec3{{0, 1, kPhi}}) : unit(Vec3{{0, kPhi, 1}});
    gens = {rotZ(kPi), rotation(Vec3{{1, 0, 0}}, kPi), rotation(diag, 2 * kPi / 3),
            rotation(five, 2 * kPi / 5)};
  }
  if (inversion) gens.push_back(scaled(identity(), -1.0));
  const std::vector<Mat3> mats = closure(gens);
  RawGroup g{symbol, "", {}, {}};
  for (const Mat3& m : mats) g.ops.push_back({m, polyhedralName(m, family), ""});
  std::sort(g.ops.begin() + 1, g.ops.end(), [](const RawOp& a, const RawOp& b) {
    return determinant(a.m) > determinant(b.m);  // proper operations first
  });

  const ProperTable pt = properTable(family);
  auto properIndex = [&](const Mat3& m) {
    const std::string n = polyhedralName(m, family);
    for (std::size_t c = 0; c < pt.classes.size(); ++c)
      if (pt.classes[c] == n) return c;
    throw std::logic_error("symmetry: operation " + n + " outside the table of " + symbol);
  };
  if (td) {
    // Td: E, 8C3, 3C2, 6S4, 6sigma_d.
    const std::vector<std::pair<std::string, std::vector<double>>> t = {{"A1", {1, 1, 1, 1, 1}},
                                                                        {"A2", {1, 1, 1, -1, -1}},
                                                                        {"E", {2, -1, 2, 0, 0}},
                                                                        {"T1", {3, 0, -1, 1, -1}},
                                                                        {"T2", {3, 0, -1, -1, 1}}};
    const std::vector<std::string> classes = {"E", "C3", "C2", "S4", "sigma_d"};
    for (const auto& [label, chi] : t) {
      RawSpecies s{label, static_cast<int>(chi[0]), false, {}};
      for (const RawOp& op : g.ops) {
        const auto c = std::find(classes.begin(), classes.end(), op.name) - classes.begin();
        s.chi.push_back(chi[static_cast<std::size_t>(c)]);
      }
      g.species.push_back(s);
    }
    return g;
  }
  for (int sign : inversion ? std::vector<int>{1, -1} : std::vector<int>{1})
    for (std::size_t k = 0; k < pt.species.size(); ++k) {
      const auto& [base, chi] = pt.species[k];
      std::string label = base;
      if (inversion) label += sign > 0 ? "g" : "u";
      RawSpecies s{label, static_cast<int>(chi[0]), pt.pair[k], {}};
      for (const RawOp& op : g.ops) {
        if (determinant(op.m) > 0)
          s.chi.push_back(chi[properIndex(op.m)]);
        else
          s.chi.push_back(sign * chi[properIndex(scaled(op.m, -1.0))]);
      }
      g.species.push_back(s);
    }
  return g;
}

// ---------------------------------------------------------------- assembly

RawGroup linearGroup(bool inversion) {
  RawGroup g = inversion ? horizontalGroup(4, true) : dihedral(4, true);
  g.working = g.symbol;
  g.symbol = inversion ? "Dinfh" : "Cinfv";
  for (RawSpecies& s : g.species) {
    std::string suffix;
    std::string base = s.label;
    if (inversion) {
      suffix = base.substr(base.size() - 1);
      base = base.substr(0, base.size() - 1);
    }
    // z is A1 of C4v but A2u of D4h: Sigma+ correlates with A1, A1g, A2u.
    const bool plus = base == (suffix == "u" ? "A2" : "A1");
    std::string name;
    if (base == "A1" || base == "A2")
      name = "Sigma" + suffix + (plus ? "+" : "-");
    else if (base == "E")
      name = "Pi" + suffix;
    else
      name = "Delta" + suffix;
    s.label = name;
  }
  // Sigma+ before Sigma- in each parity.
  for (std::size_t s = 0; s + 1 < g.species.size(); ++s)
    if (g.species[s].label.back() == '-' && g.species[s + 1].label.back() == '+')
      std::swap(g.species[s], g.species[s + 1]);
  return g;
}

RawGroup rawGroup(const std::string& symbol) {
  if (symbol == "C1" || symbol == "Cs" || symbol == "Ci") return smallGroup(symbol);
  if (symbol == "Cinfv") return linearGroup(false);
  if (symbol == "Dinfh") return linearGroup(true);
  if (symbol == "T" || symbol == "Td" || symbol == "Th" || symbol == "O" || symbol == "Oh" ||
      symbol == "I" || symbol == "Ih")
    return polyhedral(symbol);
  if (symbol.size() >= 2 && (symbol[0] == 'C' || symbol[0] == 'D' || symbol[0] == 'S')) {
    std::size_t pos = 1;
    int n = 0;
    while (pos < symbol.size() && std::isdigit(static_cast<unsigned char>(symbol[pos])))
      n = n * 10 + (symbol[pos++] - '0');
    const std::string tail = symbol.substr(pos);
    const char f = symbol[0];
    if (pos > 1 && n >= 2 && n <= kMaxAxisOrder) {
      if (f == 'C' && tail.empty()) return cyclic(n);
      if (f == 'C' && tail == "v") return dihedral(n, true);
      if (f == 'C' && tail == "h") return horizontalGroup(n, false);
      if (f == 'D' && tail.empty()) return dihedral(n, false);
      if (f == 'D' && tail == "h") return horizontalGroup(n, true);
      if (f == 'D' && tail == "d") return alternating(n, true);
      if (f == 'S' && tail.empty() && n % 2 == 0 && n >= 4) return alternating(n / 2, false);
    }
  }
  throw std::invalid_argument("symmetry: unknown point group \"" + symbol + "\"");
}

// Orders the classes by first appearance and checks that each class has one
// set of characters.
PointGroup assemble(const RawGroup& raw) {
  PointGroup pg;
  pg.symbol = raw.symbol;
  pg.workingGroup = raw.working.empty() ? raw.symbol : raw.working;
  pg.order = static_cast<int>(raw.ops.size());
  pg.axes = identity();
  std::vector<std::string> keys;
  for (const RawOp& op : raw.ops) {
    Operation o;
    o.matrix = op.m;
    o.name = op.name;
    const auto it = std::find(keys.begin(), keys.end(), op.key());
    o.classIndex = static_cast<int>(it - keys.begin());
    if (it == keys.end()) {
      keys.push_back(op.key());
      pg.table.classSizes.push_back(0);
    }
    ++pg.table.classSizes[static_cast<std::size_t>(o.classIndex)];
    pg.operations.push_back(o);
  }
  for (std::size_t c = 0; c < keys.size(); ++c) {
    const int size = pg.table.classSizes[c];
    pg.table.classNames.push_back(size == 1 ? keys[c] : std::to_string(size) + keys[c]);
  }
  for (const RawSpecies& r : raw.species) {
    Species s;
    s.label = r.label;
    s.dimension = r.dimension;
    s.complexPair = r.pair;
    s.characters.assign(keys.size(), 0.0);
    std::vector<bool> seen(keys.size(), false);
    for (std::size_t k = 0; k < raw.ops.size(); ++k) {
      const auto c = static_cast<std::size_t>(pg.operations[k].classIndex);
      double v = r.chi[k];
      if (std::fabs(v) < 1e-12) v = 0.0;
      if (seen[c] && std::fabs(s.characters[c] - v) > 1e-9)
        throw std::logic_error("symmetry: class " + keys[c] + " of " + raw.symbol +
                               " has two characters in " + r.label);
      s.characters[c] = v;
      seen[c] = true;
    }
    pg.table.species.push_back(s);
  }
  return pg;
}

// ---------------------------------------------------------------- search

struct Atoms {
  std::vector<Vec3> r;         // about the centre of mass
  std::vector<int> kind;       // equivalence class
  std::vector<double> radius;  // |r|
  std::vector<int> byRadius;   // atoms in order of radius
  double tol = kDefaultTolerance;
  double size = 0.0;  // largest radius
  // Two directions closer than this angle (radian) are one: the directions
  // found from atoms off by up to tol are uncertain by about tol / size.
  double angle = kSameAxisAngle;
};

// The images of all atoms under m within tol: image[a] = b with
// |m r_a - r_b| <= tol, same kind, one-to-one. False when any atom has none.
bool mapAtoms(const Atoms& at, const Mat3& m, double tol, std::vector<int>* image) {
  const int n = static_cast<int>(at.r.size());
  std::vector<int> img(static_cast<std::size_t>(n), -1);
  std::vector<char> used(static_cast<std::size_t>(n), 0);
  for (int a = 0; a < n; ++a) {
    const Vec3 p = apply(m, at.r[static_cast<std::size_t>(a)]);
    const double ra = at.radius[static_cast<std::size_t>(a)];
    // Atoms whose radius lies within tol of ra.
    auto lo = std::lower_bound(
        at.byRadius.begin(), at.byRadius.end(), ra - tol,
        [&](int b, double v) { return at.radius[static_cast<std::size_t>(b)] < v; });
    int best = -1;
    double bestDist = tol;
    for (auto it = lo; it != at.byRadius.end(); ++it) {
      const int b = *it;
      if (at.radius[static_cast<std::size_t>(b)] > ra + tol) break;
      if (used[static_cast<std::size_t>(b)] ||
          at.kind[static_cast<std::size_t>(b)] != at.kind[static_cast<std::size_t>(a)])
        continue;
      const double d = norm(p - at.r[static_cast<std::size_t>(b)]);
      if (d <= bestDist) {
        bestDist = d;
        best = b;
      }
    }
    if (best < 0) return false;
    img[static_cast<std::size_t>(a)] = best;
    used[static_cast<std::size_t>(best)] = 1;
  }
  if (image) *image = std::move(img);
  return true;
}

// The eigenvector of the largest eigenvalue of the symmetric 3 x 3 matrix s.
Vec3 topEigenvector(const Mat3& s) {
  std::vector<double> a(9);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) a[static_cast<std::size_t>(i + 3 * j)] = s[i][j];
  analysis::symmetricEigen(a, 3);
  return Vec3{{a[6], a[7], a[8]}};
}

// A better estimate of an element's direction from all atoms and their
// images: for a C2 axis the dominant direction of r_a + r_image, for a
// mirror normal that of r_a - r_image, for a C_n axis (n > 2) the sum of
// r_a x r_image.
Vec3 refineDirection(const Atoms& at, const std::vector<int>& image, int kind, const Vec3& guess) {
  Vec3 d;
  if (kind == 0) {  // C_n, n > 2
    for (std::size_t a = 0; a < at.r.size(); ++a)
      d = d + cross(at.r[a], at.r[static_cast<std::size_t>(image[a])]);
  } else {
    Mat3 s{};
    for (std::size_t a = 0; a < at.r.size(); ++a) {
      const Vec3& p = at.r[a];
      const Vec3& q = at.r[static_cast<std::size_t>(image[a])];
      const Vec3 v = kind == 1 ? p + q : p - q;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s[i][j] += v[i] * v[j];
    }
    if (trace(s) < 1e-20) return guess;
    d = topEigenvector(s);
  }
  if (norm(d) < 1e-12) return guess;
  d = unit(d);
  if (dot(d, guess) < 0) d = scale(d, -1.0);
  return d;
}

struct Axis {
  Vec3 u;
  int order;
  int atomsOn = 0;
};

struct Plane {
  Vec3 normal;
  int atomsIn = 0;
};

bool parallel(const Vec3& a, const Vec3& b, double angle) {
  return norm(cross(a, b)) < std::sin(angle);
}
bool perpendicular(const Vec3& a, const Vec3& b, double angle) {
  return std::fabs(dot(a, b)) < std::sin(angle);
}

int countOnAxis(const Atoms& at, const Vec3& u) {
  int n = 0;
  for (const Vec3& r : at.r)
    if (norm(cross(r, u)) <= at.tol) ++n;
  return n;
}

int countInPlane(const Atoms& at, const Vec3& normal) {
  int n = 0;
  for (const Vec3& r : at.r)
    if (std::fabs(dot(r, normal)) <= at.tol) ++n;
  return n;
}

// Highest order n >= 2 of a rotation axis along u, or 0.
int axisOrder(const Atoms& at, const Vec3& u, std::vector<int>* image) {
  // The ring of the first atom off the axis: atoms of its kind at the same
  // height and radius; the order divides its size.
  int ring = 0;
  for (std::size_t a = 0; a < at.r.size() && ring == 0; ++a) {
    const Vec3& p = at.r[a];
    const double h = dot(p, u);
    const double rho = norm(cross(p, u));
    if (rho <= at.tol) continue;
    for (std::size_t b = 0; b < at.r.size(); ++b) {
      if (at.kind[b] != at.kind[a]) continue;
      const Vec3& q = at.r[b];
      if (std::fabs(dot(q, u) - h) <= 2 * at.tol &&
          std::fabs(norm(cross(q, u)) - rho) <= 2 * at.tol)
        ++ring;
    }
  }
  if (ring < 2) return 0;
  for (int n = std::min(ring, kMaxAxisOrder); n >= 2; --n) {
    if (ring % n != 0) continue;
    if (mapAtoms(at, rotation(u, 2 * kPi / n), at.tol, image)) return n;
  }
  return 0;
}

void addDirection(std::vector<Vec3>& list, const Vec3& v, double floor) {
  const double n = norm(v);
  if (n > floor) list.push_back(scale(v, 1.0 / n));
}

struct Elements {
  std::vector<Axis> axes;
  std::vector<Plane> planes;
  bool inversion = false;
  std::vector<Vec3> principal;  // principal axes, moments ascending
  // Whether each principal axis is fixed by the inertia tensor (its moment
  // differs from the other two).
  std::vector<bool> principalDistinct;
  bool linear = false;
};

void mergeAxis(std::vector<Axis>& axes, const Axis& a, double angle) {
  for (Axis& b : axes)
    if (parallel(a.u, b.u, angle)) {
      b.order = std::max(b.order, a.order);
      return;
    }
  axes.push_back(a);
}

void mergePlane(std::vector<Plane>& planes, const Plane& p, double angle) {
  for (const Plane& q : planes)
    if (parallel(p.normal, q.normal, angle)) return;
  planes.push_back(p);
}

Elements findElements(const Atoms& at, const std::vector<double>& masses) {
  Elements el;
  const std::size_t n = at.r.size();
  // Principal axes.
  Mat3 inertia{};
  for (std::size_t a = 0; a < n; ++a) {
    const Vec3& r = at.r[a];
    const double rr = dot(r, r);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) inertia[i][j] += masses[a] * ((i == j ? rr : 0.0) - r[i] * r[j]);
  }
  std::vector<double> a9(9);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) a9[static_cast<std::size_t>(i + 3 * j)] = inertia[i][j];
  const std::vector<double> moments = analysis::symmetricEigen(a9, 3);
  const double scaleOfMoments = std::max(moments[2], 1e-30);
  for (int c = 0; c < 3; ++c) {
    bool distinct = true;
    for (int o = 0; o < 3; ++o)
      if (o != c && std::fabs(moments[static_cast<std::size_t>(c)] -
                              moments[static_cast<std::size_t>(o)]) < 1.0e-3 * scaleOfMoments)
        distinct = false;
    el.principalDistinct.push_back(distinct);
  }
  for (int c = 0; c < 3; ++c)
    el.principal.push_back(
        Vec3{{a9[static_cast<std::size_t>(3 * c)], a9[static_cast<std::size_t>(3 * c + 1)],
              a9[static_cast<std::size_t>(3 * c + 2)]}});
  // Linear: every atom within tol of the axis of least inertia.
  el.linear = true;
  for (const Vec3& r : at.r)
    if (norm(cross(r, el.principal[0])) > at.tol) el.linear = false;
  el.inversion = mapAtoms(at, scaled(identity(), -1.0), at.tol, nullptr);
  if (el.linear || n == 1) return el;

  // Candidate directions.
  std::vector<Vec3> cand(el.principal.begin(), el.principal.end());
  const double floor = at.tol;
  for (std::size_t a = 0; a < n; ++a) addDirection(cand, at.r[a], floor);
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = a + 1; b < n; ++b) {
      if (at.kind[a] != at.kind[b] || std::fabs(at.radius[a] - at.radius[b]) > 2 * at.tol) continue;
      addDirection(cand, at.r[a] + at.r[b], floor);
      addDirection(cand, at.r[a] - at.r[b], floor);
      addDirection(cand, cross(at.r[a], at.r[b]), floor * at.size);
    }
  // Triples of the smallest set of atoms of one kind and radius (three or
  // more atoms): the normal of the plane through an atom and two others of
  // its set finds the axes of order three and more through no atom.
  std::vector<std::size_t> seed;
  for (std::size_t a = 0; a < n; ++a) {
    if (at.radius[a] <= at.tol) continue;
    std::vector<std::size_t> set;
    for (std::size_t b = 0; b < n; ++b)
      if (at.kind[b] == at.kind[a] && std::fabs(at.radius[a] - at.radius[b]) <= 2 * at.tol)
        set.push_back(b);
    if (set.size() >= 3 && (seed.empty() || set.size() < seed.size())) seed = set;
  }
  if (!seed.empty()) {
    const Vec3& p = at.r[seed[0]];
    for (std::size_t i = 1; i < seed.size(); ++i)
      for (std::size_t j = i + 1; j < seed.size(); ++j)
        addDirection(cand, cross(at.r[seed[i]] - p, at.r[seed[j]] - p), floor * at.size);
  }

  std::vector<int> image;
  for (const Vec3& u0 : cand) {
    bool knownAxis = false;
    for (const Axis& ax : el.axes)
      if (parallel(ax.u, u0, at.angle)) knownAxis = true;
    if (!knownAxis) {
      const int order = axisOrder(at, u0, &image);
      if (order >= 2) {
        Vec3 u = refineDirection(at, image, order > 2 ? 0 : 1, u0);
        if (!mapAtoms(at, rotation(u, 2 * kPi / order), at.tol, nullptr)) u = u0;
        mergeAxis(el.axes, Axis{u, order, countOnAxis(at, u)}, at.angle);
      }
    }
    bool knownPlane = false;
    for (const Plane& pl : el.planes)
      if (parallel(pl.normal, u0, at.angle)) knownPlane = true;
    if (!knownPlane && mapAtoms(at, reflection(u0), at.tol, &image)) {
      Vec3 v = refineDirection(at, image, 2, u0);
      if (!mapAtoms(at, reflection(v), at.tol, nullptr)) v = u0;
      mergePlane(el.planes, Plane{v, countInPlane(at, v)}, at.angle);
    }
  }
  return el;
}

// Snaps a direction onto the nearest principal axis when they agree within
// the merge angle (the principal axes average over all atoms).
Vec3 snapToPrincipal(const Vec3& u, const Elements& el, double angle) {
  for (std::size_t c = 0; c < el.principal.size(); ++c) {
    const Vec3& p = el.principal[c];
    if (el.principalDistinct[c] && parallel(u, p, angle)) return dot(u, p) < 0 ? scale(p, -1.0) : p;
  }
  return u;
}

Vec3 orthogonalTo(const Vec3& v, const Vec3& z) { return unit(v - scale(z, dot(v, z))); }

// A direction perpendicular to z: the first atom off the axis, else any.
Vec3 anyPerpendicular(const Atoms& at, const Vec3& z) {
  for (const Vec3& r : at.r)
    if (norm(cross(r, z)) > at.tol) return orthogonalTo(r, z);
  const Vec3 t = std::fabs(z[0]) < 0.9 ? Vec3{{1, 0, 0}} : Vec3{{0, 1, 0}};
  return orthogonalTo(t, z);
}

struct Detected {
  std::string symbol;
  Vec3 z, x;
};

// The first atom (lowest number) off the centre on the axis u, or the
// number of atoms when there is none.
std::size_t firstAtomOnAxis(const Atoms& at, const Vec3& u) {
  for (std::size_t a = 0; a < at.r.size(); ++a)
    if (at.radius[a] > at.tol && norm(cross(at.r[a], u)) <= at.tol) return a;
  return at.r.size();
}

// The axis through the most atoms; of equal ones, that through the atom
// with the lowest number (so that x passes through atom 2 rather than 3).
const Axis* best(const Atoms& at, const std::vector<const Axis*>& axes) {
  const Axis* b = nullptr;
  for (const Axis* a : axes)
    if (!b || a->atomsOn > b->atomsOn ||
        (a->atomsOn == b->atomsOn && firstAtomOnAxis(at, a->u) < firstAtomOnAxis(at, b->u)))
      b = a;
  return b;
}

// The first atom off the axis z in the plane with the given normal.
std::size_t firstAtomInPlane(const Atoms& at, const Vec3& normal, const Vec3& z) {
  for (std::size_t a = 0; a < at.r.size(); ++a)
    if (std::fabs(dot(at.r[a], normal)) <= at.tol && norm(cross(at.r[a], z)) > at.tol) return a;
  return at.r.size();
}

// A linear molecule: z along its axis, x towards the first atom off it
// (none in a perfect one), else along the second principal axis.
Detected classifyLinear(const Atoms& at, const Elements& el) {
  Detected d;
  d.symbol = el.inversion ? "Dinfh" : "Cinfv";
  d.z = el.principal[0];
  d.x = anyPerpendicular(at, d.z);
  if (at.r.size() == 1 || norm(cross(d.x, d.z)) < 0.5) d.x = orthogonalTo(el.principal[1], d.z);
  return d;
}

// The groups of several axes of order three or more: I and Ih by their C5
// axes, else O and Oh by their C4, else T, Th and Td; z and x along two
// perpendicular axes (of order four for O, two for the others). No symbol
// when the elements found do not fit together.
Detected classifyPolyhedral(const Atoms& at, const Elements& el) {
  auto axesOfOrder = [&](int k) {
    std::vector<const Axis*> v;
    for (const Axis& a : el.axes)
      if (a.order == k || (k == 2 && a.order % 2 == 0)) v.push_back(&a);
    return v;
  };
  Detected d;
  bool five = false, four = false;
  for (const Axis& a : el.axes) {
    five = five || a.order == 5;
    four = four || a.order == 4;
  }
  if (five) {
    d.symbol = el.inversion ? "Ih" : "I";
    // Three mutually perpendicular C2 axes.
    const auto twos = axesOfOrder(2);
    for (const Axis* a : twos)
      for (const Axis* b : twos)
        if (perpendicular(a->u, b->u, at.angle))
          for (const Axis* c : twos)
            if (parallel(c->u, cross(a->u, b->u), at.angle)) {
              d.z = a->u;
              d.x = orthogonalTo(b->u, a->u);
              return d;
            }
    d.symbol.clear();
    return d;
  }
  const auto main = four ? axesOfOrder(4) : axesOfOrder(2);
  if (four)
    d.symbol = el.inversion ? "Oh" : "O";
  else
    d.symbol = el.inversion ? "Th" : (el.planes.empty() ? "T" : "Td");
  for (const Axis* a : main)
    for (const Axis* b : main)
      if (perpendicular(a->u, b->u, at.angle)) {
        d.z = a->u;
        d.x = orthogonalTo(b->u, a->u);
        return d;
      }
  d.symbol.clear();
  return d;
}

// No rotation axis: Cs with z along the normal of the mirror, else Ci or C1
// in the principal axes.
Detected classifyWithoutAxis(const Atoms& at, const Elements& el) {
  Detected d;
  if (!el.planes.empty()) {
    d.symbol = "Cs";
    d.z = snapToPrincipal(el.planes[0].normal, el, at.angle);
    d.x = anyPerpendicular(at, d.z);
  } else {
    d.symbol = el.inversion ? "Ci" : "C1";
    d.z = el.principal[2];
    d.x = el.principal[0];
  }
  return d;
}

// The elements about the main axis of order n of an axial group: the axis
// (z), whether an S2n lies along it, the C2 axes and the mirror planes
// perpendicular to it (sigma_h) and holding it (sigma_v, sigma_d).
struct AxialElements {
  const Axis* main = nullptr;
  int n = 0;
  Vec3 z;
  bool improper = false;
  std::vector<const Axis*> perpendicularAxes;
  bool sigmaH = false;
  std::vector<const Plane*> vertical;
};

AxialElements axialElements(const Atoms& at, const Elements& el, int high) {
  AxialElements ax;
  std::vector<const Axis*> highAxes;
  for (const Axis& a : el.axes)
    if (a.order == high) highAxes.push_back(&a);
  if (high == 2 && highAxes.size() >= 3) {
    // D2, D2h or D2d: the axis holding an S4 is the main axis of D2d.
    for (const Axis* a : highAxes)
      if (mapAtoms(at, multiply(reflection(a->u), rotation(a->u, kPi / 2)), at.tol, nullptr)) {
        ax.main = a;
        ax.improper = true;
      }
    if (!ax.main) ax.main = best(at, highAxes);
  } else {
    ax.main = highAxes[0];
  }
  ax.n = high;
  ax.z = snapToPrincipal(ax.main->u, el, at.angle);
  if (!ax.improper)
    ax.improper =
        mapAtoms(at, multiply(reflection(ax.z), rotation(ax.z, kPi / ax.n)), at.tol, nullptr);
  for (const Axis& a : el.axes)
    if (&a != ax.main && a.order >= 2 && perpendicular(a.u, ax.z, at.angle))
      ax.perpendicularAxes.push_back(&a);
  for (const Plane& p : el.planes) {
    if (parallel(p.normal, ax.z, at.angle)) ax.sigmaH = true;
    if (perpendicular(p.normal, ax.z, at.angle)) ax.vertical.push_back(&p);
  }
  return ax;
}

// Dn, Dnh and Dnd: x along a C2 axis perpendicular to z.
Detected classifyDihedral(const Atoms& at, const Elements& el, const AxialElements& ax) {
  Detected d;
  const std::string ns = std::to_string(ax.n);
  d.z = ax.z;
  if (ax.sigmaH)
    d.symbol = "D" + ns + "h";
  else if (!ax.vertical.empty())
    d.symbol = "D" + ns + "d";
  else
    d.symbol = "D" + ns;
  const auto& perp = ax.perpendicularAxes;
  if (ax.n == 2 && !ax.improper) {
    // D2, D2h: x perpendicular to the plane of a planar molecule, else the
    // remaining axis through more atoms.
    const Axis* a = perp[0];
    const Axis* b = perp.size() > 1 ? perp[1] : perp[0];
    const int na = countInPlane(at, a->u), nb = countInPlane(at, b->u);
    const int total = static_cast<int>(at.r.size());
    if (nb == total && na != total)
      std::swap(a, b);
    else if (na != total && b->atomsOn > a->atomsOn)
      std::swap(a, b);
    d.x = orthogonalTo(snapToPrincipal(a->u, el, at.angle), d.z);
  } else {
    d.x = orthogonalTo(best(at, perp)->u, d.z);
  }
  return d;
}

// Cnh, Cnv, S2n and Cn: x in or across the fullest vertical mirror of Cnv,
// else towards the first atom off the axis.
Detected classifyCyclic(const Atoms& at, const Elements& el, const AxialElements& ax) {
  Detected d;
  const std::string ns = std::to_string(ax.n);
  d.z = ax.z;
  if (ax.sigmaH) {
    d.symbol = "C" + ns + "h";
    d.x = anyPerpendicular(at, d.z);
  } else if (!ax.vertical.empty()) {
    d.symbol = "C" + ns + "v";
    const Plane* most = ax.vertical[0];
    for (const Plane* p : ax.vertical)
      if (p->atomsIn > most->atomsIn ||
          (p->atomsIn == most->atomsIn &&
           firstAtomInPlane(at, p->normal, d.z) < firstAtomInPlane(at, most->normal, d.z)))
        most = p;
    if (ax.n == 2)
      d.x = orthogonalTo(snapToPrincipal(most->normal, el, at.angle),
                         d.z);  // the fullest plane is yz
    else
      d.x = orthogonalTo(cross(d.z, most->normal), d.z);  // x in the fullest plane
  } else if (ax.improper) {
    d.symbol = "S" + std::to_string(2 * ax.n);
    d.x = anyPerpendicular(at, d.z);
  } else {
    d.symbol = "C" + ns;
    d.x = anyPerpendicular(at, d.z);
  }
  return d;
}

// The point group of the elements found, with the z and x axes of its
// standard orientation; no symbol when the elements do not form a group.
Detected classify(const Atoms& at, const Elements& el) {
  if (el.linear) return classifyLinear(at, el);
  int high = 0, many = 0;
  for (const Axis& a : el.axes) {
    high = std::max(high, a.order);
    if (a.order >= 3) ++many;
  }
  if (many >= 2) return classifyPolyhedral(at, el);
  if (high == 0) return classifyWithoutAxis(at, el);
  const AxialElements ax = axialElements(at, el, high);
  if (!ax.perpendicularAxes.empty()) return classifyDihedral(at, el, ax);
  return classifyCyclic(at, el, ax);
}

std::string conventionText(const std::string& symbol) {
  if (symbol == "C2v")
    return "z along the C2 axis; x perpendicular to the mirror plane holding the most atoms "
           "(the molecular plane of a planar molecule is yz)";
  if (symbol == "D2h" || symbol == "D2")
    return "z along the C2 axis through the most atoms; x perpendicular to the molecular plane "
           "(planar molecules), else along the C2 axis through more of the remaining atoms";
  if (symbol == "Cs") return "z perpendicular to the mirror plane";
  if (symbol == "C1" || symbol == "Ci") return "principal axes of inertia";
  if (symbol == "Cinfv" || symbol == "Dinfh")
    return "z along the molecular axis; species through the subgroup " +
           std::string(symbol == "Cinfv" ? "C4v" : "D4h");
  if (symbol == "T" || symbol == "Td" || symbol == "Th") return "x, y, z along the three C2 axes";
  if (symbol == "O" || symbol == "Oh") return "x, y, z along the three C4 axes";
  if (symbol == "I" || symbol == "Ih") return "x, y, z along three mutually perpendicular C2 axes";
  if (symbol.back() == 'v')
    return "z along the principal axis; x in the mirror plane holding the most atoms (sigma_v)";
  if (symbol[0] == 'D')
    return "z along the principal axis; x along the C2' axis through the most atoms";
  return "z along the principal axis";
}

}  // namespace

Vec3 apply(const Mat3& m, const Vec3& v) {
  Vec3 r;
  for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return r;
}

PointGroup standardGroup(const std::string& symbol) {
  PointGroup pg = assemble(rawGroup(symbol));
  pg.convention = conventionText(pg.symbol);
  return pg;
}

PointGroup findPointGroup(const std::vector<Vec3>& positions, const std::vector<double>& masses,
                          const std::vector<int>& kinds, double tolerance) {
  const std::size_t n = positions.size();
  if (n == 0) throw std::invalid_argument("symmetry: no atoms");
  if (masses.size() != n || (!kinds.empty() && kinds.size() != n))
    throw std::invalid_argument("symmetry: positions, masses and kinds differ in number");
  if (!(tolerance > 0.0)) throw std::invalid_argument("symmetry: the tolerance must be positive");
  Atoms at;
  at.tol = tolerance;
  double total = 0.0;
  Vec3 centre;
  for (std::size_t a = 0; a < n; ++a) {
    total += masses[a];
    centre = centre + scale(positions[a], masses[a]);
  }
  if (!(total > 0.0)) throw std::invalid_argument("symmetry: the masses must be positive");
  centre = scale(centre, 1.0 / total);
  for (std::size_t a = 0; a < n; ++a) {
    at.r.push_back(positions[a] - centre);
    at.radius.push_back(norm(at.r.back()));
    at.size = std::max(at.size, at.radius.back());
    int k = static_cast<int>(a);
    for (std::size_t b = 0; b < a; ++b) {
      const bool same =
          kinds.empty() ? std::fabs(masses[a] - masses[b]) <= 1.0e-6 : kinds[a] == kinds[b];
      if (same) {
        k = at.kind[b];
        break;
      }
    }
    at.kind.push_back(k);
  }
  if (at.size > 0) at.angle = std::clamp(2.0 * tolerance / at.size, 0.002, 0.1);
  at.byRadius.resize(n);
  std::iota(at.byRadius.begin(), at.byRadius.end(), 0);
  std::stable_sort(at.byRadius.begin(), at.byRadius.end(), [&](int a, int b) {
    return at.radius[static_cast<std::size_t>(a)] < at.radius[static_cast<std::size_t>(b)];
  });

  const Elements el = findElements(at, masses);
  Detected det = classify(at, el);

  auto build = [&](const std::string& symbol, const Vec3& z, const Vec3& x, bool golden,
                   PointGroup& out) {
    RawGroup raw =
        (symbol == "I" || symbol == "Ih") ? polyhedral(symbol, golden) : rawGroup(symbol);
    PointGroup pg = assemble(raw);
    const Vec3 y = cross(z, x);
    pg.axes = Mat3{{{x[0], x[1], x[2]}, {y[0], y[1], y[2]}, {z[0], z[1], z[2]}}};
    pg.centre = centre;
    pg.tolerance = tolerance;
    pg.convention = conventionText(pg.symbol);
    const Mat3 f = pg.axes, ft = transpose(f);
    for (Operation& op : pg.operations) {
      op.matrix = multiply(ft, multiply(op.matrix, f));
      if (!mapAtoms(at, op.matrix, 2.0 * tolerance, &op.image)) return false;
      for (std::size_t a = 0; a < n; ++a)
        pg.largestDeviation =
            std::max(pg.largestDeviation,
                     norm(apply(op.matrix, at.r[a]) - at.r[static_cast<std::size_t>(op.image[a])]));
    }
    out = std::move(pg);
    return true;
  };
  PointGroup result;
  if (!det.symbol.empty() && build(det.symbol, det.z, det.x, true, result)) return result;
  if ((det.symbol == "I" || det.symbol == "Ih") && build(det.symbol, det.z, det.x, false, result))
    return result;
  // The idealised group does not fit: report no symmetry rather than a
  // group whose operations do not hold.
  build("C1", el.principal[2], el.principal[0], true, result);
  result.convention =
      "principal axes of inertia (the elements found do not form a group "
      "within the tolerance)";
  return result;
}

}  // namespace tarvek::symmetry
