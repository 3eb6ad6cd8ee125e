// Labelled listing of matrices in column blocks, and coordinate labels.
#pragma once

#include <string>
#include <vector>

#include "base/report.h"
#include "base/thread_pool.h"
#include "model/model.h"

namespace tarvek {

// How writeMatrixListing lays a matrix out.
enum class ListingLayout : int {
  // One line per matrix column: line i holds A(j, i), j = 1..count2 (the
  // count2 x count1 matrix shown transposed), labelled by labels2.
  kColumnsAsLines = 1,
  // One line per matrix row: line i holds A(i, j), j = 1..count2, labelled
  // by labels2.
  kRowsAsLines = 2,
  // The lower triangle with the diagonal of the symmetric count1 x count1
  // matrix, labels1 for lines and columns.
  kLowerTriangle = 3,
};

// labels1 label the columns (index j = 1..count2); labels2 the lines, except
// in the lower triangle. Labels are 0-based vectors holding the 1-based items
// (labels[k - 1] is item k). `threads`: a large listing's column blocks are
// formatted side by side on this pool (none: the calling thread alone); the
// text is the same for every thread count.
void writeMatrixListing(ReportWriter& report, const std::vector<std::string>& labels1,
                        const std::vector<std::string>& labels2, const double* A, int count1,
                        int count2, int lda, ListingLayout layout, int length1, int length2,
                        ThreadPool* threads = nullptr);

// labels[k - 1] = name of the group of internal coordinate k, fitted to
// `length` characters. labels must hold at least ics.internalCount entries.
void coordinateLabels(const InternalCoordinateSet& ics, std::vector<std::string>& labels,
                      int length);

}  // namespace tarvek
