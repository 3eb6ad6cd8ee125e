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

#include "analysis/fitspace.h"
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
  bool symmetryCoordinates = false;  // also write the generated symmetry coordinates
  double tolerance = 0.01;           // of the point group, angstrom
};

// One matrix of the work files: its "bmatrix" records and, when the job ran
// the frequency stage, its eigenvalues from "umatrix".
struct MatrixInput {
  int number = 0;       // "MATRIX NR", 1, 2, ... in file order
  int columnCount = 0;  // NB
  BMatrixRecord record;
  std::vector<double> eigenvalues;   // empty without "umatrix"
  std::vector<double> eigenvectors;  // NB x NB, column-major; empty without "umatrix"
  CMatrixList cmatrix;               // its C-matrix elements; empty without "umatrix"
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
  std::string symmetryNote;  // why the point group is n/a, when it is
  std::string operations;    // the classes of operations found: "E, 2C3, 3sigma_v"
  std::string convention;    // the axes of the labels
  double deviation = 0.0;    // largest distance of an atom's image from its equivalent atom
  std::string gammaVib;      // "3A1 + 3E"
  std::vector<std::optional<std::string>> species;  // per mode; null for zero modes
  std::vector<int> mixedModes;                      // modes whose largest share is below 0.98
  std::vector<double> shares;  // per mode: share of its species (0 for zero modes)
  std::vector<std::string> symmetryCoordinates;  // deck section lines (with the option)
  std::string symmetryCoordinateProblem;         // why there are none, when they were asked for
  std::vector<std::string> redundantSymmetryCoordinates;
  bool fitResults = false;  // the directory holds the results of a refinement of this matrix
  std::vector<std::string> undetermined;
};

// One observed wavenumber of the refinement: the matrix and mode it is
// assigned to and its weight.
struct Observation {
  int matrix = 0;  // matrix number, 1-based
  int mode = 0;    // mode number within the matrix, 1-based
  double weight = 1.0;
};

// The varied parameters of the job's force field (those with a variation
// range), in increasing order, with the names of their terms as the deck
// wrote them ("R", "R-R", "HCH").
struct VariedParameters {
  std::vector<int> numbers;
  std::vector<std::string> labels;
};
VariedParameters variedParameters(const ForceField& ff);

// d(eigenvalue of mode c) / d(parameter) of every mode of the matrix, for
// the varied parameters: u_c^T (dF/dp) u_c from the C-matrix elements and
// the eigenvectors. Rows: modes; columns: varied parameters (NB x NV,
// column-major). A pair of scale factors (codes above the parameter count)
// is differentiated with respect to both.
std::vector<double> modeDerivatives(const MatrixInput& m, const ForceField& ff,
                                    const VariedParameters& varied);

// "HCH - 0.92 HCCL": a combination of varied parameters (or of any labelled
// quantities), coefficients rounded to two decimals, a coefficient of 1 not
// written, those below kShownCoefficient left out.
std::string parameterCombinationText(const std::vector<double>& w,
                                     const std::vector<std::string>& labels);

// What the check needs of the frequency stage's results file
// "tarvek.results" (layout 1): the parameters and the observations of the
// last call, each observation with the mode it was paired with after the
// fit and its weight in chi-square.
struct ResultsParameter {
  int number = 0;
  bool varied = false;
  double finalValue = 0.0;
  std::string name;  // its first term as the report shows it: "R", "R-R"
};
struct FitResults {
  int observationCount = 0, varied = 0, iterations = 0;
  bool saved = false;
  std::vector<ResultsParameter> parameters;
  std::vector<Observation> observations;
};
inline constexpr const char* kResultsFile = "tarvek.results";

// Parses the text of a results file. A file of another layout gives
// nullopt with `problem` saying so; a line that cannot be read, or a file
// without its "end" line, throws FatalError naming the file and the line.
std::optional<FitResults> parseResults(const std::string& text, std::string& problem);

// The refinement as a whole (it spans all matrices of the job).
struct FitReport {
  bool ran = false;
  int varied = 0, observations = 0;
  std::vector<double> singularValues;  // of the weighted Jacobian with unit columns, descending
  double conditionNumber = 0.0;
  std::vector<std::string> lines;  // the weak combinations and the observations that would fix them
};

// The determinacy of the fit over all matrices: fills `undetermined` and
// `fitResults` of every matrix that has an observation.
FitReport checkFit(const std::vector<MatrixInput>& inputs, const ForceField& ff,
                   const VariedParameters& varied, const std::vector<Observation>& observations,
                   std::vector<MatrixCheck>& checks);

// "R(1)": the report's label of internal coordinate k (the name of the last
// group whose rows feed it), blanks trimmed, and its number.
std::vector<std::string> coordinateLabels(const BMatrixRecord& record);

// "HCH(5) + HCH(6) - 0.5 HCCL(8) ≈ 0": a combination of internal
// coordinates that vanishes, written as parameterCombinationText writes it.
std::string combinationText(const std::vector<double>& w, const std::vector<std::string>& labels);

// "H1 (48%), H2 (48%), O (4%)": the atoms a motion moves most.
std::string motionText(const analysis::MissingMotion& m, const BMatrixRecord& record);

// sign(e) * 1302.7915 * sqrt(|e|).
double wavenumberOf(double eigenvalue);

// Analyses one matrix: its coordinates, and with `options` its symmetry.
MatrixCheck checkMatrix(const MatrixInput& in, const CheckOptions& options = {});

// Reads every matrix of the open "bmatrix", with the eigenvalues of "umatrix"
// when `umatrix` is not null and "cmatrix" lists its matrices (`cmatrix`
// may be null: no wavenumbers then). Damaged or short files throw
// FatalError naming the file; `warnings` receives what does not fit
// together.
std::vector<MatrixInput> readMatrices(WorkFile& bmatrix, WorkFile* cmatrix, WorkFile* umatrix,
                                      std::vector<std::string>& warnings);

// The plain-text report and the JSON report of all matrices.
void writePlainReport(std::ostream& out, const std::vector<MatrixCheck>& checks,
                      const std::vector<std::string>& warnings, const FitReport& fit = {});
void writeJsonReport(std::ostream& out, const std::vector<MatrixCheck>& checks,
                     const std::vector<std::string>& warnings, const FitReport& fit = {});

// The whole command, run in the current working directory: reads the work
// files (read only), writes the report on `out` and errors on `err`.
// Returns the exit status: 0 success, 1 when some matrix was skipped, 2 for
// missing or damaged work files or a write error, 3 for an internal error.
int runCheck(const CheckOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tarvek::check
