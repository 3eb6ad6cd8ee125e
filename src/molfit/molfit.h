// The frequency stage: wavenumbers, refinement and fit report.
#pragma once

#include "model/context.h"

namespace tarvek {

// One call of the frequency stage. NRITER may be changed in place.
void MOLFIT(RunContext& run, int PRINT, int NEWPAR, int& NRITER, int WEIGHT, int MethodCode,
            int SAVASS, int JACOB, int FILPED, int SCALF, int INTENS);

}  // namespace tarvek
