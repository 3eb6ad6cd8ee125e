// The equilibrium water molecule of support/water_fixture.h (H2O, and D2O as
// a second block) with a valence force field of three parameters, written to
// the work files the way the molecule stage writes them, and its wavenumbers
// by the GF method of Wilson.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "model/context.h"
#include "support/water_fixture.h"

namespace tarvek::testing::water {

// Stretch fr (both OH bonds), bend ftheta, stretch-stretch interaction frr.
struct Constants {
  double fr = 8.45;
  double ftheta = 0.76;
  double frr = -0.10;
};

// The three vibrational wavenumbers (cm-1), ascending, from the textbook G and
// F matrices of a bent symmetric XY2 molecule in symmetry coordinates.
std::array<double, 3> gfWavenumbers(const Constants& k, double hydrogenMass);

// The B-matrix of the molecule in the xz plane (3 internal coordinates x 9
// Cartesian columns, atoms O, H1, H2), row-major.
std::vector<double> bMatrix();

// C-matrix elements of one molecule: parameter p's mass-weighted Cartesian
// C-matrix B^T f_p B / sqrt(m_i m_k), lower triangle, packed.
CMatrixList cMatrix(double hydrogenMass);

// Creates "cmatrix", "bmatrix" and "vibpot" in the working directory and
// "umatrix" and the stage scratch file of run: H2O as block 1, with D2O as
// block 2 when withD2O. The force field holds the given values and ranges.
void writeWorkFiles(RunContext& run, const Constants& values, const std::array<double, 3>& ranges,
                    bool withD2O);

// Observation lines "wavenumber block mode" for the modes of both molecules
// from the given constants (the last line ends with ';').
std::string observationLines(const Constants& k, bool withD2O);

}  // namespace tarvek::testing::water
