/*
 * Turns a block's eigenvectors and Cartesian derivative tables into infrared intensities, Raman
 * activities and depolarisation ratios. The tables and the marker line outlive a block, so an
 * isotopic block skips the reading and combines the stored derivatives with its own eigenvectors
 * and masses. Blocks must come in file order, because the reader simply continues where the
 * previous block stopped. Missing dipole derivatives end the intensities for all later blocks that
 * share the tables, whereas missing polarizability derivatives only switch the Raman part off.
 */
#include "molfit/intens.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace tarvek {

namespace {

constexpr std::string_view kNoDerivativeFile =
    "(/' * INTENSITIES: NO FILE CARTFC OPENED BY THIS JOB -- NO INTENSITIES *'/)";
constexpr std::string_view kNoDipoleDerivatives =
    "(/' * INTENSITIES: CARTFC ENDS BEFORE THE DIPOLE DERIVATIVES OF MATRIX NR',I3,' -- NO "
    "INTENSITIES *'/)";
constexpr std::string_view kNoPolarizabilityDerivatives =
    "(/' * INTENSITIES: CARTFC ENDS INSIDE THE POLARIZABILITY DERIVATIVES OF MATRIX NR',I3,' -- NO "
    "RAMAN ACTIVITIES *'/)";
constexpr std::string_view kTransitionMomentsHeading = " Transition moments wrt modes: ";
constexpr std::string_view kModeSeparator = " : ";
constexpr std::string_view kRamanMarker = "POLAR";

// The test is case-sensitive and allows no leading blank, but text may follow the word. An empty
// marker fails it, so clearing the marker is how the reading code switches the Raman part off.
bool ramanOn(const std::string& marker) {
  return marker.size() >= kRamanMarker.size() &&
         std::string_view(marker).substr(0, kRamanMarker.size()) == kRamanMarker;
}

// No intensities from here on in this call: the results show zeros, not the
// values of an earlier block.
void giveUp(IntensityResults& results, IntensityTables& tables) {
  // This flag makes later calls with the same tables return at once, so the zeros set below stay
  // in place.
  tables.unavailable = true;
  std::fill(results.ir.begin(), results.ir.end(), 0.0);
  std::fill(results.raman.begin(), results.raman.end(), 0.0);
  std::fill(results.depolarisation.begin(), results.depolarisation.end(), 0.0);
}

// Reads the block's derivatives; false when the dipole derivatives are missing.
bool readDerivatives(RunContext& run, IntensityTables& tables, std::string& marker, int NDIM,
                     int block) {
  FreeFormatReader& file = *run.cartfc;
  // Only block 1 has a line to skip here. For later blocks the previous reading has already passed
  // one line beyond its last table, either as the marker or after the polarizabilities.
  if (block == 1 && !file.skipLine()) {
    run.report.write(kNoDipoleDerivatives, {block});
    marker.clear();  // no Raman part from derivatives of an earlier call
    return false;
  }
  for (int c = 1; c <= NDIM; ++c) {
    double v[3];
    if (!file.readReals(v, 3)) {
      run.report.write(kNoDipoleDerivatives, {block});
      marker.clear();
      return false;
    }
    std::copy(v, v + 3, tables.dipole[static_cast<std::size_t>(c - 1)].begin());
  }
  tables.haveDipoles = true;
  std::string text;
  // The dipole table is complete at this point, so a file that ends here still gives infrared
  // intensities.
  if (!file.readLine(text)) {
    marker.clear();
    return true;
  }
  marker = text;
  if (ramanOn(marker)) {
    for (int c = 1; c <= NDIM; ++c) {
      double v[6];
      if (!file.readReals(v, 6)) {
        run.report.write(kNoPolarizabilityDerivatives, {block});
        // The polarizability table may now be partly overwritten; the cleared marker keeps it from
        // being used, while returning true keeps the infrared part.
        marker.clear();
        return true;
      }
      std::copy(v, v + 6, tables.polar[static_cast<std::size_t>(c - 1)].begin());
    }
    file.skipLine();  // an end of the file here ends the reading only
  }
  return true;
}

// 1 / sqrt(mass) of the atom of every coordinate, as its square root.
std::vector<double> massRoots(const std::vector<double>& masses, int coordsPerAtom, int n) {
  // At least 1, since the value is a divisor below. With 3 coordinates per atom, c = 4 gives index
  // 3 / 3 = 1, the second atom; with 2, c = 5 gives index 2, the third.
  const int perAtom = std::max(coordsPerAtom, 1);
  // Coordinates beyond the end of the mass list keep the root 1, that is, they stay unweighted.
  std::vector<double> root(static_cast<std::size_t>(n), 1.0);
  for (int c = 1; c <= n; ++c) {
    const std::size_t atom = static_cast<std::size_t>((c - 1) / perAtom);
    if (atom < masses.size()) root[static_cast<std::size_t>(c - 1)] = std::sqrt(masses[atom]);
  }
  return root;
}

// Transition moments T(k) = sum over c of d mu_k / d c * U(c, m) / root(c) and
// the IR intensities; with INTENS = 2 the moments are listed.
void infraredIntensities(RunContext& run, IntensityResults& results, const IntensityTables& tables,
                         ConstMatrixView U, const std::vector<double>& root, int INTENS) {
  const int n = U.cols();
  for (int m = 1; m <= n; ++m) {
    const double* u = U.column(m);
    std::array<double, 3>& T = results.T[static_cast<std::size_t>(m - 1)];
    for (std::size_t k = 0; k < 3; ++k) {
      // Dividing by the root of the mass turns the mass-weighted eigenvector component into a
      // Cartesian displacement.
      double sum = 0.0;
      for (int c = 1; c <= n; ++c)
        sum += tables.dipole[static_cast<std::size_t>(c - 1)][k] * u[c - 1] /
               root[static_cast<std::size_t>(c - 1)];
      T[k] = sum;
    }
    results.ir[static_cast<std::size_t>(m - 1)] =
        kIrFactor * (T[0] * T[0] + T[1] * T[1] + T[2] * T[2]);
  }
  if (INTENS != 2) return;
  run.report.writeFree({kTransitionMomentsHeading});
  for (int m = 1; m <= n; ++m) {
    const std::array<double, 3>& T = results.T[static_cast<std::size_t>(m - 1)];
    // The squares of the three listed numbers add up to the mode's infrared intensity, apart from
    // rounding.
    run.report.writeFree({m, kModeSeparator, kTransitionFactor * T[0], kTransitionFactor * T[1],
                          kTransitionFactor * T[2]});
  }
}

// Polarizability derivatives in the modes, Raman activities and
// depolarisation ratios.
void ramanActivities(IntensityResults& results, const IntensityTables& tables, ConstMatrixView U,
                     const std::vector<double>& root) {
  const int n = U.cols();
  for (int m = 1; m <= n; ++m) {
    const double* u = U.column(m);
    std::array<double, 6>& P = results.P[static_cast<std::size_t>(m - 1)];
    for (std::size_t k = 0; k < 6; ++k) {
      double sum = 0.0;
      for (int c = 1; c <= n; ++c)
        sum += tables.polar[static_cast<std::size_t>(c - 1)][k] * u[c - 1] /
               root[static_cast<std::size_t>(c - 1)];
      P[k] = sum;
    }
    // The order is xx, xy, yy, xz, yz, zz, so the diagonal elements are a1, a3 and a6.
    const double a1 = P[0], a2 = P[1], a3 = P[2], a4 = P[3], a5 = P[4], a6 = P[5];
    const double mean = (a1 + a3 + a6) / 3.0;
    // Squared anisotropy of the tensor. With xx = 1 alone, gamma2 = 1 and the isotropic term is 5,
    // giving activity 12 times the factor and ratio 3 / 9; with xy = 1 alone, gamma2 = 3 and the
    // ratio is 9 / 12 = 0.75.
    const double gamma2 = ((a6 - a1) * (a6 - a1) + (a1 - a3) * (a1 - a3) + (a3 - a6) * (a3 - a6) +
                           6.0 * (a2 * a2 + a4 * a4 + a5 * a5)) /
                          2.0;
    const double isotropic = 45.0 * (mean * mean);
    results.raman[static_cast<std::size_t>(m - 1)] = kRamanFactor * (isotropic + 7.0 * gamma2);
    const double denominator = isotropic + 4.0 * gamma2;
    // A mode without mean and anisotropy is listed as fully polarised (0).
    results.depolarisation[static_cast<std::size_t>(m - 1)] =
        denominator != 0.0 ? 3.0 * gamma2 / denominator : 0.0;
  }
}

}  // namespace

bool ramanPartOn(const std::string& marker) { return ramanOn(marker); }

void computeIntensities(RunContext& run, IntensityResults& results, IntensityTables& tables,
                        ConstMatrixView U, const std::vector<double>& masses, int coordsPerAtom,
                        int INTENS, int isotopeFlag, int block) {
  if (tables.unavailable) return;
  if (!run.cartfc || !run.cartfcOpenedThisJob) {
    run.report.write(kNoDerivativeFile);
    giveUp(results, tables);
    return;
  }
  const int n = U.cols();
  std::string& marker = intensityMarker(run, tables);
  // The flag is tested first, so an isotopic block leaves the file position untouched for the next
  // block that reads.
  if (isotopeFlag == 0 && !readDerivatives(run, tables, marker, n, block)) {
    giveUp(results, tables);
    return;
  }
  const std::vector<double> root = massRoots(masses, coordsPerAtom, n);
  infraredIntensities(run, results, tables, U, root, INTENS);
  if (ramanOn(marker)) ramanActivities(results, tables, U, root);
}

}  // namespace tarvek
