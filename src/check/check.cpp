// tarvek-check: the coordinates and the fit of every matrix in the work files.
#include "check/check.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <ostream>
#include <sstream>

#include "base/capacities.h"
#include "base/errors.h"
#include "base/report.h"
#include "base/scan.h"
#include "model/manifest.h"
#include "model/run_lock.h"
#include "symmetry/pointgroup.h"
#include "symmetry/species.h"
#include "symmetry/symcoords.h"

namespace tarvek::check {

namespace {

// Lines of the plain-text report.
constexpr std::string_view kHeading = "('tarvek check: ',A)";
constexpr std::string_view kWarning = "('warning: ',A)";
constexpr std::string_view kMatrixHeading = "(/'MATRIX ',A,': ',A)";
constexpr std::string_view kSizes = "('  ',A)";
constexpr std::string_view kSkipped = "('  skipped: ',A)";
constexpr std::string_view kRank =
    "('  coordinates: rank ',A,' of ',A,' internal coordinates; ',A)";
// The factor 1E-06 is fixed text, while the value in the third E11.4 field comes from the coverage
// analysis. If the analysis changes its threshold rule, this wording has to change with it.
constexpr std::string_view kSingular =
    "('  singular values of B: largest',E11.4,', smallest kept',E11.4,"
    "', zero at or below',E11.4,' (1E-06 x the largest)')";
constexpr std::string_view kRedundantCount = "('  redundant: ',A)";
constexpr std::string_view kCombination = "('    ',A)";
constexpr std::string_view kRigid = "('  rigid motions: ',A)";
constexpr std::string_view kMissingCount = "('  missing: ',A)";
constexpr std::string_view kMotion = "('    ',I3,'. a motion chiefly of ',A)";
constexpr std::string_view kPointGroup = "('  point group: ',A)";
constexpr std::string_view kFit = "('  fit: ',A)";
constexpr std::string_view kSymmetryLine = "('  ',A,': ',A)";
constexpr std::string_view kSpeciesHeading =
    "('  species of the vibrational modes (mode, cm-1, species):')";
constexpr std::string_view kSpecies = "(3X,I4,F10.2,2X,A)";
constexpr std::string_view kSectionHeading = "('  ',A)";
constexpr std::string_view kSectionLine = "(A)";
constexpr std::string_view kFitHeading = "(/'FIT OF THE JOB: ',A)";
// By Fortran rules a list longer than the format goes back to the last parenthesised group, so the
// singular values come six to a line while the heading is printed once.
constexpr std::string_view kFitSingular =
    "('  singular values of the weighted Jacobian (unit columns):'/(3X,6E12.4))";
constexpr std::string_view kFitCondition = "('  condition number: ',A)";
constexpr std::string_view kFitLine = "('  ',A)";
// Relies on the same return to the inner group as kFitSingular: 20 wavenumbers give lines of 9, 9
// and 2 values.
constexpr std::string_view kWavenumbers =
    "('  wavenumbers (cm-1), every mode in report order:'/(3X,9F8.2))";

// Strips blanks at both ends and leaves tabs and other white space alone. A text of blanks gives
// the empty string, because the second loop stops at first; variedParameters relies on this to
// recognise a term without a second name.
std::string trimmed(const std::string& text) {
  std::size_t first = 0;
  while (first < text.size() && text[first] == ' ') ++first;
  std::size_t last = text.size();
  while (last > first && text[last - 1] == ' ') --last;
  return text.substr(first, last - first);
}

// The singular form is for exactly 1, so a count of zero reads "0 atoms".
std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A coefficient rounded to two decimals, without trailing zeros: 0.5, 0.98, 1.
std::string coefficientText(double c) {
  char buffer[32];
  // The two fixed decimals guarantee a decimal point, so stripping zeros stops there and cannot
  // eat into the integer part: "10.00" becomes "10." and then "10". A value such as 0.996 rounds
  // to "1", which parameterCombinationText then leaves out as a factor.
  std::snprintf(buffer, sizeof buffer, "%.2f", c);
  std::string s = buffer;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// The vibrational dimension as a formula: "3N-6 = 9".
std::string dimensionFormula(const MatrixCheck& c) {
  const int n = c.atomCount;
  std::string f;
  // The rigid motions taken off depend on the coordinates per atom: three translations and three
  // rotations in space (two rotations for a linear molecule), two translations and one rotation in
  // a plane, one translation along a line. For N = 3 this gives 3N-6 = 3, 3N-5 = 4, 2N-3 = 3 and
  // N-1 = 2.
  switch (c.coordinatesPerAtom) {
    case 3:
      f = c.linear ? "3N-5" : "3N-6";
      break;
    case 2:
      f = "2N-3";
      break;
    default:
      f = "N-1";
      break;
  }
  // The number printed is the one the analysis found, not one worked out from the formula text.
  // The caller has to make sure that it is known, that is, not negative.
  return f + " = " + std::to_string(c.coverage.vibrationalDimension) +
         " vibrational directions (N = " + std::to_string(n) + ")";
}

// Explains why a matrix does not get the ordinary Cartesian treatment; the text serves both as a
// line of the report and as the symmetry note. Cartesian columns need no explanation and give an
// empty string.
std::string kindText(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kSymmetryBlock:
      return "the columns are a symmetry block of a molecule built from subunits";
    case ColumnKind::kTransformed:
      return "the columns are mass-weighted eigen-coordinates (option BTRANS)";
    case ColumnKind::kDirectB:
      return "the B-matrix was given directly (option BMAT), with no geometry";
    case ColumnKind::kCartesian:
      break;
  }
  return {};
}

// ------------------------------------------------------------------ JSON
// The length of the valid UTF-8 sequence that starts at s[i], or 0.
std::size_t utf8Length(const std::string& s, std::size_t i) {
  // The cast matters: where char is signed, a byte above 0x7F would be negative and the range
  // tests and shifts below would go wrong.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length. 0xC3 shifted right by 5 is 0x6, so it opens a
  // two-byte sequence; a continuation byte such as 0xA9 matches no pattern and gives 0.
  const std::size_t n = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xE  ? 3
                        : (c >> 3) == 0x1E ? 4
                                           : 0;
  // 0xC0 and 0xC1 could only encode ASCII characters in two bytes, which UTF-8 forbids. The size
  // test has to come before the loop, which would otherwise read past the end of a cut-off
  // sequence.
  if (n == 0 || c == 0xC0 || c == 0xC1 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return 0;
  return n;
}

// A JSON string: quotes, backslashes and control characters escaped, bytes
// that are not UTF-8 (a title typed in another code page) replaced by U+FFFD.
void jsonString(std::ostream& out, const std::string& s) {
  out << '"';
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8Length(s, i);
    // Only one byte is passed over, so a valid character right after a bad byte is still
    // recognised. A lone 0xE9 followed by "n" claims three bytes, fails the continuation test,
    // becomes one replacement mark, and the "n" is written normally.
    if (n == 0) {
      out << "\\ufffd";
      ++i;
      continue;
    }
    if (n > 1) {
      out << s.substr(i, n);
      i += n;
      continue;
    }
    const unsigned char ch = static_cast<unsigned char>(s[i++]);
    switch (ch) {
      case '"':
        out << "\\\"";
        break;
      case '\\':
        out << "\\\\";
        break;
      case '\n':
        out << "\\n";
        break;
      case '\t':
        out << "\\t";
        break;
      default:
        if (ch < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", ch);
          out << b;
        } else {
          out << ch;
        }
    }
  }
  out << '"';
}

// JSON has no notation for infinity or NaN, so such values are written as null; an infinite
// condition number reaches the reader that way. The format must be a printf format that takes
// exactly one double.
void jsonNumber(std::ostream& out, double v, const char* format) {
  if (!std::isfinite(v)) {
    out << "null";
    return;
  }
  char b[64];
  std::snprintf(b, sizeof b, format, v);
  out << b;
}

void jsonStrings(std::ostream& out, const std::vector<std::string>& list) {
  out << '[';
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (k > 0) out << ", ";
    jsonString(out, list[k]);
  }
  out << ']';
}

}  // namespace

// Turns an eigenvalue into a wavenumber through the square root of its size and puts the sign back
// afterwards. A negative eigenvalue, whose frequency is imaginary, therefore shows as a negative
// wavenumber instead of NaN: -4 gives -2 times kWavenumberFactor.
double wavenumberOf(double eigenvalue) {
  const double w = kWavenumberFactor * std::sqrt(std::fabs(eigenvalue));
  return std::signbit(eigenvalue) ? -w : w;
}

// Gives each internal coordinate the name of the group its rows belong to, followed by its number
// in parentheses. The list has internalCount entries in coordinate order, so entry k-1 belongs to
// row k of B. A coordinate that no row refers to keeps an empty name and reads, say, "(4)".
std::vector<std::string> coordinateLabels(const BMatrixRecord& record) {
  const int n = record.internalCount;
  std::vector<std::string> names(static_cast<std::size_t>(n));
  int first = 1;
  for (const CoordinateGroup& g : record.groups) {
    // Groups hold only their last row, so each one begins after the end of the one before: last
    // rows 3 and 5 give rows 1 to 3 and 4 to 5. The second bound protects the row table when a
    // group claims more rows than were read.
    for (int r = first; r <= g.lastRow && r <= static_cast<int>(record.rows.size()); ++r) {
      const int k = record.rows[static_cast<std::size_t>(r - 1)].internal;
      // Several rows may feed the same internal coordinate; the last one read decides the name.
      // Numbers outside 1 to n are passed over, since they would index outside the names.
      if (k >= 1 && k <= n) names[static_cast<std::size_t>(k - 1)] = trimmed(g.name);
    }
    // Taking the maximum keeps the start from moving back when a group's last row is smaller than
    // that of an earlier group.
    first = std::max(first, g.lastRow + 1);
  }
  std::vector<std::string> labels;
  for (int k = 1; k <= n; ++k)
    labels.push_back(names[static_cast<std::size_t>(k - 1)] + "(" + std::to_string(k) + ")");
  return labels;
}

// Appends the sign for "approximately zero" because a redundancy of the coordinates holds to first
// order in the displacements. Each weight is matched with the label at the same index.
std::string combinationText(const std::vector<double>& w, const std::vector<std::string>& labels) {
  return parameterCombinationText(w, labels) + " \u2248 0";
}

// Names the atoms that carry most of a motion, with their shares in percent, for example "C1
// (52%), H2 (24%)". At most six are shown.
std::string motionText(const analysis::MissingMotion& m, const BMatrixRecord& record) {
  std::string text;
  int shown = 0;
  for (const auto& [atom, share] : m.atomShares) {
    // The loop ends at the first share below kShownShare instead of skipping it, so it depends on
    // atomShares being ordered from the largest down.
    if (share < kShownShare || shown == 6) break;
    const std::string name = atom >= 1 && atom <= static_cast<int>(record.names.size())
                                 ? trimmed(record.names[static_cast<std::size_t>(atom - 1)])
                                 : std::to_string(atom);
    if (!text.empty()) text += ", ";
    text += name + " (" + std::to_string(static_cast<int>(std::lround(100.0 * share))) + "%)";
    ++shown;
  }
  return text;
}

namespace {

// The point group, the species of the modes and, when asked, the symmetry
// coordinates: for ordinary Cartesian molecules only.
void checkSymmetry(const MatrixInput& in, ConstMatrixView B, const std::vector<Vec3>& positions,
                   const CheckOptions& options, MatrixCheck& c) {
  const BMatrixRecord& g = in.record;
  // The checks run from the cheapest condition to the search itself, and each one that fails
  // leaves its reason in symmetryNote, which the plain report prints beside "n/a".
  if (c.kind != ColumnKind::kCartesian) {
    c.symmetryNote = kindText(c.kind);
    return;
  }
  if (c.coordinatesPerAtom != 3) {
    c.symmetryNote = "the molecule is given with " + std::to_string(c.coordinatesPerAtom) +
                     (c.coordinatesPerAtom == 1 ? " coordinate" : " coordinates") +
                     " per atom, not 3";
    return;
  }
  std::vector<double> masses;
  for (int a = 1; a <= c.atomCount; ++a) {
    const double m = g.masses[static_cast<std::size_t>(a - 1)];
    // The test for finite values is needed beside the comparison, because NaN <= 0.0 is false and
    // NaN would pass as a mass.
    if (!std::isfinite(m) || m <= 0.0) {
      c.symmetryNote = "atom " + std::to_string(a) + " has no positive mass";
      return;
    }
    masses.push_back(m);
  }
  try {
    const symmetry::PointGroup group =
        symmetry::findPointGroup(positions, masses, {}, options.tolerance);
    c.pointGroup = group.symbol;
    c.convention = group.convention;
    c.deviation = group.largestDeviation;
    for (std::size_t k = 0; k < group.table.classNames.size(); ++k) {
      if (k > 0) c.operations += ", ";
      c.operations += group.table.classNames[k];
    }
    // The eigenvectors are empty when the modes could not be read or matched to the B-matrix. The
    // point group is still found then, but no species are assigned.
    if (!in.eigenvectors.empty()) {
      const int nb = in.columnCount;
      const symmetry::ModeLabels labels =
          symmetry::labelModes(group, ConstMatrixView(in.eigenvectors.data(), nb, nb, nb),
                               c.wavenumbers, in.eigenvalues);
      // Mode k of the labels, the wavenumbers, the species and the shares is the same mode.
      // checkMatrix has already filled the last three with one entry per eigenvalue, so they are
      // overwritten by index here. Modes that are not vibrational keep their empty species.
      for (std::size_t k = 0; k < labels.modes.size() && k < c.species.size(); ++k) {
        const symmetry::ModeSpecies& m = labels.modes[k];
        if (!m.vibrational) continue;
        c.species[k] = m.label;
        c.shares[k] = m.share;
        // The list holds mode numbers counted from 1, as they are printed, while k counts from 0.
        if (m.mixed) c.mixedModes.push_back(static_cast<int>(k) + 1);
      }
      c.gammaVib = symmetry::formatGamma(labels.gammaVib);
    }
    if (options.symmetryCoordinates) {
      const symmetry::SymmetryCoordinateSet set = symmetry::buildSymmetryCoordinates(group, B);
      if (!set.ok) {
        c.symmetryCoordinateProblem = set.problem;
      } else {
        c.symmetryCoordinates = symmetry::symmetryCoordinateLines(set);
        for (const symmetry::SymmetryCoordinate& r : set.redundant) {
          std::vector<double> w = r.coefficients;
          double big = 0.0;
          // Scaling the largest coefficient to 1 makes the cut-off in parameterCombinationText
          // relative to it. Weights 0.2 and -0.4 become 0.5 and -1, which read "0.5 a - b". A
          // combination of zeros is left as it is, to avoid dividing by zero.
          for (double x : w) big = std::max(big, std::fabs(x));
          if (big > 0.0)
            for (double& x : w) x /= big;
          c.redundantSymmetryCoordinates.push_back(r.species + ": " + combinationText(w, c.labels));
        }
      }
    }
  } catch (const std::exception& e) {
    // A failure of the symmetry step does not spoil the rest of the check: the rank, the
    // redundancies and the missing motions were stored before it. The species go back to empty but
    // keep their number, because the reports index them together with the wavenumbers.
    c.pointGroup = "n/a";
    c.symmetryNote = std::string("the symmetry analysis failed: ") + e.what();
    c.species.assign(c.species.size(), std::nullopt);
    c.mixedModes.clear();
    c.symmetryCoordinates.clear();
    c.redundantSymmetryCoordinates.clear();
  }
}

}  // namespace

// Classifies the columns of one matrix, refuses numbers that cannot be analysed, and then fills
// the result in order: coverage, redundancies, symmetry. The title, labels and wavenumbers are set
// before the refusals, so a skipped matrix still carries them into the report.
MatrixCheck checkMatrix(const MatrixInput& in, const CheckOptions& options) {
  const BMatrixRecord& g = in.record;
  MatrixCheck c;
  c.number = in.number;
  c.title = trimmed(g.title);
  // Equivalent atoms have no columns of their own in the B-matrix and are not counted.
  c.atomCount = g.atomCount - g.equivalentCount;
  const int n = g.internalCount;
  const int nb = in.columnCount;
  // The columns are shared evenly among the atoms: 9 columns for 3 atoms mean 3 per atom, and 6
  // mean 2. The test protects the division when no atom is left.
  c.coordinatesPerAtom = c.atomCount > 0 ? nb / c.atomCount : 3;
  c.labels = coordinateLabels(g);
  for (double e : in.eigenvalues) {
    c.wavenumbers.push_back(wavenumberOf(e));
    c.species.emplace_back(std::nullopt);
    c.shares.push_back(0.0);
  }

  // The kind is not stored but recognised by its marks: a direct B-matrix has all atoms at one
  // point, transformed columns have all masses equal to 1. The comparisons are exact on purpose of
  // the marks, not approximate. A single atom trivially lies at one point, hence the demand for
  // more than one.
  bool onePoint = g.atomCount > 1, allOne = true;
  for (int a = 1; a <= g.atomCount; ++a) {
    if (g.masses[static_cast<std::size_t>(a - 1)] != 1.0) allOne = false;
    for (int x = 0; x < 3; ++x)
      if (g.coords[static_cast<std::size_t>(3 * (a - 1) + x)] !=
          g.coords[static_cast<std::size_t>(x)])
        onePoint = false;
  }
  if (g.equivalentCount > 0)
    c.kind = ColumnKind::kSymmetryBlock;
  else if (onePoint)
    c.kind = ColumnKind::kDirectB;
  else if (allOne)
    c.kind = ColumnKind::kTransformed;

  // From here on the matrix may be refused. The tests come before the analysis so that it receives
  // at least one row and only finite numbers; in a refused matrix the coverage is left untouched.
  if (n == 0) {
    c.skipped = "it has no internal coordinates";
    return c;
  }
  for (double v : g.b)
    if (!std::isfinite(v)) {
      c.skipped = "its B-matrix holds numbers that are not finite";
      return c;
    }
  for (double v : g.coords)
    if (!std::isfinite(v)) {
      c.skipped = "its atom positions are not finite";
      return c;
    }

  // B column-major, n x NB.
  std::vector<double> b(static_cast<std::size_t>(n) * nb);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= nb; ++j)
      b[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(n) * (j - 1)] = g.bAt(i, j);
  const ConstMatrixView B(b.data(), n, n, nb);

  std::vector<Vec3> positions;
  // Takes the first atomCount atoms only, so that the positions match the columns of B and leave
  // out the equivalent atoms.
  for (int a = 1; a <= c.atomCount; ++a) {
    const std::size_t p = static_cast<std::size_t>(3 * (a - 1));
    positions.push_back(Vec3{{g.coords[p], g.coords[p + 1], g.coords[p + 2]}});
  }
  // Motions of atoms can be named only for Cartesian columns. For the other kinds only the rank is
  // analysed, and a missing count that stays unset is reported as not assessed, which is different
  // from zero.
  if (c.kind == ColumnKind::kCartesian) {
    c.coverage = analysis::analyzeCoverage(B, positions, c.coordinatesPerAtom);
    c.linear = c.coordinatesPerAtom == 3 && analysis::isLinear(positions);
    c.missing = static_cast<int>(c.coverage.missing.size());
    for (const analysis::MissingMotion& m : c.coverage.missing)
      c.missingMotions.push_back(motionText(m, g));
  } else {
    c.coverage = analysis::analyzeRank(B);
    if (c.kind == ColumnKind::kTransformed && c.coordinatesPerAtom == 3) {
      // The transformation keeps the rank; sound coordinates have no rigid
      // content, so the directions not reached are the rest of 3N-6.
      const std::vector<double> ones(positions.size(), 1.0);
      // The size of the rigid basis is taken off the number of columns: a bent triatomic has 9 - 6
      // = 3 directions. With a rank of 2, one direction is missing. Redundant or rigid content can
      // push the difference below zero, hence the maximum with 0 further down.
      c.coverage.vibrationalDimension =
          nb - static_cast<int>(analysis::rigidMotionBasis(positions, ones).size());
      c.linear = analysis::isLinear(positions);
      c.missing = std::max(0, c.coverage.vibrationalDimension - c.coverage.rank);
    }
  }
  for (const std::vector<double>& w : analysis::redundantCombinations(B, c.coverage.redundant))
    c.redundancies.push_back(combinationText(w, c.labels));
  checkSymmetry(in, B, positions, options, c);
  return c;
}

// Builds a readable name for every parameter from the terms it covers, then lists the ones with a
// nonzero variation range. Numbers and labels run in parallel: entry kv of both describes column
// kv of the derivatives in modeDerivatives.
VariedParameters variedParameters(const ForceField& ff) {
  VariedParameters v;
  std::vector<std::string> names;
  for (int p = 1; p <= ff.parameterCount(); ++p) {
    const ForceFieldParameter& f = ff.parameter(p);
    std::string name;
    for (int t = f.firstTerm; t <= f.lastTerm && t >= 1 && t <= ff.termCount(); ++t) {
      // Three terms are spelled out and the fourth becomes dots, so a parameter of five terms
      // reads "A-B,C-D,E-F,...".
      if (t - f.firstTerm == 3) {
        name += ",...";
        break;
      }
      const ParameterTerm& term = ff.term(t);
      const std::string second = trimmed(term.name2);
      if (!name.empty()) name += ",";
      name += trimmed(term.name1) + (second.empty() ? "" : "-" + second);
    }
    if (f.pairIndex > 0) name += "#" + std::to_string(f.pairIndex);
    names.push_back(name);
    if (f.variationRange != 0.0) v.numbers.push_back(p);
  }
  for (int p : v.numbers) {
    const std::string& name = names[static_cast<std::size_t>(p - 1)];
    // The names of fixed parameters count as well, so a varied parameter that shares its name with
    // a fixed one also gets its number: "A-B[7]". An empty name is shown by its number alone.
    const bool shared = std::count(names.begin(), names.end(), name) > 1;
    v.labels.push_back(shared || name.empty() ? name + "[" + std::to_string(p) + "]" : name);
  }
  return v;
}

// Derivatives of the eigenvalues with respect to the varied parameters, by first-order
// perturbation: the sum of coefficient times u(i) times u(k) over the C-matrix elements. The
// result is column-major, one row per mode and one column per varied parameter; without
// eigenvectors it stays zero.
std::vector<double> modeDerivatives(const MatrixInput& m, const ForceField& ff,
                                    const VariedParameters& varied) {
  const int nb = m.columnCount;
  const int nv = static_cast<int>(varied.numbers.size());
  const int np = ff.parameterCount();
  std::vector<double> d(static_cast<std::size_t>(nb) * nv, 0.0);
  if (m.eigenvectors.empty()) return d;
  // Maps a parameter number to its column. Fixed parameters keep -1, which add takes as a sign to
  // do nothing; slot 0 is unused because the numbers start at 1.
  std::vector<int> position(static_cast<std::size_t>(np) + 1, -1);
  for (int kv = 0; kv < nv; ++kv)
    position[static_cast<std::size_t>(varied.numbers[static_cast<std::size_t>(kv)])] = kv;
  auto u = [&](int i, int c) {  // 1-based
    return m.eigenvectors[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(nb) * (c - 1)];
  };
  auto add = [&](int kv, double coefficient, int i, int k) {
    if (kv < 0) return;
    // The list stands for a symmetric matrix with each off-diagonal pair given once, so an element
    // with i different from k counts twice.
    const double twice = i == k ? coefficient : 2.0 * coefficient;
    double* column = d.data() + static_cast<std::size_t>(nb) * kv;
    for (int c = 1; c <= nb; ++c) column[c - 1] += twice * u(i, c) * u(k, c);
  };
  for (int e = 0; e < m.cmatrix.count(); ++e) {
    int i = 0, k = 0, p = 0;
    unpackIndex(m.cmatrix.packed[static_cast<std::size_t>(e)], i, k, p);
    if (i < 1 || k < 1 || i > nb || k > nb) continue;
    const double c = m.cmatrix.values[static_cast<std::size_t>(e)];
    if (p >= 1 && p <= np) {
      add(position[static_cast<std::size_t>(p)], c, i, k);
    } else if (p > np && np > 0) {
      // c sqrt(value a * value b), a pair of scale factors.
      const int a = p % np == 0 ? np : p % np;
      const int b = (p - a) / np;
      if (b < 1 || b > np) continue;
      const double va = ff.parameter(a).value, vb = ff.parameter(b).value;
      // Written in negated form so that NaN is refused too. Both values appear under a square root
      // and as divisors below.
      if (!(va > 0.0) || !(vb > 0.0)) continue;
      // The derivative of c·sqrt(va·vb) with respect to va is 0.5·c·sqrt(vb/va), and the other way
      // round for vb. If a and b are the same parameter, the two calls add up to c, the derivative
      // of c·va.
      add(position[static_cast<std::size_t>(a)], 0.5 * c * std::sqrt(vb / va), i, k);
      add(position[static_cast<std::size_t>(b)], 0.5 * c * std::sqrt(va / vb), i, k);
    }
  }
  return d;
}

std::string parameterCombinationText(const std::vector<double>& w,
                                     const std::vector<std::string>& labels) {
  std::string text;
  for (std::size_t i = 0; i < w.size() && i < labels.size(); ++i) {
    const double c = w[i];
    // The negated comparison also drops NaN, which a plain "less than" would let through.
    if (!(std::fabs(c) >= kShownCoefficient)) continue;
    const std::string size = coefficientText(std::fabs(c));
    const std::string term = (size == "1" ? "" : size + " ") + labels[i];
    if (text.empty())
      text = (c < 0 ? "-" : "") + term;
    else
      text += (c < 0 ? " - " : " + ") + term;
  }
  return text;
}

// Has two ways to fail. An empty file or an unknown header sets the problem text and returns
// nothing, so the check goes on without the fit; a broken line after a good header throws, because
// the file then claims a layout it does not keep.
std::optional<FitResults> parseResults(const std::string& text, std::string& problem) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  // Captures the line counter by reference, so the message names the line being read at the moment
  // of the throw.
  auto damaged = [&](const std::string& what) {
    return FatalError(std::string(kResultsFile) + ": line " + std::to_string(number) + " " + what +
                      " (damaged, or written by another program)");
  };
  if (!std::getline(in, line)) {
    problem = std::string(kResultsFile) + " is empty";
    return std::nullopt;
  }
  ++number;
  {
    std::istringstream first(line);
    std::string word;
    int version = 0;
    if (!(first >> word >> version) || word != "tarvek-results" || version != 1) {
      problem =
          std::string(kResultsFile) + " is not a results file of layout 1; the fit is not checked";
      return std::nullopt;
    }
  }
  FitResults r;
  int matrix = 0;
  bool ended = false;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream f(line);
    std::string word;
    if (!(f >> word)) continue;
    if (word == "end") {
      ended = true;
      break;
    }
    if (word == "fit") {
      int notConverged = 0, saved = 0;
      if (!(f >> r.observationCount >> r.varied >> r.iterations >> notConverged >> saved))
        throw damaged("(fit) cannot be read");
      r.saved = saved == 1;
    } else if (word == "parameter") {
      ResultsParameter p;
      int varied = 0;
      double before = 0.0, range = 0.0;
      std::string name1, name2;
      // The starting value, the range and the sixth field are read only to get past them. The
      // numbers must run 1, 2, 3 without gaps, which is what lets fitParameters use number - 1 as
      // an index.
      if (!(f >> p.number >> varied >> before >> range >> p.finalValue >> before >> name1 >>
            name2) ||
          p.number != static_cast<int>(r.parameters.size()) + 1)
        throw damaged("(parameter) cannot be read");
      p.varied = varied == 1;
      // A lone "-" in the file marks an absent name. "C" with "H" gives "C-H" and "C" with "-"
      // gives "C", the same form that variedParameters builds from the terms.
      p.name = (name1 == "-" ? std::string() : name1) + (name2 == "-" ? "" : "-" + name2);
      r.parameters.push_back(p);
    } else if (word == "matrix") {
      if (!(f >> matrix) || matrix < 1) throw damaged("(matrix) cannot be read");
    } else if (word == "observed") {
      int k = 0, given = 0;
      Observation o;
      double wavenumber = 0.0;
      // An observation must name the matrix whose section it stands in, so a lost or displaced
      // matrix line is noticed.
      if (!(f >> k >> o.matrix >> o.mode >> given >> wavenumber >> o.weight) || o.matrix != matrix)
        throw damaged("(observed) cannot be read");
      r.observations.push_back(o);
    }
    // Other lines (modes, intensities, derivatives, later additions) are not needed here.
  }
  // A file cut short while it was written can still end on a complete line; the missing end line
  // is what reveals it.
  if (!ended) throw damaged("is the last: the file has no end line");
  return r;
}

// Stacks the mode derivatives of all matrices into one Jacobian, because the parameters are fitted
// to all of them together. It reads the species from checks and writes the verdicts back there, so
// checkMatrix must have run for every input first.
FitReport checkFit(const std::vector<MatrixInput>& inputs, const ForceField& ff,
                   const VariedParameters& varied, const std::vector<Observation>& observations,
                   std::vector<MatrixCheck>& checks) {
  FitReport report;
  const int nv = static_cast<int>(varied.numbers.size());
  if (observations.empty() || nv == 0) return report;
  // All modes of all matrices, one row each.
  std::vector<int> firstRow;
  int rows = 0;
  for (const MatrixInput& m : inputs) {
    firstRow.push_back(rows);
    rows += m.eigenvectors.empty() ? 0 : m.columnCount;
  }
  std::vector<double> all(static_cast<std::size_t>(rows) * nv, 0.0);
  std::vector<std::pair<int, int>> modeOf(static_cast<std::size_t>(rows));  // (matrix, mode)
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const MatrixInput& m = inputs[k];
    if (m.eigenvectors.empty()) continue;
    // The source and the target are both column-major but differ in column length, the matrix's
    // own columns against all rows, so the entries are copied one by one.
    const std::vector<double> d = modeDerivatives(m, ff, varied);
    for (int c = 0; c < m.columnCount; ++c) {
      const int row = firstRow[k] + c;
      modeOf[static_cast<std::size_t>(row)] = {m.number, c + 1};
      for (int kv = 0; kv < nv; ++kv)
        all[static_cast<std::size_t>(row) + static_cast<std::size_t>(rows) * kv] =
            d[static_cast<std::size_t>(c) + static_cast<std::size_t>(m.columnCount) * kv];
    }
  }
  std::vector<int> observedRows;
  std::vector<double> weights;
  std::vector<bool> observedMatrix(inputs.size(), false);
  for (const Observation& o : observations) {
    // Observations that point to an unknown matrix or mode, or to one without eigenvectors, are
    // left out. The others become a row number: mode 2 of a matrix whose first row is 9 is row 10.
    // A mode observed twice is entered twice, each with its own weight.
    if (o.matrix < 1 || o.matrix > static_cast<int>(inputs.size())) continue;
    const MatrixInput& m = inputs[static_cast<std::size_t>(o.matrix - 1)];
    if (m.eigenvectors.empty() || o.mode < 1 || o.mode > m.columnCount) continue;
    observedRows.push_back(firstRow[static_cast<std::size_t>(o.matrix - 1)] + o.mode - 1);
    weights.push_back(o.weight);
    observedMatrix[static_cast<std::size_t>(o.matrix - 1)] = true;
  }
  if (observedRows.empty()) return report;
  // The Jacobian keeps the rows of unobserved modes too; the analysis returns candidates as row
  // numbers in it, and modeOf turns them back into matrix and mode.
  const analysis::FitDeterminacy f = analysis::analyzeFitDeterminacy(
      ConstMatrixView(all.data(), std::max(rows, 1), rows, nv), observedRows, weights);
  report.ran = true;
  report.varied = nv;
  report.observations = f.observations;
  report.singularValues = f.singularValues;
  report.conditionNumber = f.conditionNumber;
  std::vector<std::string> sentences;
  // Two texts are made for each weak combination. The short sentence goes to the matrices, the
  // longer line with the singular value and the modes worth observing goes to the section on the
  // whole fit.
  for (const analysis::WeakCombination& w : f.weak) {
    const std::string combination = parameterCombinationText(w.parameters, varied.labels);
    sentences.push_back(combination + (w.undetermined ? " is not determined by the data"
                                                      : " is poorly determined by the data"));
    std::string line = sentences.back();
    if (!w.undetermined) {
      char b[32];
      std::snprintf(b, sizeof b, "%.1E", w.singularValue);
      line += std::string(" (relative singular value ") + b + ")";
    }
    if (w.candidates.empty()) {
      line += "; no mode depends on it, so no observation can";
    } else {
      line += "; observing ";
      for (std::size_t k = 0; k < w.candidates.size(); ++k) {
        const auto [matrix, mode] = modeOf[static_cast<std::size_t>(w.candidates[k])];
        const MatrixInput& m = inputs[static_cast<std::size_t>(matrix - 1)];
        char b[32];
        std::snprintf(b, sizeof b, "%.2f",
                      wavenumberOf(m.eigenvalues[static_cast<std::size_t>(mode - 1)]));
        std::string species;
        if (static_cast<std::size_t>(matrix - 1) < checks.size()) {
          const auto& labels = checks[static_cast<std::size_t>(matrix - 1)].species;
          if (static_cast<std::size_t>(mode - 1) < labels.size() &&
              labels[static_cast<std::size_t>(mode - 1)])
            species = ", " + *labels[static_cast<std::size_t>(mode - 1)];
        }
        // Puts "or" before the last candidate and commas between the others: "mode 2 ..., mode 5
        // ... or mode 7 ...".
        if (k > 0) line += k + 1 == w.candidates.size() ? " or " : ", ";
        line += "mode " + std::to_string(mode) + " of matrix " + std::to_string(matrix) + " (" + b +
                " cm-1" + species + ")";
      }
      line += " would determine it";
    }
    report.lines.push_back(line);
  }
  for (std::size_t k = 0; k < checks.size() && k < inputs.size(); ++k)
    if (observedMatrix[k]) {
      // Only matrices that gave at least one usable observation are marked. They all receive the
      // same sentences, since the weakness belongs to the common fit and not to one matrix.
      checks[k].fitResults = true;
      checks[k].undetermined = sentences;
    }
  return report;
}

// Reads bmatrix twice: the first pass finds the column counts, which the record reader needs in
// advance, and the second reads the contents. The modes are added only if cmatrix agrees with
// bmatrix in number and size; otherwise the eigenvectors stay empty, and the later steps test for
// that.
std::vector<MatrixInput> readMatrices(WorkFile& bmatrix, WorkFile* cmatrix, WorkFile* umatrix,
                                      std::vector<std::string>& warnings) {
  // The column count of each matrix from the size of its B-matrix record.
  struct Shape {
    int atoms = 0, internal = 0, equivalent = 0, columns = 0;
  };
  std::vector<Shape> shapes;
  for (;;) {
    RecordReader r;
    if (!bmatrix.read(r)) break;  // B1
    Shape s;
    // The order of the reads follows the record layout. The third integer is read and dropped only
    // to reach the count of equivalent atoms.
    RecordReader b2 = bmatrix.require("the second record of a matrix");
    s.atoms = b2.getInt();
    s.internal = b2.getInt();
    b2.getInt();
    s.equivalent = b2.getInt();
    for (int k = 3; k <= 6; ++k) bmatrix.require("the records of a matrix");
    RecordReader b7 = bmatrix.require("the B-matrix record of a matrix");
    const int withColumns = s.atoms - s.equivalent;
    // The record holds 8-byte numbers, one per coordinate and column: 216 bytes with 3 coordinates
    // give 216 / 24 = 9 columns. Without coordinates there is nothing to divide by, and three
    // columns per atom are assumed.
    if (s.internal > 0)
      s.columns = static_cast<int>(b7.size() / (8 * static_cast<std::size_t>(s.internal)));
    else
      s.columns = 3 * withColumns;
    // The division above drops a remainder, so the size is multiplied out again and must match
    // exactly. The limits on the counts also keep a damaged record from causing huge allocations
    // later.
    if (s.atoms < 1 || withColumns < 1 || s.internal < 0 || s.columns < 1 ||
        s.columns > kMaxColumns ||
        (s.internal > 0 && b7.size() != 8 * static_cast<std::size_t>(s.internal) * s.columns))
      throw FatalError(bmatrix.name() + ": matrix " + std::to_string(shapes.size() + 1) +
                       " is damaged (its counts do not match its B-matrix record)");
    shapes.push_back(s);
  }
  // The first pass has used up the file.
  bmatrix.rewind();

  std::vector<MatrixInput> matrices;
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    MatrixInput m;
    m.number = static_cast<int>(k) + 1;
    m.columnCount = shapes[k].columns;
    readBMatrix(bmatrix, m.columnCount, m.record, /*readB=*/true);
    matrices.push_back(std::move(m));
  }

  if (cmatrix == nullptr) return matrices;
  std::vector<int> dims;
  std::vector<CMatrixList> lists;
  for (;;) {
    const int nb = readCMatrixDimension(*cmatrix);
    if (nb == 0) break;
    // The lists are kept aside until the dimensions have been compared. Each one has to be read
    // even if it is dropped later, because the next dimension stands behind it in the file.
    lists.emplace_back();
    readCMatrixElements(*cmatrix, lists.back());
    dims.push_back(nb);
  }
  if (dims.empty() || umatrix == nullptr) return matrices;
  // The counts are compared first, so the loop cannot index past the end of matrices.
  bool same = dims.size() == matrices.size();
  for (std::size_t k = 0; same && k < dims.size(); ++k) same = dims[k] == matrices[k].columnCount;
  if (!same) {
    warnings.push_back("cmatrix and bmatrix do not describe the same matrices (" +
                       std::to_string(dims.size()) + " and " + std::to_string(matrices.size()) +
                       "); the wavenumbers are not shown");
    return matrices;
  }
  for (std::size_t k = 0; k < matrices.size(); ++k) {
    MatrixInput& m = matrices[k];
    const int nb = m.columnCount;
    m.eigenvalues.resize(static_cast<std::size_t>(nb));
    m.eigenvectors.resize(static_cast<std::size_t>(nb) * nb);
    // The modes are read in sequence, one block per matrix, so this loop has to follow the order
    // of the file. The eigenvectors are column-major with mode c in column c.
    readBlockModes(*umatrix, nb, m.eigenvalues.data(), m.eigenvectors.data(), nb);
    m.cmatrix = std::move(lists[k]);
  }
  return matrices;
}

// Writes the checks in their given order and the common fit last. Each write must pass its fields
// in the number and order that its format expects.
void writePlainReport(std::ostream& out, const std::vector<MatrixCheck>& checks,
                      const std::vector<std::string>& warnings, const FitReport& fit,
                      double tolerance) {
  ReportWriter w(out);
  w.write(kHeading, {plural(static_cast<int>(checks.size()), "matrix", "matrices") +
                     " in the work files of this directory"});
  for (const std::string& text : warnings) w.write(kWarning, {text});
  for (const MatrixCheck& c : checks) {
    w.write(kMatrixHeading, {std::to_string(c.number), c.title});
    w.write(kSizes, {plural(c.atomCount, "atom", "atoms") + ", " +
                     plural(c.coordinatesPerAtom, "coordinate", "coordinates") + " per atom, " +
                     plural(static_cast<int>(c.labels.size()), "internal coordinate",
                            "internal coordinates")});
    if (c.kind != ColumnKind::kCartesian) w.write(kSizes, {kindText(c.kind)});
    // Nothing after this point is meaningful for a skipped matrix, as its coverage was not
    // computed.
    if (!c.skipped.empty()) {
      w.write(kSkipped, {c.skipped});
      continue;
    }
    const analysis::Coverage& v = c.coverage;
    w.write(kRank, {std::to_string(v.rank), std::to_string(v.coordinateCount),
                    v.vibrationalDimension >= 0
                        ? dimensionFormula(c)
                        : std::string("the vibrational dimension is not known for these columns")});
    w.write(kSingular, {v.largestSingularValue, v.smallestKeptSingularValue, v.threshold});
    if (v.redundant == 0) {
      w.write(kRedundantCount, {"none, the coordinates are linearly independent"});
    } else {
      w.write(kRedundantCount, {std::to_string(v.redundant) +
                                (v.redundant == 1 ? " combination of coordinates is"
                                                  : " combinations of coordinates are") +
                                " zero to first order:"});
      for (const std::string& text : c.redundancies) w.write(kCombination, {text});
    }
    if (v.rigidContent > 0)
      w.write(kRigid, {plural(v.rigidContent, "combination", "combinations") +
                       " of coordinates move the molecule as a whole (translation or rotation)"});
    // Three outcomes are kept apart: not assessed, assessed with none missing, and a count. The
    // colon is written only if descriptions of the motions follow, which is not so for transformed
    // columns.
    if (!c.missing) {
      w.write(kMissingCount, {"not assessed for these columns"});
    } else if (*c.missing == 0) {
      w.write(kMissingCount, {"none, the coordinates reach every vibrational direction"});
    } else {
      w.write(kMissingCount,
              {plural(*c.missing, "vibrational direction", "vibrational directions") +
               " that no coordinate reaches" + (c.missingMotions.empty() ? "" : ":")});
      int k = 0;
      for (const std::string& text : c.missingMotions) w.write(kMotion, {++k, text});
    }
    if (c.pointGroup == "n/a") {
      w.write(kPointGroup,
              {c.symmetryNote.empty() ? c.pointGroup : "n/a (" + c.symmetryNote + ")"});
    } else {
      char tol[80];
      std::snprintf(tol, sizeof tol, " (tolerance %.4g A; the largest deviation of an atom %.4f A)",
                    tolerance, c.deviation);
      w.write(kPointGroup, {c.pointGroup + tol});
      w.write(kSymmetryLine, {"operations", c.operations});
      w.write(kSymmetryLine, {"axes", c.convention});
      if (!c.gammaVib.empty()) w.write(kSymmetryLine, {"Gamma_vib", c.gammaVib});
      bool any = false;
      for (std::size_t k = 0; k < c.species.size(); ++k) {
        if (!c.species[k]) continue;
        // The heading waits for the first mode that has a species, so it does not appear above an
        // empty list.
        if (!any) w.write(kSpeciesHeading);
        any = true;
        const bool mixed = std::find(c.mixedModes.begin(), c.mixedModes.end(),
                                     static_cast<int>(k) + 1) != c.mixedModes.end();
        char share[64];
        std::snprintf(share, sizeof share, "  mixed: only %.0f%% %s", 100.0 * c.shares[k],
                      c.species[k]->c_str());
        w.write(kSpecies, {static_cast<int>(k) + 1, c.wavenumbers[k],
                           *c.species[k] + (mixed ? std::string(share) : std::string())});
      }
      if (!c.symmetryCoordinateProblem.empty())
        w.write(kSectionHeading, {"no symmetry coordinates: " + c.symmetryCoordinateProblem});
      if (!c.symmetryCoordinates.empty()) {
        w.write(kSectionHeading,
                {"symmetry coordinates, in the deck's section syntax (P.E.D. over symmetry "
                 "coordinates):"});
        for (const std::string& line : c.symmetryCoordinates) w.write(kSectionLine, {line});
        if (!c.redundantSymmetryCoordinates.empty()) {
          w.write(kSectionHeading, {"redundant combinations, set apart (not in the section):"});
          for (const std::string& line : c.redundantSymmetryCoordinates)
            w.write(kCombination, {line});
        }
      }
    }
    if (!c.fitResults)
      w.write(kFit, {"no refinement results in this directory"});
    else if (c.undetermined.empty())
      w.write(kFit, {"every combination of varied parameters is determined by the data"});
    else
      w.write(kFit,
              {plural(static_cast<int>(c.undetermined.size()), "combination", "combinations") +
               " of varied parameters weakly or not determined (FIT OF THE JOB below):"});
    for (const std::string& text : c.undetermined) w.write(kCombination, {text});
    if (!c.wavenumbers.empty()) {
      // The values go out in one call, so that the repeated group of the format can break them
      // into lines; one call per value would repeat the heading.
      FieldList values;
      for (double x : c.wavenumbers) values.emplace_back(x);
      w.write(kWavenumbers, values);
    }
  }
  if (fit.ran) {
    w.write(kFitHeading, {plural(fit.varied, "varied parameter", "varied parameters") + ", " +
                          plural(fit.observations, "observation", "observations")});
    FieldList values;
    for (double x : fit.singularValues) values.emplace_back(x);
    w.write(kFitSingular, values);
    char b[32];
    std::snprintf(b, sizeof b, "%.4E", fit.conditionNumber);
    // The limit 1E+02 is fixed text and has to be kept in step with the analysis that decides
    // which combinations are weak.
    w.write(kFitCondition, {std::isfinite(fit.conditionNumber)
                                ? std::string(b) + " (largest over smallest; above 1E+02 a "
                                                   "combination is poorly determined)"
                                : std::string("infinite (the smallest singular value is 0)")});
    if (fit.lines.empty())
      w.write(kFitLine, {"every combination of varied parameters is determined by the data"});
    for (const std::string& text : fit.lines) w.write(kFitLine, {text});
  }
  w.flush();
}

// Writes the JSON by hand, with every text passed through jsonString and the measured values
// through jsonNumber. Unlike the plain report it writes the full set of fields for a skipped
// matrix too, so a reader finds the same keys and looks at "skipped" first.
void writeJsonReport(std::ostream& out, const std::vector<MatrixCheck>& checks,
                     const std::vector<std::string>& warnings, const FitReport& fit) {
  out << "{\n  \"schema\": " << kJsonSchema << ",\n  \"warnings\": ";
  jsonStrings(out, warnings);
  out << ",\n  \"fit\": ";
  if (!fit.ran) {
    out << "null";
  } else {
    out << "{\"varied\": " << fit.varied << ", \"observations\": " << fit.observations
        << ", \"singular_values\": [";
    for (std::size_t i = 0; i < fit.singularValues.size(); ++i) {
      if (i > 0) out << ", ";
      jsonNumber(out, fit.singularValues[i], "%.6e");
    }
    out << "], \"condition_number\": ";
    jsonNumber(out, fit.conditionNumber, "%.6e");
    out << ", \"weak\": ";
    jsonStrings(out, fit.lines);
    out << "}";
  }
  out << ",\n  \"matrices\": [";
  for (std::size_t k = 0; k < checks.size(); ++k) {
    const MatrixCheck& c = checks[k];
    const analysis::Coverage& v = c.coverage;
    out << (k > 0 ? "," : "") << "\n    {\n";
    out << "      \"matrix\": " << c.number << ",\n      \"title\": ";
    jsonString(out, c.title);
    out << ",\n      \"atoms\": " << c.atomCount
        << ",\n      \"coordinates_per_atom\": " << c.coordinatesPerAtom
        << ",\n      \"internal_coordinates\": " << c.labels.size() << ",\n      \"skipped\": ";
    if (c.skipped.empty())
      out << "null";
    else
      jsonString(out, c.skipped);
    out << ",\n      \"point_group\": ";
    jsonString(out, c.pointGroup);
    out << ",\n      \"wavenumbers\": [";
    for (std::size_t i = 0; i < c.wavenumbers.size(); ++i) {
      if (i > 0) out << ", ";
      jsonNumber(out, c.wavenumbers[i], "%.4f");
    }
    out << "],\n      \"species\": [";
    // Species and wavenumbers have the same length, and null keeps the place of a mode without a
    // species, so entry i of both arrays is the same mode. The numbers in "mixed" count from 1.
    for (std::size_t i = 0; i < c.species.size(); ++i) {
      if (i > 0) out << ", ";
      if (c.species[i])
        jsonString(out, *c.species[i]);
      else
        out << "null";
    }
    out << "],\n      \"mixed\": [";
    for (std::size_t i = 0; i < c.mixedModes.size(); ++i)
      out << (i > 0 ? ", " : "") << c.mixedModes[i];
    out << "],\n      \"gamma_vib\": ";
    jsonString(out, c.gammaVib);
    out << ",\n      \"operations\": ";
    jsonString(out, c.operations);
    out << ",\n      \"axes\": ";
    jsonString(out, c.convention);
    // These keys are the exception to the fixed set: they are present only when there is something
    // to say.
    if (!c.symmetryCoordinateProblem.empty()) {
      out << ",\n      \"symmetry_coordinates_problem\": ";
      jsonString(out, c.symmetryCoordinateProblem);
    }
    if (!c.symmetryCoordinates.empty()) {
      out << ",\n      \"symmetry_coordinates\": ";
      jsonStrings(out, c.symmetryCoordinates);
      out << ",\n      \"redundant_symmetry_coordinates\": ";
      jsonStrings(out, c.redundantSymmetryCoordinates);
    }
    out << ",\n      \"rank\": " << v.rank << ",\n      \"vibrational_dimension\": ";
    // A negative dimension means that it is not known for this kind of columns; null keeps a
    // reader from taking it for a number.
    if (v.vibrationalDimension >= 0 && c.skipped.empty())
      out << v.vibrationalDimension;
    else
      out << "null";
    out << ",\n      \"redundant\": " << v.redundant << ",\n      \"redundancies\": ";
    jsonStrings(out, c.redundancies);
    out << ",\n      \"missing\": ";
    if (c.missing)
      out << *c.missing;
    else
      out << "null";
    out << ",\n      \"missing_motions\": ";
    jsonStrings(out, c.missingMotions);
    out << ",\n      \"singular_values\": {\"largest\": ";
    jsonNumber(out, v.largestSingularValue, "%.6e");
    out << ", \"smallest_kept\": ";
    jsonNumber(out, v.smallestKeptSingularValue, "%.6e");
    out << ", \"threshold\": ";
    jsonNumber(out, v.threshold, "%.6e");
    out << "},\n      \"undetermined\": ";
    jsonStrings(out, c.undetermined);
    out << "\n    }";
  }
  out << (checks.empty() ? "]\n}\n" : "\n  ]\n}\n");
  // Flushing here makes a failed write show in the stream state, which runCheck tests right after
  // the report.
  out.flush();
}

namespace {

// The results file of the directory, when there is one.
std::optional<FitResults> readResults(std::vector<std::string>& warnings) {
  std::ifstream in(kResultsFile, std::ios::binary);
  // A directory without results is normal, so this gives no warning.
  if (!in) return std::nullopt;
  std::ostringstream text;
  // Copying from an empty file sets the fail bit on the text stream and not on the file, so the
  // case passes the next test and parseResults reports it as empty.
  text << in.rdbuf();
  if (in.bad()) throw FatalError(std::string(kResultsFile) + ": cannot be read");
  std::string problem;
  std::optional<FitResults> r = parseResults(text.str(), problem);
  if (!problem.empty()) warnings.push_back(problem);
  return r;
}

// The varied parameters of the fit, named by their statements in "vibpot"
// when it holds the same parameters, else by the first terms the results
// file gives; `ff` takes the values the fit ended with (the modes in
// "umatrix" belong to them).
VariedParameters fitParameters(const FitResults& results, ForceField& ff) {
  if (ff.parameterCount() != static_cast<int>(results.parameters.size())) {
    // The parameters of "vibpot" do not fit the results, so they are replaced by bare ones. Their
    // number must still be right, because modeDerivatives needs it to unpack pairs of scale
    // factors. The range 1.0 is only a mark for "varied".
    ff.clear();
    for (const ResultsParameter& p : results.parameters) {
      ForceFieldParameter f;
      f.variationRange = p.varied ? 1.0 : 0.0;
      ff.parameters.push_back(f);
    }
  }
  // The counts agree by now and parseResults has ensured that the numbers run from 1, so every
  // index exists.
  for (const ResultsParameter& p : results.parameters) ff.parameter(p.number).value = p.finalValue;
  const VariedParameters fromTerms = variedParameters(ff);
  VariedParameters v;
  for (const ResultsParameter& p : results.parameters)
    if (p.varied) v.numbers.push_back(p.number);
  // The names built from the terms are used only if both sources agree on which parameters were
  // varied; after a replacement there are no terms and the names from the results file serve.
  if (fromTerms.numbers == v.numbers && ff.termCount() > 0) return fromTerms;
  std::vector<std::string> names;
  for (int n : v.numbers) names.push_back(results.parameters[static_cast<std::size_t>(n - 1)].name);
  for (std::size_t k = 0; k < v.numbers.size(); ++k) {
    const bool shared = std::count(names.begin(), names.end(), names[k]) > 1;
    v.labels.push_back(shared || names[k].empty()
                           ? names[k] + "[" + std::to_string(v.numbers[k]) + "]"
                           : names[k]);
  }
  return v;
}

}  // namespace

// Runs the whole check and returns the exit code: 0 when every matrix was checked, 1 when one was
// skipped or there are none, 2 for a held lock, unusable files or failed output, 3 for an
// unexpected error. Reports go to out, and messages about failures to err.
int runCheck(const CheckOptions& options, std::ostream& out, std::ostream& err) {
  try {
    // A run in this directory may be rewriting the files just now.
    if (const int pid = runLockHolder(); pid != 0) {
      err << "tarvek-check: " << runLockHeldMessage(pid) << '\n';
      return 2;
    }
    WorkFile bmatrix("bmatrix"), cmatrix("cmatrix"), umatrix("umatrix"), vibpot("vibpot");
    const int bStatus = bmatrix.openForReading();
    if (bStatus != 0) {
      err << "tarvek-check: bmatrix: cannot open the work file (" << std::strerror(bStatus)
          << "); run a job with NMOLE in this directory first\n";
      return 2;
    }
    const bool haveC = cmatrix.openForReading() == 0;
    // The eigenvectors are of use only together with the C-matrix, so umatrix is not even opened
    // without it.
    const bool haveU = haveC && umatrix.openForReading() == 0;

    // Whether the files belong together, said before they are read so that
    // it stands beside a read error it explains.
    std::vector<std::string> warnings;
    if (const std::optional<Manifest> manifest = readManifest())
      warnings = manifestMismatches(*manifest, {"bmatrix", "cmatrix", "umatrix", "vibpot"}, haveU);

    std::vector<MatrixInput> inputs;
    std::optional<FitResults> results;
    ForceField ff;
    try {
      inputs =
          readMatrices(bmatrix, haveC ? &cmatrix : nullptr, haveU ? &umatrix : nullptr, warnings);
      // The results are read only if umatrix is there, because the test of the fit needs the
      // modes. "vibpot" is optional: without it fitParameters falls back on the names in the
      // results file.
      if (haveU) results = readResults(warnings);
      if (results && vibpot.openForReading() == 0) readVibpot(vibpot, ff);
    } catch (const FatalError& e) {
      // The warnings would normally appear in the report, which is not written in this case.
      for (const std::string& text : warnings) err << "tarvek-check: warning: " << text << '\n';
      err << "tarvek-check: " << e.what() << '\n';
      return 2;
    }
    bmatrix.close();
    cmatrix.close();
    umatrix.close();
    vibpot.close();
    if (inputs.empty()) {
      for (const std::string& text : warnings) err << "tarvek-check: warning: " << text << '\n';
      err << "tarvek-check: bmatrix holds no matrices; nothing to check\n";
      return 1;
    }

    std::vector<MatrixCheck> checks;
    bool anySkipped = false;
    for (const MatrixInput& in : inputs) {
      // All matrices are checked before the fit, since checkFit takes the species of the candidate
      // modes from here and adds its findings to these entries.
      checks.push_back(checkMatrix(in, options));
      if (!checks.back().skipped.empty()) anySkipped = true;
    }
    FitReport fit;
    if (results && results->varied > 0 && !results->observations.empty()) {
      const VariedParameters varied = fitParameters(*results, ff);
      fit = checkFit(inputs, ff, varied, results->observations, checks);
    }
    if (options.json)
      writeJsonReport(out, checks, warnings, fit);
    else
      writePlainReport(out, checks, warnings, fit, options.tolerance);
    // Catches a full disk or a closed pipe, so that a cut-off report does not end with a code of
    // success.
    if (!out) {
      err << "tarvek-check: cannot write to standard output\n";
      return 2;
    }
    return anySkipped ? 1 : 0;
  } catch (const analysis::EigenproblemFailed& e) {
    // Numbers that no molecule gives: the work files are damaged.
    err << "tarvek-check: " << e.what()
        << " on the numbers of the work files: damaged or hand-edited files?\n";
    return 2;
  } catch (const std::exception& e) {
    err << "tarvek-check: internal error: " << e.what() << '\n';
    return 3;
  }
}

}  // namespace tarvek::check
