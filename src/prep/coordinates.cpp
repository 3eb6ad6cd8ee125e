#include "prep/coordinates.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "base/capacities.h"
#include "prep/elements.h"

namespace tarvek::prep {

namespace {

using Neighbours = std::vector<std::vector<int>>;

// Three atoms on a line within this (1 - cos^2 of their angle), as the
// B-matrix rows take it: a wag over them becomes a linear bend.
constexpr double kCollinear = 1.0e-6;

Neighbours neighboursOf(const Molecule& m) {
  Neighbours n(static_cast<std::size_t>(m.atomCount()));
  for (auto [a, b] : m.bonds) {
    n[static_cast<std::size_t>(a)].push_back(b);
    n[static_cast<std::size_t>(b)].push_back(a);
  }
  for (auto& list : n) std::sort(list.begin(), list.end());
  return n;
}

Vec3 unit(const Vec3& v) {
  const double r = norm(v);
  return Vec3{{v[0] / r, v[1] / r, v[2] / r}};
}

Vec3 scaled(const Vec3& v, double s) { return Vec3{{v[0] * s, v[1] * s, v[2] * s}}; }

double angleDegrees(const std::vector<Vec3>& x, int a, int b, int c) {
  const Vec3 u = unit(x[static_cast<std::size_t>(a)] - x[static_cast<std::size_t>(b)]);
  const Vec3 v = unit(x[static_cast<std::size_t>(c)] - x[static_cast<std::size_t>(b)]);
  return std::acos(std::clamp(dot(u, v), -1.0, 1.0)) / kDegree;
}

int rank(int z) { return z == 6 ? 0 : (z == 1 ? 2 : 1); }

bool elementBefore(int a, int b) {
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  return elementSymbol(a) < elementSymbol(b);
}

Primitive stretch(int a, int b) { return Primitive{kStretch, {a, b}, false}; }
Primitive bend(int a, int b, int c) { return Primitive{kBend, {a, b, c}, false}; }

struct Builder {
  const Molecule& m;
  const Neighbours& nb;
  CoordinateSet set;

  int z(int a) const { return m.atomicNumbers[static_cast<std::size_t>(a)]; }
  int degree(int a) const { return static_cast<int>(nb[static_cast<std::size_t>(a)].size()); }
  double angle(int a, int b, int c) const { return angleDegrees(m.positions, a, b, c); }
  // Straight within the tolerance of the B-matrix rows (1 - cos^2 <= 1e-6).
  bool collinear(int a, int b, int c) const {
    const Vec3 u =
        unit(m.positions[static_cast<std::size_t>(a)] - m.positions[static_cast<std::size_t>(b)]);
    const Vec3 v =
        unit(m.positions[static_cast<std::size_t>(c)] - m.positions[static_cast<std::size_t>(b)]);
    const double cosine = dot(u, v);
    return 1.0 - cosine * cosine <= kCollinear;
  }

  void add(const std::string& kindKey, const std::string& classKey, const std::string& meaning,
           std::vector<Term> terms) {
    std::vector<Term> kept;
    for (Term& t : terms)
      if (std::fabs(t.coefficient) > 1e-12) kept.push_back(std::move(t));
    if (kept.empty()) return;
    set.coordinates.push_back(GeneratedCoordinate{kindKey, classKey, "", meaning, std::move(kept)});
  }

  std::string symbol(int a) const { return elementSymbol(z(a)); }
  std::string pairKey(int a, int b) const { return elementKey({z(a), z(b)}); }
  std::string bendKey(int a, int b, int c) const {
    int e1 = z(a), e2 = z(c);
    if (elementBefore(e2, e1)) std::swap(e1, e2);
    return elementSymbol(e1) + elementSymbol(z(b)) + elementSymbol(e2);
  }

  void addStretch(int a, int b) {
    add("STR", pairKey(a, b), symbol(a) + "-" + symbol(b) + " stretch", {{1.0, stretch(a, b)}});
  }
  void addBend(int a, int b, int c) {
    add("BEND", bendKey(a, b, c), bendKey(a, b, c) + " bend", {{1.0, bend(a, b, c)}});
  }

  // The two linear bends of the angle a-b-c (above kLinearAngle), each a wag
  // of a-b-c against a dummy atom set 1 angstrom off b, perpendicular to the
  // axis, with a hidden bond b-dummy.
  // A nearly linear angle (below straight by more than the collinearity
  // tolerance of the B-matrix rows) keeps only the bend against the dummy on
  // the normal of its plane when `exactOnly`: that wag does not depend on
  // where the dummy is, so it is a function of the molecule alone; the bend
  // out of the plane is then left to the torsions through the centre.
  void addLinearPair(int a, int b, int c, bool exactOnly = false) {
    const auto& x = m.positions;
    const Vec3 xb = x[static_cast<std::size_t>(b)];
    const Vec3 axis = unit(x[static_cast<std::size_t>(c)] - x[static_cast<std::size_t>(a)]);
    auto perpendicular = [&](const Vec3& v) { return v - scaled(axis, dot(v, axis)); };
    Vec3 p = perpendicular((x[static_cast<std::size_t>(a)] - xb) +
                           (x[static_cast<std::size_t>(c)] - xb));
    if (norm(p) < 1e-3) {
      // Straight: take the direction of the nearest atom off the axis, else a
      // Cartesian axis.
      double best = 1e300;
      for (int k = 0; k < m.atomCount(); ++k) {
        const Vec3 q = perpendicular(x[static_cast<std::size_t>(k)] - xb);
        const double d = norm(x[static_cast<std::size_t>(k)] - xb);
        if (norm(q) > 0.1 && d < best) {
          best = d;
          p = q;
        }
      }
      if (best == 1e300) {
        int k = 0;
        for (int i = 1; i < 3; ++i)
          if (std::fabs(axis[i]) < std::fabs(axis[k])) k = i;
        Vec3 e;
        e[k] = 1.0;
        p = perpendicular(e);
      }
    }
    const Vec3 p1 = unit(p);
    const Vec3 p2 = unit(cross(axis, p1));
    std::vector<Vec3> directions{p2, p1};
    if (exactOnly) directions.pop_back();
    for (const Vec3& dir : directions) {
      const int dummy = m.atomCount() + static_cast<int>(set.dummies.size());
      set.dummies.push_back(xb + dir);
      add("LIN", "LIN", "linear bend of " + bendKey(a, b, c),
          {{1.0, Primitive{kStretch, {b, dummy}, true}},
           {1.0, Primitive{kWag, {a, b, c, dummy}, false}}});
    }
  }

  bool isPlanarCentre(int b) const {
    const auto& n = nb[static_cast<std::size_t>(b)];
    if (n.size() != 3) return false;
    return angle(n[0], b, n[1]) + angle(n[0], b, n[2]) + angle(n[1], b, n[2]) > kPlanarAngleSum;
  }

  // The neighbour of a three-connected centre whose element the other two do
  // not share (the first one when all or none differ), then the other two.
  std::array<int, 3> wagOrder(int b) const {
    const auto& n = nb[static_cast<std::size_t>(b)];
    int first = 0;
    for (int i = 0; i < 3; ++i) {
      const int o1 = n[static_cast<std::size_t>((i + 1) % 3)],
                o2 = n[static_cast<std::size_t>((i + 2) % 3)];
      if (z(o1) == z(o2) && z(n[static_cast<std::size_t>(i)]) != z(o1)) first = i;
    }
    std::array<int, 3> out{n[static_cast<std::size_t>(first)], 0, 0};
    int k = 1;
    for (int i = 0; i < 3; ++i)
      if (i != first) out[static_cast<std::size_t>(k++)] = n[static_cast<std::size_t>(i)];
    return out;
  }

  void addWag(int b) {
    const auto o = wagOrder(b);
    add("WAG", "WAG", "out-of-plane wag at " + symbol(b),
        {{1.0, Primitive{kWag, {o[0], b, o[1], o[2]}, false}}});
  }

  // One coordinate per bond b-c with neighbours on both sides: the sum of
  // its torsions (those with a linear end left out), each with 1/count.
  void addTorsion(int b, int c, bool valence) {
    std::vector<Primitive> list;
    for (int a : nb[static_cast<std::size_t>(b)]) {
      if (a == c || collinear(a, b, c)) continue;
      for (int d : nb[static_cast<std::size_t>(c)]) {
        if (d == b || d == a || collinear(b, c, d)) continue;
        list.push_back(Primitive{kTorsion, {a, b, c, d}, false});
      }
    }
    if (list.empty()) return;
    const double w = valence ? 1.0 : 1.0 / static_cast<double>(list.size());
    std::vector<Term> terms;
    for (Primitive& p : list) terms.push_back(Term{w, std::move(p)});
    add("TOR", "TOR", "torsion about " + symbol(b) + "-" + symbol(c), std::move(terms));
  }
};

// ------------------------------------------------------------------ rings

struct Rings {
  std::vector<std::vector<int>> isolated;  // ordered around each ring
  std::vector<bool> inIsolated;            // per atom
  std::vector<bool> inFused;               // per atom: in a ring that shares atoms
  std::set<std::pair<int, int>> isolatedBonds;
};

// Shortest path from s to t avoiding the bond s-t (breadth first).
std::vector<int> cycleThrough(const Neighbours& nb, int s, int t) {
  std::vector<int> from(nb.size(), -1);
  std::vector<int> queue{s};
  from[static_cast<std::size_t>(s)] = s;
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const int u = queue[q];
    for (int v : nb[static_cast<std::size_t>(u)]) {
      if (u == s && v == t) continue;
      if (from[static_cast<std::size_t>(v)] != -1) continue;
      from[static_cast<std::size_t>(v)] = u;
      if (v == t) {
        std::vector<int> path{t};
        for (int w = t; w != s;) path.push_back(w = from[static_cast<std::size_t>(w)]);
        return path;
      }
      queue.push_back(v);
    }
  }
  return {};
}

Rings findRings(const Molecule& m, const Neighbours& nb) {
  Rings r;
  const std::size_t n = static_cast<std::size_t>(m.atomCount());
  r.inIsolated.assign(n, false);
  r.inFused.assign(n, false);
  std::vector<std::vector<int>> cycles;
  std::set<std::vector<int>> seen;
  for (auto [a, b] : m.bonds) {
    std::vector<int> c = cycleThrough(nb, a, b);
    if (c.empty()) continue;
    std::vector<int> key = c;
    std::sort(key.begin(), key.end());
    if (seen.insert(key).second) cycles.push_back(std::move(c));
  }
  std::vector<int> count(n, 0);
  for (const auto& c : cycles)
    for (int a : c) ++count[static_cast<std::size_t>(a)];
  // Independent cycles: bonds - atoms + components.
  for (const auto& c : cycles) {
    bool alone = true;
    for (int a : c) alone = alone && count[static_cast<std::size_t>(a)] == 1;
    if (alone) {
      r.isolated.push_back(c);
      for (std::size_t k = 0; k < c.size(); ++k) {
        const int a = c[k], b = c[(k + 1) % c.size()];
        r.inIsolated[static_cast<std::size_t>(a)] = true;
        r.isolatedBonds.insert({std::min(a, b), std::max(a, b)});
      }
    } else {
      for (int a : c) r.inFused[static_cast<std::size_t>(a)] = true;
    }
  }
  return r;
}

// --------------------------------------------------------------- schemes

void valenceSet(Builder& g) {
  const Molecule& m = g.m;
  for (auto [a, b] : m.bonds) g.addStretch(a, b);
  for (int b = 0; b < m.atomCount(); ++b) {
    const auto& n = g.nb[static_cast<std::size_t>(b)];
    if (n.size() == 2 && g.angle(n[0], b, n[1]) > kLinearAngle) {
      g.addLinearPair(n[0], b, n[1]);
      continue;
    }
    for (std::size_t i = 0; i < n.size(); ++i)
      for (std::size_t j = i + 1; j < n.size(); ++j) {
        if (g.angle(n[i], b, n[j]) > kLinearAngle) {
          g.set.notes.push_back("the angle " + g.symbol(n[i]) + "-" + g.symbol(b) + "-" +
                                g.symbol(n[j]) + " is nearly linear and left out at a centre of " +
                                std::to_string(n.size()) + " bonds");
          continue;
        }
        g.addBend(n[i], b, n[j]);
      }
  }
  for (int b = 0; b < m.atomCount(); ++b)
    if (g.isPlanarCentre(b)) g.addWag(b);
  for (auto [b, c] : m.bonds)
    if (g.degree(b) > 1 && g.degree(c) > 1) g.addTorsion(b, c, true);
}

constexpr double kS2 = 0.70710678118654752;   // 1/sqrt(2)
constexpr double kS3 = 0.57735026918962576;   // 1/sqrt(3)
constexpr double kS6 = 0.40824829046386302;   // 1/sqrt(6)
constexpr double kS20 = 0.22360679774997897;  // 1/sqrt(20)

// The plain bends of a centre in fused rings or of more than four bonds
// (the nearly linear ones left out), and the wag of a planar one.
void crowdedCentre(Builder& g, int b) {
  const auto& n = g.nb[static_cast<std::size_t>(b)];
  for (std::size_t i = 0; i < n.size(); ++i)
    for (std::size_t j = i + 1; j < n.size(); ++j)
      if (g.angle(n[i], b, n[j]) <= kLinearAngle) g.addBend(n[i], b, n[j]);
  if (g.isPlanarCentre(b)) g.addWag(b);
}

// A centre of two bonds: the linear pair of a (nearly) straight one, else
// its bend, which the ring deformations hold for an atom of an isolated ring.
void twoBondCentre(Builder& g, int b, bool ringAtom) {
  const auto& n = g.nb[static_cast<std::size_t>(b)];
  if (g.angle(n[0], b, n[1]) > kLinearAngle)
    g.addLinearPair(n[0], b, n[1], !g.collinear(n[0], b, n[1]));
  else if (!ringAtom)
    g.addBend(n[0], b, n[1]);
}

// A centre of three or four bonds as its deformations see it: the
// neighbours over bonds of its isolated ring and the others, and the
// largest set of identical terminal neighbours (the H of CH2, CH3, NH2
// groups; empty unless it has two or more).
struct Centre {
  int b;
  const std::vector<int>& n;
  std::string c;  // the element of the centre
  std::vector<int> ring, other, group;

  Term bendTerm(double w, int a, int d) const { return Term{w, bend(a, b, d)}; }
  // The neighbour that is not in the terminal group (the last when several).
  int notInGroup() const {
    int x = n[0];
    for (int a : n)
      if (std::find(group.begin(), group.end(), a) == group.end()) x = a;
    return x;
  }
};

Centre centreOf(const Builder& g, const Rings& rings, int b) {
  Centre k{b, g.nb[static_cast<std::size_t>(b)], g.symbol(b), {}, {}, {}};
  for (int a : k.n) {
    const bool isRingBond = rings.isolatedBonds.count({std::min(a, b), std::max(a, b)}) > 0;
    (isRingBond ? k.ring : k.other).push_back(a);
  }
  std::map<int, std::vector<int>> terminal;
  for (int a : k.other)
    if (g.degree(a) == 1) terminal[g.z(a)].push_back(a);
  for (auto& [element, list] : terminal)
    if (list.size() > k.group.size()) k.group = list;
  if (k.group.size() < 2) k.group.clear();
  return k;
}

// ------------------------------------------------- centres of three bonds

// An atom of an isolated ring with one substituent: the rock of the
// substituent in the ring plane, and its deformation too when the centre is
// pyramidal.
void ringSubstituent(Builder& g, const Centre& k, bool planar) {
  const int s = k.other[0];
  const std::string& c = k.c;
  if (planar) {
    g.add("ROCK", c + "R", "in-plane rock at " + c,
          {k.bendTerm(kS2, s, k.ring[0]), k.bendTerm(-kS2, s, k.ring[1])});
  } else {
    g.add("DEF", c + "D", "deformation at " + c,
          {k.bendTerm(kS2, s, k.ring[0]), k.bendTerm(kS2, s, k.ring[1])});
    g.add("ROCK", c + "R", "rock at " + c,
          {k.bendTerm(kS2, s, k.ring[0]), k.bendTerm(-kS2, s, k.ring[1])});
  }
}

// A planar or pyramidal XY2 group (CH2 of ethylene, NH2): scissor and rock,
// and the wag of the pyramidal one.
void terminalPair(Builder& g, const Centre& k, bool planar) {
  const int t1 = k.group[0], t2 = k.group[1];
  const int x = k.notInGroup();
  const std::string key = k.c + g.symbol(t1) + "2";
  g.add("SCIS", key + "SC", key + " scissor",
        {k.bendTerm(2 * kS6, t1, t2), k.bendTerm(-kS6, x, t1), k.bendTerm(-kS6, x, t2)});
  g.add("ROCK", key + "R", key + " rock", {k.bendTerm(kS2, x, t1), k.bendTerm(-kS2, x, t2)});
  if (!planar)
    g.add("WAG", key + "W", key + " wag", {k.bendTerm(kS2, x, t1), k.bendTerm(kS2, x, t2)});
}

// Any other centre of three bonds: the symmetric deformation of a pyramidal
// one and the two deformations of the three angles.
void threeAngleDeformations(Builder& g, const Centre& k, bool planar) {
  const std::string& c = k.c;
  // alpha_i: the angle opposite neighbour i.
  const auto o = planar ? g.wagOrder(k.b) : std::array<int, 3>{k.n[0], k.n[1], k.n[2]};
  const Term a1 = k.bendTerm(1.0, o[1], o[2]), a2 = k.bendTerm(1.0, o[0], o[2]),
             a3 = k.bendTerm(1.0, o[0], o[1]);
  auto with = [](Term t, double w) {
    t.coefficient = w;
    return t;
  };
  if (!planar)
    g.add("DEF", c + "SD", "symmetric deformation at " + c,
          {with(a1, kS3), with(a2, kS3), with(a3, kS3)});
  g.add("DEF", c + "D", "deformation at " + c, {with(a1, 2 * kS6), with(a2, -kS6), with(a3, -kS6)});
  g.add("DEF", c + "D", "deformation at " + c, {with(a2, kS2), with(a3, -kS2)});
}

void threeBondCentre(Builder& g, const Centre& k) {
  const bool planar = g.isPlanarCentre(k.b);
  if (k.ring.size() == 2)
    ringSubstituent(g, k, planar);
  else if (k.group.size() == 2)
    terminalPair(g, k, planar);
  else
    threeAngleDeformations(g, k, planar);
  if (planar) g.addWag(k.b);
}

// -------------------------------------------------- centres of four bonds

// The scissor of the pair t1, t2 at centre k against its two other bonds x
// and y: the pair's angle against the four angles to x and y.
void addPairScissor(Builder& g, const Centre& k, const std::string& key, int t1, int t2, int x,
                    int y) {
  g.add("SCIS", key + "SC", key + " scissor",
        {k.bendTerm(4 * kS20, t1, t2), k.bendTerm(-kS20, x, t1), k.bendTerm(-kS20, x, t2),
         k.bendTerm(-kS20, y, t1), k.bendTerm(-kS20, y, t2)});
}

// The rock, wag and twist of the pair t1, t2 at centre k against its two
// other bonds x and y.
void addPairRockWagTwist(Builder& g, const Centre& k, const std::string& key, int t1, int t2, int x,
                         int y) {
  g.add("ROCK", key + "R", key + " rock",
        {k.bendTerm(0.5, x, t1), k.bendTerm(-0.5, x, t2), k.bendTerm(0.5, y, t1),
         k.bendTerm(-0.5, y, t2)});
  g.add("WAG", key + "W", key + " wag",
        {k.bendTerm(0.5, x, t1), k.bendTerm(0.5, x, t2), k.bendTerm(-0.5, y, t1),
         k.bendTerm(-0.5, y, t2)});
  g.add("TWIS", key + "T", key + " twist",
        {k.bendTerm(0.5, x, t1), k.bendTerm(-0.5, x, t2), k.bendTerm(-0.5, y, t1),
         k.bendTerm(0.5, y, t2)});
}

// An atom of an isolated ring with two substituents: their scissor, rock,
// wag and twist against the two ring bonds.
void ringSubstituentPair(Builder& g, const Centre& k) {
  const int s1 = k.other[0], s2 = k.other[1], r1 = k.ring[0], r2 = k.ring[1];
  const std::string key = k.group.size() == 2 ? k.c + g.symbol(s1) + "2" : k.c;
  addPairScissor(g, k, key, s1, s2, r1, r2);
  addPairRockWagTwist(g, k, key, s1, s2, r1, r2);
}

// A ring atom with one substituent bond more or less than the pattern
// above: every bend but those between two ring bonds.
void ringAtomBends(Builder& g, const Centre& k) {
  const auto& n = k.n;
  const auto inRing = [&](int a) {
    return std::find(k.ring.begin(), k.ring.end(), a) != k.ring.end();
  };
  for (std::size_t i = 0; i < n.size(); ++i)
    for (std::size_t j = i + 1; j < n.size(); ++j)
      if (!(inRing(n[i]) && inRing(n[j]))) g.addBend(n[i], k.b, n[j]);
}

// A methyl-like XY3 group: its symmetric and two antisymmetric
// deformations and its two rocks.
void terminalTriple(Builder& g, const Centre& k) {
  const int x = k.notInGroup();
  const int t1 = k.group[0], t2 = k.group[1], t3 = k.group[2];
  const std::string key = k.c + g.symbol(t1) + "3";
  g.add("SDEF", key + "SD", key + " symmetric deformation",
        {k.bendTerm(kS6, t2, t3), k.bendTerm(kS6, t1, t3), k.bendTerm(kS6, t1, t2),
         k.bendTerm(-kS6, x, t1), k.bendTerm(-kS6, x, t2), k.bendTerm(-kS6, x, t3)});
  g.add("ADEF", key + "AD", key + " antisymmetric deformation",
        {k.bendTerm(2 * kS6, t2, t3), k.bendTerm(-kS6, t1, t3), k.bendTerm(-kS6, t1, t2)});
  g.add("ADEF", key + "AD", key + " antisymmetric deformation",
        {k.bendTerm(kS2, t1, t3), k.bendTerm(-kS2, t1, t2)});
  g.add("ROCK", key + "R", key + " rock",
        {k.bendTerm(2 * kS6, x, t1), k.bendTerm(-kS6, x, t2), k.bendTerm(-kS6, x, t3)});
  g.add("ROCK", key + "R", key + " rock", {k.bendTerm(kS2, x, t2), k.bendTerm(-kS2, x, t3)});
}

// A methylene-like XY2 group on a chain: its scissor, the skeletal
// deformation of the two other bonds, and the rock, wag and twist.
void terminalPairOnChain(Builder& g, const Centre& k) {
  std::vector<int> xy;
  for (int a : k.n)
    if (std::find(k.group.begin(), k.group.end(), a) == k.group.end()) xy.push_back(a);
  const int t1 = k.group[0], t2 = k.group[1], x = xy[0], y = xy[1];
  const std::string& c = k.c;
  const std::string key = c + g.symbol(t1) + "2";
  addPairScissor(g, k, key, t1, t2, x, y);
  g.add("DEF", c + "D", "skeletal deformation at " + c,
        {k.bendTerm(4 * kS20, x, y), k.bendTerm(-kS20, x, t1), k.bendTerm(-kS20, x, t2),
         k.bendTerm(-kS20, y, t1), k.bendTerm(-kS20, y, t2)});
  addPairRockWagTwist(g, k, key, t1, t2, x, y);
}

// Any other tetrahedral centre: five of its six bends (the sixth is redundant).
void fiveOfSixBends(Builder& g, const Centre& k) {
  int added = 0;
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = i + 1; j < 4; ++j)
      if (added++ < 5) g.addBend(k.n[i], k.b, k.n[j]);
}

void fourBondCentre(Builder& g, const Centre& k) {
  if (k.ring.size() == 2 && k.other.size() == 2)
    ringSubstituentPair(g, k);
  else if (!k.ring.empty())
    ringAtomBends(g, k);
  else if (k.group.size() == 3)
    terminalTriple(g, k);
  else if (k.group.size() == 2)
    terminalPairOnChain(g, k);
  else
    fiveOfSixBends(g, k);
}

// The deformations of the centre b, by its number of bonds and its place in
// the rings.
void naturalCentre(Builder& g, const Rings& rings, int b) {
  const std::size_t bonds = g.nb[static_cast<std::size_t>(b)].size();
  if (bonds < 2) return;
  if (rings.inFused[static_cast<std::size_t>(b)] || bonds > 4)
    crowdedCentre(g, b);
  else if (bonds == 2)
    twoBondCentre(g, b, rings.inIsolated[static_cast<std::size_t>(b)]);
  else if (bonds == 3)
    threeBondCentre(g, centreOf(g, rings, b));
  else
    fourBondCentre(g, centreOf(g, rings, b));
}

void naturalRing(Builder& g, const std::vector<int>& ring) {
  const int size = static_cast<int>(ring.size());
  auto at = [&](int j) { return ring[static_cast<std::size_t>(((j % size) + size) % size)]; };
  for (int k = 2; 2 * k <= size; ++k)
    for (int part = 0; part < 2; ++part) {
      if (part == 1 && 2 * k == size) continue;
      const double norm = 2 * k == size ? std::sqrt(1.0 / size) : std::sqrt(2.0 / size);
      std::vector<Term> def, tor;
      for (int j = 0; j < size; ++j) {
        const double phase = 2.0 * kPi * k * j / size;
        const double w = norm * (part == 0 ? std::cos(phase) : std::sin(phase));
        def.push_back(Term{w, bend(at(j - 1), at(j), at(j + 1))});
        tor.push_back(
            Term{w, Primitive{kTorsion, {at(j - 1), at(j), at(j + 1), at(j + 2)}, false}});
      }
      g.add("RDEF", "RDEF", "ring deformation", std::move(def));
      g.add("RTOR", "RTOR", "ring torsion", std::move(tor));
    }
}

void naturalSet(Builder& g) {
  const Molecule& m = g.m;
  const Rings rings = findRings(m, g.nb);
  // Stretches: symmetric and antisymmetric combinations of the bonds to
  // identical terminal atoms of one centre, the others one by one.
  std::set<std::pair<int, int>> done;
  for (int b = 0; b < m.atomCount(); ++b) {
    if (g.degree(b) < 2) continue;
    std::map<int, std::vector<int>> terminal;
    for (int a : g.nb[static_cast<std::size_t>(b)])
      if (g.degree(a) == 1) terminal[g.z(a)].push_back(a);
    for (auto& [element, t] : terminal) {
      if (t.size() != 2 && t.size() != 3) continue;
      const std::string key = g.symbol(b) + elementSymbol(element) + std::to_string(t.size());
      auto s = [&](double w, int a) { return Term{w, stretch(b, a)}; };
      if (t.size() == 2) {
        g.add("SSTR", key + "S", key + " symmetric stretch", {s(kS2, t[0]), s(kS2, t[1])});
        g.add("ASTR", key + "A", key + " antisymmetric stretch", {s(kS2, t[0]), s(-kS2, t[1])});
      } else {
        g.add("SSTR", key + "S", key + " symmetric stretch",
              {s(kS3, t[0]), s(kS3, t[1]), s(kS3, t[2])});
        g.add("ASTR", key + "A", key + " antisymmetric stretch",
              {s(2 * kS6, t[0]), s(-kS6, t[1]), s(-kS6, t[2])});
        g.add("ASTR", key + "A", key + " antisymmetric stretch", {s(kS2, t[1]), s(-kS2, t[2])});
      }
      for (int a : t) done.insert({std::min(a, b), std::max(a, b)});
    }
  }
  for (auto bond : m.bonds)
    if (!done.count(bond)) g.addStretch(bond.first, bond.second);
  for (int b = 0; b < m.atomCount(); ++b) naturalCentre(g, rings, b);
  for (const auto& ring : rings.isolated) naturalRing(g, ring);
  for (auto [b, c] : m.bonds)
    if (g.degree(b) > 1 && g.degree(c) > 1 && !rings.isolatedBonds.count({b, c}))
      g.addTorsion(b, c, false);
}

bool isSeparatorFree(const std::string& s) {
  for (char ch : s)
    if (std::string(":/-+,.;!() *").find(ch) != std::string::npos) return false;
  return true;
}

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace

std::string elementKey(const std::vector<int>& atomicNumbers) {
  std::vector<int> z = atomicNumbers;
  std::stable_sort(z.begin(), z.end(), elementBefore);
  std::string key;
  for (int e : z) key += elementSymbol(e);
  return key;
}

CoordinateSet generateCoordinates(const Molecule& molecule, CoordinateScheme scheme) {
  const Neighbours nb = neighboursOf(molecule);
  Builder g{molecule, nb, {}};
  if (scheme == CoordinateScheme::kValence)
    valenceSet(g);
  else
    naturalSet(g);
  return std::move(g.set);
}

std::vector<std::string> atomNames(const std::vector<int>& atomicNumbers, int dummyCount) {
  std::map<int, int> count;
  std::vector<std::string> names;
  for (int z : atomicNumbers) names.push_back(elementSymbol(z) + std::to_string(++count[z]));
  for (int d = 1; d <= dummyCount; ++d) names.push_back("X" + std::to_string(d));
  return names;
}

void nameCoordinates(std::vector<GeneratedCoordinate>& coordinates,
                     const std::vector<std::string>& atomNames) {
  std::set<std::string> taken;
  for (const std::string& a : atomNames) taken.insert(upper(a));
  std::map<std::string, int> serial;
  std::map<std::string, int> classNumber;
  for (GeneratedCoordinate& c : coordinates) {
    const std::string number = std::to_string(++serial[c.classKey]);
    std::string name = c.classKey + number;
    if (name.size() > 8 || !isSeparatorFree(name) || taken.count(upper(name))) {
      // A short stand-in of the class: its kind and the class number.
      if (!classNumber.count(c.classKey)) {
        const int next = static_cast<int>(classNumber.size()) + 1;
        classNumber[c.classKey] = next;
      }
      name = "K" + std::to_string(classNumber[c.classKey]) + "N" + number;
    }
    taken.insert(upper(name));
    c.name = name;
  }
}

}  // namespace tarvek::prep
