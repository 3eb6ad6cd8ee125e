// Reading "tarvek.results", the text file in which the frequency stage
// leaves what no work file holds: the intensities, the observed wavenumbers
// with the modes they were compared with, and the parameters before and
// after the fit (its layout: docs/files.md).
#pragma once

#include <string>
#include <vector>

namespace tarvek::plot {

inline constexpr const char* kResultsFile = "tarvek.results";
inline constexpr int kResultsVersion = 1;

struct ResultsObservation {
  int mode = 0;       // the mode it is compared with after the fit
  int givenMode = 0;  // the mode number of the deck (the pairing before the fit)
  double wavenumber = 0.0;
};

struct ResultsMatrix {
  int number = 0;
  int dimension = 0;
  std::vector<double> ir, raman;  // by mode; empty when not computed
  std::vector<ResultsObservation> observations;
};

struct ResultsParameter {
  int number = 0;
  bool varied = false;
  double before = 0.0, after = 0.0;
};

struct Results {
  int observations = 0, varied = 0, iterations = 0;
  bool saved = false;
  double rms = 0.0;  // the report's RMS frequency error, cm-1
  std::vector<ResultsParameter> parameters;
  std::vector<ResultsMatrix> matrices;
};

// Parses the text of the file. Lines of words it does not know (a later
// layout) are skipped; a file of another kind or version, a line whose
// numbers do not read, a mode or matrix out of its range, or a file without
// its "end" line is a FatalError "tarvek.results: line N: ...".
Results parseResults(const std::string& text);

}  // namespace tarvek::plot
