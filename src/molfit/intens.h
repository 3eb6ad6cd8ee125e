// Infrared intensities, Raman activities and depolarisation ratios of the
// modes of a block, from Cartesian dipole-moment and polarizability
// derivatives read from "cartfc".
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/capacities.h"
#include "base/matrix.h"
#include "model/context.h"

namespace tarvek {

inline constexpr double kIrFactor = 974.86277;         // km/mol for derivatives in e, masses in u
inline constexpr double kTransitionFactor = 31.22279;  // square root of the IR factor
inline constexpr double kRamanFactor = 0.0784163;      // bohr^4 in angstrom^4

// The derivative tables of one frequency-stage call, kept from block to block
// (an isotopic block reuses those of the last block that read them).
struct IntensityTables {
  std::vector<std::array<double, 3>> dipole =
      std::vector<std::array<double, 3>>(kMaxColumns);  // d mu_x,y,z / d coordinate c
  std::vector<std::array<double, 6>> polar =
      std::vector<std::array<double, 6>>(kMaxColumns);  // xx, xy, yy, xz, yz, zz
  // Line after the dipole derivatives; "POLAR..." switches the Raman part on.
  // The marker belongs to the run (see intensityMarker); this one serves only
  // while the run context has no place of its own for it.
  std::string marker;
  bool haveDipoles = false;  // dipole derivatives have been read in this call
  bool unavailable = false;  // the derivative file cannot be read: no intensities
  bool reported = false;     // the reason has been reported
};

// The marker line of "cartfc", kept for the whole run: the run context's
// `intensityMarker` when it has one, else the tables of the call.
template <class Run>
std::string& intensityMarker(Run& run, IntensityTables& tables) {
  if constexpr (requires { run.intensityMarker; })
    return run.intensityMarker;
  else
    return tables.marker;
}

// Results per mode m = 1..NDIM (element m - 1), owned by the caller.
struct IntensityResults {
  std::vector<double> ir = std::vector<double>(kMaxColumns, 0.0);
  std::vector<double> raman = std::vector<double>(kMaxColumns, 0.0);
  std::vector<double> depolarisation = std::vector<double>(kMaxColumns, 0.0);
  std::vector<std::array<double, 3>> T = std::vector<std::array<double, 3>>(kMaxColumns);
  std::vector<std::array<double, 6>> P = std::vector<std::array<double, 6>>(kMaxColumns);
};

// Whether the marker line switches the Raman part on ("POLAR" in columns 1-5).
bool ramanPartOn(const std::string& marker);

// Intensities of the modes of one block. U: the block's eigenvectors, n x n
// (column m = mode m); masses: the block's atomic masses, atom by atom;
// coordsPerAtom: Cartesian coordinates per atom of the block (coordinate c
// belongs to atom (c - 1) / coordsPerAtom + 1; for the usual three this is
// atom (c + 2) div 3, and a planar or linear block with fewer coordinates per
// atom still weights each coordinate with the mass of its own atom). With
// isotopeFlag 0 the block's derivatives are read from run.cartfc; with
// INTENS = 2 the transition moments are written to the report.
void computeIntensities(RunContext& run, IntensityResults& results, IntensityTables& tables,
                        ConstMatrixView U, const std::vector<double>& masses, int coordsPerAtom,
                        int INTENS, int isotopeFlag, int block);

}  // namespace tarvek
