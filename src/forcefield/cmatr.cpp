// The C-matrix of one force-field parameter: the derivative of the force
// constant matrix with respect to the parameter, built from the parameter's
// terms over the coordinate groups of the molecule.
#include "forcefield/cmatr.h"

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

#include "forcefield/terms.h"

namespace tarvek {

namespace {

constexpr std::string_view kNoMatch = "(1X,'*WARNING*',A7,' -',A7,' DOES NOT MATCH COORD. NAMES')";
constexpr std::string_view kCoefficientMissing =
    "(1X,'*WARNING* TERM ',A8,' NEEDS COMBINATION COEFFICIENT',I3,' OF',I3,"
    "' GIVEN: TERM IGNORED')";
constexpr std::string_view kHiddenFirstRow =
    "(1X,'*WARNING* GROUP ',A8,' STARTS WITH A ROW WITHOUT B-MATRIX ROW:',"
    "' NO CONTRIBUTION WITH NBTYP 0: TERM IGNORED')";

// Group and atom names compare as blank-padded 8-character fields.
std::string pad8(const std::string& s) {
  std::string r = s.substr(0, 8);
  r.resize(8, ' ');
  return r;
}

bool isBlank(const std::string& s) {
  for (char ch : s) {
    if (ch != ' ') return false;
  }
  return true;
}

// The value of the partner pair of parameter p (the next value pair of the
// same statement), or 0 when the statement has none.
double partnerValue(const ForceField& ff, int p) {
  if (p + 1 > ff.parameterCount()) return 0.0;
  const ForceFieldParameter& a = ff.parameter(p);
  const ForceFieldParameter& b = ff.parameter(p + 1);
  if (b.firstTerm != a.firstTerm || b.lastTerm != a.lastTerm) return 0.0;
  return b.value;
}

}  // namespace

PendingLines buildCMatrix(MatrixView C, int n, int p, int NBTYP, const CMatrixInput& in,
                          int print) {
  PendingLines lines;
  const MoleculeModel& model = in.model;
  const InternalCoordinateSet& ics = model.ics;
  const ForceField& ff = in.ff;
  const bool warn = print >= 0;
  const bool cartesian = NBTYP > 1;
  const int order = cartesian ? in.NB : n;

  for (int j = 1; j <= order; ++j) {
    for (int i = j; i <= order; ++i) C(i, j) = 0.0;
  }
  if (p < 1 || p > ff.parameterCount()) return lines;
  const ForceFieldParameter& par = ff.parameter(p);
  const int rowCount = ics.rowCount();
  // Adds v at (max, min) of two internal coordinates inside the matrix.
  auto addPair = [&](int c1, int c2, double v) {
    const int hi = c1 > c2 ? c1 : c2;
    const int lo = c1 > c2 ? c2 : c1;
    if (lo < 1 || hi > n) return;
    C(hi, lo) += v;
  };

  for (int k = par.firstTerm; k <= par.lastTerm; ++k) {
    if (k < 1 || k > ff.termCount()) continue;
    const ParameterTerm& term = ff.term(k);
    const std::string name1 = pad8(term.name1);
    const std::string name2 = pad8(term.name2);
    const bool single = isBlank(name2);

    // 1. Find the groups.
    int g1 = 0;
    int g2 = 0;
    bool sameGroup = false;
    for (int g = 1; g <= ics.groupCount() && g1 == 0; ++g) {
      if (pad8(ics.group(g).name) != name1) continue;
      if (single) {
        g1 = g;
        break;
      }
      for (int h = 1; h <= ics.groupCount(); ++h) {
        if (pad8(ics.group(h).name) != name2) continue;
        g1 = g;
        if (name1 == name2) {
          sameGroup = true;
        } else {
          g2 = h;
        }
        break;
      }
    }
    if (g1 == 0) {
      if (warn) lines.add(kNoMatch, {name1.substr(0, 7), name2.substr(0, 7)});
      continue;
    }
    // A typed term on one group pairs the coordinates within that group, as a
    // term naming the group twice does.
    if (single && term.typeCode > 0 && !cartesian) sameGroup = true;

    // 2. The ranges.
    const int groupFirst = ics.firstRowOf(g1);
    const int groupLast = ics.group(g1).lastRow < rowCount ? ics.group(g1).lastRow : rowCount;
    if (groupLast < groupFirst) continue;
    int first1 = groupFirst;
    const int last1 = groupLast;
    int first2 = 0;
    int last2 = -1;
    if (sameGroup) {
      first2 = groupFirst;
      last2 = groupLast;
      first1 = groupFirst + 1;
    } else if (g2 != 0) {
      first2 = ics.firstRowOf(g2);
      last2 = ics.group(g2).lastRow < rowCount ? ics.group(g2).lastRow : rowCount;
    }
    const bool hasRange2 = sameGroup || g2 != 0;

    // 3. Potential functions in Cartesian coordinates.
    if (cartesian) {
      double value = term.factor;
      if (par.pairIndex != 0) {
        value = 0.0;
        if (NBTYP == 3 && par.pairIndex == 1) value = partnerValue(ff, p);
      }
      if (first1 <= last1) {
        lines.append(addPotentialTerms(C, order, value, model, par.pairIndex, first1, last1,
                                       ics.group(g1).name, warn));
      }
      continue;
    }
    if (first1 > last1) continue;

    // 4. Internal coordinates.
    if (par.pairIndex != 0 || ics.row(first1).slot[4] != 0) {
      if (NBTYP == 0 && par.pairIndex == 0) {
        if (warn) lines.add(kHiddenFirstRow, {ics.group(g1).name});
        continue;
      }
      const double value = NBTYP == 1 ? partnerValue(ff, p) : 0.0;
      lines.append(addUreyBradleyTerms(C, ics, value, NBTYP, par.pairIndex, first1, last1,
                                       ics.group(g1).name, warn));
    } else if (term.typeCode > 0) {
      lines.append(selectInteractionPairs(C, model, first1, last1, first2, last2, term.factor,
                                          term.typeCode, sameGroup));
    } else {
      double value = term.factor;
      if (term.typeCode < 0) {
        // Element n + 1 for subunit n; in 64 bits, so that any stored code
        // (a damaged "vibpot" may hold the most negative one) stays defined.
        const long long index = 1 - static_cast<long long>(term.typeCode);
        if (index > in.coefficients.size()) {
          if (warn)
            lines.add(kCoefficientMissing,
                      {name1, static_cast<int>(std::min<long long>(index, INT_MAX)),
                       in.coefficients.size()});
          continue;
        }
        value = in.coefficients(static_cast<int>(index));
      }
      const std::vector<double>* dfc = in.diagonalForceConstants;
      for (int r = first1; r <= last1; ++r) {
        if (!startsCoordinate(ics, r, first1)) continue;
        const int c = ics.row(r).internal;
        if (!hasRange2) {
          if (in.SCALF != 0 && dfc != nullptr && c >= 0 && c < static_cast<int>(dfc->size())) {
            value = (*dfc)[c];
          }
          addPair(c, c, value);
          continue;
        }
        const int end2 = sameGroup ? r - 1 : last2;
        for (int r2 = first2; r2 <= end2; ++r2) {
          if (!startsCoordinate(ics, r2, first2)) continue;
          const int c2 = ics.row(r2).internal;
          if (c2 == c) continue;
          if (in.SCALF == 3) {
            const int lo = c < c2 ? c : c2;
            const int hi = c < c2 ? c2 : c;
            if (lo >= 1 && hi <= n) value = C(lo, hi);
          }
          addPair(c, c2, value);
        }
      }
    }
  }
  return lines;
}

bool startsCoordinate(const InternalCoordinateSet& ics, int r, int start) {
  if (r < 1 || r > ics.rowCount()) return false;
  const ElementaryCoordinate& row = ics.row(r);
  if (row.slot[4] != 0) return false;
  for (int q = r - 1; q >= start && q >= 1; --q) {
    const ElementaryCoordinate& before = ics.row(q);
    if (before.internal != row.internal) break;
    if (before.slot[4] == 0) return false;
  }
  return true;
}

}  // namespace tarvek
