// The PED summary file "pedout".
#include "model/pedout.h"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "base/scan.h"

namespace tarvek {

namespace {

constexpr std::string_view kBlockHeading = "(//3X,A,I2,3X,A62)";
constexpr std::string_view kColumnHeading = "(3X,A,3X,A,A/)";
constexpr std::string_view kMoleculeText = " Molecule ";
constexpr std::string_view kFreqText = " Freq.";
constexpr std::string_view kMainText = "Main % contributions";
constexpr std::string_view kForceConstantsText = " to the P.E.D. w.r.t. force constants";
constexpr std::string_view kSymmetryText = " to the P.E.D. in sym. coordinates";

// The mode line is assembled from these pieces: with one contribution
// start-one + last; with n >= 2 start-many, the digit n - 1, middle, last.
constexpr std::string_view kLineStartOne = "(1X,A8,2X";
constexpr std::string_view kLineStartMany = "(1X,A8,2X,";
constexpr std::string_view kLineMiddle = "(1X,A8,1H(,I3,2H),)";
constexpr std::string_view kLineLast = "1X,A8,1H(,I3,1H))";

// Contributions below this percentage are shown only when they are the largest.
constexpr double kShownPercent = 5.0;
constexpr int kMaxShown = 6;

std::string name8(const std::string& s) {
  std::string r = s.substr(0, 8);
  r.resize(8, ' ');
  return r;
}

std::string modeLineTemplate(int n) {
  std::string t;
  if (n <= 1) {
    t.append(kLineStartOne);
  } else {
    t.append(kLineStartMany);
    t.push_back(static_cast<char>('0' + (n - 1)));
    t.append(kLineMiddle);
  }
  t.append(kLineLast);
  return t;
}

// A kind taken over from an option value may be none of the three: such a
// summary is not written.
bool isSummaryKind(PedSummary kind) {
  const int value = static_cast<int>(kind);
  return value >= 1 && value <= 3;
}

}  // namespace

void writePedSummary(RunContext& run, const std::vector<std::string>& items,
                     const std::vector<std::string>& frequencies, const double* T, int NF, int NI,
                     int ld, const std::string& title, int block, PedSummary kind) {
  if (!isSummaryKind(kind)) return;
  writePedSummary(run.summaryFile(), items, frequencies, T, NF, NI, ld, title, block, kind);
}

void writePedSummary(ReportWriter& out, const std::vector<std::string>& items,
                     const std::vector<std::string>& frequencies, const double* T, int NF, int NI,
                     int ld, const std::string& title, int block, PedSummary kind) {
  if (!isSummaryKind(kind)) return;
  const int mode = static_cast<int>(kind);
  if (ld < 0) ld = 0;

  out.write(kBlockHeading, {kMoleculeText, block, title});
  out.write(kColumnHeading,
            {kFreqText, kMainText, mode == 1 ? kForceConstantsText : kSymmetryText});

  const int ni = NI > 0 ? NI : 0;
  std::vector<std::string> itemNames(static_cast<std::size_t>(ni));
  for (int j = 1; j <= ni; ++j)
    itemNames[j - 1] = name8(j <= static_cast<int>(items.size()) ? items[j - 1] : std::string());

  auto at = [&](int r, int c) { return T[(r - 1) + static_cast<std::size_t>(ld) * (c - 1)]; };

  std::vector<std::string> name(static_cast<std::size_t>(ni));
  std::vector<double> w(static_cast<std::size_t>(ni));
  std::vector<double> raw(static_cast<std::size_t>(ni));
  std::vector<int> order(static_cast<std::size_t>(ni));

  for (int i = 1; i <= NF; ++i) {
    // Scaling of the mode's column.
    double factor = 100.0;
    if (mode == 2) {
      double sum = 0.0;
      for (int j = 1; j <= ni; ++j) sum += at(j, i);
      // A mode without any share (zero sum) shows 0 % throughout.
      factor = sum != 0.0 ? 100.0 / sum : 0.0;
    }

    int count = 0;
    if (mode == 1) {
      for (int j = 1; j <= ni; ++j) {
        name[j - 1] = itemNames[j - 1];
        w[j - 1] = at(i, j);
      }
      count = ni;
    } else {
      for (int j = 1; j <= ni; ++j) raw[j - 1] = at(j, i) * factor;
      // Grouping by the first six characters of the names: every item whose
      // name has at most six characters joins the group of the first item of
      // the same name; a name with a seventh or eighth character stands alone
      // (shown cut to six characters). Such a name is neither dropped because
      // a short name equal to its first six characters came earlier, nor does
      // it take in the share of a later short name that has a group of its
      // own: every item counts exactly once.
      for (int j = 1; j <= ni; ++j) {
        const std::string& nj = itemNames[j - 1];
        const std::string key = nj.substr(0, 6);
        const std::string keyPadded = key + "  ";
        const bool joins = nj == keyPadded;
        if (joins) {
          bool earlier = false;
          for (int k = 1; k < j && !earlier; ++k) earlier = itemNames[k - 1] == keyPadded;
          if (earlier) continue;
        }
        double sum = raw[j - 1];
        if (joins)
          for (int l = j + 1; l <= ni; ++l)
            if (itemNames[l - 1] == keyPadded) sum += raw[l - 1];
        name[count] = keyPadded;
        w[count] = sum;
        ++count;
      }
    }

    // Selection sort by magnitude; on ties the earlier item stays first.
    for (int j = 1; j <= count; ++j) order[j - 1] = j;
    for (int x = 1; x <= count; ++x) {
      int best = x;
      for (int y = x + 1; y <= count; ++y)
        if (std::fabs(w[y - 1]) > std::fabs(w[best - 1])) best = y;
      if (best != x) {
        std::swap(w[x - 1], w[best - 1]);
        std::swap(order[x - 1], order[best - 1]);
      }
    }

    int n = 0;
    while (n < count && n < kMaxShown && std::fabs(w[n]) >= kShownPercent) ++n;
    if (n < 1) n = 1;

    const std::string label =
        name8(i <= static_cast<int>(frequencies.size()) ? frequencies[i - 1] : std::string());
    FieldList values;
    values.emplace_back(label);
    for (int x = 1; x <= n && x <= count; ++x) {
      values.emplace_back(name[order[x - 1] - 1]);
      values.emplace_back(roundToInt(w[x - 1]));
    }
    out.write(modeLineTemplate(n), values);
  }
  out.flush();
}

}  // namespace tarvek
