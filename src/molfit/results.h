// The results file "tarvek.results": what a frequency-stage call found, per
// matrix (block), in a small text file for the companion commands: the
// calculated wavenumbers and eigenvalues, the intensities, the observations
// with their weights, the parameters before and after the fit, and the
// derivatives of the observed modes' wavenumbers by the varied parameters.
// The layout is described in the guide of the files (docs/files.md).
#pragma once

#include <string>
#include <vector>

#include "base/matrix.h"
#include "model/context.h"
#include "model/records.h"
#include "molfit/evfit.h"

namespace tarvek {

inline constexpr const char* kResultsFile = "tarvek.results";
inline constexpr int kResultsVersion = 1;

// One observation as the report pairs it with a mode after the fit.
struct ResultsObservation {
  int index = 0;               // 1.. in the order of the call's accepted observations
  int matrix = 0;              // "MATRIX NR"
  int mode = 0;                // the mode it is compared with (after mode following)
  int givenMode = 0;           // the mode number of the deck
  double wavenumber = 0.0;     // |observed wavenumber|, cm-1
  double weight = 0.0;         // weight of the eigenvalue residual in chi-square
  double printedWeight = 0.0;  // the report's WEIGHT column, 4 t weight
  // The weight of the wavenumber residual in the normal equations,
  // weight (2 |w| / WavenumberFactor^2)^2 with w the calculated wavenumber,
  // and d w / d p for every varied parameter (in the order of the varied list).
  double wavenumberWeight = 0.0;
  std::vector<double> derivatives;
};

struct ResultsMatrix {
  int number = 0;
  int dimension = 0;
  std::string title;                             // blanks at both ends removed
  std::vector<double> eigenvalues, wavenumbers;  // by mode, the report's order
  bool haveIr = false, haveRaman = false;
  std::vector<double> ir, raman, depolarisation;  // by mode, when computed
  std::vector<ResultsObservation> observations;
};

struct ResultsParameter {
  int number = 0;
  bool varied = false;
  double initialValue = 0.0, initialRange = 0.0, finalValue = 0.0;
  double error = 0.0;        // standard error; 0 when the fit's values were not saved
  std::string name1, name2;  // names of its first term, blanks removed
};

struct FrequencyResults {
  std::string job;    // job id, as in the manifest
  std::string title;  // job title, blanks at both ends removed
  int observations = 0;
  int varied = 0;
  int iterations = 0;
  bool limitReached = false;  // the report's convergence warning
  bool saved = false;         // the fitted values were saved in "vibpot"
  double chiSquare = 0.0;
  double sigma = 0.0;
  double rmsError = 0.0;
  std::vector<ResultsParameter> parameters;  // all, by number
  std::vector<ResultsMatrix> matrices;
};

// The varied parameters and the observations of the call, after the
// refinement; `given` are the observations as read from the deck (before the
// mode following renumbered them).
void collectParameters(FrequencyResults& results, const ForceField& ff, const FitState& fit,
                       const std::vector<double>& initialValues,
                       const std::vector<double>& initialRanges, const std::vector<double>& errors);

// One matrix: its modes, and the observations of the block with the
// derivatives of their wavenumbers by the varied parameters at the final
// values, from the block's C-matrix list and modes U (column = mode).
// `ir` and `raman` point to the block's intensities when they were computed.
void collectMatrix(FrequencyResults& results, int block, const std::string& title,
                   ConstVectorView eigenvalues, ConstVectorView wavenumbers, ConstMatrixView U,
                   const CMatrixList& list, const ForceField& ff, const FitState& fit,
                   const std::vector<ObservedFrequency>& given, int SCALF,
                   const std::vector<double>* ir, const std::vector<double>* raman,
                   const std::vector<double>* depolarisation);

// The text of the file.
std::string formatResults(const FrequencyResults& results);

// Replaces "tarvek.results" in one step; a failure is a FatalError naming
// the file.
void writeResultsFile(const FrequencyResults& results);

}  // namespace tarvek
