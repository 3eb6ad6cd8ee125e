// Labelled matrix listing in column blocks of six, and the labels of
// internal coordinates taken from the names of their coordinate groups.
#include "model/mxout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string_view>

namespace tarvek {

namespace {

constexpr std::string_view kHeader = "(/1X,12X,6(2X,A8))";
constexpr std::string_view kBlankLine = "(1X)";

constexpr int kColumnsPerBlock = 6;

// Listings of fewer elements are written on the calling thread alone.
constexpr long long kSharedListingElements = 10000;

// Label k (1-based) of an array of fixed-length fields: the text padded with
// blanks or cut to `length`; a label the array does not hold is blank.
std::string labelAt(const std::vector<std::string>& labels, int k, int length) {
  const int width = length > 0 ? length : 0;
  std::string field(static_cast<std::size_t>(width), ' ');
  if (k >= 1 && static_cast<std::size_t>(k) <= labels.size()) {
    const std::string& text = labels[static_cast<std::size_t>(k - 1)];
    std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
  }
  return field;
}

// The value template of a block of `columns` columns with d decimals, e.g.
// "(1X,A8, 6F10.3)": the column count right-justified in two positions.
std::string valueTemplate(int columns, int decimals) {
  std::string t = "(1X,A8,";
  char digits[4] = {};
  auto r = std::to_chars(digits, digits + sizeof digits, columns);
  const std::string_view count(digits, static_cast<std::size_t>(r.ptr - digits));
  if (count.size() < 2) t += ' ';
  t += count;
  t += "F10.";
  t += static_cast<char>('0' + decimals);
  t += ')';
  return t;
}

}  // namespace

void writeMatrixListing(ReportWriter& report, const std::vector<std::string>& labels1,
                        const std::vector<std::string>& labels2, const double* A, int count1,
                        int count2, int lda, ListingLayout layout, int length1, int length2,
                        ThreadPool* threads) {
  const int mode = static_cast<int>(layout);
  const std::size_t ld = lda < 0 ? 0 : static_cast<std::size_t>(lda);
  auto at = [&](int i, int j) {
    return A[static_cast<std::size_t>(i - 1) + ld * static_cast<std::size_t>(j - 1)];
  };

  // Decimals from the largest magnitude among the elements to be listed,
  // chosen once for the whole matrix.
  double largest = 0.0;
  auto consider = [&](double v) { largest = std::max(largest, std::fabs(v)); };
  if (mode == 1) {
    for (int i = 1; i <= count1; ++i)
      for (int j = 1; j <= count2; ++j) consider(at(j, i));
  } else if (mode == 2) {
    for (int j = 1; j <= count2; ++j)
      for (int i = 1; i <= count1; ++i) consider(at(i, j));
  } else if (mode == 3) {
    for (int j = 1; j <= count1; ++j)
      for (int i = j; i <= count1; ++i) consider(at(i, j));
  }
  int decimals = 3;
  if (largest > 20.0) decimals = 2;
  if (largest > 200.0) decimals = 1;

  // Column block starting at column `first`, through `out`.
  auto writeBlock = [&](ReportWriter& out, int first) {
    FieldList fields;
    const int last = std::min(first + kColumnsPerBlock - 1, count2);
    const std::string valueLine = valueTemplate(last - first + 1, decimals);

    for (int j = first; j <= last; ++j) fields.emplace_back(labelAt(labels1, j, length1));
    out.write(kHeader, fields);
    out.write(kBlankLine);

    if (mode == 1 || mode == 2) {
      for (int i = 1; i <= count1; ++i) {
        fields.clear();
        fields.emplace_back(labelAt(labels2, i, length2));
        for (int j = first; j <= last; ++j) fields.emplace_back(mode == 1 ? at(j, i) : at(i, j));
        out.write(valueLine, fields);
      }
    } else if (mode == 3) {
      for (int i = first; i <= count1; ++i) {
        fields.clear();
        fields.emplace_back(labelAt(labels1, i, length1));
        for (int j = first; j <= std::min(last, i); ++j) fields.emplace_back(at(i, j));
        out.write(valueLine, fields);
      }
    }
    out.write(kBlankLine);
  };

  const int blocks = count2 >= 1 ? (count2 - 1) / kColumnsPerBlock + 1 : 0;
  if (!threads || threads->size() == 1 ||
      static_cast<long long>(count1) * count2 < kSharedListingElements) {
    for (int b = 0; b < blocks; ++b) writeBlock(report, 1 + b * kColumnsPerBlock);
    return;
  }
  // A large listing: its blocks are formatted side by side, each by a
  // template writer of its own into text, and the texts written in order.
  std::vector<std::string> texts(static_cast<std::size_t>(blocks));
  threads->forChunks(blocks, 1, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
      std::ostringstream text;
      ReportWriter out(text);
      writeBlock(out, 1 + b * kColumnsPerBlock);
      texts[static_cast<std::size_t>(b)] = std::move(text).str();
    }
  });
  for (const std::string& text : texts) report.writeFormatted(text);
}

void coordinateLabels(const InternalCoordinateSet& ics, std::vector<std::string>& labels,
                      int length) {
  if (length <= 0) return;
  for (int g = 1; g <= ics.groupCount(); ++g) {
    const std::string& name = ics.group(g).name;
    std::string label(static_cast<std::size_t>(length), ' ');
    std::copy_n(name.begin(), std::min(name.size(), label.size()), label.begin());
    const int lastRow = std::min(ics.group(g).lastRow, ics.rowCount());
    for (int r = ics.firstRowOf(g); r <= lastRow; ++r) {
      if (r < 1) continue;
      const int k = ics.row(r).internal;
      if (k >= 1 && static_cast<std::size_t>(k) <= labels.size())
        labels[static_cast<std::size_t>(k - 1)] = label;
    }
  }
}

}  // namespace tarvek
