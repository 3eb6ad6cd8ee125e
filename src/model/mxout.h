// Labelled listing of matrices in column blocks, and coordinate labels.
#pragma once

#include <string>
#include <vector>

#include "base/report.h"
#include "model/model.h"

namespace tarvek {

// labels1 label the columns (index j = 1..count2); in modes 1 and 2 labels2
// label the lines; mode 3 uses labels1 for both. Labels are 0-based vectors
// holding the 1-based items (labels[k - 1] is item k).
void MXOUT(ReportWriter& report, const std::vector<std::string>& labels1,
           const std::vector<std::string>& labels2, const double* A, int count1, int count2,
           int lda, int mode, int length1, int length2);

// labels[k - 1] = name of the group of internal coordinate k, fitted to
// `length` characters. labels must hold at least ics.internalCount entries.
void CoordinateLabels(const InternalCoordinateSet& ics, std::vector<std::string>& labels,
                      int length);

}  // namespace tarvek
