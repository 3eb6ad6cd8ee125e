#include "analysis/vibspace.h"

#include <algorithm>
#include <cmath>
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
  Vectors out;
  for (const std::vector<double>& v0 : in) {
    const double size = std::sqrt(dotN(v0, v0));
    if (size == 0.0) continue;
    std::vector<double> v = v0;
    for (int pass = 0; pass < 2; ++pass)
      for (const std::vector<double>& u : out) {
        const double c = dotN(u, v);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] -= c * u[i];
      }
    const double rest = std::sqrt(dotN(v, v));
    if (rest <= kRigidDependence * size) continue;
    for (double& x : v) x /= rest;
    out.push_back(std::move(v));
  }
  return out;
}

Vectors rawRigidMotions(const std::vector<Vec3>& positions, const std::vector<double>& weights) {
  const std::size_t n = positions.size();
  double total = 0.0;
  Vec3 centre;
  for (std::size_t a = 0; a < n; ++a) {
    const double w2 = weights[a] * weights[a];
    total += w2;
    for (int k = 0; k < 3; ++k) centre[k] += w2 * positions[a][k];
  }
  if (total > 0.0)
    for (int k = 0; k < 3; ++k) centre[k] /= total;
  Vectors raw(6, std::vector<double>(3 * n, 0.0));
  for (std::size_t a = 0; a < n; ++a) {
    const Vec3 r = positions[a] - centre;
    for (int k = 0; k < 3; ++k) {
      raw[static_cast<std::size_t>(k)][3 * a + static_cast<std::size_t>(k)] = weights[a];
      Vec3 axis;
      axis[k] = 1.0;
      const Vec3 d = cross(axis, r);
      for (int c = 0; c < 3; ++c)
        raw[3 + static_cast<std::size_t>(k)][3 * a + static_cast<std::size_t>(c)] =
            weights[a] * d[c];
    }
  }
  return raw;
}

}  // namespace

std::vector<double> symmetricEigen(std::vector<double>& a, int n) {
  std::vector<double> d(static_cast<std::size_t>(std::max(n, 1))),
      e(static_cast<std::size_t>(std::max(n, 1)));
  if (n == 0) return {};
  if (EIGV_QR(MatrixView(a.data(), n, n, n), VectorView::of(d, n), VectorView::of(e, n),
              std::ldexp(1.0, -53)) != 0)
    throw std::runtime_error("the eigensolver did not converge (order " + std::to_string(n) + ")");
  d.resize(static_cast<std::size_t>(n));
  return d;
}

Vectors rigidMotionBasis(const std::vector<Vec3>& positions, const std::vector<double>& weights) {
  return orthonormalise(rawRigidMotions(positions, weights));
}

bool isLinear(const std::vector<Vec3>& positions) {
  if (positions.size() < 3) return true;
  const std::vector<double> ones(positions.size(), 1.0);
  return rigidMotionBasis(positions, ones).size() < 6;
}

void projectRigidMotions(std::vector<double>& hessian, const std::vector<Vec3>& positions,
                         const std::vector<double>& masses) {
  const std::size_t n3 = 3 * positions.size();
  std::vector<double> root(positions.size());
  for (std::size_t a = 0; a < positions.size(); ++a) root[a] = std::sqrt(masses[a]);
  const Vectors d = rigidMotionBasis(positions, root);
  auto at = [n3](std::vector<double>& m, std::size_t i, std::size_t j) -> double& {
    return m[i + n3 * j];
  };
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
      const double v = 0.5 * (at(hm, i, j) + at(hm, j, i)) * root[i / 3] * root[j / 3];
      hessian[i + n3 * j] = v;
      hessian[j + n3 * i] = v;
    }
}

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

Coverage analyzeCoverage(ConstMatrixView B, const std::vector<Vec3>& positions,
                         double absoluteFloor) {
  Coverage out;
  const int nc = B.rows();
  const int n3 = B.cols();
  out.coordinateCount = nc;
  const std::vector<double> ones(positions.size(), 1.0);
  const Vectors rigid = rigidMotionBasis(positions, ones);
  const int nv = n3 - static_cast<int>(rigid.size());
  out.vibrationalDimension = nv;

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
  const std::vector<double> sv2 = symmetricEigen(work, n3);
  const double largest = sv2.empty() ? 0.0 : std::sqrt(std::max(sv2.back(), 0.0));
  out.largestSingularValue = largest;
  out.threshold = std::max(kRankTolerance * largest, absoluteFloor);
  const double cut2 = out.threshold * out.threshold;
  for (double v : sv2)
    if (v > cut2) ++out.rank;
  out.redundant = nc - out.rank;

  // V: eigenvectors of the rigid projector R R^T for eigenvalue 0.
  std::vector<double> rr(static_cast<std::size_t>(n3) * n3, 0.0);
  for (const std::vector<double>& u : rigid)
    for (int j = 0; j < n3; ++j)
      for (int i = 0; i < n3; ++i)
        rr[static_cast<std::size_t>(i) + static_cast<std::size_t>(n3) * j] +=
            u[static_cast<std::size_t>(i)] * u[static_cast<std::size_t>(j)];
  symmetricEigen(rr, n3);       // ascending: the first nv columns span the vibrations
  auto v = [&](int i, int c) {  // 0-based
    return rr[static_cast<std::size_t>(i) + static_cast<std::size_t>(n3) * c];
  };
  // The part of each vibrational direction outside the row space of B:
  // W = V^T (1 - Q Q^T) V, Q the eigenvectors of B^T B above the threshold.
  // Its eigenvalues lie in [0, 1]; directions above kContainment are missing.
  std::vector<double> qtv(static_cast<std::size_t>(n3) * nv, 0.0);  // Q^T V, rank x nv
  std::vector<int> kept;
  for (int q = 0; q < n3; ++q)
    if (sv2[static_cast<std::size_t>(q)] > cut2) kept.push_back(q);
  const int r = static_cast<int>(kept.size());
  for (int c = 0; c < nv; ++c)
    for (int q = 0; q < r; ++q) {
      double s = 0.0;
      for (int i = 0; i < n3; ++i)
        s += work[static_cast<std::size_t>(i) +
                  static_cast<std::size_t>(n3) * kept[static_cast<std::size_t>(q)]] *
             v(i, c);
      qtv[static_cast<std::size_t>(q) + static_cast<std::size_t>(r) * c] = s;
    }
  std::vector<double> w(static_cast<std::size_t>(nv) * nv, 0.0);
  for (int c = 0; c < nv; ++c)
    for (int b = c; b < nv; ++b) {
      double s = b == c ? 1.0 : 0.0;
      for (int q = 0; q < r; ++q)
        s -= qtv[static_cast<std::size_t>(q) + static_cast<std::size_t>(r) * b] *
             qtv[static_cast<std::size_t>(q) + static_cast<std::size_t>(r) * c];
      w[static_cast<std::size_t>(b) + static_cast<std::size_t>(nv) * c] = s;
    }
  const std::vector<double> outside = symmetricEigen(w, nv);
  int spanned = 0;
  for (int c = 0; c < nv; ++c) {
    if (outside[static_cast<std::size_t>(c)] <= kContainment) {
      ++spanned;
      continue;
    }
    MissingMotion m;
    m.displacement.assign(static_cast<std::size_t>(n3), 0.0);
    for (int b = 0; b < nv; ++b) {
      const double y = w[static_cast<std::size_t>(b) + static_cast<std::size_t>(nv) * c];
      for (int i = 0; i < n3; ++i) m.displacement[static_cast<std::size_t>(i)] += v(i, b) * y;
    }
    for (int a = 0; a < n3 / 3; ++a) {
      double s = 0.0;
      for (int x = 0; x < 3; ++x) {
        const double d = m.displacement[static_cast<std::size_t>(3 * a + x)];
        s += d * d;
      }
      m.atomShares.emplace_back(a + 1, s);
    }
    std::stable_sort(m.atomShares.begin(), m.atomShares.end(),
                     [](const auto& p, const auto& q) { return p.second > q.second; });
    out.missing.push_back(std::move(m));
  }
  out.rigidContent = std::max(0, out.rank - spanned);
  out.redundant = nc - (out.rank - out.rigidContent);
  return out;
}

}  // namespace tarvek::analysis
