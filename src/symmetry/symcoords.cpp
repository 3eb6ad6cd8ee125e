// Symmetry coordinates by the projection-operator method.
#include "symmetry/symcoords.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "analysis/vibspace.h"
#include "base/scan.h"

namespace tarvek::symmetry {

namespace {

using Vector = std::vector<double>;
using Basis = std::vector<Vector>;

// Vectors shorter than this (relative to unit vectors) count as zero.
constexpr double kNegligible = 1.0e-8;
// Eigenvalues of a compression closer than this are one.
constexpr double kSameEigenvalue = 1.0e-6;

double dotN(const Vector& a, const Vector& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

void axpy(double a, const Vector& x, Vector& y) {
  for (std::size_t i = 0; i < y.size(); ++i) y[i] += a * x[i];
}

// Removes from v its components along the orthonormal vectors of `basis`
// (twice, for accuracy).
void orthogonalise(Vector& v, const Basis& basis) {
  for (int pass = 0; pass < 2; ++pass)
    for (const Vector& u : basis) axpy(-dotN(u, v), u, v);
}

// Appends v, orthogonalised and normalised, when it is not negligible.
bool extend(Basis& basis, Vector v, const Basis& against = {}) {
  orthogonalise(v, against);
  orthogonalise(v, basis);
  const double n = std::sqrt(dotN(v, v));
  if (n <= kNegligible) return false;
  for (double& x : v) x /= n;
  basis.push_back(std::move(v));
  return true;
}

// Orthogonal projection of v onto the span of the orthonormal `basis`.
Vector project(const Vector& v, const Basis& basis) {
  Vector p(v.size(), 0.0);
  for (const Vector& u : basis) axpy(dotN(u, v), u, p);
  return p;
}

Vector unitVector(std::size_t n, std::size_t i) {
  Vector e(n, 0.0);
  e[i] = 1.0;
  return e;
}

// P(R) c: (P c)_i = sign_i c_image(i).
Vector act(const CoordinateAction& a, const Vector& c) {
  Vector r(c.size());
  for (std::size_t i = 0; i < c.size(); ++i)
    r[i] = a.sign[i] * c[static_cast<std::size_t>(a.image[i])];
  return r;
}

// P(R)^T c.
Vector actTransposed(const CoordinateAction& a, const Vector& c) {
  Vector r(c.size(), 0.0);
  for (std::size_t i = 0; i < c.size(); ++i)
    r[static_cast<std::size_t>(a.image[i])] += a.sign[i] * c[i];
  return r;
}

// Eigen-decomposition of the symmetric k x k matrix m (column-major):
// ascending eigenvalues, eigenvectors in m's columns.
std::vector<double> eigen(std::vector<double>& m, int k) { return analysis::symmetricEigen(m, k); }

// Q^T S Q for S = op applied to each basis vector.
template <class Op>
std::vector<double> compress(const Basis& q, Op op) {
  const std::size_t k = q.size();
  std::vector<double> m(k * k);
  for (std::size_t j = 0; j < k; ++j) {
    const Vector s = op(q[j]);
    for (std::size_t i = 0; i < k; ++i) m[i + k * j] = dotN(q[i], s);
  }
  for (std::size_t j = 0; j < k; ++j)
    for (std::size_t i = 0; i < j; ++i)
      m[i + k * j] = m[j + k * i] = 0.5 * (m[i + k * j] + m[j + k * i]);
  return m;
}

// The vectors q * (eigenvectors in columns first..last-1 of m).
Basis combine(const Basis& q, const std::vector<double>& m, std::size_t first, std::size_t last) {
  const std::size_t k = q.size();
  Basis out;
  for (std::size_t c = first; c < last; ++c) {
    Vector v(q[0].size(), 0.0);
    for (std::size_t i = 0; i < k; ++i) axpy(m[i + k * c], q[i], v);
    out.push_back(std::move(v));
  }
  return out;
}

// The subspace of the isotypic space X (orthonormal basis, m copies of a
// species of dimension d of real type) that holds the first partner of each
// copy: compressions of the symmetrised operations (R + R^T)/2 in turn, each
// time keeping the eigenspace of the largest eigenvalue, until m dimensions
// remain; a generic combination of them breaks any tie left.
Basis firstPartners(const Basis& x, int d, const CoordinateRepresentation& rep) {
  const std::size_t m = x.size() / static_cast<std::size_t>(d);
  Basis q = x;
  auto refine = [&](auto op) {
    std::vector<double> c = compress(q, op);
    const std::vector<double> ev = eigen(c, static_cast<int>(q.size()));
    std::size_t first = q.size() - 1;
    while (first > 0 && ev[q.size() - 1] - ev[first - 1] < kSameEigenvalue) --first;
    if (first == 0) return;  // one eigenvalue: no split
    q = combine(q, c, first, q.size());
  };
  // Involutions (mirrors, C2 axes) first: their components are the
  // textbook ones (symmetric to the first sigma_v, along the C2 axes).
  std::vector<std::size_t> order;
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t r = 1; r < rep.actions.size(); ++r) {
      const Mat3& mt = rep.group.operations[r].matrix;
      Mat3 sq{};
      double off = 0.0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          for (int l = 0; l < 3; ++l) sq[i][j] += mt[i][l] * mt[l][j];
          off = std::max(off, std::fabs(sq[i][j] - (i == j ? 1.0 : 0.0)));
        }
      if ((off < 1e-9) == (pass == 0)) order.push_back(r);
    }
  for (std::size_t r : order) {
    if (q.size() <= m) break;
    const CoordinateAction& a = rep.actions[r];
    refine([&](const Vector& v) {
      Vector s = act(a, v);
      axpy(1.0, actTransposed(a, v), s);
      for (double& z : s) z *= 0.5;
      return s;
    });
  }
  if (q.size() > m)
    refine([&](const Vector& v) {
      Vector s(v.size(), 0.0);
      for (std::size_t r = 1; r < rep.actions.size(); ++r) {
        const double w = std::sqrt(static_cast<double>(r) + 1.0);
        axpy(0.5 * w, act(rep.actions[r], v), s);
        axpy(0.5 * w, actTransposed(rep.actions[r], v), s);
      }
      return s;
    });
  return q;
}

// Nice basis of the span of `space`: the projections of the unit vectors
// e_1, e_2, ... orthonormalised in turn, so that a coordinate built from one
// kind of internal coordinate stays pure.
Basis niceBasis(const Basis& space, std::size_t n) {
  Basis out;
  for (std::size_t i = 0; i < n && out.size() < space.size(); ++i)
    extend(out, project(unitVector(n, i), space));
  return out;
}

struct Partners {
  std::vector<Basis> sets;  // sets[k][p]: partner p of copy k
};

// Matching partners of a real species of dimension d from the first
// partners f_k: partner p is (1 - Pi) P(R) f_k normalised, for the operation
// R that leaves the most of it (the same R and the same projector Pi for
// every copy, so the copies transform alike).
Partners realPartners(const Basis& first, int d, const CoordinateRepresentation& rep) {
  Partners out;
  if (first.empty()) return out;
  for (const Vector& f : first) out.sets.push_back({f});
  Basis built = first;
  for (int p = 1; p < d; ++p) {
    std::size_t bestOp = 0;
    double bestNorm = 0.0;
    for (std::size_t r = 1; r < rep.actions.size(); ++r) {
      Vector t = act(rep.actions[r], first[0]);
      orthogonalise(t, built);
      const double n = std::sqrt(dotN(t, t));
      if (n > bestNorm * (1.0 + 1e-9) + 1e-12) {
        bestNorm = n;
        bestOp = r;
      }
    }
    if (bestNorm <= kNegligible) break;
    Basis added;
    for (std::size_t k = 0; k < first.size(); ++k) {
      Vector t = act(rep.actions[bestOp], first[k]);
      orthogonalise(t, built);
      const double n = std::sqrt(dotN(t, t));
      for (double& z : t) z /= n;
      out.sets[k].push_back(t);
      added.push_back(t);
    }
    built.insert(built.end(), added.begin(), added.end());
  }
  return out;
}

// Partners of the real form of a complex pair: v and J v, J the complex
// structure of the species' space (the antisymmetric part of an operation,
// scaled so that J^2 = -1); first partners chosen as the nice basis allows.
Partners complexPartners(const Basis& x, std::size_t n, const CoordinateRepresentation& rep) {
  Partners out;
  std::size_t bestOp = 0;
  double bestSize = 0.0;
  for (std::size_t r = 1; r < rep.actions.size(); ++r) {
    double s = 0.0;
    for (const Vector& v : x) {
      Vector k = act(rep.actions[r], v);
      axpy(-1.0, actTransposed(rep.actions[r], v), k);
      s += dotN(k, k);
    }
    if (s > bestSize * (1.0 + 1e-9) + 1e-12) {
      bestSize = s;
      bestOp = r;
    }
  }
  if (bestSize <= kNegligible) return out;  // no complex structure: the count check reports it
  // K = (P - P^T)/2 = sin(theta) J on the space: |K|_F^2 = sin^2 dim.
  const double scale = std::sqrt(static_cast<double>(x.size()) / (bestSize / 4.0));
  auto j = [&](const Vector& v) {
    Vector k = act(rep.actions[bestOp], v);
    axpy(-1.0, actTransposed(rep.actions[bestOp], v), k);
    for (double& z : k) z *= 0.5 * scale;
    return k;
  };
  Basis built;
  for (std::size_t i = 0; i < n && built.size() < x.size(); ++i) {
    Vector v = project(unitVector(n, i), x);
    orthogonalise(v, built);
    const double len = std::sqrt(dotN(v, v));
    if (len <= kNegligible) continue;
    for (double& z : v) z /= len;
    Vector w = j(v);
    orthogonalise(w, {v});
    const double wl = std::sqrt(dotN(w, w));
    for (double& z : w) z /= wl;
    out.sets.push_back({v, w});
    built.push_back(v);
    built.push_back(w);
  }
  return out;
}

// A linear molecule's group turned about its axis so that the x z plane
// holds the transverse part of the first bending row of B.
PointGroup alignedLinearGroup(const PointGroup& group, ConstMatrixView B) {
  const Vec3 x{{group.axes[0][0], group.axes[0][1], group.axes[0][2]}};
  const Vec3 y{{group.axes[1][0], group.axes[1][1], group.axes[1][2]}};
  const Vec3 z{{group.axes[2][0], group.axes[2][1], group.axes[2][2]}};
  double beta = 0.0;
  bool found = false;
  for (int i = 1; i <= B.rows() && !found; ++i)
    for (int a = 0; 3 * a < B.cols() && !found; ++a) {
      const Vec3 b{{B(i, 3 * a + 1), B(i, 3 * a + 2), B(i, 3 * a + 3)}};
      const double bx = dot(b, x), by = dot(b, y);
      if (std::hypot(bx, by) > 1e-6 * norm(b) && std::hypot(bx, by) > 1e-12) {
        beta = std::atan2(by, bx);
        found = true;
      }
    }
  PointGroup g = group;
  if (!found) return g;
  // Q: rotation by beta about z (input coordinates); R' = Q R Q^T.
  const double c = std::cos(beta), s = std::sin(beta), k = 1.0 - c;
  const Mat3 q{{{c + z[0] * z[0] * k, z[0] * z[1] * k - z[2] * s, z[0] * z[2] * k + z[1] * s},
                {z[1] * z[0] * k + z[2] * s, c + z[1] * z[1] * k, z[1] * z[2] * k - z[0] * s},
                {z[2] * z[0] * k - z[1] * s, z[2] * z[1] * k + z[0] * s, c + z[2] * z[2] * k}}};
  for (Operation& op : g.operations) {
    Mat3 t{}, r{};
    for (int i = 0; i < 3; ++i)
      for (int j2 = 0; j2 < 3; ++j2)
        for (int l = 0; l < 3; ++l) t[i][j2] += q[i][l] * op.matrix[l][j2];
    for (int i = 0; i < 3; ++i)
      for (int j2 = 0; j2 < 3; ++j2)
        for (int l = 0; l < 3; ++l) r[i][j2] += t[i][l] * q[j2][l];
    op.matrix = r;
  }
  for (int row = 0; row < 2; ++row) {
    const Vec3 a{{group.axes[row][0], group.axes[row][1], group.axes[row][2]}};
    const Vec3 turned = apply(q, a);
    for (int cc = 0; cc < 3; ++cc) g.axes[row][cc] = turned[cc];
  }
  return g;
}

std::string formatCoefficient(double c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", c);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

std::string coordinateName(const SymmetryCoordinate& c, int dimension, int index, bool redundant) {
  std::string name = c.species + "-" + (redundant ? "R" : "") + std::to_string(c.copy);
  if (dimension > 1) name += static_cast<char>('a' + c.partner);
  if (name.size() > 8) name = (redundant ? "R" : "S") + std::to_string(index);
  return name;
}

}  // namespace

CoordinateRepresentation coordinateActions(const PointGroup& group, ConstMatrixView B,
                                           double match) {
  CoordinateRepresentation rep;
  rep.group =
      (group.symbol == "Cinfv" || group.symbol == "Dinfh") ? alignedLinearGroup(group, B) : group;
  const int nc = B.rows(), n3 = B.cols();
  const std::size_t atoms = rep.group.operations.front().image.size();
  if (n3 != static_cast<int>(3 * atoms)) {
    rep.problem = "the B-matrix has " + std::to_string(n3) + " columns for " +
                  std::to_string(atoms) + " atoms";
    return rep;
  }
  // Each row's atoms (blocks above 1e-6 of the row's length), and the rows
  // listed by their set of atoms: an image must move the same atoms.
  std::vector<double> rowNorm(static_cast<std::size_t>(nc), 0.0);
  std::vector<std::vector<int>> rowAtoms(static_cast<std::size_t>(nc));
  std::map<std::vector<int>, std::vector<int>> rowsOfAtoms;
  for (int i = 1; i <= nc; ++i) {
    double s = 0.0;
    for (int k = 1; k <= n3; ++k) s += B(i, k) * B(i, k);
    const double len = std::sqrt(s);
    rowNorm[static_cast<std::size_t>(i - 1)] = len;
    for (std::size_t at = 0; at < atoms; ++at) {
      double bl = 0.0;
      for (int c = 1; c <= 3; ++c)
        bl += B(i, static_cast<int>(3 * at) + c) * B(i, static_cast<int>(3 * at) + c);
      if (std::sqrt(bl) > 1.0e-6 * len)
        rowAtoms[static_cast<std::size_t>(i - 1)].push_back(static_cast<int>(at));
    }
    rowsOfAtoms[rowAtoms[static_cast<std::size_t>(i - 1)]].push_back(i);
  }
  for (const Operation& op : rep.group.operations) {
    CoordinateAction a;
    a.image.assign(static_cast<std::size_t>(nc), -1);
    a.sign.assign(static_cast<std::size_t>(nc), 1);
    std::vector<int> inverse(atoms);
    for (std::size_t at = 0; at < atoms; ++at)
      inverse[static_cast<std::size_t>(op.image[at])] = static_cast<int>(at);
    std::vector<char> used(static_cast<std::size_t>(nc), 0);
    for (int i = 1; i <= nc; ++i) {
      // Row i of B D(R): the block of atom a is R^T times B's block of
      // image(a), so it moves the atoms inverse(b) for the atoms b of row i.
      const std::vector<int>& own = rowAtoms[static_cast<std::size_t>(i - 1)];
      std::vector<int> moved;
      for (int b : own) moved.push_back(inverse[static_cast<std::size_t>(b)]);
      std::sort(moved.begin(), moved.end());
      std::vector<double> t(3 * moved.size());
      for (std::size_t m = 0; m < moved.size(); ++m) {
        const int b = op.image[static_cast<std::size_t>(moved[m])];
        for (int c = 0; c < 3; ++c) {
          double s = 0.0;
          for (int l = 0; l < 3; ++l) s += op.matrix[l][c] * B(i, 3 * b + l + 1);
          t[3 * m + static_cast<std::size_t>(c)] = s;
        }
      }
      int best = -1, bestSign = 1;
      double bestResidual = match * rowNorm[static_cast<std::size_t>(i - 1)];
      const auto candidates = rowsOfAtoms.find(moved);
      if (candidates != rowsOfAtoms.end())
        for (int j : candidates->second) {
          if (used[static_cast<std::size_t>(j - 1)]) continue;
          for (int s : {1, -1}) {
            double r = 0.0;
            for (std::size_t m = 0; m < moved.size(); ++m)
              for (int c = 0; c < 3; ++c) {
                const double d =
                    t[3 * m + static_cast<std::size_t>(c)] - s * B(j, 3 * moved[m] + c + 1);
                r += d * d;
              }
            r = std::sqrt(r);
            if (r <= bestResidual) {
              bestResidual = r;
              best = j;
              bestSign = s;
            }
          }
        }
      if (rowNorm[static_cast<std::size_t>(i - 1)] == 0.0) {
        rep.problem = "internal coordinate " + std::to_string(i) + " has a zero B-matrix row";
        return rep;
      }
      if (best < 0) {
        rep.problem = "internal coordinate " + std::to_string(i) + " has no image under " + op.name;
        return rep;
      }
      used[static_cast<std::size_t>(best - 1)] = 1;
      a.image[static_cast<std::size_t>(i - 1)] = best - 1;
      a.sign[static_cast<std::size_t>(i - 1)] = bestSign;
    }
    rep.actions.push_back(std::move(a));
  }
  rep.ok = true;
  return rep;
}

SymmetryCoordinateSet buildSymmetryCoordinates(const PointGroup& group, ConstMatrixView B,
                                               const std::vector<Vec3>& positions) {
  SymmetryCoordinateSet out;
  const CoordinateRepresentation rep = coordinateActions(group, B);
  if (!rep.ok) {
    out.problem = rep.problem;
    return out;
  }
  const PointGroup& g = rep.group;
  const std::size_t nc = static_cast<std::size_t>(B.rows()),
                    n3 = static_cast<std::size_t>(B.cols());
  const std::size_t atoms = n3 / 3;

  // The symmetrised B-matrix, (1/h) sum over R of P(R)^T B D(R), and
  // G = B B^T from it: exactly invariant, so that its null space splits into
  // species even when the geometry is symmetric only within the tolerance.
  std::vector<Vector> bs(nc, Vector(n3, 0.0));
  for (std::size_t r = 0; r < g.operations.size(); ++r) {
    const Operation& op = g.operations[r];
    const CoordinateAction& a = rep.actions[r];
    for (std::size_t i = 0; i < nc; ++i) {
      Vector& target = bs[static_cast<std::size_t>(a.image[i])];
      for (std::size_t at = 0; at < atoms; ++at) {
        const int b = op.image[at];
        for (int c = 0; c < 3; ++c) {
          double s = 0.0;
          for (int l = 0; l < 3; ++l)
            s += op.matrix[l][c] * B(static_cast<int>(i) + 1, 3 * b + l + 1);
          target[3 * at + static_cast<std::size_t>(c)] += a.sign[i] * s / g.order;
        }
      }
    }
  }
  double traceG = 0.0;
  for (const Vector& row : bs) traceG += dotN(row, row);
  const double cut = analysis::kRankTolerance * analysis::kRankTolerance * traceG;
  auto rowOf = [&](const Vector& c) {  // c^T B_sym
    Vector row(n3, 0.0);
    for (std::size_t i = 0; i < nc; ++i)
      if (c[i] != 0.0) axpy(c[i], bs[i], row);
    return row;
  };

  std::vector<std::vector<int>> preimage(rep.actions.size(), std::vector<int>(nc));
  for (std::size_t r = 0; r < rep.actions.size(); ++r)
    for (std::size_t k = 0; k < nc; ++k)
      preimage[r][static_cast<std::size_t>(rep.actions[r].image[k])] = static_cast<int>(k);
  for (std::size_t s = 0; s < g.table.species.size(); ++s) {
    const Species& sp = g.table.species[s];
    const double w = projectorWeight(g, sp);
    // The species' space: projections of the unit vectors.
    Basis x;
    for (std::size_t i = 0; i < nc; ++i) {
      Vector p(nc, 0.0);
      for (std::size_t r = 0; r < g.operations.size(); ++r) {
        const double chi = character(g, static_cast<int>(s), static_cast<int>(r));
        if (chi == 0.0) continue;
        // P(R) e_i = sign_k e_k for the k with image(k) = i.
        const std::size_t k = static_cast<std::size_t>(preimage[r][i]);
        p[k] += w * chi * rep.actions[r].sign[k];
      }
      extend(x, p);
    }
    if (x.empty()) continue;
    // Redundant and non-redundant parts: eigenvectors of X^T G X.
    std::vector<Vector> rows;
    for (const Vector& v : x) rows.push_back(rowOf(v));
    const std::size_t k = x.size();
    std::vector<double> m(k * k);
    for (std::size_t j = 0; j < k; ++j)
      for (std::size_t i = 0; i < k; ++i) m[i + k * j] = dotN(rows[i], rows[j]);
    const std::vector<double> ev = eigen(m, static_cast<int>(k));
    std::size_t nr = 0;
    while (nr < k && ev[nr] <= cut) ++nr;
    const Basis red = nr ? combine(x, m, 0, nr) : Basis{};
    const Basis kept = combine(x, m, nr, k);

    for (int part = 0; part < 2; ++part) {
      const Basis& space = part == 0 ? kept : red;
      if (space.empty()) continue;
      Partners partners;
      if (sp.dimension == 1) {
        for (const Vector& v : niceBasis(space, nc)) partners.sets.push_back({v});
      } else if (sp.complexPair) {
        partners = complexPartners(space, nc, rep);
      } else {
        const Basis first = niceBasis(firstPartners(space, sp.dimension, rep), nc);
        partners = realPartners(first, sp.dimension, rep);
      }
      std::vector<SymmetryCoordinate>& target = part == 0 ? out.coordinates : out.redundant;
      int copy = 0;
      for (const Basis& set : partners.sets) {
        ++copy;
        for (std::size_t p = 0; p < set.size(); ++p)
          target.push_back({sp.label, static_cast<int>(s), copy, static_cast<int>(p), set[p]});
      }
      if (copy > 0) (part == 0 ? out.counts : out.redundantCounts).push_back({sp.label, copy});
    }
  }
  std::size_t total = out.coordinates.size() + out.redundant.size();
  if (total != nc) {
    out.problem = "the symmetry coordinates found (" + std::to_string(total) +
                  ") do not match the internal coordinates (" + std::to_string(nc) + ")";
    return out;
  }
  if (!positions.empty()) out.coverageRedundant = analysis::analyzeCoverage(B, positions).redundant;
  out.ok = true;
  return out;
}

std::vector<std::string> symmetryCoordinateLines(const SymmetryCoordinateSet& set,
                                                 const std::vector<int>& numbers,
                                                 bool includeRedundant) {
  std::vector<const SymmetryCoordinate*> rows;
  std::vector<bool> isRedundant;
  for (const SymmetryCoordinate& c : set.coordinates) {
    rows.push_back(&c);
    isRedundant.push_back(false);
  }
  if (includeRedundant)
    for (const SymmetryCoordinate& c : set.redundant) {
      rows.push_back(&c);
      isRedundant.push_back(true);
    }
  // Dimension of each species (for the partner letter).
  auto dimensionOf = [&](const SymmetryCoordinate& c) {
    int d = 1;
    for (const SymmetryCoordinate* o : rows)
      if (o->speciesIndex == c.speciesIndex && o->copy == c.copy) d = std::max(d, o->partner + 1);
    return d;
  };
  std::vector<std::string> lines;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const SymmetryCoordinate& c = *rows[r];
    double largest = 0.0;
    for (double v : c.coefficients) largest = std::max(largest, std::fabs(v));
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < c.coefficients.size(); ++i) {
      const double v = c.coefficients[i] / largest;
      if (std::fabs(v) < 5.0e-7) continue;
      const int number = i < numbers.size() ? numbers[i] : static_cast<int>(i) + 1;
      pairs.push_back(std::to_string(number) + " " + formatCoefficient(v));
    }
    std::string line =
        coordinateName(c, dimensionOf(c), static_cast<int>(r) + 1, isRedundant[r]) + ":";
    int numbersOnLine = 0;
    const std::string end = r + 1 < rows.size() ? "," : ";";
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      const std::size_t room = (p + 1 == pairs.size()) ? end.size() : 0;
      if (line.size() + 1 + pairs[p].size() + room > static_cast<std::size_t>(kDeckColumns) ||
          numbersOnLine + 2 > kNumbersPerLine) {
        lines.push_back(line);
        line.clear();
        numbersOnLine = 0;
      }
      line += (line.empty() ? "" : " ") + pairs[p];
      numbersOnLine += 2;
    }
    lines.push_back(line + end);
  }
  return lines;
}

}  // namespace tarvek::symmetry
