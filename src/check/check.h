// tarvek-check: what the work files of a finished job say about the set of
// internal coordinates of every matrix (its rank, the redundant combinations,
// the vibrational directions no coordinate reaches) and about the last
// refinement (the combinations of varied parameters the data do not fix),
// as a short plain-text report or as JSON for programs.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "analysis/vibspace.h"
#include "model/records.h"

namespace tarvek::check {

// Modes whose |eigenvalue| lies below this are translations, rotations or
// coordinates without force constants: the zero modes of the report.
inline constexpr double kZeroModeEigenvalue = 1.0e-6;
// Coefficients of a redundancy smaller than this (after scaling its largest
// to 1) are left out of its text.
inline constexpr double kShownCoefficient = 0.005;
// Shares of an atom in a missing motion below this are left out of its text.
inline constexpr double kShownShare = 0.05;
// Version of the JSON report; raised when a key changes meaning or goes.
inline constexpr int kJsonSchema = 1;

struct CheckOptions {
  bool json = false;
};

// One matrix of the work files: its "bmatrix" records and, when the job ran
// the frequency stage, its eigenvalues from "umatrix".
struct MatrixInput {
  int number = 0;       // "MATRIX NR", 1, 2, ... in file order
  int columnCount = 0;  // NB
  BMatrixRecord record;
  std::vector<double> eigenvalues;  // empty without "umatrix"
};

// How the columns of a matrix's B-matrix are to be read.
enum class ColumnKind {
  kCartesian,      // 3, 2 or 1 coordinates of each atom
  kSymmetryBlock,  // a block of a molecule built from subunits (equivalent atoms)
  kTransformed,    // mass-weighted eigen-coordinates (option BTRANS)
  kDirectB,        // a B-matrix given directly (option BMAT): no geometry
};

// The findings for one matrix.
struct MatrixCheck {
  int number = 0;
  std::string title;  // trimmed
  int atomCount = 0;  // atoms with columns
  int coordinatesPerAtom = 3;
  bool linear = false;
  ColumnKind kind = ColumnKind::kCartesian;
  std::string skipped;  // why the matrix could not be analysed; empty when it was
  analysis::Coverage coverage;
  std::vector<std::string> labels;          // "HCH(5)" per internal coordinate
  std::vector<std::string> redundancies;    // "HCH(5) + HCH(6) + ... ≈ 0"
  std::vector<std::string> missingMotions;  // "H1 (48%), H2 (48%)"
  std::optional<int> missing;       // directions not reached; unknown for non-Cartesian columns
  std::vector<double> wavenumbers;  // every mode, in eigenvalue order
  std::string pointGroup = "n/a";
  std::vector<std::optional<std::string>> species;  // per mode; null for zero modes
  bool fitResults = false;  // the directory holds the results of a refinement of this matrix
  std::vector<std::string> undetermined;
};

// "R(1)": the report's label of internal coordinate k (the name of the last
// group whose rows feed it), blanks trimmed, and its number.
std::vector<std::string> coordinateLabels(const BMatrixRecord& record);

// "HCH(5) + HCH(6) - 0.5 HCCL(8) ≈ 0": coefficients rounded to two
// decimals, a coefficient of 1 not written, those below kShownCoefficient
// left out.
std::string combinationText(const std::vector<double>& w, const std::vector<std::string>& labels);

// "H1 (48%), H2 (48%), O (4%)": the atoms a motion moves most.
std::string motionText(const analysis::MissingMotion& m, const BMatrixRecord& record);

// sign(e) * 1302.7915 * sqrt(|e|).
double wavenumberOf(double eigenvalue);

// Analyses one matrix.
MatrixCheck checkMatrix(const MatrixInput& in);

// Reads every matrix of the open "bmatrix", with the eigenvalues of "umatrix"
// when `umatrix` is not null and "cmatrix" lists its matrices (`cmatrix`
// may be null: no wavenumbers then). Damaged or short files throw
// FatalError naming the file; `warnings` receives what does not fit
// together.
std::vector<MatrixInput> readMatrices(WorkFile& bmatrix, WorkFile* cmatrix, WorkFile* umatrix,
                                      std::vector<std::string>& warnings);

// The plain-text report and the JSON report of all matrices.
void writePlainReport(std::ostream& out, const std::vector<MatrixCheck>& checks,
                      const std::vector<std::string>& warnings);
void writeJsonReport(std::ostream& out, const std::vector<MatrixCheck>& checks,
                     const std::vector<std::string>& warnings);

// The whole command, run in the current working directory: reads the work
// files (read only), writes the report on `out` and errors on `err`.
// Returns the exit status: 0 success, 1 when some matrix was skipped, 2 for
// missing or damaged work files or a write error, 3 for an internal error.
int runCheck(const CheckOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tarvek::check
