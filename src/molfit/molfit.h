// The frequency stage: wavenumbers, refinement and fit report.
#pragma once

#include "model/context.h"

namespace tarvek {

// One call of the frequency stage with the job's options and the method of
// refinement. Returns NRITER as the refinement leaves it; the later calls of
// the job and the run log see that value.
[[nodiscard]] int runFrequencyStage(RunContext& run, const ControlParameters& options,
                                    int MethodCode);

}  // namespace tarvek
