/*
 * Turns a calculation file into the text of a deck and, when there is a Hessian, of a Cartesian
 * force field, and writes them to a directory. prepare runs the chain: read, perceive and edit
 * bonds, generate coordinates, check that they span the vibrations, project the Hessian, choose
 * classes, add symmetry, compose the texts. checkCoverage fills the B-matrix that symmetrySection
 * reads, and prepareHessian changes the Hessian that cartfcText prints, so these steps cannot be
 * swapped. Problems that stop the run travel as PrepError, milder ones as warnings in the result.
 * runPrep creates files after prepare has finished.
 */
#include "prep/prep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "analysis/vibspace.h"
#include "base/capacities.h"
#include "base/deck.h"
#include "base/report.h"
#include "coords/bmrows.h"
#include "model/units.h"
#include "prep/elements.h"
#include "symmetry/species.h"
#include "symmetry/symcoords.h"

namespace tarvek::prep {

namespace fs = std::filesystem;

namespace {

// The batch core drops the eigenvalues of B^T B below this when it carries
// the Cartesian force field into internal coordinates: a direction spanned
// more weakly than its square root is lost there.
constexpr double kTransformationCutoff = 5.0e-6;

// The format must hold exactly one conversion, for a double, and text beyond 63 characters is cut.
// format("%.4f", 1.0) gives "1.0000".
std::string format(const char* f, double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, f, v);
  return buffer;
}

std::string percent(double share) { return format("%.0f", 100.0 * share) + " %"; }

// ------------------------------------------------------------ connectivity

int atomFromText(const std::string& given, const std::vector<std::string>& names,
                 const std::string& option) {
  // Names are tried before numbers and must match exactly, case included. A number counts from 1
  // while the result counts from 0, so "3" gives index 2.
  for (std::size_t a = 0; a < names.size(); ++a)
    if (names[a] == given) return static_cast<int>(a);
  char* end = nullptr;
  const long n = std::strtol(given.c_str(), &end, 10);
  // The whole text must be a number, so "2x" fails. A number too large for long comes back from
  // strtol as the largest long, which the upper bound then rejects.
  if (!given.empty() && end && *end == '\0' && n >= 1 && n <= static_cast<long>(names.size()))
    return static_cast<int>(n - 1);
  throw PrepError(option + ": no atom '" + given + "' (atoms are named " + names.front() + ", " +
                  (names.size() > 1 ? names[1] + ", ... " : "") + "or numbered 1 to " +
                  std::to_string(names.size()) + " in the file's order)");
}

std::pair<int, int> bondFromText(const std::string& given, const std::vector<std::string>& names,
                                 const std::string& option) {
  // The split is at the first dash: "C1-H2" gives "C1" and "H2". In "1--2" the second part is
  // "-2", which is below 1 and so refused as an atom number.
  const auto dash = given.find('-');
  if (dash == std::string::npos)
    throw PrepError(option + " " + given + ": expected two atoms joined by '-' (such as C1-H2)");
  const std::string what = option + " " + given;
  int a = atomFromText(given.substr(0, dash), names, what);
  int b = atomFromText(given.substr(dash + 1), names, what);
  if (a == b) throw PrepError(what + ": an atom cannot be bonded to itself");
  // The smaller index goes first, as in the pairs from perceiveBonds. prepare looks bonds up in a
  // set, where (4, 1) would not match (1, 4).
  if (a > b) std::swap(a, b);
  return {a, b};
}

// --------------------------------------------------------- deck writing

std::string coefficientText(double c) { return format("%+.6f", c); }

// Joins the atom names with dashes in the order the primitive holds them, so three atoms give text
// like "H2-C1-H3". The indices count from 0, with dummy atoms after the real ones as in `names`.
std::string primitiveText(const Primitive& p, const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t k = 0; k < p.atoms.size(); ++k)
    s += (k ? "-" : "") + names[static_cast<std::size_t>(p.atoms[k])];
  return s;
}

// The lines of one coordinate: its group name, then its elementary
// coordinates joined by "+", a line per run of equal coefficients (the
// language gives one coefficient per line), lines within 80 columns.
// Hidden bonds lead a coordinate in a group of their own ("XB1: C1-X1!,"):
// a force-field term on a group that starts with a row without B-matrix row
// would be ignored.
void writeCoordinate(std::vector<std::string>& lines, const GeneratedCoordinate& c,
                     const std::vector<std::string>& names, int& hiddenGroups) {
  // A coordinate needs at least one term, because the first one is read without a test. It also
  // decides the mark after the group name for the whole coordinate: "/" for a torsion, ":"
  // otherwise.
  const bool torsion = c.terms.front().primitive.type == kTorsion;
  std::size_t k = 0;
  if (c.terms[k].primitive.hidden) {
    // The counter belongs to the caller and runs through the whole deck, so each hidden group gets
    // a name of its own: XB1, XB2 and so on.
    std::string line = "XB" + std::to_string(++hiddenGroups) + ":";
    while (k < c.terms.size() && c.terms[k].primitive.hidden)
      line += " " + primitiveText(c.terms[k++].primitive, names) + "!,";
    lines.push_back(line);
  }
  std::string line = c.name + (torsion ? "/ " : ": ");
  // Each pass handles one run of terms with equal coefficients. Terms of +1, +1, -0.5 and -0.5
  // become two lines, the first ending in "+" without a number and the second ending in ",
  // -0.500000".
  while (k < c.terms.size()) {
    const double coefficient = c.terms[k].coefficient;
    std::string chunk;
    // Elementary coordinates of this line.
    while (k < c.terms.size() && c.terms[k].coefficient == coefficient) {
      const Primitive& p = c.terms[k].primitive;
      std::string text = primitiveText(p, names);
      const bool last = k + 1 == c.terms.size();
      const bool coefficientChanges = !last && c.terms[k + 1].coefficient != coefficient;
      // Visible terms are joined by " + ", and a comma after the last one closes the coordinate. A
      // hidden primitive brings "!" and a comma of its own in either place.
      std::string joint = p.hidden ? "!, " : (last ? "," : " + ");
      if (p.hidden && last) joint = "!,";
      const std::string tail = coefficient == 1.0 ? "" : " " + coefficientText(coefficient);
      // The length counts the coefficient too, since it has to follow on the same line. An empty
      // chunk is never closed, so each line holds at least one primitive even when that primitive
      // is longer than the limit.
      if (line.size() + chunk.size() + text.size() + joint.size() + tail.size() > 79 &&
          !chunk.empty()) {
        // Close this line with "+" and carry on with the same coefficient.
        std::string full = line + chunk;  // ends with " + "
        while (!full.empty() && full.back() == ' ') full.pop_back();
        lines.push_back(full + tail);
        line.clear();
        chunk.clear();
      }
      chunk += text + joint;
      ++k;
      if (coefficientChanges) break;
    }
    // A coefficient of exactly 1 is left out of the text. Trailing blanks of the last joint are
    // stripped first, so the number stands one blank behind the comma or "+".
    const std::string tail = coefficient == 1.0 ? "" : " " + coefficientText(coefficient);
    std::string text = line + chunk;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    lines.push_back(text + tail);
    line.clear();
  }
}

// Names joined with ", " over lines of at most 80 columns, the last line
// followed by `end`.
void writeTermList(std::vector<std::string>& lines, const std::vector<std::string>& names,
                   const std::string& end) {
  std::string line;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    // The end text is attached to the last name before the length is tested, so a value never
    // lands on a line without a name. Names "A" and "B" with the end ": 1.0000 0.1" give "A, B:
    // 1.0000 0.1".
    const std::string piece = names[i] + (last ? end : ",");
    if (!line.empty() && line.size() + 1 + piece.size() > 80) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + piece;
  }
  lines.push_back(line);
}

// One parameter of the deck and the coordinates that share it. `key` separates the classes, `kind`
// picks the placeholder force constant, `meaning` goes into a comment line, and `groups` holds the
// coordinate names in the order of the set.
struct ScaleClass {
  std::string key;
  std::string kind;
  std::string meaning;
  std::vector<std::string> groups;
};

// Force constants for a deck without a Hessian, picked by kind alone; a kind not listed gets 0.5.
// The deck marks them as placeholders in a comment line.
double placeholderConstant(const std::string& kind) {
  if (kind == "STR" || kind == "SSTR" || kind == "ASTR") return 5.0;
  if (kind == "TOR" || kind == "RTOR") return 0.1;
  if (kind == "WAG" || kind == "LIN" || kind == "TWIS") return 0.3;
  return 0.5;
}

// Carbon comes first, hydrogen second, other elements by symbol, and a count of 1 is not written.
// Atoms {8, 6, 1, 1, 1, 1} give "CH4O". The same ranking holds without carbon, so {7, 1, 1, 1}
// gives "H3N".
std::string formula(const std::vector<int>& z) {
  std::map<int, int> count;
  for (int e : z) ++count[e];
  std::vector<int> order;
  for (auto& [e, n] : count) order.push_back(e);
  std::stable_sort(order.begin(), order.end(), [](int a, int b) {
    const int ra = a == 6 ? 0 : (a == 1 ? 1 : 2), rb = b == 6 ? 0 : (b == 1 ? 1 : 2);
    if (ra != rb) return ra < rb;
    return elementSymbol(a) < elementSymbol(b);
  });
  std::string f;
  for (int e : order) f += elementSymbol(e) + (count[e] > 1 ? std::to_string(count[e]) : "");
  return f;
}

// One measured band assigned to a calculated vibration. The mode number leaves out translations
// and rotations; deckText adds their count when it writes the line.
struct Observation {
  double wavenumber = 0.0;
  int mode = 0;  // vibrational mode, from 1
};

// Reads one observation per line; "#" starts a comment and blank lines are skipped. `vibrations`
// is the highest mode accepted and `rule` explains that number in the message. The order of the
// file is kept and repeated modes are not merged. A file without any observation is an error, not
// an empty result.
std::vector<Observation> readObserved(const std::string& path, int vibrations,
                                      const std::string& rule) {
  std::istringstream in(readFile(path));
  std::vector<Observation> out;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so the number in a message matches the
    // line in the file.
    ++number;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream s(line);
    std::vector<std::string> w;
    std::string word;
    while (s >> word) w.push_back(word);
    if (w.empty()) continue;
    const std::string where = path + " line " + std::to_string(number) + ": ";
    if (w.size() != 2)
      throw PrepError(where + "expected a wavenumber and a vibrational mode number");
    char* end = nullptr;
    const double v = std::strtod(w[0].c_str(), &end);
    // strtod stops at the first character it cannot use, so "1650cm" leaves text behind and fails.
    // It also reads "inf" and "nan", which the finite test turns away.
    if (*end != '\0' || !std::isfinite(v) || v <= 0)
      throw PrepError(where + "'" + w[0] + "' is not a wavenumber (a positive number in cm-1)");
    const long mode = std::strtol(w[1].c_str(), &end, 10);
    if (*end != '\0' || mode < 1)
      throw PrepError(where + "'" + w[1] + "' is not a vibrational mode number (1, 2, ...)");
    // With three vibrations, mode 4 stops the run here. The bound also catches numbers too large
    // for long and keeps the value within int for the cast below.
    if (mode > vibrations)
      throw PrepError(where + "vibrational mode " + w[1] + " does not exist: the molecule has " +
                      std::to_string(vibrations) + " (" + rule + ")");
    out.push_back(Observation{v, static_cast<int>(mode)});
  }
  if (out.empty()) throw PrepError(path + ": no observed wavenumbers in the file");
  return out;
}

// The positions as the deck writes them (ten decimals), so that the rows
// prep checks are those the batch core will build.
std::vector<Vec3> asWritten(const std::vector<Vec3>& positions) {
  std::vector<Vec3> out;
  for (const Vec3& p : positions) {
    Vec3 q;
    // Printing and reading back gives the same rounding as the deck: 1.23456789014 becomes
    // 1.2345678901. The format must stay equal to the one deckText uses for positions, or the rows
    // checked here would belong to a slightly different geometry.
    for (int k = 0; k < 3; ++k) q[k] = std::stod(format("%.10f", p[k]));
    out.push_back(q);
  }
  return out;
}

// Builds the B-matrix rows of the set with the batch core's own code into B
// (rows: the coordinates; columns: the real atoms, then the dummy atoms) and
// returns their rank and coverage of the vibrations; a set that misses a
// vibrational direction is a PrepError naming the motion by its atoms.
analysis::Coverage checkCoverage(const CoordinateSet& set, const std::vector<std::string>& names,
                                 const std::vector<Vec3>& positions, const std::string& input,
                                 int vibrations, const std::string& rule, Matrix& B) {
  const int n = static_cast<int>(positions.size());
  const int dummies = static_cast<int>(set.dummies.size());
  const int nc = static_cast<int>(set.coordinates.size());
  const std::vector<Vec3> deckPositions = asWritten(positions);
  const std::vector<Vec3> dummyPositions = asWritten(set.dummies);
  InternalCoordinateSet ics;
  // Each coordinate becomes one group of consecutive rows, one row per term. Atoms and coordinates
  // count from 0 in the generated set but from 1 in the batch core's structures, hence the + 1 in
  // the slots and in `internal`.
  for (int i = 0; i < nc; ++i) {
    const GeneratedCoordinate& c = set.coordinates[static_cast<std::size_t>(i)];
    for (const Term& t : c.terms) {
      ElementaryCoordinate row;
      row.type = t.primitive.type;
      for (std::size_t k = 0; k < t.primitive.atoms.size(); ++k)
        row.slot[k] = t.primitive.atoms[k] + 1;
      // The fifth slot carries the hidden mark. The atoms use the slots before it, so a primitive
      // can have at most four.
      row.slot[4] = t.primitive.hidden ? 1 : 0;
      row.internal = i + 1;
      row.coefficient = t.coefficient;
      ics.rows.push_back(row);
    }
    CoordinateGroup group;
    group.name = c.name;
    // Names are padded with blanks or cut to a fixed width, 8 characters here and 6 for the atoms
    // below.
    group.name.resize(8, ' ');
    // Taken after this coordinate's rows are in, so it marks the end of the group: coordinates
    // with 1 and 3 terms end at rows 1 and 4.
    group.lastRow = ics.rowCount();
    ics.groups.push_back(group);
  }
  ics.internalCount = nc;
  const int all = n + dummies;
  std::vector<Atom> atoms(static_cast<std::size_t>(all));
  std::vector<double> coords(static_cast<std::size_t>(3 * all));
  for (int a = 0; a < all; ++a) {
    atoms[static_cast<std::size_t>(a)].name = names[static_cast<std::size_t>(a)];
    atoms[static_cast<std::size_t>(a)].name.resize(6, ' ');
    atoms[static_cast<std::size_t>(a)].equivalent = a + 1;
    // Real atoms come first and dummy atoms after them, in names, coordinates and columns alike.
    // That order lets the coverage step drop the dummies by viewing just the first 3 * n columns.
    const Vec3& p = a < n ? deckPositions[static_cast<std::size_t>(a)]
                          : dummyPositions[static_cast<std::size_t>(a - n)];
    for (int k = 0; k < 3; ++k) coords[static_cast<std::size_t>(3 * a + k)] = p[k];
  }
  // Replaces the one-column matrix that prepare passed in. It has kLd rows although nc of them are
  // used, because the views taken here and in prepare step from column to column by kLd.
  B = Matrix(kLd, 3 * all);
  const BMatrixRows rows = buildBMatrixRows(B.view(kLd, 3 * all), positionsOf(coords), ics, atoms);
  // The rows are built from coordinates that prep generated itself, so a message from the row
  // builder points at the generator and not at the user's input. The run stops with the messages
  // quoted.
  if (!rows.lines.empty() || rows.capacityExceeded) {
    std::ostringstream text;
    ReportWriter report(text);
    rows.lines.writeTo(report);
    report.flush();
    throw PrepError("internal error: the generated coordinates give B-matrix messages: " +
                    text.str());
  }
  // The cutoff is meant for eigenvalues of B^T B, which are the squares of the singular values of
  // B. Its square root is therefore passed on: about 0.0022 for 5.0e-6.
  const analysis::Coverage coverage = analysis::analyzeCoverage(
      ConstMatrixView(B.data(), kLd, nc, 3 * n), deckPositions, std::sqrt(kTransformationCutoff));
  if (!coverage.complete()) {
    std::string what;
    // At most three missing motions are described; the others are only counted, as "and 2 more"
    // for five.
    const std::size_t shownMotions = std::min<std::size_t>(coverage.missing.size(), 3);
    for (std::size_t m = 0; m < shownMotions; ++m) {
      what += m ? "; " : "";
      what += "a motion chiefly of ";
      double shown = 0.0;
      int count = 0;
      for (const auto& [atom, share] : coverage.missing[m].atomShares) {
        // Stops after four atoms, or once those named hold 80 % of the motion, but names at least
        // one. Shares of 0.5, 0.35 and 0.1 print the first two, which together reach 0.85.
        if (count == 4 || (count > 0 && shown >= 0.8)) break;
        what += (count ? ", " : "") + names[static_cast<std::size_t>(atom - 1)] + " (" +
                percent(share) + ")";
        shown += share;
        ++count;
      }
    }
    if (coverage.missing.size() > shownMotions)
      what += "; and " + std::to_string(coverage.missing.size() - shownMotions) + " more";
    throw PrepError(input + ": the " + std::to_string(nc) + " coordinates do not span " +
                    std::to_string(coverage.missing.size()) + " of the " +
                    std::to_string(vibrations) + " vibrational directions (" + rule + "): " + what +
                    "; add a bond with --bond A-B, or try --coords valence");
  }
  return coverage;
}

// ------------------------------------------------------ symmetry coordinates

struct SymmetrySection {
  std::vector<std::string> lines;  // the section, then comment lines of the redundant ones
  // Symmetry coordinates in the section itself; `redundant` counts the combinations that appear in
  // its comment lines instead.
  int count = 0;
  int redundant = 0;
  std::string species;  // "2A1 + B2"
};

// Numbers of the internal coordinates that the section's pairs name.
std::set<int> coordinatesNamed(const std::vector<std::string>& lines) {
  // A line such as "A1: 1 0.5, 3 -0.5;" gives 1 and 3. The name before the colon is dropped first
  // because it would upset the reading in pairs. Lines are read one at a time, so a number and its
  // coefficient must stand on the same line.
  std::set<int> named;
  for (const std::string& line : lines) {
    std::string text = line;
    if (const auto colon = text.find(':'); colon != std::string::npos) text.erase(0, colon + 1);
    for (char& ch : text)
      if (ch == ',' || ch == ';') ch = ' ';
    std::istringstream in(text);
    std::string number, coefficient;
    while (in >> number >> coefficient) named.insert(std::stoi(number));
  }
  return named;
}

// Text over comment lines ("* ...") of at most 80 columns, broken at blanks.
void appendComment(std::vector<std::string>& lines, const std::string& text) {
  std::istringstream words(text);
  std::string word, line = "*";
  while (words >> word) {
    // The test on "*" lets a word longer than the width stand on a line by itself, without a bare
    // "*" written before it. Words are not split, and empty text adds no line.
    if (line.size() + 1 + word.size() > static_cast<std::size_t>(kDeckColumns) && line != "*") {
      lines.push_back(line);
      line = "*";
    }
    line += " " + word;
  }
  if (line != "*") lines.push_back(line);
}

// The point group of the molecule and the symmetry coordinates of the
// generated internal coordinates (B: their rows over the real atoms, at the
// positions as the deck writes them). Without symmetry, or when the
// coordinates give no set, a warning says why and the deck keeps the P.E.D.
// over the internal coordinates.
std::optional<SymmetrySection> symmetrySection(const QcData& data, const PrepOptions& options,
                                               ConstMatrixView B,
                                               const std::vector<Vec3>& positions,
                                               const analysis::Coverage& coverage, int vibrations,
                                               PrepResult& result) {
  // Atoms are equivalent when element and mass agree: an isotope breaks the
  // symmetry of the vibrations.
  std::vector<int> kinds;
  {
    // `seen` lists the distinct pairs of element and mass, and an atom's kind is its place in that
    // list. Water written as O, H, H gives kinds 0, 1, 1. With one hydrogen replaced by deuterium
    // it gives 0, 1, 2, so the two no longer count as equivalent.
    std::vector<std::pair<int, double>> seen;
    for (std::size_t a = 0; a < data.masses.size(); ++a) {
      std::size_t k = 0;
      while (k < seen.size() && !(seen[k].first == data.atomicNumbers[a] &&
                                  std::fabs(seen[k].second - data.masses[a]) <= 1.0e-6))
        ++k;
      if (k == seen.size()) seen.emplace_back(data.atomicNumbers[a], data.masses[a]);
      kinds.push_back(static_cast<int>(k));
    }
  }
  const std::string tolerance = format("%g", options.symmetryTolerance) + " A";
  const std::string without = ": the P.E.D. stays over the internal coordinates";
  const symmetry::PointGroup group =
      symmetry::findPointGroup(positions, data.masses, kinds, options.symmetryTolerance);
  // Recorded before the checks that can still give up, so a result may name a point group and yet
  // hold no symmetry coordinates.
  result.pointGroup = group.symbol;
  if (group.symbol == "C1") {
    result.warnings.push_back(
        "--symmetry: the molecule has no symmetry (point group C1 at the "
        "tolerance " +
        tolerance + "), so no symmetry coordinates" + without);
    return std::nullopt;
  }
  const symmetry::SymmetryCoordinateSet set = symmetry::buildSymmetryCoordinates(group, B);
  const std::string inGroup = "--symmetry: point group " + group.symbol + ": ";
  if (!set.ok) {
    // Ring deformations and other Fourier combinations of the natural set go
    // into mixtures of each other under the ring's rotations; the operations
    // take valence coordinates onto one another.
    const std::string hint =
        options.scheme == CoordinateScheme::kNatural &&
                set.problem.find("no image") != std::string::npos
            ? "; the natural coordinates of rings mix under the operations, --coords valence "
              "gives symmetry coordinates"
            : "";
    result.warnings.push_back(inGroup + "no symmetry coordinates (" + set.problem + ")" + without +
                              hint);
    return std::nullopt;
  }
  const int redundant = static_cast<int>(set.redundant.size());
  // If the coverage check found one redundant coordinate and the symmetrised set has two empty
  // combinations, one direction is lost and the set is refused. An equal or smaller number passes.
  if (redundant > coverage.redundant) {
    // The symmetrised rows lose a direction the rows at this geometry have:
    // the set would leave part of some mode out of the P.E.D.
    result.warnings.push_back(inGroup + std::to_string(redundant) +
                              " symmetry combinations without a B-matrix row, but only " +
                              std::to_string(coverage.redundant) +
                              " redundant coordinates at this geometry (not symmetric enough: "
                              "try a smaller --symmetry-tolerance)" +
                              without);
    return std::nullopt;
  }
  SymmetrySection section;
  section.lines = symmetry::symmetryCoordinateLines(set);
  // The reader appends every internal coordinate that no symmetry coordinate
  // names as a coordinate of its own: every one must be named.
  const std::set<int> named = coordinatesNamed(section.lines);
  const int nc = B.rows();
  // A set is sorted and free of duplicates, so nc whole numbers from 1 to nc can only be the full
  // list. The size is compared first: as nc is at least 1, an empty set fails there and its ends
  // are not read.
  if (static_cast<int>(named.size()) != nc || *named.begin() != 1 || *named.rbegin() != nc) {
    result.warnings.push_back(inGroup + "the symmetry coordinates leave internal coordinates out" +
                              without);
    return std::nullopt;
  }
  section.count = static_cast<int>(set.coordinates.size());
  section.redundant = redundant;
  section.species = symmetry::formatGamma(set.counts);
  if (redundant > 0) {
    // The redundant combinations follow the section's ";" as comment lines:
    // the reader stops at the ";", and the job leaves the rest unread.
    const std::vector<std::string> all = symmetry::symmetryCoordinateLines(set, {}, true);
    std::string text;
    // `all` is expected to begin with the same lines as the section, so what lies past the
    // section's length is the redundant part. The loop must run before appendComment, which
    // lengthens section.lines and would move the starting point.
    for (std::size_t k = section.lines.size(); k < all.size(); ++k) text += " " + all[k];
    appendComment(section.lines, "REDUNDANT COMBINATIONS LEFT OUT (NO B-MATRIX ROW): " +
                                     symmetry::formatGamma(set.redundantCounts));
    appendComment(section.lines, text);
    result.warnings.push_back(
        inGroup + std::to_string(redundant) + " redundant combination" +
        (redundant > 1 ? "s" : "") + " of the internal coordinates (" +
        symmetry::formatGamma(set.redundantCounts) + ") left out of the symmetry coordinates: " +
        (redundant > 1 ? "they have" : "it has") + " no B-matrix row, so no vibration moves " +
        (redundant > 1 ? "them" : "it") + "; listed in comment lines after the section");
  }
  // Unlike the checks above, a mismatch here gives a warning and the section is still used.
  if (section.count != vibrations)
    result.warnings.push_back(inGroup + std::to_string(section.count) +
                              " symmetry coordinates for " + std::to_string(vibrations) +
                              " vibrations (the internal coordinates span " +
                              std::to_string(coverage.rank) + " directions)");
  return section;
}

// Checks the orientation of a Hessian read with a separate geometry,
// projects out translations and rotations (unless --no-projection) and
// returns the number of imaginary modes.
int prepareHessian(QcData& data, const PrepOptions& options) {
  const int n = data.atomCount();
  int imaginary = 0;
  {
    // Runs when the geometry came from a file of its own, which may be turned or ordered
    // differently from the Hessian. It has to come before the projection, which would remove the
    // rotational part that the residual measures.
    if (!options.geometry.empty()) {
      const double residual =
          analysis::rotationalResidual(data.hessian, data.positions, data.masses);
      if (residual > kOrientationTolerance)
        throw PrepError(
            options.input + " and " + options.geometry +
            ": the Hessian is not invariant under rotations at this geometry (residual " +
            format("%.3g", residual) +
            "): the geometry is not in the Hessian's own orientation and atom order");
    }
    // Changes data.hessian in place, so the projected matrix is also the one that cartfcText
    // writes.
    if (options.projection)
      analysis::projectRigidMotions(data.hessian, data.positions, data.masses);
    // The mass weighting goes into a separate matrix, because the Hessian itself is still needed
    // unweighted for cartfc. Each element is divided by the square root of the product of the two
    // masses. Index i belongs to atom i / 3, so 7 falls on atom 2, counted from 0.
    std::vector<double> hm(data.hessian.size());
    const std::size_t n3 = static_cast<std::size_t>(3 * n);
    for (std::size_t j = 0; j < n3; ++j)
      for (std::size_t i = 0; i < n3; ++i)
        hm[i + n3 * j] =
            data.hessian[i + n3 * j] / std::sqrt(data.masses[i / 3] * data.masses[j / 3]);
    // A negative eigenvalue of the mass-weighted Hessian means an imaginary frequency. The
    // tolerance keeps translations and rotations out of the count, as their eigenvalues lie near
    // zero and can come out slightly negative.
    for (double e : analysis::symmetricEigen(hm, static_cast<int>(n3)))
      if (e < -kImaginaryTolerance) ++imaginary;
  }

  return imaginary;
}

// The classes finally used and the SCALF that goes with them. They are settled together because
// the number of classes limits which SCALF is possible.
struct ClassChoice {
  std::vector<ScaleClass> classes;
  int scalf = 0;  // 0 for a force-field skeleton
};

// The scale-factor (or force-constant) classes of the set in the grouping
// asked for, coarser where SCALF = 2 or the C-matrix capacity needs it.
ClassChoice chooseClasses(const CoordinateSet& set, ClassGrouping requested, bool hasHessian, int n,
                          std::vector<std::string>& warnings) {
  // The key decides which coordinates share a class. With kOne all of them get "ALL" and so fall
  // into a single class.
  auto classKeyOf = [&](const GeneratedCoordinate& c, ClassGrouping g) {
    return g == ClassGrouping::kKindAndElements ? c.classKey
                                                : (g == ClassGrouping::kKind ? c.kindKey : "ALL");
  };
  ClassGrouping grouping = requested;
  // Builds the classes afresh for a grouping, in the order in which their keys first appear.
  // `index` maps a key to its place in `out`; kind and meaning come from the first coordinate of
  // each class.
  auto classesFor = [&](ClassGrouping g) {
    std::vector<ScaleClass> out;
    std::map<std::string, std::size_t> index;
    for (const auto& c : set.coordinates) {
      const std::string key = classKeyOf(c, g);
      if (!index.count(key)) {
        index[key] = out.size();
        out.push_back(ScaleClass{
            key, c.kindKey, g == ClassGrouping::kOne ? "every coordinate" : c.meaning, {}});
      }
      out[index[key]].groups.push_back(c.name);
    }
    return out;
  };
  std::vector<ScaleClass> classes = classesFor(grouping);
  // Without a Hessian SCALF stays 0, and none of the limits below applies.
  int scalf = hasHessian ? 2 : 0;
  if (hasHessian && static_cast<int>(classes.size()) > kMaxPairScaleFactors &&
      grouping == ClassGrouping::kKindAndElements) {
    warnings.push_back(std::to_string(classes.size()) +
                       " classes of kind and elements are more than the " +
                       std::to_string(kMaxPairScaleFactors) +
                       " scale factors of SCALF = 2: merged into one class per kind");
    grouping = ClassGrouping::kKind;
    classes = classesFor(grouping);
  }
  // Reached when the merge above was not enough, or when a coarser grouping was asked for and
  // still has too many classes. The classes are kept as they are and SCALF gives way.
  if (hasHessian && static_cast<int>(classes.size()) > kMaxPairScaleFactors) {
    warnings.push_back(std::to_string(classes.size()) + " classes are more than the " +
                       std::to_string(kMaxPairScaleFactors) +
                       " scale factors of SCALF = 2: SCALF = 1 instead (the off-diagonal "
                       "force constants keep the geometric mean of the starting factors)");
    scalf = 1;
  }
  // The batch core keeps at most kMaxCElements elements of the C-matrices of
  // a matrix and cuts the rest. With scale factors every pair of classes has
  // a C-matrix of its own over the Cartesian lower triangle, which the
  // transformed force field fills densely: about half of it per pair.
  const auto elementEstimate = [&](std::size_t k) {
    // n atoms have 3n coordinates, so the triangle holds 3n(3n + 1)/2 elements, written here as
    // 1.5 n (3n + 1): 45 for n = 3. Four classes make 10 pairs, each class with itself included,
    // and the estimate is then 0.5 * 45 * 10 = 225.
    const double triangle = 1.5 * n * (3.0 * n + 1.0);
    return 0.5 * triangle * static_cast<double>(k * (k + 1) / 2);
  };
  if (hasHessian && elementEstimate(classes.size()) > kMaxCElements) {
    for (ClassGrouping coarser : {ClassGrouping::kKind, ClassGrouping::kOne}) {
      // Skips a grouping that is no coarser than the current one. The comparison relies on the
      // enumerators running from the finest grouping to the coarsest.
      if (static_cast<int>(coarser) <= static_cast<int>(grouping)) continue;
      const std::size_t before = classes.size();
      grouping = coarser;
      classes = classesFor(grouping);
      warnings.push_back("the C-matrices of " + std::to_string(before) +
                         " classes would hold about " + format("%.0f", elementEstimate(before)) +
                         " elements, more than the " + std::to_string(kMaxCElements) +
                         " the batch core keeps: merged into " +
                         (grouping == ClassGrouping::kKind ? "one class per kind" : "one class"));
      // Stops at the first grouping that fits, so the classes stay as fine as the capacity allows.
      if (elementEstimate(classes.size()) <= kMaxCElements) break;
    }
  }

  return ClassChoice{classes, scalf};
}

// What the deck is made of.
struct DeckParts {
  // The members are references apart from `linear`, so a DeckParts can be used only while the
  // objects behind it exist. prepare builds one just for its call of deckText.
  const QcData& data;
  const PrepOptions& options;
  const CoordinateSet& set;
  const std::vector<std::string>& names;
  const ClassChoice& choice;
  const std::vector<Observation>& observed;
  bool linear;
  const std::optional<SymmetrySection>& symmetry;
};

std::string deckText(const DeckParts& d) {
  const QcData& data = d.data;
  const PrepOptions& options = d.options;
  const CoordinateSet& set = d.set;
  const std::vector<std::string>& names = d.names;
  const std::vector<ScaleClass>& classes = d.choice.classes;
  const std::vector<Observation>& observed = d.observed;
  const int scalf = d.choice.scalf;
  const int n = data.atomCount();
  const int dummies = static_cast<int>(set.dummies.size());
  // The derivatives travel in cartfc, which is written only with a Hessian, so dipoles alone do
  // not switch the intensities on.
  const bool intensities = data.hasHessian() && !data.dipoles.empty();
  std::vector<std::string> lines;
  std::string base = fs::path(options.input).filename().string();
  std::string title = "% " + formula(data.atomicNumbers) + " FROM " + base;
  // A long input name shortens the title instead of breaking the limit of 80 columns.
  if (title.size() > 80) title.resize(80);
  lines.push_back(title);
  // Options are added only where they apply. A Hessian with dipoles, SCALF = 2, no observations
  // and no symmetry section gives "NRCALC=1, NMOLE=1, SCALF=2, INTENS=1, PED=2;".
  std::string opts = "NRCALC=1, NMOLE=1";
  if (scalf) opts += ", SCALF=" + std::to_string(scalf);
  if (intensities) opts += ", INTENS=1";
  if (!observed.empty()) opts += ", NRITER=20, MARQ=1";
  opts += d.symmetry ? ", PED=1;" : ", PED=2;";
  lines.push_back(opts);
  if (scalf)
    lines.push_back("* SCALE FACTORS, ONE PER CLASS OF COORDINATES:");
  else
    lines.push_back("* FORCE CONSTANTS TO BE FILLED IN: PLACEHOLDER VALUES (MDYN/A, MDYN A/RAD2)");
  for (std::size_t k = 0; k < classes.size(); ++k) {
    const ScaleClass& c = classes[k];
    std::string comment = "* " + c.key + ": " + c.meaning;
    if (comment.size() > 80) comment.resize(80);
    lines.push_back(comment);
    const double value = scalf ? options.scale : placeholderConstant(c.kind);
    // The last class closes the list with " ;". With a Hessian and a scale of 1.0 its names are
    // followed by ": 1.0000 0.1 ;".
    const std::string values = ": " + format("%.4f", value) + " " + (scalf ? "0.1" : "0.0") +
                               (k + 1 == classes.size() ? " ;" : "");
    writeTermList(lines, c.groups, values);
  }
  lines.push_back(formula(data.atomicNumbers) + " FROM " + base + ", " +
                  (options.scheme == CoordinateScheme::kValence ? "VALENCE" : "NATURAL") +
                  " COORDINATES");
  lines.push_back(std::to_string(n + dummies) + " 3");
  {
    // Masses follow the order of the atoms, dummies last with 0.0, and wrap between numbers. The
    // positions below must keep the same order, which is also the order of the columns in
    // checkCoverage.
    std::string line;
    for (int a = 0; a < n + dummies; ++a) {
      const std::string m =
          a < n ? format("%.8f", data.masses[static_cast<std::size_t>(a)]) : "0.0";
      if (!line.empty() && line.size() + 1 + m.size() > 80) {
        lines.push_back(line);
        line.clear();
      }
      line += (line.empty() ? "" : " ") + m;
    }
    lines.push_back(line);
  }
  for (int a = 0; a < n + dummies; ++a) {
    const Vec3& p = a < n ? data.positions[static_cast<std::size_t>(a)]
                          : set.dummies[static_cast<std::size_t>(a - n)];
    std::string line = names[static_cast<std::size_t>(a)] + ":";
    for (int k = 0; k < 3; ++k) line += " " + format("%.10f", p[k]);
    if (a >= n) line += " 0";  // a fourth number: an extra atom without columns
    lines.push_back(line);
  }
  int hiddenGroups = 0;
  // The order of the set gives the coordinates their numbers, counted from 1. The symmetry section
  // refers to these numbers, so sorting or filtering the coordinates here would attach its
  // coefficients to the wrong ones.
  for (const auto& c : set.coordinates) writeCoordinate(lines, c, names, hiddenGroups);
  lines.push_back(";");
  if (!observed.empty()) {
    // Observations count vibrations only, while the deck's numbers also count the zero modes of
    // translation and rotation: 6, or 5 for a linear molecule. Mode 1 of water is therefore
    // written as 7.
    const int shift = d.linear ? 5 : 6;
    for (std::size_t k = 0; k < observed.size(); ++k)
      lines.push_back(format("%.2f", observed[k].wavenumber) + " 1 " +
                      std::to_string(observed[k].mode + shift) +
                      (k + 1 == observed.size() ? " ;" : ""));
  }
  // The section goes last, because the comment lines it may carry stand behind the ";" at which
  // reading stops.
  if (d.symmetry)
    for (const std::string& l : d.symmetry->lines) lines.push_back(l);
  // The writers above wrap between names but cannot shorten a single long piece, so every line is
  // measured once more before the deck is handed over.
  for (const std::string& l : lines)
    if (l.size() > 80)
      throw PrepError("internal error: a deck line is longer than 80 columns: " + l);
  std::ostringstream deck;
  for (const std::string& l : lines) deck << l << '\n';
  return deck.str();
}

// The Cartesian force field "cartfc": the lower triangle of the Hessian
// row by row, then the dipole (and polarizability) derivatives.
std::string cartfcText(const QcData& data) {
  const int n = data.atomCount();
  const bool intensities = !data.dipoles.empty();
  // Polarizabilities are written only together with dipoles. Without dipoles the whole derivative
  // block, its END line included, is left out.
  const bool raman = intensities && !data.polarizabilities.empty();
  {
    std::ostringstream c;
    const std::size_t n3 = static_cast<std::size_t>(3 * n);
    // Breaks the line after every perLine values and after the last one, so the next call starts
    // on a fresh line. The blank in "% .12E" takes the place of a plus sign and keeps positive and
    // negative numbers equally wide.
    auto values = [&](const double* v, std::size_t count, std::size_t perLine) {
      for (std::size_t k = 0; k < count; ++k)
        c << format("% .12E", v[k]) << ((k + 1) % perLine == 0 || k + 1 == count ? "\n" : " ");
    };
    std::vector<double> row;
    for (std::size_t i = 0; i < n3; ++i) {
      row.clear();
      // Row i holds i + 1 values, the diagonal included. The fifth row has 5 values and takes two
      // lines, four numbers and then one.
      for (std::size_t j = 0; j <= i; ++j) row.push_back(data.hessian[i + n3 * j]);
      values(row.data(), row.size(), 4);
    }
    if (intensities) {
      c << "DIPOLE DERIVATIVES (E) PER CARTESIAN COORDINATE: X, Y, Z\n";
      // The three dipole components of one Cartesian coordinate stand together, so those of
      // coordinate i start at 3 * i. The polarizabilities below use the same layout with six
      // components, printed as two lines of three.
      for (std::size_t i = 0; i < n3; ++i) values(&data.dipoles[3 * i], 3, 3);
      if (raman) {
        c << "POLARIZABILITY DERIVATIVES (BOHR**2): XX, XY, YY, XZ, YZ, ZZ\n";
        for (std::size_t i = 0; i < n3; ++i) values(&data.polarizabilities[6 * i], 6, 3);
      }
      c << "END\n";
    }
    return c.str();
  }
}

}  // namespace

// Does the whole job in memory and writes no file: texts, counts and warnings go into the result.
// Capacity limits are tested as soon as the numbers are known, ahead of the work that depends on
// them. Input that cannot be used ends in a PrepError.
PrepResult prepare(const PrepOptions& options) {
  QcData data = readInput(options.input, options.geometry, options.dipoles);
  PrepResult result;
  for (const std::string& note : data.notes) result.warnings.push_back(note);
  const int n = data.atomCount();
  result.atomCount = n;
  if (3 * n > kMaxColumns)
    throw PrepError(options.input + ": " + std::to_string(n) + " atoms; a deck holds at most " +
                    std::to_string(kMaxAtoms));
  if (n < 2) throw PrepError(options.input + ": a single atom has no vibrations");

  // Connectivity.
  Molecule molecule{data.atomicNumbers, data.positions,
                    perceiveBonds(data.atomicNumbers, data.positions)};
  // No dummy atoms exist yet, so --bond and --no-bond can name real atoms only.
  const std::vector<std::string> realNames = atomNames(data.atomicNumbers, 0);
  // A set keeps the bonds sorted and single, so adding one that was already perceived changes
  // nothing. Removals are applied before additions, so a bond given to both options ends up
  // present.
  std::set<std::pair<int, int>> bonds(molecule.bonds.begin(), molecule.bonds.end());
  for (const std::string& given : options.removeBonds) {
    const auto bond = bondFromText(given, realNames, "--no-bond");
    if (!bonds.erase(bond))
      result.warnings.push_back("--no-bond " + given + ": the atoms were not bonded");
  }
  for (const std::string& given : options.addBonds)
    bonds.insert(bondFromText(given, realNames, "--bond"));
  molecule.bonds.assign(bonds.begin(), bonds.end());

  const bool linear = analysis::isLinear(data.positions);
  // Water has 3 * 3 - 6 = 3 vibrations, carbon dioxide 3 * 3 - 5 = 4.
  const int vibrations = 3 * n - (linear ? 5 : 6);
  const std::string rule = linear ? "3N-5 for a linear molecule" : "3N-6";
  result.vibrationalDimension = vibrations;

  // Coordinates, their names and B-matrix rows.
  CoordinateSet set = generateCoordinates(molecule, options.scheme);
  for (const std::string& note : set.notes) result.warnings.push_back(note);
  const int dummies = static_cast<int>(set.dummies.size());
  result.dummyCount = dummies;
  // Linear bends can add dummy atoms, so the limit is tested again with them included; the first
  // test could count only the real atoms.
  if (n + dummies > kMaxAtoms)
    throw PrepError(options.input + ": " + std::to_string(n) + " atoms and " +
                    std::to_string(dummies) +
                    " dummy atoms of linear bends: a deck holds at most " +
                    std::to_string(kMaxAtoms) + " atoms");
  const std::vector<std::string> names = atomNames(data.atomicNumbers, dummies);
  nameCoordinates(set.coordinates, names);
  const int nc = static_cast<int>(set.coordinates.size());
  result.coordinateCount = nc;
  if (nc == 0)
    throw PrepError(options.input + ": no bonds, so no internal coordinates (give --bond A-B)");
  int rowCount = 0;
  for (const auto& c : set.coordinates) rowCount += static_cast<int>(c.terms.size());
  // Comes before checkCoverage, which gives each coordinate a row in a matrix of fixed height.
  if (nc > kMaxInternal || rowCount > kMaxElementary || nc > kMaxGroups)
    throw PrepError(options.input + ": " + std::to_string(nc) + " coordinates of " +
                    std::to_string(rowCount) + " elementary coordinates; a deck holds at most " +
                    std::to_string(kMaxInternal) + " and " + std::to_string(kMaxElementary));

  // One column is enough here, as checkCoverage assigns the full matrix once it knows the number
  // of atoms and dummies.
  Matrix B(kLd, 1);
  const analysis::Coverage coverage =
      checkCoverage(set, names, data.positions, options.input, vibrations, rule, B);
  result.redundant = coverage.redundant;
  if (coverage.redundant > 0)
    result.warnings.push_back(
        std::to_string(coverage.redundant) + " of the " + std::to_string(nc) +
        (coverage.redundant == 1 ? " coordinates is" : " coordinates are") +
        " redundant (rank of the B-matrix " + std::to_string(coverage.rank) +
        (coverage.rigidContent ? ", of which " + std::to_string(coverage.rigidContent) +
                                     " a rotation that a linear bend against a fixed dummy atom "
                                     "measures too"
                               : std::string()) +
        "); the scale-factor route handles that");

  const bool hasHessian = data.hasHessian();
  if (hasHessian) {
    const int imaginary = prepareHessian(data, options);
    if (imaginary > 0)
      result.warnings.push_back("the Hessian has " + std::to_string(imaginary) +
                                " imaginary mode(s): they come before the zero modes in the "
                                "report and shift its mode numbers");
  }

  const ClassChoice choice = chooseClasses(set, options.classes, hasHessian, n, result.warnings);
  const std::vector<ScaleClass>& classes = choice.classes;
  result.classCount = static_cast<int>(classes.size());
  result.scalf = choice.scalf;

  std::vector<Observation> observed;
  if (!options.observed.empty()) {
    observed = readObserved(options.observed, vibrations, rule);
    // Equal numbers bring the warning too: three factors fitted to three bands leave no band over
    // to test the fit.
    if (classes.size() >= observed.size())
      result.warnings.push_back(std::to_string(classes.size()) + " parameters to refine but only " +
                                std::to_string(observed.size()) +
                                " observed wavenumbers: the fit is undetermined (use --classes "
                                "kind or --classes one, or observe more bands)");
  }

  std::optional<SymmetrySection> symmetry;
  if (options.symmetry) {
    // The view ends before the dummy columns. The positions are rounded as in the deck because B
    // was built at the rounded ones, and the group must be found at the same geometry.
    symmetry = symmetrySection(data, options, ConstMatrixView(B.data(), kLd, nc, 3 * n),
                               asWritten(data.positions), coverage, vibrations, result);
    if (symmetry) {
      result.symmetryCoordinateCount = symmetry->count;
      result.symmetrySpecies = symmetry->species;
      result.symmetryRedundant = symmetry->redundant;
    }
  }

  result.deck = deckText(DeckParts{data, options, set, names, choice, observed, linear, symmetry});
  // Stays unset for a force-field skeleton; runPrep takes an empty text as the sign to write no
  // cartfc.
  if (hasHessian) result.cartfc = cartfcText(data);
  return result;
}

// Returns 0 on success and 2 after a failure, whose message goes to `err`. Checks and computation
// come before the first write, so a PrepError from prepare leaves the directory as it was.
int runPrep(const PrepOptions& options, std::ostream& out, std::ostream& err) {
  try {
    const fs::path dir(options.outputDir);
    if (!fs::is_directory(dir)) throw PrepError(options.outputDir + ": no such directory (-o)");
    const PrepResult r = prepare(options);
    const fs::path deck = dir / "deck", cartfc = dir / "cartfc";
    // An existing deck stops the run in either case, an existing cartfc only when this run would
    // write one.
    for (const fs::path& p : {deck, cartfc})
      if (fs::exists(p) && (p == deck || !r.cartfc.empty()))
        throw PrepError(p.string() +
                        ": the file already exists (prep overwrites nothing; remove it "
                        "or choose another directory with -o)");
    for (const std::string& w : r.warnings) err << "tarvek prep: warning: " << w << '\n';
    // Leftover work files do not hinder prep itself, so they bring a warning and the deck is still
    // written.
    for (const char* work : {"cmatrix", "bmatrix", "vibpot"})
      if (fs::exists(dir / work))
        err << "tarvek prep: warning: " << (dir / work).string()
            << ": a work file of an earlier job; `tarvek < deck` will refuse to start in this "
               "directory until it is removed\n";
    auto write = [](const fs::path& p, const std::string& text) {
      // Binary mode keeps line ends as "\n" on each platform. The stream is closed before it is
      // tested, so an error that shows up only on flushing, such as a full disk, is noticed too.
      std::ofstream f(p, std::ios::binary);
      f << text;
      f.close();
      if (!f) throw PrepError(p.string() + ": cannot write the file");
    };
    try {
      write(deck, r.deck);
      if (!r.cartfc.empty()) write(cartfc, r.cartfc);
    } catch (...) {
      // This form of remove reports through `ec` instead of throwing, so the exception passed on
      // is the one that made the write fail.
      std::error_code ec;
      fs::remove(deck, ec);
      fs::remove(cartfc, ec);
      throw;
    }
    out << "tarvek prep: wrote " << deck.string()
        << (r.cartfc.empty() ? "" : " and " + cartfc.string()) << ": " << r.atomCount << " atoms"
        << (r.dummyCount ? " and " + std::to_string(r.dummyCount) + " dummy atoms" : "") << ", "
        << r.coordinateCount << " internal coordinates (" << r.redundant << " redundant, "
        << r.vibrationalDimension << " vibrations), " << r.classCount
        << (r.scalf ? " scale-factor classes (SCALF = " + std::to_string(r.scalf) + ")"
                    : " force-constant classes")
        << '\n';
    // prepare fills in the count only when a symmetry section went into the deck, so a run that
    // gave up on symmetry prints its warning but not this line.
    if (r.symmetryCoordinateCount > 0)
      out << "tarvek prep: point group " << r.pointGroup << ": " << r.symmetryCoordinateCount
          << " symmetry coordinates (" << r.symmetrySpecies << ") for the P.E.D."
          << (r.symmetryRedundant
                  ? ", " + std::to_string(r.symmetryRedundant) + " redundant combination" +
                        (r.symmetryRedundant > 1 ? "s" : "") + " left out"
                  : std::string())
          << '\n';
    return 0;
  } catch (const PrepError& e) {
    err << "tarvek prep: " << e.what() << '\n';
  } catch (const std::exception& e) {
    err << "tarvek prep: " << e.what() << '\n';
  }
  // Reached after a caught exception of either kind; main returns the number as the exit status.
  return 2;
}

}  // namespace tarvek::prep
