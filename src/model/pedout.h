// The PED summary file "pedout": per block and mode the largest contributions
// to the potential energy distribution, in percent.
#pragma once

#include <string>
#include <vector>

#include "model/context.h"

namespace tarvek {

// Writes the summary of one block to "pedout" (created on the first write of
// the run through run.summaryFile(), appended to afterwards).
//
// items:       NI item names (8 characters each), items[j - 1] names item j;
// frequencies: NF mode labels (8 characters each);
// T:           the table, column-major with leading dimension ld, read by mode:
//   mode 1 (force-constant P.E.D. of the frequency stage): T(i, j) is the
//          percentage of item (parameter) j in mode i; no scaling, no grouping;
//   mode 2: T(j, i) is the share of item (coordinate) j in mode i, scaled to
//          100 % of the mode's sum (a zero sum shows 0 %); items grouped by name;
//   mode 3: T(j, i) as a fraction, times 100; items grouped by name.
// Other modes write nothing.
void PEDOUT(RunContext& run, const std::vector<std::string>& items,
            const std::vector<std::string>& frequencies, const double* T, int NF, int NI, int ld,
            const std::string& title, int block, int mode);

// The same summary written to `out`, which the caller has taken from
// run.summaryFile() (other modes than 1 to 3 write nothing).
void PEDOUT(ReportWriter& out, const std::vector<std::string>& items,
            const std::vector<std::string>& frequencies, const double* T, int NF, int NI, int ld,
            const std::string& title, int block, int mode);

}  // namespace tarvek
