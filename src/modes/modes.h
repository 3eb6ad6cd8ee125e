// tarvek-modes: the geometry and the normal modes of every matrix that a job
// left in the work files "cmatrix", "bmatrix" and "umatrix", written as the
// frequency sections of a Molden file that molecular viewers open and animate.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "model/units.h"
#include "model/workfile.h"

namespace tarvek::modes {

inline constexpr double kBohrAngstrom = units::kBohrAngstrom;  // one bohr in angstrom
// Modes whose eigenvalue lies below this in magnitude are translations,
// rotations or coordinates without force constants; they are not written.
inline constexpr double kModeThreshold = 1.0e-6;

// One matrix of the work files: its "bmatrix" records, its column count
// (from "cmatrix") and its eigenvalues and eigenvectors (from "umatrix").
struct MatrixModes {
  int number = 0;       // "MATRIX NR", 1, 2, ... in file order
  int columnCount = 0;  // NB
  BMatrixRecord geometry;
  std::vector<double> eigenvalues;   // NB values, ascending
  std::vector<double> eigenvectors;  // NB x NB, column-major, leading dimension NB

  double u(int i, int c) const {
    return eigenvectors[static_cast<std::size_t>(i - 1) +
                        static_cast<std::size_t>(columnCount) * static_cast<std::size_t>(c - 1)];
  }
};

// A mode as a viewer takes it: its wavenumber in cm-1 and the Cartesian
// displacements x, y, z of atoms 1..A (not mass-weighted), of unit length.
struct CartesianMode {
  int modeNumber = 0;  // column of the eigenvector matrix
  double wavenumber = 0.0;
  std::vector<double> displacement;  // 3 A components
};

// sign(e) * 1302.7915 * sqrt(|e|): a negative eigenvalue gives a negative
// wavenumber.
double wavenumberOf(double eigenvalue);

// Element symbol of an atom name: the leading letters; the first two when
// they spell a two-letter element (CL2 -> Cl), else the first one when it is
// an element (H1 -> H, HA -> H); "X" when neither is.
std::string elementSymbol(std::string_view atomName);

// Why the matrix cannot be written as an ordinary Cartesian molecule, or an
// empty text when it can.
std::string skipReason(const MatrixModes& m);

// The modes with |eigenvalue| >= kModeThreshold, in eigenvalue order, as
// un-mass-weighted Cartesian displacements U(3(a-1)+x, k) / sqrt(mass a),
// scaled to unit Euclidean length with the sign of the eigenvector kept.
std::vector<CartesianMode> cartesianModes(const MatrixModes& m);

// Writes the Molden file of one matrix (skipReason must be empty).
void writeMolden(std::ostream& out, const MatrixModes& m);

// "modes-<number>.molden".
std::string moldenFileName(int number);

// Reads every matrix of the three open work files, in the order "cmatrix"
// gives. Damaged or short files throw FatalError naming the file. Sets
// `extraBMatrices` when "bmatrix" holds matrices beyond those of "cmatrix".
std::vector<MatrixModes> readMatrices(WorkFile& cmatrix, WorkFile& bmatrix, WorkFile& umatrix,
                                      bool& extraBMatrices);

// The whole tool, run in the current working directory: reads the work
// files, writes one Molden file per writable matrix, one line on `out` for
// every matrix written or skipped, and one line on `err` for an error.
// Returns the exit status: 0 when at least one file was written, 1 when no
// matrix could be written, 2 for a missing or damaged work file or an output
// file that exists already (then nothing is written).
int runModes(std::ostream& out, std::ostream& err);

}  // namespace tarvek::modes
