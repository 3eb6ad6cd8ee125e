// The PED summary file "pedout".
#pragma once

#include <string>
#include <vector>

#include "driver/report.h"

namespace tarvek {

// items: NI item names (8 characters); frequencies: NF labels (8 characters);
// T: NI x NF table (leading dimension ld; T(i, f) = contribution of item i to
// mode f). Writes the summary of one block to `out` in the given mode.
void PEDOUT(ReportWriter& out, const std::vector<std::string>& items,
            const std::vector<std::string>& frequencies, const double* T, int NF, int NI, int ld,
            const std::string& title, int block, int mode);

}  // namespace tarvek
