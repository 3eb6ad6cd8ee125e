// Symmetry species of normal modes: each (degenerate) set of modes is
// projected onto the species of the point group through the characters of
// the operations acting on Cartesian displacement vectors (rotate each
// atom's displacement, move it to the image atom).
//
// Mode vectors may be plain or mass-weighted Cartesian displacements: the
// operations only exchange equivalent atoms, which have equal masses, so they
// commute with the mass weighting and a set of modes spans an invariant
// space in either frame; the vectors of a set are orthonormalised (Euclidean)
// before their characters are taken.
#pragma once

#include <string>
#include <vector>

#include "base/matrix.h"
#include "symmetry/pointgroup.h"

namespace tarvek::symmetry {

// A set of modes is a mixture, not labelled with confidence, when its largest
// share in one species is below this.
inline constexpr double kMixedShare = 0.98;
// Modes whose wavenumbers agree within this (cm-1) form one degenerate set.
inline constexpr double kDegenerateWavenumbers = 0.01;
// Modes with |eigenvalue| below this are translations and rotations.
inline constexpr double kZeroModeEigenvalue = 1.0e-6;

struct ModeSpecies {
  bool vibrational = false;  // false: |eigenvalue| below the threshold, no label
  std::string label;         // species with the largest share (empty for zero modes)
  double share = 0.0;        // that share, 0..1
  bool mixed = false;        // share below kMixedShare: the label is only the largest part
  int set = -1;              // index of the degenerate set (-1 for zero modes)
};

struct SpeciesCount {
  std::string label;
  int count = 0;  // occurrences of the species (a set of two E modes counts once)
};

struct ModeLabels {
  std::vector<ModeSpecies> modes;      // one per input mode, in input order
  std::vector<SpeciesCount> gammaVib;  // species of the table with count > 0, table order
};

// Labels the modes in the columns of `modes` (3N rows, x, y, z per atom in
// the order and frame of the positions the group was found for; one column
// per mode) with `wavenumbers` (cm-1, for the grouping of degenerate modes)
// and `eigenvalues` (for the zero modes). Gamma_vib counts each set's shares
// per species, so an accidental degeneracy of two species still counts both.
// Throws std::invalid_argument when the sizes do not fit the group's atoms.
ModeLabels labelModes(const PointGroup& group, ConstMatrixView modes,
                      const std::vector<double>& wavenumbers,
                      const std::vector<double>& eigenvalues,
                      double zeroEigenvalue = kZeroModeEigenvalue,
                      double degenerateWavenumbers = kDegenerateWavenumbers);

// Gamma_vib as text: "2A1 + B2", "A1g + Eg + 2T1u + T2g + T2u".
std::string formatGamma(const std::vector<SpeciesCount>& gamma);

// The characters of the representation of the group on the 3N Cartesian
// displacements of its atoms, one per operation.
std::vector<double> cartesianCharacters(const PointGroup& group);

// Weight of a species' projector: P = weight * sum over operations of
// chi(R) D(R), weight = dimension / (order * (2 for a complex pair, else 1)).
double projectorWeight(const PointGroup& group, const Species& species);

// The character of species s for operation k.
inline double character(const PointGroup& group, int s, int k) {
  return group.table.species[static_cast<std::size_t>(s)].characters[static_cast<std::size_t>(
      group.operations[static_cast<std::size_t>(k)].classIndex)];
}

}  // namespace tarvek::symmetry
