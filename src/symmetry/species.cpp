// Symmetry species of normal modes.
#include "symmetry/species.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace tarvek::symmetry {

namespace {

using Vector = std::vector<double>;

// The length of a sets the loop, so b must have at least as many elements.
double dotN(const Vector& a, const Vector& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// D(R) v: the displacement of atom a, rotated, becomes that of image(a).
Vector actOnDisplacements(const Operation& op, const Vector& v) {
  // Since image is a permutation of the atoms, each block of w is written exactly once. An
  // operation without atom images leaves w zero.
  Vector w(v.size(), 0.0);
  for (std::size_t a = 0; a < op.image.size(); ++a) {
    const Vec3 d = apply(op.matrix, vec3At(&v[3 * a]));
    const std::size_t b = static_cast<std::size_t>(op.image[a]);
    for (int c = 0; c < 3; ++c) w[3 * b + static_cast<std::size_t>(c)] = d[c];
  }
  return w;
}

}  // namespace

// The halving for a complex pair offsets its summed characters: E of C3 gets 2 / (3 * 2) = 1/3,
// and E of C3v gets 2 / 6 = 1/3.
double projectorWeight(const PointGroup& group, const Species& species) {
  return species.dimension / (static_cast<double>(group.order) * (species.complexPair ? 2.0 : 1.0));
}

std::vector<double> cartesianCharacters(const PointGroup& group) {
  std::vector<double> chi;
  for (const Operation& op : group.operations) {
    double t = 0.0;
    // An atom that moves has only an off-diagonal block in D(R), so just the atoms left in place
    // add the trace of the matrix. For water this gives 9 for E, -1 for C2, 3 for the molecular
    // plane and 1 for the other mirror.
    for (std::size_t a = 0; a < op.image.size(); ++a)
      if (op.image[a] == static_cast<int>(a))
        t += op.matrix[0][0] + op.matrix[1][1] + op.matrix[2][2];
    chi.push_back(t);
  }
  return chi;
}

ModeLabels labelModes(const PointGroup& group, ConstMatrixView modes,
                      const std::vector<double>& wavenumbers,
                      const std::vector<double>& eigenvalues, double zeroEigenvalue,
                      double degenerateWavenumbers) {
  const std::size_t atoms = group.operations.front().image.size();
  const int m = modes.cols();
  if (modes.rows() != static_cast<int>(3 * atoms) ||
      wavenumbers.size() != static_cast<std::size_t>(m) ||
      eigenvalues.size() != static_cast<std::size_t>(m))
    throw std::invalid_argument(
        "symmetry: mode vectors, wavenumbers and eigenvalues do not fit the atoms");
  ModeLabels out;
  out.modes.resize(static_cast<std::size_t>(m));

  // Distinct labels (the species Delta of the linear groups is two species).
  std::vector<std::string> labels;
  std::vector<int> labelDimension;
  for (const Species& s : group.table.species) {
    const auto it = std::find(labels.begin(), labels.end(), s.label);
    if (it == labels.end()) {
      labels.push_back(s.label);
      labelDimension.push_back(s.dimension);
    } else {
      // Delta adds up to 1 + 1 = 2 here, so one degenerate pair of Delta modes later counts as one
      // occurrence.
      labelDimension[static_cast<std::size_t>(it - labels.begin())] += s.dimension;
    }
  }
  std::vector<double> counts(labels.size(), 0.0);

  std::vector<int> order;
  for (int k = 0; k < m; ++k)
    if (std::fabs(eigenvalues[static_cast<std::size_t>(k)]) >= zeroEigenvalue) {
      order.push_back(k);
      out.modes[static_cast<std::size_t>(k)].vibrational = true;
    }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return wavenumbers[static_cast<std::size_t>(a)] < wavenumbers[static_cast<std::size_t>(b)];
  });
  int set = 0;
  // Neighbours are compared, not the ends of a set: with a limit of 0.01, wavenumbers 100.000,
  // 100.008 and 100.016 form one set.
  for (std::size_t first = 0; first < order.size(); ++set) {
    std::size_t last = first + 1;
    while (last < order.size() &&
           std::fabs(wavenumbers[static_cast<std::size_t>(order[last])] -
                     wavenumbers[static_cast<std::size_t>(order[last - 1])]) <=
               degenerateWavenumbers)
      ++last;
    // Orthonormal basis of the set's space.
    std::vector<Vector> basis;
    for (std::size_t i = first; i < last; ++i) {
      Vector v(3 * atoms);
      for (std::size_t r = 0; r < 3 * atoms; ++r)
        v[r] = modes(static_cast<int>(r) + 1, order[i] + 1);
      // The length before orthogonalisation makes the test below relative. A vector that depends
      // on earlier ones is dropped, so the basis can be smaller than the set.
      const double size = std::sqrt(dotN(v, v));
      for (int pass = 0; pass < 2; ++pass)
        for (const Vector& u : basis) {
          const double c = dotN(u, v);
          for (std::size_t r = 0; r < v.size(); ++r) v[r] -= c * u[r];
        }
      const double rest = std::sqrt(dotN(v, v));
      if (size == 0.0 || rest <= 1.0e-8 * size) continue;
      for (double& x : v) x /= rest;
      basis.push_back(std::move(v));
    }
    std::vector<double> shares(labels.size(), 0.0);
    const double k = static_cast<double>(basis.size());
    if (!basis.empty()) {
      // Trace of each operation within the set's space. It needs the orthonormal basis but does
      // not depend on which basis of that space the modes happen to give.
      std::vector<double> chiV(group.operations.size(), 0.0);
      for (std::size_t r = 0; r < group.operations.size(); ++r)
        for (const Vector& u : basis)
          chiV[r] += dotN(u, actOnDisplacements(group.operations[r], u));
      for (std::size_t s = 0; s < group.table.species.size(); ++s) {
        const Species& sp = group.table.species[s];
        double sum = 0.0;
        for (std::size_t r = 0; r < group.operations.size(); ++r)
          sum += character(group, static_cast<int>(s), static_cast<int>(r)) * chiV[r];
        const std::size_t l = static_cast<std::size_t>(
            std::find(labels.begin(), labels.end(), sp.label) - labels.begin());
        // The projector's trace over k is the fraction of the space in this species. An E pair of
        // C3v has traces 2, -1 (twice) and 0 (three times), so E gets (2/6) * 6 / 2 = 1 and A1
        // gets 0.
        shares[l] += projectorWeight(group, sp) * sum / k;
      }
    }
    std::size_t bestLabel = 0;
    for (std::size_t l = 0; l < labels.size(); ++l) {
      // The strict comparison leaves a tie with the label that comes first in the table.
      if (shares[l] > shares[bestLabel]) bestLabel = l;
      // An A1 mode coinciding with an E pair has k = 3 and shares 1/3 and 2/3, which count as 1
      // and 2/2 = 1.
      counts[l] += shares[l] * k / labelDimension[l];
    }
    for (std::size_t i = first; i < last; ++i) {
      ModeSpecies& ms = out.modes[static_cast<std::size_t>(order[i])];
      ms.label = labels[bestLabel];
      ms.share = shares[bestLabel];
      ms.mixed = shares[bestLabel] < kMixedShare;
      ms.set = set;
    }
    first = last;
  }
  for (std::size_t l = 0; l < labels.size(); ++l) {
    // Rounding waits until all sets are summed, so a species split between mixed sets, say 0.5 and
    // 0.5, still counts once.
    const int c = static_cast<int>(std::lround(counts[l]));
    if (c > 0) out.gammaVib.push_back({labels[l], c});
  }
  return out;
}

std::string formatGamma(const std::vector<SpeciesCount>& gamma) {
  std::string s;
  for (const SpeciesCount& c : gamma) {
    if (!s.empty()) s += " + ";
    if (c.count != 1) s += std::to_string(c.count);
    s += c.label;
  }
  return s;
}

}  // namespace tarvek::symmetry
