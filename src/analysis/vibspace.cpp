/*
 * Separates the rigid motions of a set of atoms from their vibrations and measures which
 * vibrations the rows of a coordinate matrix B can describe. An orthonormal basis of translations
 * and rotations underlies the work: it is projected out of a Hessian, or its complement serves as
 * the vibrational space on which the singular values of B are taken. These come from eigenvalues
 * of Gram matrices, so thresholds are squared before they are compared. The detailed analysis also
 * returns the vibrations that are missed, while the counting variant avoids eigenvectors of B and
 * falls back on the detailed one when rows respond to rigid motions.
 */
#include "analysis/vibspace.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "solve/eigen.h"

namespace tarvek::analysis {

namespace {

using Vectors = std::vector<std::vector<double>>;

double dotN(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// Modified Gram-Schmidt, twice for each vector; drops vectors that are
// dependent on the ones before (residual below kRigidDependence of their size).
Vectors orthonormalise(const Vectors& in) {
  // The number of vectors returned is the rank of the input, and callers use it as the count of
  // independent rigid motions. The order of the input matters: a dependent vector is dropped in
  // favour of the earlier ones.
  Vectors out;
  for (const std::vector<double>& v0 : in) {
    const double size = std::sqrt(dotN(v0, v0));
    if (size == 0.0) continue;
    std::vector<double> v = v0;
    // The second pass removes the components along earlier vectors that rounding leaves after the
    // first, which matter when v is nearly dependent on them.
    for (int pass = 0; pass < 2; ++pass)
      for (const std::vector<double>& u : out) {
        const double c = dotN(u, v);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] -= c * u[i];
      }
    const double rest = std::sqrt(dotN(v, v));
    // The limit is relative to the original length, so the decision does not depend on the units
    // of the positions or weights.
    if (rest <= kRigidDependence * size) continue;
    for (double& x : v) x /= rest;
    out.push_back(std::move(v));
  }
  return out;
}

// Translations and rotations of the kept columns: 3 per atom (x, y, z), 2
// (x, y: the rotation about z only) or 1 (x: no rotation).
Vectors rawRigidMotions(const std::vector<Vec3>& positions, const std::vector<double>& weights,
                        int perAtom) {
  // The weights multiply the displacements, so their squares weight the centre. With square roots
  // of masses this is the centre of mass; with weights of 1 it is the plain centroid. The raw
  // vectors may be dependent or zero, which orthonormalise sorts out.
  const std::size_t n = positions.size();
  const std::size_t d = static_cast<std::size_t>(perAtom);
  double total = 0.0;
  Vec3 centre;
  for (std::size_t a = 0; a < n; ++a) {
    const double w2 = weights[a] * weights[a];
    total += w2;
    for (int k = 0; k < 3; ++k) centre[k] += w2 * positions[a][k];
  }
  if (total > 0.0)
    for (int k = 0; k < 3; ++k) centre[k] /= total;
  // Rotations about the axes whose rotations stay within the kept columns.
  const int firstAxis = perAtom == 3 ? 0 : 2;
  // Two columns per atom leave the rotation about z, since the other two would move atoms out of
  // the x, y plane. The raw set has 6, 3 or 1 vectors for 3, 2 or 1 columns per atom.
  const int rotations = perAtom == 3 ? 3 : perAtom == 2 ? 1 : 0;
  Vectors raw(d + static_cast<std::size_t>(rotations), std::vector<double>(d * n, 0.0));
  for (std::size_t a = 0; a < n; ++a) {
    const Vec3 r = positions[a] - centre;
    for (std::size_t k = 0; k < d; ++k) raw[k][d * a + k] = weights[a];
    for (int q = 0; q < rotations; ++q) {
      Vec3 axis;
      axis[firstAxis + q] = 1.0;
      // For the z axis and r = (1, 2, 5) this is (-2, 1, 0): the component dropped for two columns
      // per atom is zero.
      const Vec3 v = cross(axis, r);
      for (std::size_t c = 0; c < d; ++c)
        raw[d + static_cast<std::size_t>(q)][d * a + c] = weights[a] * v[static_cast<int>(c)];
    }
  }
  return raw;
}

}  // namespace

// Replaces the column-major n x n matrix a by its eigenvectors, one per column, and returns the
// eigenvalues in ascending order. Callers may fill just the lower triangle. Pass a copy if the
// matrix is still needed. An empty problem gives an empty result, and a nonzero code from the
// solver becomes an EigenproblemFailed exception.
std::vector<double> symmetricEigen(std::vector<double>& a, int n) {
  std::vector<double> d(static_cast<std::size_t>(std::max(n, 1))),
      e(static_cast<std::size_t>(std::max(n, 1)));
  if (n == 0) return {};
  if (solveSymmetricEigenproblem(MatrixView(a.data(), n, n, n), VectorView::of(d, n),
                                 VectorView::of(e, n), std::ldexp(1.0, -53)) != 0)
    throw EigenproblemFailed(n);
  d.resize(static_cast<std::size_t>(n));
  return d;
}

// Gives 6 vectors for a bent arrangement of atoms, 5 for atoms on a line and 3 for a single atom,
// because rotations that move nothing drop out as zero or dependent vectors.
Vectors rigidMotionBasis(const std::vector<Vec3>& positions, const std::vector<double>& weights) {
  return orthonormalise(rawRigidMotions(positions, weights, 3));
}

// The vectors have coordinatesPerAtom elements per atom, so they match a B whose columns are
// reduced in the same way.
Vectors rigidMotionBasis(const std::vector<Vec3>& positions, const std::vector<double>& weights,
                         int coordinatesPerAtom) {
  return orthonormalise(rawRigidMotions(positions, weights, coordinatesPerAtom));
}

// Atoms on a line have no rotation about that line, so the basis falls short of 6 vectors. One or
// two atoms, and an empty list, count as linear without a calculation.
bool isLinear(const std::vector<Vec3>& positions) {
  if (positions.size() < 3) return true;
  const std::vector<double> ones(positions.size(), 1.0);
  return rigidMotionBasis(positions, ones).size() < 6;
}

// Changes the Hessian in place: divides by the roots of the masses, projects out the rigid motions
// and multiplies the roots back. The matrix must be symmetric with 3 rows and columns per atom,
// and the masses must be positive because their roots are divisors.
void projectRigidMotions(std::vector<double>& hessian, const std::vector<Vec3>& positions,
                         const std::vector<double>& masses) {
  const std::size_t n3 = 3 * positions.size();
  std::vector<double> root(positions.size());
  for (std::size_t a = 0; a < positions.size(); ++a) root[a] = std::sqrt(masses[a]);
  const Vectors d = rigidMotionBasis(positions, root);
  auto at = [n3](std::vector<double>& m, std::size_t i, std::size_t j) -> double& {
    return m[i + n3 * j];
  };
  // i / 3 is the atom that owns coordinate i: coordinate 7 is y of atom 2, counted from 0.
  std::vector<double> hm(n3 * n3);
  for (std::size_t j = 0; j < n3; ++j)
    for (std::size_t i = 0; i < n3; ++i)
      at(hm, i, j) = hessian[i + n3 * j] / (root[i / 3] * root[j / 3]);
  // P Hm P = Hm - D (D^T Hm) - (Hm D) D^T + D (D^T Hm D) D^T.
  const std::size_t k = d.size();
  std::vector<double> hd(n3 * k, 0.0);  // Hm D, column c = Hm d_c
  for (std::size_t c = 0; c < k; ++c)
    for (std::size_t j = 0; j < n3; ++j)
      for (std::size_t i = 0; i < n3; ++i) hd[i + n3 * c] += at(hm, i, j) * d[c][j];
  std::vector<double> dhd(k * k, 0.0);
  for (std::size_t c = 0; c < k; ++c)
    for (std::size_t b = 0; b < k; ++b)
      for (std::size_t i = 0; i < n3; ++i) dhd[b + k * c] += d[b][i] * hd[i + n3 * c];
  // D^T Hm is read as the transpose of hd, which holds only because Hm is symmetric. Overwriting
  // hm element by element is sound, since hd and dhd are complete and each v needs no other
  // element of hm.
  for (std::size_t j = 0; j < n3; ++j)
    for (std::size_t i = 0; i < n3; ++i) {
      double v = at(hm, i, j);
      for (std::size_t c = 0; c < k; ++c) {
        v -= d[c][i] * hd[j + n3 * c] + hd[i + n3 * c] * d[c][j];
        for (std::size_t b = 0; b < k; ++b) v += d[b][i] * dhd[b + k * c] * d[c][j];
      }
      at(hm, i, j) = v;
    }
  for (std::size_t j = 0; j < n3; ++j)
    for (std::size_t i = 0; i <= j; ++i) {
      // Averaging the two halves removes the asymmetry that rounding brings in, so the result is
      // exactly symmetric.
      const double v = 0.5 * (at(hm, i, j) + at(hm, j, i)) * root[i / 3] * root[j / 3];
      hessian[i + n3 * j] = v;
      hessian[j + n3 * i] = v;
    }
}

// Applies the Hessian to the rotation about each axis through the centre of mass and returns the
// largest |H r| / |r|, divided by the largest column norm. Multiplying the Hessian by a constant
// therefore leaves the result unchanged. A zero Hessian gives 0. The total mass must not be zero.
double rotationalResidual(const std::vector<double>& hessian, const std::vector<Vec3>& positions,
                          const std::vector<double>& masses) {
  const std::size_t n3 = 3 * positions.size();
  double largestColumn = 0.0;
  for (std::size_t j = 0; j < n3; ++j) {
    double s = 0.0;
    for (std::size_t i = 0; i < n3; ++i) s += hessian[i + n3 * j] * hessian[i + n3 * j];
    largestColumn = std::max(largestColumn, std::sqrt(s));
  }
  if (largestColumn == 0.0) return 0.0;
  // Plain rotations about the centre of mass: weights 1, centre from masses.
  double total = 0.0;
  Vec3 centre;
  for (std::size_t a = 0; a < positions.size(); ++a) {
    total += masses[a];
    for (int k = 0; k < 3; ++k) centre[k] += masses[a] * positions[a][k];
  }
  for (int k = 0; k < 3; ++k) centre[k] /= total;
  double worst = 0.0;
  for (int axisIndex = 0; axisIndex < 3; ++axisIndex) {
    std::vector<double> r(n3);
    Vec3 axis;
    axis[axisIndex] = 1.0;
    for (std::size_t a = 0; a < positions.size(); ++a) {
      const Vec3 d = cross(axis, positions[a] - centre);
      for (int c = 0; c < 3; ++c) r[3 * a + static_cast<std::size_t>(c)] = d[c];
    }
    const double size = std::sqrt(dotN(r, r));
    // Atoms that lie exactly on this axis do not move, so there is no rotation to test and no
    // length to divide by.
    if (size == 0.0) continue;
    double s = 0.0;
    for (std::size_t i = 0; i < n3; ++i) {
      double hr = 0.0;
      for (std::size_t j = 0; j < n3; ++j) hr += hessian[i + n3 * j] * r[j];
      s += hr * hr;
    }
    worst = std::max(worst, std::sqrt(s) / size);
  }
  return worst / largestColumn;
}

namespace {

// The rank of B from the eigenvalues of B^T B (n3 x n3); returns its
// eigenvectors (columns, ascending) and the squared singular values.
std::vector<double> rankOf(ConstMatrixView B, double absoluteFloor, Coverage& out,
                           std::vector<double>* squares = nullptr) {
  const int nc = B.rows();
  const int n3 = B.cols();
  out.coordinateCount = nc;
  // B^T B and its eigenvalues: the squared singular values of B.
  std::vector<double> btb(static_cast<std::size_t>(n3) * n3, 0.0);
  for (int j = 1; j <= n3; ++j)
    for (int i = j; i <= n3; ++i) {
      double s = 0.0;
      for (int r = 1; r <= nc; ++r) s += B(r, i) * B(r, j);
      btb[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(n3) * (j - 1)] = s;
      btb[static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(n3) * (i - 1)] = s;
    }
  std::vector<double> work = btb;  // becomes the eigenvectors
  // work goes in as the matrix and comes out as the eigenvectors, which are returned in the same
  // order as the values in squares.
  const std::vector<double> sv2 = symmetricEigen(work, n3);
  if (squares) *squares = sv2;
  const double largest = sv2.empty() ? 0.0 : std::sqrt(std::max(sv2.back(), 0.0));
  out.largestSingularValue = largest;
  // A singular value must exceed both a share of the largest one and the caller's floor. The floor
  // keeps a B made only of rounding noise from gaining rank.
  out.threshold = std::max(kRankTolerance * largest, absoluteFloor);
  const double cut2 = out.threshold * out.threshold;
  for (double v : sv2)
    if (v > cut2) {
      // The values ascend, so the first one above the cut is the smallest kept.
      if (out.rank == 0) out.smallestKeptSingularValue = std::sqrt(v);
      ++out.rank;
    }
  out.redundant = nc - out.rank;
  return work;
}

}  // namespace

// Works without positions, so vibrations cannot be told from rigid motions; the dimension of -1
// marks it as not determined.
Coverage analyzeRank(ConstMatrixView B, double absoluteFloor) {
  Coverage out;
  rankOf(B, absoluteFloor, out);
  out.vibrationalDimension = -1;
  return out;
}

// Takes B to have x, y and z columns for each atom.
Coverage analyzeCoverage(ConstMatrixView B, const std::vector<Vec3>& positions,
                         double absoluteFloor) {
  return analyzeCoverage(B, positions, 3, absoluteFloor);
}

namespace {

// An orthonormal basis of the complement of the orthonormal vectors `rigid`
// in n dimensions (n x (n - k), column-major): the last n - k columns of the
// orthogonal factor of the Householder QR of [rigid].
std::vector<double> complementBasis(const Vectors& rigid, int n) {
  // k orthonormal vectors in n dimensions leave n - k directions. Reflections that reduce the
  // rigid vectors to triangular form are recorded, then applied to the last n - k unit vectors,
  // which makes the result orthonormal and perpendicular to the rigid ones. With no rigid vectors
  // it is the identity.
  const int k = static_cast<int>(rigid.size());
  std::vector<double> r(static_cast<std::size_t>(n) * k);
  for (int c = 0; c < k; ++c)
    for (int i = 0; i < n; ++i)
      r[static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * c] =
          rigid[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
  auto at = [n](std::vector<double>& m, int i, int c) -> double& {
    return m[static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * c];
  };
  Vectors reflectors;  // v_c, zero above row c; H_c = 1 - 2 v v^T / v^T v
  for (int c = 0; c < k; ++c) {
    double size = 0.0;
    for (int i = c; i < n; ++i) size += at(r, i, c) * at(r, i, c);
    size = std::sqrt(size);
    std::vector<double> v(static_cast<std::size_t>(n), 0.0);
    for (int i = c; i < n; ++i) v[static_cast<std::size_t>(i)] = at(r, i, c);
    // Adding the size with the sign of the element avoids cancellation. For the column (3, 4) the
    // size is 5, v = (8, 4) and v^T v = 80; then f = 2 * 40 / 80 = 1 and the column becomes (-5,
    // 0).
    v[static_cast<std::size_t>(c)] += at(r, c, c) >= 0.0 ? size : -size;
    const double vv = dotN(v, v);
    if (vv > 0.0)
      for (int j = c; j < k; ++j) {
        double s = 0.0;
        for (int i = c; i < n; ++i) s += v[static_cast<std::size_t>(i)] * at(r, i, j);
        const double f = 2.0 * s / vv;
        for (int i = c; i < n; ++i) at(r, i, j) -= f * v[static_cast<std::size_t>(i)];
      }
    reflectors.push_back(std::move(v));
  }
  // Q [0; I] = H_1 H_2 ... H_k [0; I].
  const int m = n - k;
  std::vector<double> q(static_cast<std::size_t>(n) * m, 0.0);
  for (int c = 0; c < m; ++c) at(q, k + c, c) = 1.0;
  // The product acts from the right, so the last reflection is applied first. v is zero above row
  // h, which lets the inner loops start there.
  for (int h = k - 1; h >= 0; --h) {
    const std::vector<double>& v = reflectors[static_cast<std::size_t>(h)];
    const double vv = dotN(v, v);
    if (vv == 0.0) continue;
    for (int c = 0; c < m; ++c) {
      double s = 0.0;
      for (int i = h; i < n; ++i) s += v[static_cast<std::size_t>(i)] * at(q, i, c);
      const double f = 2.0 * s / vv;
      if (f == 0.0) continue;
      for (int i = h; i < n; ++i) at(q, i, c) -= f * v[static_cast<std::size_t>(i)];
    }
  }
  return q;
}

// B X for a (mostly sparse) B: nc x m, column-major.
std::vector<double> timesB(ConstMatrixView B, const std::vector<double>& x, int m) {
  // x has one row per column of B. Testing b before the loop over c skips m products for each zero
  // element.
  const int nc = B.rows();
  const int n3 = B.cols();
  std::vector<double> bx(static_cast<std::size_t>(nc) * m, 0.0);
  for (int j = 1; j <= n3; ++j)
    for (int r = 1; r <= nc; ++r) {
      const double b = B(r, j);
      if (b == 0.0) continue;
      for (int c = 0; c < m; ++c)
        bx[static_cast<std::size_t>(r - 1) + static_cast<std::size_t>(nc) * c] +=
            b * x[static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(n3) * c];
    }
  return bx;
}

// Lower triangle of X^T X for X nc x m, column-major.
std::vector<double> gram(const std::vector<double>& x, int nc, int m) {
  // The upper triangle stays zero, so the result is meant for symmetricEigen and not for use as a
  // full matrix.
  std::vector<double> g(static_cast<std::size_t>(m) * m, 0.0);
  for (int c = 0; c < m; ++c)
    for (int b = c; b < m; ++b) {
      double s = 0.0;
      for (int i = 0; i < nc; ++i)
        s += x[static_cast<std::size_t>(i) + static_cast<std::size_t>(nc) * b] *
             x[static_cast<std::size_t>(i) + static_cast<std::size_t>(nc) * c];
      g[static_cast<std::size_t>(b) + static_cast<std::size_t>(m) * c] = s;
    }
  return g;
}

}  // namespace

Coverage analyzeCoverage(ConstMatrixView B, const std::vector<Vec3>& positions,
                         int coordinatesPerAtom, double absoluteFloor) {
  // Compares how strongly B responds to rigid motions and to vibrations, then takes one of two
  // routes. If the rigid response is negligible, the spectrum of B V gives rank and missing
  // vibrations together. Otherwise the rank is that of B itself, and each vibrational direction is
  // tested against its row space. B must have coordinatesPerAtom columns for each position.
  Coverage out;
  const int nc = B.rows();
  const int n3 = B.cols();
  const int perAtom = coordinatesPerAtom;
  out.coordinateCount = nc;
  const std::vector<double> ones(positions.size(), 1.0);
  const Vectors rigid = rigidMotionBasis(positions, ones, perAtom);
  const int nr = static_cast<int>(rigid.size());
  // Three atoms not on a line have 9 - 6 = 3 vibrations.
  const int nv = n3 - nr;
  out.vibrationalDimension = nv;

  // V: a basis of the vibrations; K = (B V)^T (B V), whose eigenvalues are
  // the squared singular values of B on the vibrational space.
  const std::vector<double> V = complementBasis(rigid, n3);
  std::vector<double> k = gram(timesB(B, V, nv), nc, nv);
  const std::vector<double> kv = symmetricEigen(k, nv);

  // The rigid part B R: sound coordinates do not change under translations
  // and rotations, and then the rank of B is the rank of B V.
  std::vector<double> r(static_cast<std::size_t>(n3) * nr);
  for (int c = 0; c < nr; ++c)
    std::copy(rigid[static_cast<std::size_t>(c)].begin(), rigid[static_cast<std::size_t>(c)].end(),
              r.begin() + static_cast<std::ptrdiff_t>(n3) * c);
  std::vector<double> rk = gram(timesB(B, r, nr), nc, nr);
  const std::vector<double> rv = symmetricEigen(rk, nr);
  const double rigidLargest = rv.empty() ? 0.0 : std::sqrt(std::max(rv.back(), 0.0));
  const double vibLargest = kv.empty() ? 0.0 : std::sqrt(std::max(kv.back(), 0.0));
  // The rigid response is held to the same limit as the vibrational rank, so a response too small
  // to count as rank is also ignored here.
  const double soundThreshold = std::max(kRankTolerance * vibLargest, absoluteFloor);
  // The atoms' shares of a direction of the vibrational space.
  auto missingMotion = [&](const std::vector<double>& y) {
    // y holds coefficients in the basis V. As y and the columns of V have unit length and V is
    // orthonormal, the squares over the atoms add up to 1. Atoms are numbered from 1, and the
    // stable sort keeps equal shares in atom order.
    MissingMotion m;
    m.displacement.assign(static_cast<std::size_t>(n3), 0.0);
    for (int b = 0; b < nv; ++b)
      for (int i = 0; i < n3; ++i)
        m.displacement[static_cast<std::size_t>(i)] +=
            V[static_cast<std::size_t>(i) + static_cast<std::size_t>(n3) * b] *
            y[static_cast<std::size_t>(b)];
    for (int a = 0; a < n3 / perAtom; ++a) {
      double s = 0.0;
      for (int x = 0; x < perAtom; ++x) {
        const double d = m.displacement[static_cast<std::size_t>(perAtom * a + x)];
        s += d * d;
      }
      m.atomShares.emplace_back(a + 1, s);
    }
    std::stable_sort(m.atomShares.begin(), m.atomShares.end(),
                     [](const auto& p, const auto& q) { return p.second > q.second; });
    return m;
  };
  auto column = [nv](const std::vector<double>& a, int c) {
    return std::vector<double>(a.begin() + static_cast<std::ptrdiff_t>(nv) * c,
                               a.begin() + static_cast<std::ptrdiff_t>(nv) * (c + 1));
  };

  int spanned = 0;
  if (rigidLargest <= soundThreshold) {
    // Sound coordinates: the row space of B lies in the vibrational space,
    // and a vibration outside it is a null direction of B V.
    out.largestSingularValue = vibLargest;
    out.threshold = soundThreshold;
    const double cut2 = out.threshold * out.threshold;
    for (double v : kv)
      if (v > cut2) {
        if (out.rank == 0) out.smallestKeptSingularValue = std::sqrt(v);
        ++out.rank;
      }
    for (int c = 0; c < nv; ++c) {
      // k now holds eigenvectors. Column c with a value at or below the cut is a vibration that
      // changes no coordinate noticeably.
      if (kv[static_cast<std::size_t>(c)] > cut2)
        ++spanned;
      else
        out.missing.push_back(missingMotion(column(k, c)));
    }
  } else {
    // Rows with rigid content: the rank of B itself, and the part of each
    // vibrational direction outside the row space Q of B,
    // W = V^T (1 - Q Q^T) V; directions above kContainment are missing.
    std::vector<double> sv2;
    // Fills rank, threshold and singular values of out from B itself; q holds the eigenvectors of
    // B^T B, and those above the cut span the row space.
    const std::vector<double> q = rankOf(B, absoluteFloor, out, &sv2);
    const double cut2 = out.threshold * out.threshold;
    std::vector<int> kept;
    for (int c = 0; c < n3; ++c)
      if (sv2[static_cast<std::size_t>(c)] > cut2) kept.push_back(c);
    // This r is the rank of B and hides the outer r, the rigid basis. With a rank of 0 the loops
    // over p do nothing and W below is the identity, so its eigenvalues are all 1.
    const int r = static_cast<int>(kept.size());
    std::vector<double> qtv(static_cast<std::size_t>(std::max(r, 1)) * nv, 0.0);  // Q^T V
    for (int c = 0; c < nv; ++c)
      for (int p = 0; p < r; ++p) {
        double s = 0.0;
        for (int i = 0; i < n3; ++i)
          s += q[static_cast<std::size_t>(i) +
                 static_cast<std::size_t>(n3) * kept[static_cast<std::size_t>(p)]] *
               V[static_cast<std::size_t>(i) + static_cast<std::size_t>(n3) * c];
        qtv[static_cast<std::size_t>(p) + static_cast<std::size_t>(r) * c] = s;
      }
    std::vector<double> w(static_cast<std::size_t>(nv) * nv, 0.0);
    for (int c = 0; c < nv; ++c)
      for (int b = c; b < nv; ++b) {
        // V^T V is the identity, hence the start from 1 or 0. An eigenvalue of W is the squared
        // part of a unit vibration that lies outside the row space: 0 means fully described, 1 not
        // at all.
        double s = b == c ? 1.0 : 0.0;
        for (int p = 0; p < r; ++p)
          s -= qtv[static_cast<std::size_t>(p) + static_cast<std::size_t>(r) * b] *
               qtv[static_cast<std::size_t>(p) + static_cast<std::size_t>(r) * c];
        w[static_cast<std::size_t>(b) + static_cast<std::size_t>(nv) * c] = s;
      }
    const std::vector<double> outside = symmetricEigen(w, nv);
    for (int c = 0; c < nv; ++c) {
      if (outside[static_cast<std::size_t>(c)] <= kContainment)
        ++spanned;
      else
        out.missing.push_back(missingMotion(column(w, c)));
    }
  }
  // Rank beyond the spanned vibrations is spent on rigid motions. With 5 rows, rank 4 and 3
  // vibrations spanned, the rigid content is 1 and 5 - 3 = 2 rows are redundant.
  out.rigidContent = std::max(0, out.rank - spanned);
  out.redundant = nc - (out.rank - out.rigidContent);
  return out;
}

// Returns count combinations of the rows of B, each with one element per row. They are true
// dependences only if count does not exceed the number of zero eigenvalues of B B^T; beyond that,
// combinations that do not vanish are included. A count above the number of rows is cut down to
// it.
std::vector<std::vector<double>> redundantCombinations(ConstMatrixView B, int count) {
  const int nc = B.rows();
  const int n3 = B.cols();
  if (count <= 0 || nc == 0) return {};
  count = std::min(count, nc);
  // B B^T: its eigenvectors of the smallest eigenvalues span the dependences.
  std::vector<double> bbt(static_cast<std::size_t>(nc) * nc, 0.0);
  for (int j = 1; j <= nc; ++j)
    for (int i = j; i <= nc; ++i) {
      double s = 0.0;
      for (int c = 1; c <= n3; ++c) s += B(i, c) * B(j, c);
      bbt[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(nc) * (j - 1)] = s;
    }
  // The eigenvalues are not needed: they ascend, so the first count columns of bbt are the wanted
  // vectors.
  symmetricEigen(bbt, nc);
  Vectors w(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k)
    w[static_cast<std::size_t>(k)].assign(bbt.begin() + static_cast<std::ptrdiff_t>(nc) * k,
                                          bbt.begin() + static_cast<std::ptrdiff_t>(nc) * (k + 1));
  // Gauss-Jordan over the combinations, pivoting on the largest element left.
  std::vector<bool> used(static_cast<std::size_t>(count), false);
  // Eigenvectors of equal eigenvalues are an arbitrary mixture. Elimination leaves each pivot
  // coordinate in a single combination, which makes the result easier to read without changing the
  // space spanned.
  for (int step = 0; step < count; ++step) {
    int pk = -1, pi = -1;
    double best = 0.0;
    for (int k = 0; k < count; ++k) {
      if (used[static_cast<std::size_t>(k)]) continue;
      for (int i = 0; i < nc; ++i) {
        const double v = std::fabs(w[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)]);
        if (v > best) best = v, pk = k, pi = i;
      }
    }
    // What is left is zero throughout, so there is no pivot to divide by.
    if (pk < 0) break;
    used[static_cast<std::size_t>(pk)] = true;
    std::vector<double>& p = w[static_cast<std::size_t>(pk)];
    const double pivot = p[static_cast<std::size_t>(pi)];
    for (double& v : p) v /= pivot;
    for (int k = 0; k < count; ++k) {
      if (k == pk) continue;
      std::vector<double>& q = w[static_cast<std::size_t>(k)];
      const double f = q[static_cast<std::size_t>(pi)];
      if (f == 0.0) continue;
      for (int i = 0; i < nc; ++i)
        q[static_cast<std::size_t>(i)] -= f * p[static_cast<std::size_t>(i)];
      // Set outright, because the subtraction may leave a rounding residue that a later step would
      // carry on.
      q[static_cast<std::size_t>(pi)] = 0.0;
    }
  }
  for (std::vector<double>& v : w) {
    double big = 0.0;
    for (double x : v) big = std::max(big, std::fabs(x));
    if (big == 0.0) continue;
    // Fixes the sign by the first element that is not negligible and scales the largest to size 1:
    // (0.001, -4, 2) becomes (-0.00025, 1, -0.5).
    double sign = 1.0;
    for (double x : v)
      if (std::fabs(x) >= 0.005 * big) {
        sign = x > 0.0 ? 1.0 : -1.0;
        break;
      }
    for (double& x : v) x *= sign / big;
  }
  // In the order of their first coordinate.
  auto first = [](const std::vector<double>& v) {
    // The vectors are scaled to a largest element of 1, so 0.005 is the same limit as in the
    // choice of sign. A zero vector gets its length as position and sorts last.
    for (std::size_t i = 0; i < v.size(); ++i)
      if (std::fabs(v[i]) >= 0.005) return i;
    return v.size();
  };
  std::stable_sort(w.begin(), w.end(),
                   [&](const auto& a, const auto& b) { return first(a) < first(b); });
  return w;
}

// Takes B to have x, y and z columns for each atom.
CoverageCount countCoverage(ConstMatrixView B, const std::vector<Vec3>& positions,
                            double absoluteFloor, ThreadPool* threads) {
  return countCoverage(B, positions, 3, absoluteFloor, threads);
}

// Counts the vibrations reached without naming the missing ones. It works on an nc x nc matrix
// whose elements come from the nonzero columns of B, and gets eigenvalues alone. Rows with a rigid
// response are handed to analyzeCoverage. With no rows it returns just the vibrational dimension
// and leaves reached at its initial value.
CoverageCount countCoverage(ConstMatrixView B, const std::vector<Vec3>& positions,
                            int coordinatesPerAtom, double absoluteFloor, ThreadPool* threads) {
  CoverageCount out;
  const int nc = B.rows();
  const std::vector<double> ones(positions.size(), 1.0);
  const Vectors rigid = rigidMotionBasis(positions, ones, coordinatesPerAtom);
  const int nr = static_cast<int>(rigid.size());
  out.vibrationalDimension = B.cols() - nr;
  if (nc == 0) return out;

  // B R, row i at br[nr (i - 1)]: a few products per row.
  const std::vector<std::vector<int>> columns = nonZeroColumns(B);
  std::vector<double> br(static_cast<std::size_t>(nc) * static_cast<std::size_t>(nr), 0.0);
  for (int i = 1; i <= nc; ++i)
    for (int c = 0; c < nr; ++c) {
      double s = 0.0;
      for (int j : columns[static_cast<std::size_t>(i)])
        s += B(i, j) * rigid[static_cast<std::size_t>(c)][static_cast<std::size_t>(j - 1)];
      br[static_cast<std::size_t>(nr) * static_cast<std::size_t>(i - 1) +
         static_cast<std::size_t>(c)] = s;
    }
  auto brRow = [&](int i) {
    return br.data() + static_cast<std::size_t>(nr) * static_cast<std::size_t>(i - 1);
  };

  // Lower triangle of G = B B^T - (B R)(B R)^T; two rows share a column only
  // when their coordinates share an atom.
  std::vector<double> g(static_cast<std::size_t>(nc) * static_cast<std::size_t>(nc), 0.0);
  // With P = 1 - R R^T, which is its own square, (B P)(B P)^T equals B B^T - (B R)(B R)^T, so the
  // vibrational part is had without forming P.
  for (int j = 1; j <= nc; ++j) {
    const std::vector<int>& cj = columns[static_cast<std::size_t>(j)];
    for (int i = j; i <= nc; ++i) {
      const std::vector<int>& ci = columns[static_cast<std::size_t>(i)];
      double s = 0.0;
      // Walks both column lists at once, which relies on their ascending order. The lists 1, 2, 3,
      // 7 and 3, 4, 7 contribute products for columns 3 and 7.
      for (auto a = ci.begin(), b = cj.begin(); a != ci.end() && b != cj.end();) {
        if (*a < *b) {
          ++a;
        } else if (*b < *a) {
          ++b;
        } else {
          s += B(i, *a) * B(j, *a);
          ++a;
          ++b;
        }
      }
      const double* ri = brRow(i);
      const double* rj = brRow(j);
      for (int c = 0; c < nr; ++c) s -= ri[c] * rj[c];
      g[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(nc) * (j - 1)] = s;
    }
  }
  // Its eigenvalues, the squared singular values of B P, without eigenvectors.
  std::vector<double> d(static_cast<std::size_t>(nc)), e(static_cast<std::size_t>(nc));
  if (reduceAndIterate(MatrixView(g.data(), nc, nc, nc), VectorView::of(d, nc),
                       VectorView::of(e, nc), true, false, false, std::ldexp(1.0, -53),
                       threads) != 0)
    throw EigenproblemFailed(nc);
  // Starting from 0 and searching d needs no order of the eigenvalues and ignores slightly
  // negative ones.
  double vibLargest2 = 0.0;
  for (double v : d) vibLargest2 = std::max(vibLargest2, v);
  const double threshold = std::max(kRankTolerance * std::sqrt(vibLargest2), absoluteFloor);

  // The largest singular value of B R decides, as in analyzeCoverage, whether
  // the rows are sound.
  std::vector<double> rr(static_cast<std::size_t>(nr) * static_cast<std::size_t>(nr), 0.0);
  for (int c = 0; c < nr; ++c)
    for (int b = c; b < nr; ++b) {
      double s = 0.0;
      for (int i = 1; i <= nc; ++i) s += brRow(i)[b] * brRow(i)[c];
      rr[static_cast<std::size_t>(b) + static_cast<std::size_t>(nr) * c] = s;
    }
  const std::vector<double> rv = symmetricEigen(rr, nr);
  const double rigidLargest = rv.empty() ? 0.0 : std::sqrt(std::max(rv.back(), 0.0));
  // Projecting a row with rigid content can overstate what it describes. For two atoms with one
  // column each, the row (1, 0) projects to (0.5, -0.5) and has rank 1, yet half of the squared
  // vibration (1, -1) / sqrt(2) lies outside the row itself. The detailed analysis tests the row
  // space instead.
  if (rigidLargest > threshold) {
    const Coverage full = analyzeCoverage(B, positions, coordinatesPerAtom, absoluteFloor);
    out.reached = out.vibrationalDimension - static_cast<int>(full.missing.size());
    return out;
  }
  int rank = 0;
  for (double v : d)
    if (v > threshold * threshold) ++rank;
  // Rounding could lift an extra eigenvalue above the threshold, so the count is capped at the
  // number of vibrations that exist.
  out.reached = std::min(rank, out.vibrationalDimension);
  return out;
}

}  // namespace tarvek::analysis
