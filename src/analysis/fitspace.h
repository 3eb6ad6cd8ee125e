// How well the observations of a least-squares refinement of force
// constants determine its varied parameters: the singular values of the
// weighted Jacobian, its condition number, and the combinations of
// parameters that the data fix poorly or not at all, with the modes whose
// observation would fix them.
#pragma once

#include <vector>

#include "base/matrix.h"

namespace tarvek::analysis {

// Relative singular values (of the Jacobian with columns scaled to unit
// length) at or below kUndetermined count as zero: the data say nothing
// about that combination. Up to kPoorlyDetermined it is poorly determined:
// for two parameters this is a correlation of 0.9998.
inline constexpr double kUndetermined = 1.0e-6;
inline constexpr double kPoorlyDetermined = 1.0e-2;
// A mode is a candidate observation for a weak combination when its
// eigenvalue changes along it by at least this fraction of the largest
// change of any mode.
inline constexpr double kCandidateShare = 0.1;
// At most this many candidate modes are named per combination.
inline constexpr int kMaxCandidates = 3;

// One poorly or not determined combination of the varied parameters.
struct WeakCombination {
  bool undetermined = false;   // below kUndetermined, else poorly determined
  double singularValue = 0.0;  // relative to the largest
  // The change of the parameters that the observations do not see (or
  // hardly), in the parameters' own units, scaled to a largest |element| of
  // 1 with the first element of at least 0.005 in size positive.
  std::vector<double> parameters;
  // Rows of the mode Jacobian (0-based) that are not observed and whose
  // eigenvalue changes most along the combination, largest first.
  std::vector<int> candidates;
};

struct FitDeterminacy {
  int varied = 0;
  int observations = 0;
  // Singular values of the weighted Jacobian with unit columns, descending.
  std::vector<double> singularValues;
  // Largest over smallest singular value; infinity when the smallest is 0.
  double conditionNumber = 0.0;
  std::vector<WeakCombination> weak;  // in ascending order of singular value
};

// `modeDerivatives`: one row per mode (all modes of all matrices of the fit,
// observed or not), one column per varied parameter: the derivative of the
// mode's eigenvalue with respect to the parameter. `observedRows` (0-based
// rows of it) and `weights` (the weight of each observation): the rows the
// refinement fits, each weighted by the square root of its weight. A row
// may be observed more than once.
FitDeterminacy analyzeFitDeterminacy(ConstMatrixView modeDerivatives,
                                     const std::vector<int>& observedRows,
                                     const std::vector<double>& weights);

}  // namespace tarvek::analysis
