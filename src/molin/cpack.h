// Packing of one C-matrix's lower triangle into a list of elements.
#pragma once

#include <vector>

#include "base/report.h"
#include "model/model.h"

namespace tarvek {

// Appends the elements of CM(i, j), j <= i <= n, with |value| > eps to
// `list`; returns the overflow flag (1 when the limit was exceeded, after the
// message). coordinateParameter: 1-based by row (index 0 unused) or empty.
int packCMatrix(const double* CM, CMatrixList& list, const std::vector<int>& coordinateParameter,
                int K, int P, int n, int ld, int limit, int listingMode, int SCALF, double eps,
                ReportWriter& report);

}  // namespace tarvek
