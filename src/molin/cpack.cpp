// Packing of one C-matrix's lower triangle into a list of elements: each
// element that is not negligible becomes a packed (row, column, parameter)
// index and a value.
#include "molin/cpack.h"

#include <cmath>
#include <cstddef>
#include <string_view>

#include "base/scan.h"

namespace tarvek {

namespace {

constexpr std::string_view kOverflow = "(/' NUMBER OF C-MATRIX ELEMENTS ',I6,', LARGER THAN ',I6/)";
constexpr std::string_view kElementLine = "(1X,4(3I3,E10.3))";

constexpr int kEntriesPerLine = 4;

// The elements remembered for the listing, written four to a line.
struct ListingBuffer {
  int row[kEntriesPerLine] = {};
  int column[kEntriesPerLine] = {};
  int parameter[kEntriesPerLine] = {};
  double value[kEntriesPerLine] = {};
  int count = 0;

  void flush(ReportWriter& report) {
    if (count == 0) return;
    FieldList fields;
    fields.reserve(static_cast<std::size_t>(4 * count));
    for (int e = 0; e < count; ++e) {
      fields.emplace_back(row[e]);
      fields.emplace_back(column[e]);
      fields.emplace_back(parameter[e]);
      fields.emplace_back(value[e]);
    }
    report.write(kElementLine, fields);
    count = 0;
  }
};

}  // namespace

int packCMatrix(const double* CM, CMatrixList& list, const std::vector<int>& coordinateParameter,
                int K, int P, int n, int ld, int limit, int listingMode, int SCALF, double eps,
                ReportWriter& report) {
  const std::size_t lda = ld < 0 ? 0 : static_cast<std::size_t>(ld);
  // Scale-factor parameter of internal coordinate i (0 when none is known).
  auto scaleParameter = [&](int i) {
    return i >= 0 && static_cast<std::size_t>(i) < coordinateParameter.size()
               ? coordinateParameter[static_cast<std::size_t>(i)]
               : 0;
  };
  const bool pairCodes = K == 0 && SCALF != 1;

  ListingBuffer listing;
  int count = list.count();
  int q = K;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= i; ++j) {
      const double v = CM[static_cast<std::size_t>(i - 1) + lda * static_cast<std::size_t>(j - 1)];
      if (!(std::fabs(v) > eps)) continue;
      ++count;
      if (count > limit) {
        report.write(kOverflow, {count, limit});
        const std::size_t keep = limit < 0 ? 0 : static_cast<std::size_t>(limit);
        if (list.packed.size() > keep) {
          list.packed.resize(keep);
          list.values.resize(keep);
        }
        return 1;
      }
      if (pairCodes) {
        // Off-diagonal force constants between coordinates of scale factors
        // a >= b carry the pair code a + P b.
        const int ci = scaleParameter(i);
        const int cj = scaleParameter(j);
        q = ci >= cj ? ci + P * cj : cj + P * ci;
      }
      list.packed.push_back(packIndex(i, j, q));
      list.values.push_back(v);
      if (listingMode == 2) {
        listing.row[listing.count] = i;
        listing.column[listing.count] = j;
        listing.parameter[listing.count] = q;
        listing.value[listing.count] = v;
        if (++listing.count == kEntriesPerLine) listing.flush(report);
      }
    }
  }
  if (listingMode >= 1) listing.flush(report);
  return 0;
}

}  // namespace tarvek
