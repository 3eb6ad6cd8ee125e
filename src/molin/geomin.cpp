// Reader of the internal-coordinate section of one molecule: named groups of
// elementary coordinates (stretches, bends, wags, torsions and the auxiliary
// kinds), each contributing with a coefficient to a numbered internal
// coordinate.
#include "molin/geomin.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/capacities.h"
#include "base/errors.h"
#include "base/scan.h"

namespace tarvek {

namespace {

constexpr std::string_view kHeading = "(/' INTERNAL COORDINATES:',/1X,21('-')/)";
constexpr std::string_view kEcho = "(1X,'(',I3,') ',A73)";
constexpr std::string_view kErrorLine = "(1X,A79)";
constexpr std::string_view kErrorTitle = "(/' ** GEOMIN ERROR **')";
// Input that would leave the set inconsistent ends the molecule stage.
constexpr std::string_view kNoGroupError =
    "(/' ** GEOMIN ERROR: COORDINATE BEFORE THE FIRST GROUP NAME IN LINE',I6,' **')";
constexpr std::string_view kAtomEntryError =
    "(/' ** GEOMIN ERROR: ATOM ENTRIES MUST BE CLOSED BY THE END OF THEIR LINE',"
    "' (NOT BY ; OR A GROUP NAME) IN LINE',I6,' **')";
constexpr std::string_view kCapacityError =
    "(/' ** GEOMIN ERROR: MORE THAN',I5,1X,A,' IN LINE',I6,' **')";
// Our own lines, not among the fixed report lines. Input that would lose a
// coordinate or send it to the wrong atom ends the molecule stage; a group
// name used twice is a warning (the later group gets no force-field values).
constexpr std::string_view kUnfinishedError =
    "(/' ** GEOMIN ERROR: COORDINATE ',A,' IN LINE',I6,' IS NOT CLOSED BY , ; . + OR ! **')";
constexpr std::string_view kSameAtomNameError =
    "(/' ** GEOMIN ERROR: ATOMS',I4,' AND',I4,' HAVE THE SAME NAME ',A6,"
    "' (ATOM NAMES KEEP 6 CHARACTERS): LINE',I6,' CANNOT TELL THEM APART **')";
constexpr std::string_view kGroupNameAgain =
    "(/' * WARNING * GROUP NAME ',A8,' IN LINE',I6,' OF ',A,' IS ALREADY USED IN LINE',I6,"
    "': FORCE-FIELD VALUES GO TO THE FIRST GROUP ONLY *')";

// Separator numbers of ":" "/" "-" "+" "," "." ";" "!".
enum Separator : int {
  kNoSeparator = 0,
  kColon = 1,
  kSlash = 2,
  kDash = 3,
  kPlus = 4,
  kComma = 5,
  kPoint = 6,
  kSemicolon = 7,
  kBang = 8,
};

int separatorOf(char c) {
  switch (c) {
    case ':':
      return kColon;
    case '/':
      return kSlash;
    case '-':
      return kDash;
    case '+':
      return kPlus;
    case ',':
      return kComma;
    case '.':
      return kPoint;
    case ';':
      return kSemicolon;
    case '!':
      return kBang;
    default:
      return kNoSeparator;
  }
}

constexpr char kMarker = '^';
constexpr int kNameWidth = 8;
constexpr std::size_t kAtomNameWidth = 6;

bool isBlankText(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// What the scan of one line leads to.
enum class LineEnd { NextLine, EndOfSection };

class Reader {
 public:
  Reader(InternalCoordinateSet& ics, const std::vector<Atom>& atoms, int atomCount,
         LineSource& input, int print, ReportWriter& report, ErrorTally* errors)
      : ics_(ics),
        atoms_(atoms),
        atomCount_(atomCount),
        input_(input),
        print_(print),
        report_(report),
        errors_(errors),
        lastToken_(kNameWidth, ' ') {}

  int run() {
    ics_.clear();
    if (print_ >= 0) report_.write(kHeading);
    for (;;) {
      line_ = input_.require("internal coordinates");
      lastSep_ = -1;  // the first token starts in column 1
      entryAtoms_ = 0;
      if (scanLine() == LineEnd::EndOfSection) break;
    }
    ics_.internalCount = counter_ - 1;
    return ics_.internalCount;
  }

 private:
  bool hasOpenRows() const { return firstOpen_ <= ics_.rowCount(); }

  LineEnd scanLine() {
    for (int col = 1; col <= kDeckColumns; ++col) {
      const int s = separatorOf(line_[col]);
      const int p = prevSep_;
      prevSep_ = s;
      if (s == kNoSeparator) continue;
      if (s == kSemicolon && p == kSemicolon) return LineEnd::EndOfSection;
      if ((s == kColon || s == kSlash) && p == kComma) {
        closeOpenRows();
      } else if ((s == kComma || s == kPoint) && p == kBang) {
        continue;  // the "," or "." right after a hidden bond's "!"
      }

      const int tokenFirst = lastSep_ + 2;
      lastToken_ = squeezeField(kNameWidth, line_, tokenFirst, col - 1);
      // A blank token or the token 0 in front of a ".", "-" or "+" is the
      // start of a coefficient (0.5, -0.5, .5, +2.5).
      if (isBlankText(lastToken_) || lastToken_ == "0       ") {
        requireFinished(tokenFirst - 1);
        return numberStep(tokenFirst);
      }
      lastSep_ = col - 1;

      if (s == kColon || s == kSlash) {
        requireFinished(col - 1);
        addGroup(s);
        continue;
      }

      // The token is an atom name of the elementary coordinate being built.
      if (entryAtoms_ == 0) {
        startRow();
        rowFirstColumn_ = tokenFirst;
      }
      ++entryAtoms_;
      const int atom = lookupAtom(lastToken_);
      if (atom == 0) {
        reportUnknownAtom(tokenFirst);
        requireNoCutTwins(lastToken_);
        return LineEnd::NextLine;
      }
      ElementaryCoordinate& row = ics_.row(ics_.rowCount());
      if (entryAtoms_ <= 5) row.atom(entryAtoms_) = atom;
      if (s == kDash) continue;

      if (entryAtoms_ == 2 && s == kBang) {
        ++lastSep_;  // the next token starts two columns after the "!"
        row.atom(5) = 1;
      } else if (entryAtoms_ == 2 && base_ == 2) {
        entryAtoms_ = 5;  // a non-bonded pair
        row.atom(5) = 1;
      }
      row.type = base_ + entryAtoms_ - 1;
      // The capacity counts B-matrix rows: internal coordinates made of rows
      // with a row of their own, not pairs, five-atom entries or hidden bonds.
      if (row.type != kAtomEntry && row.atom(5) == 0 && counter_ != lastCountedNumber_) {
        lastCountedNumber_ = counter_;
        if (++bRows_ > kMaxInternal) capacityError(kMaxInternal, "INTERNAL COORDINATES");
      }
      row.internal = counter_;
      if (row.type != kAtomEntry && (s == kComma || s == kPoint || s == kSemicolon)) ++counter_;

      if (s == kPoint) return numberStep(col + 1);
      if (s == kSemicolon) closeOpenRows();
      // Also after ";": a coordinate that follows on the same line starts a
      // new row, instead of adding its atoms to the closed one.
      entryAtoms_ = 0;
    }
    if (!hasOpenRows()) return LineEnd::EndOfSection;
    requireFinished(kDeckColumns);
    return numberStep(lastSep_ + 2);
  }

  // A coordinate whose atoms are joined by "-" must be closed by one of
  // , ; . + ! before the line ends, a coefficient or a group name follows:
  // otherwise its last atom would be lost. `lastColumn` ends its text.
  void requireFinished(int lastColumn) {
    if (entryAtoms_ == 0) return;
    std::string text = line_.columns(rowFirstColumn_, lastColumn);
    text.erase(0, std::min(text.size(), text.find_first_not_of(' ')));
    text.erase(text.find_last_not_of(' ') + 1);
    report_.write(kErrorLine, {line_.columns(1, 79)});
    report_.write(kUnfinishedError, {text, line_.number()});
    throw StageAbort();
  }

  void addGroup(int s) {
    // A new group name first closes the rows still open, so that the
    // previous group gets its last row.
    if (hasOpenRows()) closeOpenRows();
    if (ics_.groupCount() >= kMaxGroups) capacityError(kMaxGroups, "COORDINATE GROUPS");
    // Force-field values find the first group of a name: a later group of
    // the same name would silently get none.
    for (int g = 1; g <= ics_.groupCount(); ++g) {
      if (ics_.group(g).name != lastToken_) continue;
      report_.write(kGroupNameAgain, {lastToken_, line_.number(), input_.name(),
                                      groupLines_[static_cast<std::size_t>(g - 1)]});
      break;
    }
    CoordinateGroup group;
    group.name = lastToken_;
    group.lastRow = ics_.rowCount();  // empty until its rows are closed
    ics_.groups.push_back(group);
    groupLines_.push_back(line_.number());
    base_ = (s == kColon) ? 0 : 2;
    entryAtoms_ = 0;
  }

  void startRow() {
    if (ics_.groupCount() == 0) {
      report_.write(kErrorLine, {line_.columns(1, 79)});
      report_.write(kNoGroupError, {line_.number()});
      throw StageAbort();
    }
    if (ics_.rowCount() >= kMaxElementary) capacityError(kMaxElementary, "ELEMENTARY COORDINATES");
    ics_.rows.push_back(ElementaryCoordinate{});
  }

  // The atom of that name, or 0. Two atoms of the name (typed alike, or
  // alike once cut to 6 characters) cannot be told apart: that ends the
  // stage; duplicates that no coordinate names are left alone.
  int lookupAtom(const std::string& token) const {
    const int count = std::min(atomCount_, static_cast<int>(atoms_.size()));
    auto named = [&](int a) {
      std::string name = atoms_[a - 1].name;
      name.resize(kNameWidth, ' ');
      return name == token;
    };
    for (int a = 1; a <= count; ++a) {
      if (!named(a)) continue;
      for (int b = a + 1; b <= count; ++b) {
        if (!named(b)) continue;
        report_.write(kErrorLine, {line_.columns(1, 79)});
        report_.write(kSameAtomNameError, {a, b, atoms_[a - 1].name, line_.number()});
        throw StageAbort();
      }
      return a;
    }
    return 0;
  }

  // An atom token longer than the 6 characters of atom names matches no
  // atom. When its first 6 characters are the name of two atoms (as typed
  // HYDROGEN1 and HYDROGEN2 both become HYDROG), the token meant one of them
  // and no name can tell which: the stage ends with a line naming both.
  void requireNoCutTwins(const std::string& token) const {
    if (token.size() <= kAtomNameWidth || token[kAtomNameWidth] == ' ') return;
    const std::string cut = token.substr(0, kAtomNameWidth);
    const int count = std::min(atomCount_, static_cast<int>(atoms_.size()));
    int first = 0;
    for (int a = 1; a <= count; ++a) {
      if (atoms_[a - 1].name != cut) continue;
      if (first == 0) {
        first = a;
        continue;
      }
      report_.write(kSameAtomNameError, {first, a, cut, line_.number()});
      throw StageAbort();
    }
  }

  // The three error lines of an unknown atom name; the elementary coordinate
  // being built is dropped and the rest of the line skipped.
  void reportUnknownAtom(int tokenFirst) {
    report_.write(kErrorLine, {line_.columns(1, 79)});
    std::string marker(kDeckColumns, ' ');
    if (tokenFirst >= 1 && tokenFirst <= kDeckColumns) marker[tokenFirst - 1] = kMarker;
    report_.write(kErrorLine, {marker});
    report_.write(kErrorTitle);
    if (errors_) errors_->note();
    ics_.rows.pop_back();
    entryAtoms_ = 0;
    // When the dropped coordinate was joined by "+" to a finished one, that
    // internal coordinate still holds the counter: advance it, so that the
    // next coordinate does not silently add to it.
    if (hasOpenRows()) {
      const ElementaryCoordinate& last = ics_.row(ics_.rowCount());
      if (last.type != kAtomEntry && last.atom(5) == 0 && last.internal == counter_) ++counter_;
    }
  }

  // Closing without a coefficient (";", ",:", ",/", a new group name): the
  // open rows get the coefficient 1 and the group its last row.
  void closeOpenRows() {
    for (int r = firstOpen_; r <= ics_.rowCount(); ++r) {
      if (ics_.row(r).type == kAtomEntry) {
        // They would get no group number and pass for ordinary rows.
        report_.write(kErrorLine, {line_.columns(1, 79)});
        report_.write(kAtomEntryError, {line_.number()});
        throw StageAbort();
      }
    }
    for (int r = firstOpen_; r <= ics_.rowCount(); ++r) ics_.row(r).coefficient = 1.0;
    closeRows();
  }

  void closeRows() {
    if (ics_.groupCount() > 0) ics_.group(ics_.groupCount()).lastRow = ics_.rowCount();
    firstOpen_ = ics_.rowCount() + 1;
  }

  // The coefficient of the open rows, read from `column` on; the line ends
  // here, and the section with it when the reading stopped at a ";".
  LineEnd numberStep(int column) {
    std::array<double, kNumbersPerLine> values{};
    const int count = readNumbers(values.data(), line_, column, report_);
    const double coefficient = count > 0 ? values[0] : 1.0;
    const int rows = ics_.rowCount();
    // The atom entries of one line share a group number, a new one for each
    // line. Open entries always get a new number, also when a coefficient
    // such as .5 or -0.5 left a blank last token: with the previous line's
    // number they would join that group atom's members.
    if (rows > 0 && ics_.row(rows).type == kAtomEntry &&
        (!isBlankText(lastToken_) || hasOpenRows())) {
      ++entryGroup_;
    }
    for (int r = firstOpen_; r <= rows; ++r) {
      ElementaryCoordinate& row = ics_.row(r);
      row.coefficient = coefficient;
      if (row.type == kAtomEntry) row.atom(5) = entryGroup_;
    }
    closeRows();
    if (print_ >= 0) {
      const int number = rows > 0 ? ics_.row(rows).internal : 0;
      report_.write(kEcho, {number, line_.columns(1, 73)});
    }
    return line_[column] == ';' ? LineEnd::EndOfSection : LineEnd::NextLine;
  }

  [[noreturn]] void capacityError(int capacity, std::string_view what) {
    report_.write(kErrorLine, {line_.columns(1, 79)});
    report_.write(kCapacityError, {capacity, what, line_.number()});
    throw StageAbort();
  }

  InternalCoordinateSet& ics_;
  const std::vector<Atom>& atoms_;
  int atomCount_;
  LineSource& input_;
  int print_;
  ReportWriter& report_;
  ErrorTally* errors_;

  DeckLine line_;
  int lastSep_ = -1;            // column before the token that follows the last separator
  int entryAtoms_ = 0;          // atoms named for the elementary coordinate being built
  int firstOpen_ = 1;           // first row not yet closed
  int counter_ = 1;             // next internal-coordinate number
  int base_ = 0;                // 0 after ":", 2 after "/"
  int entryGroup_ = 1;          // group number of the atom entries of a line
  int prevSep_ = kNoSeparator;  // separator of the previous column scanned
  std::string lastToken_;
  int rowFirstColumn_ = 1;       // column of the first atom of the row being built
  int bRows_ = 0;                // internal coordinates with a B-matrix row so far
  int lastCountedNumber_ = 0;    // internal-coordinate number last counted in bRows_
  std::vector<int> groupLines_;  // line of each group's name
};

}  // namespace

int readInternalCoordinates(InternalCoordinateSet& ics, const std::vector<Atom>& atoms,
                            int atomCount, LineSource& input, int print, ReportWriter& report,
                            ErrorTally* errors) {
  Reader reader(ics, atoms, atomCount, input, print, report, errors);
  return reader.run();
}

}  // namespace tarvek
