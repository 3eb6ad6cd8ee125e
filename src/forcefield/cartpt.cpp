// Potential-function terms: the Cartesian Hessians of pair, valence-angle,
// out-of-plane wag and torsion energies at the current geometry, added into a
// C-matrix over Cartesian displacement coordinates.
#include <cmath>
#include <vector>

#include "base/capacities.h"
#include "base/vec3.h"
#include "forcefield/terms.h"

namespace tarvek {

namespace {

// Below this sine two directions count as parallel.
constexpr double kNearLinear = 1e-6;
// The value of pi the torsion angle is measured with.
constexpr double kTorsionPi = 3.14159265359;

// A value with its exact gradient and Hessian in N variables (second-order
// forward differentiation); used for the wag and for the cross products of
// the torsion.
template <int N>
struct Jet {
  // The zero defaults matter: variable() and constant() set only what differs from zero, and the
  // operators start from an empty result. g[i] is the first derivative in variable i and h[i][j]
  // the plain second derivative (no factor 1/2), kept as a full symmetric matrix.
  double v = 0.0;
  double g[N] = {};
  double h[N][N] = {};
};

// Seeds variable i: its own first derivative is 1 and its second derivatives stay 0. The index
// must be below N and each independent variable needs its own.
template <int N>
Jet<N> variable(int i, double value) {
  Jet<N> x;
  x.v = value;
  x.g[i] = 1.0;
  return x;
}

template <int N>
Jet<N> operator+(const Jet<N>& x, const Jet<N>& y) {
  Jet<N> z;
  z.v = x.v + y.v;
  for (int i = 0; i < N; ++i) {
    z.g[i] = x.g[i] + y.g[i];
    for (int j = 0; j < N; ++j) z.h[i][j] = x.h[i][j] + y.h[i][j];
  }
  return z;
}

template <int N>
Jet<N> operator-(const Jet<N>& x, const Jet<N>& y) {
  Jet<N> z;
  z.v = x.v - y.v;
  for (int i = 0; i < N; ++i) {
    z.g[i] = x.g[i] - y.g[i];
    for (int j = 0; j < N; ++j) z.h[i][j] = x.h[i][j] - y.h[i][j];
  }
  return z;
}

// Product rule to second order; the two mixed gradient products keep h symmetric. For x * x at x =
// 3 in one variable: v = 9, g = 3 + 3 = 6, h = 0 + 0 + 1 + 1 = 2.
template <int N>
Jet<N> operator*(const Jet<N>& x, const Jet<N>& y) {
  Jet<N> z;
  z.v = x.v * y.v;
  for (int i = 0; i < N; ++i) {
    z.g[i] = x.v * y.g[i] + y.v * x.g[i];
    for (int j = 0; j < N; ++j) {
      z.h[i][j] = x.v * y.h[i][j] + y.v * x.h[i][j] + x.g[i] * y.g[j] + y.g[i] * x.g[j];
    }
  }
  return z;
}

// f(x) from f, f' and f'' at x.
template <int N>
Jet<N> compose(const Jet<N>& x, double f0, double f1, double f2) {
  // Chain rule for a scalar function: the f2 term carries the curvature of f, the f1 term the
  // curvature of x itself.
  Jet<N> z;
  z.v = f0;
  for (int i = 0; i < N; ++i) {
    z.g[i] = f1 * x.g[i];
    for (int j = 0; j < N; ++j) z.h[i][j] = f1 * x.h[i][j] + f2 * x.g[i] * x.g[j];
  }
  return z;
}

// Multiplies by 1/y, whose derivatives are -1/y^2 and 2/y^3, so y.v must not be zero; callers test
// their lengths and sines first.
template <int N>
Jet<N> operator/(const Jet<N>& x, const Jet<N>& y) {
  const double inv = 1.0 / y.v;
  return x * compose(y, inv, -inv * inv, 2.0 * inv * inv * inv);
}

// Needs x.v > 0: at zero the derivatives 1/(2s) and -1/(4 s x) divide by zero. This is why the wag
// tests each squared length and squared sine before taking its root.
template <int N>
Jet<N> sqrtJet(const Jet<N>& x) {
  const double s = std::sqrt(x.v);
  return compose(x, s, 0.5 / s, -0.25 / (s * x.v));
}

template <int N>
Jet<N> constant(double value) {
  Jet<N> x;
  x.v = value;
  return x;
}

// Vectors whose components carry derivatives in N variables.
template <int N>
using JetVec3 = Vec3T<Jet<N>>;

// A term's atoms and the C-matrix it adds to.
struct TermSink {
  // order limits the usable columns independently of the view's own size; columnsExist() checks
  // both, and must have passed for a term's atoms before add() or any coordinate lookup is made
  // with them.
  MatrixView C;
  int order;
  const MoleculeModel& model;

  // One step only: the equivalent atom's own equivalence number is not followed. Terms are
  // computed from the coordinates and charges of the atoms themselves; equivalence decides only
  // where the result is added.
  int equiv(int a) const {
    const int e = model.atom(a).equivalent;
    return e > 0 ? e : a;
  }
  // Whether every atom is a real atom whose equivalent atom has Cartesian
  // columns in the matrix.
  bool columnsExist(const int* atoms, int m) const {
    for (int k = 0; k < m; ++k) {
      const int a = atoms[k];
      // Tested before equiv(), which looks the atom up in the model and so needs a real atom
      // number.
      if (a < 1 || a > model.atomCount || a > kMaxAtoms) return false;
      const int e = equiv(a);
      // Atom e owns columns 3e-2 to 3e, so testing 3e covers all three; for e = 5 these are
      // columns 13 to 15.
      if (e < 1 || 3 * e > order || 3 * e > C.rows() || 3 * e > C.cols()) return false;
    }
    return true;
  }
  // Adds the full 3m x 3m Hessian H (row-major, atom k at rows 3k..3k+2) at
  // the rows and columns of the atoms' equivalent atoms.
  void add(const int* atoms, int m, const std::vector<double>& H) const {
    const int dim = 3 * m;
    for (int k = 0; k < m; ++k) {
      const int rowBase = 3 * (equiv(atoms[k]) - 1);
      for (int l = 0; l < m; ++l) {
        const int colBase = 3 * (equiv(atoms[l]) - 1);
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) {
            // Accumulates, so terms of several rows add up, and two atoms of one term with the
            // same equivalent atom collect their blocks, cross terms included, in the same 3 x 3
            // place. Both triangles of C are written.
            C(rowBase + i + 1, colBase + j + 1) += H[(3 * k + i) * dim + (3 * l + j)];
          }
        }
      }
    }
  }
};

// Positions of the atoms of a term, 3 reals each.
void positions(const MoleculeModel& model, const int* atoms, int m, double* X) {
  for (int k = 0; k < m; ++k) {
    for (int x = 1; x <= 3; ++x) X[3 * k + x - 1] = model.coord(atoms[k], x);
  }
}

// Cartesian Hessian from derivatives over difference vectors: vector i is
// sum over atoms k of coef[i][k] X_k. g and h are over the 3 nv vector
// components; the result (3m x 3m) is J' h J.
std::vector<double> toAtoms(const double* h, int nv, const double* coef, int m) {
  // The vectors are linear in the atom positions, so J is constant and no gradient term enters
  // here. For an angle, atom 2 has coefficient -1 in both vectors, and its diagonal block becomes
  // the sum of all four blocks of h.
  const int dv = 3 * nv;
  const int dim = 3 * m;
  std::vector<double> H(static_cast<size_t>(dim) * dim, 0.0);
  for (int k = 0; k < m; ++k) {
    for (int l = 0; l < m; ++l) {
      for (int vi = 0; vi < nv; ++vi) {
        const double ck = coef[vi * m + k];
        if (ck == 0.0) continue;
        for (int vj = 0; vj < nv; ++vj) {
          const double cl = coef[vj * m + l];
          if (cl == 0.0) continue;
          for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
              H[(3 * k + i) * dim + (3 * l + j)] += ck * cl * h[(3 * vi + i) * dv + (3 * vj + j)];
            }
          }
        }
      }
    }
  }
  return H;
}

// The matching first-derivative transform J' g, with coef laid out as in toAtoms(): one row of m
// atom coefficients per vector.
std::vector<double> gradToAtoms(const double* g, int nv, const double* coef, int m) {
  std::vector<double> G(static_cast<size_t>(3 * m), 0.0);
  for (int k = 0; k < m; ++k) {
    for (int vi = 0; vi < nv; ++vi) {
      const double ck = coef[vi * m + k];
      if (ck == 0.0) continue;
      for (int i = 0; i < 3; ++i) G[3 * k + i] += ck * g[3 * vi + i];
    }
  }
  return G;
}

// ---------------------------------------------------------------- pair terms

bool pairTerm(const TermSink& sink, const int* atoms, double v, int kind) {
  // Takes the first and second derivatives V1 and V2 of the energy in r for the chosen kind, then
  // turns them into a Cartesian block. Returns false, adding nothing, for coincident atoms; the
  // negated comparison also catches a NaN distance.
  const MoleculeModel& m = sink.model;
  Vec3 d;
  for (int x = 1; x <= 3; ++x) d[x - 1] = m.coord(atoms[1], x) - m.coord(atoms[0], x);
  const double r = std::sqrt(dot(d, d));
  if (!(r > 0.0)) return false;
  const double u[3] = {d[0] / r, d[1] / r, d[2] / r};
  double V1;
  double V2;
  if (kind == 1 && v > 0.0) {  // 12-6 well of depth 1 at r = v
    // The energy is x^-12 - 2 x^-6. At r = v both powers in V1 cancel, so V1 = 0, and V2 = (156 -
    // 84) / v^2 = 72 / v^2.
    const double x = r / v;
    V1 = 12.0 * (std::pow(x, -7) - std::pow(x, -13)) / v;
    V2 = (156.0 * std::pow(x, -14) - 84.0 * std::pow(x, -8)) / (v * v);
  } else if (kind == 1) {  // repulsion
    // The energy is x^-12 with x = r / 2; each derivative in r brings a factor 1/2, giving -12/2 =
    // -6 and 156/4 = 39. The dispersion branch differentiates -x^-6 the same way: 6/2 = 3 and
    // -42/4 = -10.5.
    const double x = r / 2.0;
    V1 = -6.0 * std::pow(x, -13);
    V2 = 39.0 * std::pow(x, -14);
  } else if (kind == 2) {  // dispersion
    const double x = r / 2.0;
    V1 = 3.0 * std::pow(x, -7);
    V2 = -10.5 * std::pow(x, -8);
  } else if (kind == 3) {  // Coulomb
    const double Q = kCoulombFactor * m.atom(atoms[0]).charge * m.atom(atoms[1]).charge;
    V1 = -Q / (r * r);
    V2 = 2.0 * Q / (r * r * r);
  } else {  // harmonic about v
    // The energy is (r - v)^2 / 2, a unit force constant. Every kind other than 1, 2 and 3 ends
    // here.
    V1 = r - v;
    V2 = 1.0;
  }
  // V2 acts along the bond and V1 / r across it: for a bond along x, the xx element is V2 while yy
  // and zz are V1 / r.
  double block[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double delta = i == j ? 1.0 : 0.0;
      block[i][j] = V1 * (delta - u[i] * u[j]) / r + V2 * u[i] * u[j];
    }
  }
  // Equal diagonal blocks and negated off-diagonal ones make each row sum to zero over the two
  // atoms, so moving both together costs no energy.
  std::vector<double> H(36, 0.0);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      H[i * 6 + j] = block[i][j];
      H[(3 + i) * 6 + (3 + j)] = block[i][j];
      H[i * 6 + (3 + j)] = -block[i][j];
      H[(3 + i) * 6 + j] = -block[i][j];
    }
  }
  sink.add(atoms, 2, H);
  return true;
}

// ------------------------------------------------------------- angle terms

bool angleTerm(const TermSink& sink, const int* atoms, double v) {
  // Hessian of (theta - v)^2 / 2 for the angle at the middle atom, atoms[1]. Returns false when
  // either end atom coincides with it.
  double X[9];
  positions(sink.model, atoms, 3, X);
  Vec3 a, b;
  for (int i = 0; i < 3; ++i) {
    a[i] = X[i] - X[3 + i];
    b[i] = X[6 + i] - X[3 + i];
  }
  const double ra = std::sqrt(dot(a, a));
  const double rb = std::sqrt(dot(b, b));
  if (!(ra > 0.0) || !(rb > 0.0)) return false;
  double c = dot(a, b) / (ra * rb);
  // Snapping c to exactly 1 or -1 makes angleDerivatives() take its near-linear branch. The snap
  // starts at a sine of about 0.0014, well above the 1e-6 tested there, so the division by a tiny
  // sine is avoided.
  if (std::fabs(c) >= 0.999999) c = c > 0.0 ? 1.0 : -1.0;
  const double theta = std::acos(c);
  const AngleDerivatives ad = angleDerivatives(a, b, ra, rb, c, 1.0);
  // a = X1 - X2, b = X3 - X2.
  constexpr double coef[6] = {1.0, -1.0, 0.0, 0.0, -1.0, 1.0};
  // In the near-linear case this is already the Hessian of 1 - |cos theta|, which is half the
  // squared deviation from the straight or folded line to second order. It is added as it stands,
  // without v.
  std::vector<double> H9 = toAtoms(&ad.h[0][0], 2, coef, 3);
  if (!ad.nearLinear) {
    const std::vector<double> g9 = gradToAtoms(ad.g, 2, coef, 3);
    for (int i = 0; i < 9; ++i) {
      for (int j = 0; j < 9; ++j) H9[i * 9 + j] = (theta - v) * H9[i * 9 + j] + g9[i] * g9[j];
    }
  }
  sink.add(atoms, 3, H9);
  return true;
}

// --------------------------------------------------------------- wag terms

// 0 when added, kCoincident or kCollinear for a geometry without a term.
constexpr int kAdded = 0;
constexpr int kCoincident = 1;
constexpr int kCollinear = 2;

int wagTerm(const TermSink& sink, const int* atoms, double v) {
  double X[12];
  positions(sink.model, atoms, 4, X);
  using J9 = Jet<9>;
  // Only three difference vectors are differentiated, nine variables instead of twelve; toAtoms()
  // restores the four atoms at the end. atoms[1] is the centre of the wag.
  JetVec3<9> p1, p3, p4;
  for (int i = 0; i < 3; ++i) {
    p1.x[i] = variable<9>(i, X[i] - X[3 + i]);
    p3.x[i] = variable<9>(3 + i, X[6 + i] - X[3 + i]);
    p4.x[i] = variable<9>(6 + i, X[9 + i] - X[3 + i]);
  }
  const J9 q1 = dot(p1, p1), q3 = dot(p3, p3), q4 = dot(p4, p4);
  if (!(q1.v > 0.0) || !(q3.v > 0.0) || !(q4.v > 0.0)) return kCoincident;
  const J9 r1 = sqrtJet(q1), r3 = sqrtJet(q3), r4 = sqrtJet(q4);
  const J9 cosPhi = dot(p3, p4) / (r3 * r4);
  // Squared sine of the angle between bonds 2-3 and 2-4. If it vanishes the two bonds span no
  // plane, and sinPhi below could be neither differentiated nor divided by.
  const J9 sin2 = constant<9>(1.0) - cosPhi * cosPhi;
  if (!(sin2.v > kNearLinear * kNearLinear)) return kCollinear;
  const J9 sinPhi = sqrtJet(sin2);
  // The triple product divided by the lengths and sinPhi is the sine of the angle between bond 2-1
  // and the plane of the other two. Its sign tells the side of the plane and flips when atoms 3
  // and 4 are exchanged.
  const J9 T = dot(p1, cross(p3, p4));
  const J9 S = T / (r1 * r3 * r4 * sinPhi);
  // Zero when bond 2-1 stands perpendicular to the plane, where the derivatives of asin diverge.
  // That case is returned as kCollinear too.
  const double cos2 = 1.0 - S.v * S.v;
  if (!(cos2 > kNearLinear * kNearLinear)) return kCollinear;
  const double root = std::sqrt(cos2);
  // The arc cosine of the root gives 0 to pi/2, and the sign of S is put back on the next line.
  // For S = -0.5 the root is 0.866, the magnitude pi/6 and gamma -pi/6.
  const double gammaMagnitude = std::acos(std::sqrt(1.0 - S.v * S.v));
  const double gamma = S.v < 0.0 ? -gammaMagnitude : gammaMagnitude;
  // gamma = asin S: derivatives 1 / cos(gamma) and S / cos^3(gamma).
  const J9 jg = compose(S, gamma, 1.0 / root, S.v / (cos2 * root));
  // Hessian of (gamma - v)^2 / 2 over the difference vectors: the curvature of gamma weighted by
  // the displacement, plus the product of gradients.
  std::vector<double> h(81);
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) h[i * 9 + j] = (gamma - v) * jg.h[i][j] + jg.g[i] * jg.g[j];
  }
  // p1 = X1 - X2, p3 = X3 - X2, p4 = X4 - X2.
  constexpr double coef[12] = {1.0, -1.0, 0.0, 0.0, 0.0, -1.0, 1.0, 0.0, 0.0, -1.0, 0.0, 1.0};
  sink.add(atoms, 4, toAtoms(h.data(), 3, coef, 4));
  return kAdded;
}

// ----------------------------------------------------------- torsion terms

int torsionTerm(const TermSink& sink, const int* atoms, double v) {
  double X[12];
  positions(sink.model, atoms, 4, X);
  using J12 = Jet<12>;
  // The cross products are not linear in the positions, so toAtoms() cannot carry them back to the
  // atoms. All twelve coordinates are variables here and the result needs no further transform.
  JetVec3<12> P[4];
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 3; ++i) P[k].x[i] = variable<12>(3 * k + i, X[3 * k + i]);
  }
  JetVec3<12> d12, d32, d34;
  for (int i = 0; i < 3; ++i) {
    d12.x[i] = P[0].x[i] - P[1].x[i];
    d32.x[i] = P[2].x[i] - P[1].x[i];
    d34.x[i] = P[2].x[i] - P[3].x[i];
  }
  // Normals of the planes 1-2-3 and 2-3-4. With d34 taken as X3 - X4 they are parallel in the
  // trans form, so alpha = 0 and phi = pi there; the cis form gives alpha = pi and phi = 0.
  const JetVec3<12> m1 = cross(d12, d32);
  const JetVec3<12> m2 = cross(d34, d32);
  Vec3 a, b;
  for (int i = 0; i < 3; ++i) {
    a[i] = m1.x[i].v;
    b[i] = m2.x[i].v;
  }
  const double l12 = std::sqrt(dot(d12, d12).v);
  const double l32 = std::sqrt(dot(d32, d32).v);
  const double l34 = std::sqrt(dot(d34, d34).v);
  if (!(l12 > 0.0) || !(l32 > 0.0) || !(l34 > 0.0)) return kCoincident;
  const double ra = std::sqrt(dot(a, a));
  const double rb = std::sqrt(dot(b, b));
  // An end bond along the axis leaves the torsion undefined.
  if (!(ra > kNearLinear * l12 * l32) || !(rb > kNearLinear * l34 * l32)) return kCollinear;
  double c = dot(a, b) / (ra * rb);
  // Planar forms are snapped to c = 1 or -1 for the near-linear branch, since the derivatives of
  // alpha divide by its sine.
  if (std::fabs(c) >= 1.0 - 1e-6) c = c > 0.0 ? 1.0 : -1.0;
  const double alpha = std::acos(c);
  const double phi = kTorsionPi - alpha;
  // |v| is the periodicity and its sign the sign of the energy sigma cos(n phi) / 2. A zero v is
  // treated like v = 3.
  double n = std::fabs(v);
  double sigma = v < 0.0 ? -1.0 : 1.0;
  if (v == 0.0) {
    n = 3.0;
    sigma = 1.0;
  }
  // First and second derivatives of that energy in phi. For v = 3 in the trans form, phi = pi
  // gives V1 close to 0 and V2 = 9/2 = 4.5, a minimum.
  const double V1 = -(n * sigma / 2.0) * std::sin(n * phi);
  const double V2 = -(n * n * sigma / 2.0) * std::cos(n * phi);
  const AngleDerivatives ad = angleDerivatives(a, b, ra, rb, c, 1.0);
  const double(&ga)[6] = ad.g;
  const double(&ha)[6][6] = ad.h;
  const bool nearLinear = ad.nearLinear;
  // Chain rule through the cross products: the derivatives of alpha (or of
  // 1 - |cos alpha|) with respect to the twelve coordinates.
  const J12* mk[6] = {&m1.x[0], &m1.x[1], &m1.x[2], &m2.x[0], &m2.x[1], &m2.x[2]};
  double grad[12] = {};
  std::vector<double> hess(144, 0.0);
  for (int k = 0; k < 6; ++k) {
    for (int i = 0; i < 12; ++i) grad[i] += ga[k] * mk[k]->g[i];
  }
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 12; ++j) {
      // The inner sum carries the curvature of alpha through the first derivatives of the normals;
      // the last term adds the curvature of the normals themselves.
      double s = 0.0;
      for (int k = 0; k < 6; ++k) {
        double t = 0.0;
        for (int l = 0; l < 6; ++l) t += ha[k][l] * mk[l]->g[j];
        s += mk[k]->g[i] * t + ga[k] * mk[k]->h[i][j];
      }
      hess[i * 12 + j] = s;
    }
  }
  if (nearLinear) {
    // Here hess belongs to 1 - |cos alpha|, about half the squared deviation from planarity, so V2
    // scales it directly. The V1 term is left out: for a whole n, sin(n phi) is zero at phi = 0
    // and pi.
    for (double& e : hess) e = V2 * e;
  } else {
    // phi = pi - alpha: its derivatives are minus those of alpha.
    for (int i = 0; i < 12; ++i) {
      for (int j = 0; j < 12; ++j) {
        hess[i * 12 + j] = V1 * -hess[i * 12 + j] + V2 * (-grad[i]) * (-grad[j]);
      }
    }
  }
  sink.add(atoms, 4, hess);
  return kAdded;
}

}  // namespace

// Derivatives of the angle between a and b over their six components, a first. ra, rb and c must
// be the lengths and cosine of these vectors, lengths nonzero; c may be snapped to 1 or -1. Only
// the sign of s is used: a negative one reverses the sign of the sine.
AngleDerivatives angleDerivatives(const Vec3& a, const Vec3& b, double ra, double rb, double c,
                                  double s) {
  AngleDerivatives ad;
  double(&g)[6] = ad.g;
  double(&h)[6][6] = ad.h;
  const double one = 1.0 - c * c;
  // Rounding can push |c| slightly above 1; the guard keeps the root from becoming NaN.
  const double sigma = std::sqrt(one > 0.0 ? one : 0.0);
  const bool nearLinear = sigma < 1e-6;
  ad.nearLinear = nearLinear;
  const double rab = ra * rb;
  const double ra2 = ra * ra;
  const double rb2 = rb * rb;
  // Gradient of the cosine. For a = (1,0,0) and b = (0,1,0) its first half is (0,1,0), so g starts
  // (0,-1,0): moving a towards b closes the angle.
  double gc[6];
  for (int i = 0; i < 3; ++i) {
    gc[i] = b[i] / rab - c * a[i] / ra2;
    gc[3 + i] = a[i] / rab - c * b[i] / rb2;
  }
  // Exact second derivatives of c = a.b / (|a| |b|).
  double hc[6][6];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double delta = i == j ? 1.0 : 0.0;
      hc[i][j] = -(a[j] * b[i] + a[i] * b[j]) / (ra2 * rab) + 3.0 * c * a[i] * a[j] / (ra2 * ra2) -
                 c * delta / ra2;
      hc[3 + i][3 + j] = -(b[j] * a[i] + b[i] * a[j]) / (rb2 * rab) +
                         3.0 * c * b[i] * b[j] / (rb2 * rb2) - c * delta / rb2;
      const double ab = delta / rab - b[i] * b[j] / (rab * rb2) - a[i] * a[j] / (ra2 * rab) +
                        c * a[i] * b[j] / (ra2 * rb2);
      hc[i][3 + j] = ab;
      hc[3 + j][i] = ab;
    }
  }
  if (!nearLinear) {
    // From cos theta = c: theta' = -c' / sin theta, and differentiating once more adds the c c'c'
    // / sin^2 term.
    const double sinT = s < 0.0 ? -sigma : sigma;
    for (int i = 0; i < 6; ++i) {
      g[i] = -gc[i] / sinT;
      for (int j = 0; j < 6; ++j) h[i][j] = -(hc[i][j] + c * gc[i] * gc[j] / (sinT * sinT)) / sinT;
    }
  } else {
    // Dividing by c, which is near 1 or -1, gives the derivatives of 1 - |c| in both cases. They
    // stay finite where those of the angle do not; callers must test nearLinear to know which
    // quantity they hold.
    for (int i = 0; i < 6; ++i) {
      g[i] = -gc[i] / c;
      for (int j = 0; j < 6; ++j) h[i][j] = -hc[i][j] / c;
    }
  }
  return ad;
}

// Adds the term of each row first to last, 1-based and cut off at the row count, all with the same
// v. pairIndex selects the pair energy and matters only for stretch and pair rows. warn controls
// the report lines alone: a row that cannot be used leaves C unchanged either way.
PendingLines addPotentialTerms(MatrixView C, int order, double v, const MoleculeModel& model,
                               int pairIndex, int first, int last, const std::string& groupName,
                               bool warn) {
  PendingLines lines;
  const InternalCoordinateSet& ics = model.ics;
  const TermSink sink{C, order, model};
  for (int r = first; r <= last && r <= ics.rowCount(); ++r) {
    const ElementaryCoordinate& row = ics.row(r);
    if (row.type == kUnused) continue;
    if (row.type == kAtomEntry) {
      if (warn) lines.add(kPotentialAtomEntry, {groupName, r});
      continue;
    }
    const int* atoms = row.slot.data();
    if (row.type == kStretch || row.type == kPair) {
      // This test comes before the term function in every branch, because the term functions look
      // up coordinates without checking the atom numbers.
      if (!sink.columnsExist(atoms, 2)) {
        if (warn) lines.add(kPotentialBadAtom, {groupName, r});
      } else if (!pairTerm(sink, atoms, v, pairIndex)) {
        if (warn) lines.add(kPotentialCoincident, {groupName, r});
      }
    } else if (row.type == kWag) {
      if (!sink.columnsExist(atoms, 4)) {
        if (warn) lines.add(kPotentialBadAtom, {groupName, r});
      } else if (const int status = wagTerm(sink, atoms, v); status != kAdded && warn) {
        lines.add(status == kCoincident ? kPotentialCoincident : kPotentialWagCollinear,
                  {groupName, r});
      }
    } else if (row.type == kTorsion) {
      if (!sink.columnsExist(atoms, 4)) {
        if (warn) lines.add(kPotentialBadAtom, {groupName, r});
      } else if (const int status = torsionTerm(sink, atoms, v); status != kAdded && warn) {
        lines.add(status == kCoincident ? kPotentialCoincident : kPotentialTorsionCollinear,
                  {groupName, r});
      }
    } else {
      // Every type not handled above is taken as a valence angle over its first three slots.
      if (!sink.columnsExist(atoms, 3)) {
        if (warn) lines.add(kPotentialBadAtom, {groupName, r});
      } else if (!angleTerm(sink, atoms, v)) {
        if (warn) lines.add(kPotentialCoincident, {groupName, r});
      }
    }
  }
  return lines;
}

}  // namespace tarvek
