// The molecule stage: force field, molecules, B-matrices and C-matrices.
#pragma once

#include "model/context.h"

namespace tarvek {

// Reads the job's force field (or reloads it from "vibpot" with NEWPAR > 0)
// and NMOLE molecules, and writes "cmatrix", "bmatrix" and "vibpot".
// Returns the DATFIL the stage read the molecules by (0 becomes 5, the
// deck); the job keeps it.
[[nodiscard]] int runMoleculeStage(RunContext& run, const ControlParameters& options);

}  // namespace tarvek
