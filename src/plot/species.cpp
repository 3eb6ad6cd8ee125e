// Species labels of the modes from the symmetry kernel: the point group of
// the molecule's geometry and the species of each (degenerate) set of modes.
#include <cmath>
#include <stdexcept>

#include "plot/job.h"
#include "symmetry/pointgroup.h"
#include "symmetry/species.h"

namespace tarvek::plot {

std::vector<std::string> speciesLabels(const MatrixData& m) {
  const BMatrixRecord& g = m.geometry;
  const int A = g.atomCount;
  // Only ordinary Cartesian molecules: the eigenvectors are displacements of
  // the atoms (not symmetry blocks, planar or linear coordinate sets, or
  // transformed B-matrices).
  if (A < 1 || g.equivalentCount != 0 || m.columnCount != 3 * A) return {};
  bool allOne = true, onePoint = A > 1;
  for (int a = 0; a < A; ++a) {
    const double mass = g.masses[static_cast<std::size_t>(a)];
    if (!std::isfinite(mass) || mass <= 0.0) return {};
    if (mass != 1.0) allOne = false;
    for (int x = 0; x < 3; ++x) {
      const double v = g.coords[static_cast<std::size_t>(3 * a + x)];
      if (!std::isfinite(v)) return {};
      if (v != g.coords[static_cast<std::size_t>(x)]) onePoint = false;
    }
  }
  if (allOne || onePoint) return {};
  for (double v : m.eigenvectors)
    if (!std::isfinite(v)) return {};

  std::vector<Vec3> positions;
  for (int a = 0; a < A; ++a) {
    const std::size_t p = static_cast<std::size_t>(3 * a);
    positions.push_back(Vec3{g.coords[p], g.coords[p + 1], g.coords[p + 2]});
  }
  std::vector<double> wavenumbers;
  for (double e : m.eigenvalues) {
    const double w = wavenumberOf(std::fabs(e));
    wavenumbers.push_back(e < 0.0 ? -w : w);
  }
  try {
    const symmetry::PointGroup group = symmetry::findPointGroup(positions, g.masses);
    const int n = m.columnCount;
    const symmetry::ModeLabels labels = symmetry::labelModes(
        group, ConstMatrixView(m.eigenvectors.data(), n, n, n), wavenumbers, m.eigenvalues);
    std::vector<std::string> out;
    for (const symmetry::ModeSpecies& s : labels.modes)
      out.push_back(s.vibrational ? s.label + (s.mixed ? "?" : "") : std::string());
    return out;
  } catch (const std::invalid_argument&) {
    return {};
  }
}

}  // namespace tarvek::plot
