// The PED summary file "pedout": per block and mode the largest contributions
// to the potential energy distribution, in percent.
#pragma once

#include <string>
#include <vector>

#include "model/context.h"

namespace tarvek {

// What a summary holds, and so how writePedSummary reads its table (the values are
// those of the option FILPED that asks for it).
enum class PedSummary : int {
  // The force-constant P.E.D. of the frequency stage: T(i, j) is the
  // percentage of item (parameter) j in mode i; no scaling, no grouping.
  kForceConstants = 1,
  // T(j, i) is the share of item (coordinate) j in mode i, scaled to 100 %
  // of the mode's sum (a zero sum shows 0 %); items grouped by name.
  kScaledShares = 2,
  // T(j, i) as a fraction, times 100; items grouped by name.
  kFractions = 3,
};

// Writes the summary of one block to "pedout" (created on the first write of
// the run through run.summaryFile(), appended to afterwards).
//
// items:       NI item names (8 characters each), items[j - 1] names item j;
// frequencies: NF mode labels (8 characters each);
// T:           the table, column-major with leading dimension ld, read as
//              the summary's kind says.
void writePedSummary(RunContext& run, const std::vector<std::string>& items,
                     const std::vector<std::string>& frequencies, const double* T, int NF, int NI,
                     int ld, const std::string& title, int block, PedSummary kind);

// The same summary written to `out`, which the caller has taken from
// run.summaryFile().
void writePedSummary(ReportWriter& out, const std::vector<std::string>& items,
                     const std::vector<std::string>& frequencies, const double* T, int NF, int NI,
                     int ld, const std::string& title, int block, PedSummary kind);

}  // namespace tarvek
