// The potential energy distribution stage.
#pragma once

#include "driver/context.h"

namespace tarvek {

// readSymmetry is 1 when the option PED equals 1 (symmetry coordinates are
// read from the deck), 0 otherwise.
void PED(RunContext& run, int NBTYP, int FILPED, int SCALF, int readSymmetry);

}  // namespace tarvek
