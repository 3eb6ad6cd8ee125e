// F-matrix assembly: a Cartesian force field from "cartfc" transformed into
// internal coordinates, for scale-factor jobs.
#pragma once

#include <vector>

#include "model/context.h"

namespace tarvek {

// diagonalForceConstants and coordinateParameter are resized to n + 1 and
// indexed by internal coordinate 1..n. Leaves F in run.model.CM as the
// scale-factor job needs it, overwrites run.model.B after saving it on
// run.scratch1 (one record, row order) and rewinding that file.
// Input errors that end the molecule stage throw StageAbort.
void transformCartesianForceField(RunContext& run, std::vector<double>& diagonalForceConstants,
                                  int printLevel, std::vector<int>& coordinateParameter,
                                  int scaleMode);

}  // namespace tarvek
