// What the pictures show, gathered from a finished job: per matrix the modes
// from the work files ("cmatrix", "bmatrix", "umatrix", and "vibpot" for the
// P.E.D.) and, from the results file of the frequency stage, the intensities,
// the observed wavenumbers and the values before and after a fit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/matrix.h"
#include "model/model.h"
#include "model/records.h"

namespace tarvek::plot {

// Modes whose eigenvalue lies below this are translations, rotations, or
// unstable modes (negative eigenvalues); they are not drawn.
inline constexpr double kModeThreshold = 1.0e-6;

// sqrt(e) * 1302.7915, the wavenumber in cm-1 of the eigenvalue e >= 0.
double wavenumberOf(double eigenvalue);

// An observed band compared with a calculated mode.
struct Observation {
  int mode = 0;           // mode number: column of the eigenvector matrix
  double observed = 0.0;  // cm-1, as in the deck
  double before = 0.0;    // calculated before the fit, cm-1 (when hasBefore)
  double after = 0.0;     // calculated after the fit (or without a fit), cm-1
  bool hasBefore = false;
};

// One matrix of the job.
struct MatrixData {
  int number = 0;                    // "MATRIX NR"
  int columnCount = 0;               // NB
  BMatrixRecord geometry;            // with the B-matrix
  CMatrixList cElements;             // the Cartesian C-matrix elements of "cmatrix"
  std::vector<double> eigenvalues;   // NB, ascending
  std::vector<double> eigenvectors;  // NB x NB, column-major
  // From the results file, by mode number (index mode - 1); empty when the
  // job computed no intensities.
  std::vector<double> irIntensity;    // km/mol
  std::vector<double> ramanActivity;  // A^4/u
  std::vector<Observation> observations;
  // Symmetry species by mode number ("A1", "B2", ...); empty when unknown.
  std::vector<std::string> species;

  double u(int i, int k) const {
    return eigenvectors[static_cast<std::size_t>(i - 1) +
                        static_cast<std::size_t>(columnCount) * static_cast<std::size_t>(k - 1)];
  }
  // Mode numbers with an eigenvalue of at least kModeThreshold, ascending.
  std::vector<int> vibrations() const;
  // How many modes have an eigenvalue of -kModeThreshold or below.
  int unstableCount() const;
  std::string title() const;  // the molecule title, blanks trimmed
};

struct JobData {
  std::vector<MatrixData> matrices;
  bool haveResults = false;  // the results file was read
  double reportRms = 0.0;    // its RMS frequency error over all matrices, cm-1
  ForceField forceField;     // from "vibpot", when it was read
  bool haveForceField = false;
};

// The symmetry species of every mode of an ordinary Cartesian matrix (3
// coordinates per atom, no equivalent atoms, real masses and positions), by
// mode number: "A1", "B2", ...; "A1?" when the mode's largest share in one
// species is below 0.98; empty for the zero modes. An empty list when the
// matrix is not such a molecule.
std::vector<std::string> speciesLabels(const MatrixData& m);

// Reads every matrix of the work files of the working directory (read-only).
// `withForceField` reads "vibpot" too. When the directory holds the results
// file of the frequency stage, its intensities and observations are added
// (and the calculated wavenumbers before the fit, when a fit ran); a results
// file of other matrices than the work files' is a FatalError. A missing file is a FatalError
// "<file>: cannot open the work file (...); <hint>"; a damaged one names the
// file and record.
JobData readJob(bool withForceField);

struct Results;
// Adds what the results file holds to the matrices of `job`.
void applyResults(JobData& job, const Results& results);

// ------------------------------------------------------------------ P.E.D.

// The P.E.D. of the vibrational modes of one matrix over its internal
// coordinates: P(i, n) = F_ii L_in^2 / lambda_n, F the force constants in
// internal coordinates, L the L-matrix of mode n.
struct PedTable {
  std::vector<std::string> coordinates;  // "R(1)": group name and coordinate number
  std::vector<int> modes;                // mode numbers
  std::vector<double> wavenumbers;       // cm-1, by mode
  std::vector<double> fractions;         // coordinates x modes, column-major
  int rank = 0;  // of the B-matrix: below the coordinate count for a redundant set
  // The force constants are those of the force-field terms (a valence force
  // field); else those carried from the Cartesian force field.
  bool fromTerms = false;

  double at(int i, int n) const {  // 1-based coordinate and mode index
    return fractions[static_cast<std::size_t>(i - 1) +
                     coordinates.size() * static_cast<std::size_t>(n - 1)];
  }
};

// The mass-weighted Cartesian force field of the matrix for the parameter
// values `values` (parameter p at index p - 1): the C-matrices of "cmatrix"
// times their values, both triangles.
Matrix massWeightedForceField(const MatrixData& m, const std::vector<double>& values);

// The force constants are those of the force-field terms of "vibpot" when
// B^T F B reproduces the Cartesian force field of "cmatrix" (a valence force
// field: then the P.E.D. is the report's); otherwise the Cartesian force
// field carried into internal coordinates by the generalised inverse of the
// B-matrix, as the PED stage does for scale factors and potential functions
// (exact for independent coordinates).
PedTable pedTable(const MatrixData& m, const ForceField& ff);

}  // namespace tarvek::plot
