// The fit report of a frequency-stage call (statistics, parameters with
// errors, correlation matrix) and the per-block mode listings: Cartesian
// eigenvectors, sensitivity of the wavenumbers to the parameters, normalised
// eigenvectors in internal coordinates.
#pragma once

#include <string>
#include <vector>

#include "base/matrix.h"
#include "model/context.h"
#include "model/records.h"
#include "molfit/evfit.h"

namespace tarvek {

// Writes the fit report. initialValues / initialRanges are indexed by
// parameter number (element 0 unused). Returns true when the covariance
// matrix was positive definite (the fitted parameters may then be saved).
// Sets run.fit (degrees of freedom, sigma, iterations); NRITER < 1 is reported
// as a convergence warning and made positive. `errors`, when given, receives
// the standard errors of the varied parameters (in the order of the varied
// list) when the covariance matrix was positive definite, else nothing.
bool writeFitReport(RunContext& run, const FitState& fit, const std::vector<double>& initialValues,
                    const std::vector<double>& initialRanges, int& NRITER, int SCALF,
                    std::vector<double>* errors = nullptr);

// The modes of a block whose eigenvalue e(i) is at least 1e-6, in increasing
// mode order, with their "(F5.0,3X)" labels of the wavenumbers w(i).
struct SignificantModes {
  std::vector<int> modes;           // mode numbers
  std::vector<std::string> labels;  // labels of the significant modes
  int count() const { return static_cast<int>(modes.size()); }
};
SignificantModes significantModes(ReportWriter& report, ConstVectorView e, ConstVectorView w);

// Cartesian eigenvector listing of the block's modes U (NDIM x NDIM, column =
// mode), one line per mode labelled with modeLabels ("(F8.0)").
void writeCartesianEigenvectors(ReportWriter& report, const BMatrixRecord& rec, ConstMatrixView U,
                                const std::vector<std::string>& modeLabels);

// Working storage of the sensitivity tables, reused from block to block.
struct SensitivityWork {
  std::vector<double>
      D;  // D(i, p), leading dimension kLd: derivative of eigenvalue i by parameter p
  std::vector<double> Ut;  // eigenvectors transposed
  Matrix table{kLd, kMaxParameters};
};

// Sensitivity table of one block in the form chosen by JACOB; with JACOB = 3
// and FILPED = 1 the force-constant P.E.D. also goes to "pedout".
void writeSensitivityTables(RunContext& run, const CMatrixList& list, ConstMatrixView U,
                            ConstVectorView w, const SignificantModes& sig, int JACOB, int FILPED,
                            const std::string& title, int block, SensitivityWork& work);

// Normalised eigenvectors of the significant modes in internal coordinates.
void writeInternalEigenvectors(ReportWriter& report, const BMatrixRecord& rec, ConstMatrixView U,
                               const SignificantModes& sig, ThreadPool* threads = nullptr);

}  // namespace tarvek
