// The force-field values section: statements that name a list of terms
// (coordinate names or pairs of names, with factors, combination-coefficient
// codes "(n*)" or interaction types "A-(n)") and give the initial values and
// variation ranges of the parameters defined by them.
#include "molin/parin.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/capacities.h"
#include "base/errors.h"
#include "base/scan.h"

namespace tarvek {

namespace {

constexpr std::string_view kHeadingForceField =
    "(//' INITIAL MOLECULAR FORCE FIELD:',/1X,30('=')///)";
constexpr std::string_view kHeadingScaleFactors = "(//' INITIAL SCALE FACTORS:',/1X,22('=')///)";
constexpr std::string_view kEcho = "(1X,A79)";
constexpr std::string_view kClosing = "(///)";

constexpr std::string_view kTooManyTerms =
    "(/' * TOO MANY FORCE-FIELD TERMS (MORE THAN',I5,') IN LINE',I6,' *')";
constexpr std::string_view kTooManyParameters =
    "(/' * TOO MANY FORCE-FIELD PARAMETERS (MORE THAN',I5,') IN LINE',I6,' *')";
constexpr std::string_view kTooManyValues =
    "(/' * TOO MANY VALUES IN ONE LIST (MORE THAN',I3,') IN LINE',I6,' *')";
// Our own line, not one of the fixed report lines: with potential functions
// (NBTYP 2 and 3) the pair number selects the kind of potential, so a lone
// value keeps pair number 1, and the statement is named.
constexpr std::string_view kOneValuePotential =
    "(1X,'*WARNING* STATEMENT ',A8,' IN LINE',I6,' HAS ONE VALUE: VALUE PAIR 1',"
    "' (POTENTIAL KIND 1); GIVE 2 VALUES FOR PAIR 0')";

constexpr int kNameWidth = 8;

bool isValueSeparator(char c) { return c == ':' || c == '/'; }
bool closesParentheses(char c) { return c == ',' || c == ':' || c == '/'; }
bool isTermSeparator(char c) { return c == '-' || c == ',' || c == ':' || c == '/' || c == '('; }

// What the scan of the term list is inside of.
enum class Inside {
  Nothing,
  Factor,  // "(x)" or "(n*)" after a term: closed by ",", ":" or "/"
  Type,    // "(n)" of an interaction type "A-(n)": the text after ")" is name2
};

class StatementReader {
 public:
  StatementReader(ForceField& ff, int nbtyp, LineSource& deck, ReportWriter& report)
      : ff_(ff), nbtyp_(nbtyp), deck_(deck), report_(report) {}

  // Reads one statement; returns false when the section has ended.
  bool read();

 private:
  // Reads a line of the term list and echoes it; comment lines ("*" in
  // column 1) are echoed and passed over.
  DeckLine termLine();
  ParameterTerm& newTerm(const std::string& name1, const DeckLine& line);
  void readFactor(ParameterTerm& term, const DeckLine& line, int column);
  // Reads the value list that follows the separator at `column`; returns
  // false when ";" ended the section.
  bool readValues(const DeckLine& line, int column, char separator, int firstTerm);
  [[noreturn]] void capacityError(std::string_view templ, int capacity, const DeckLine& line);

  ForceField& ff_;
  const int nbtyp_;
  LineSource& deck_;
  ReportWriter& report_;
  double numbers_[kNumbersPerLine] = {};
};

DeckLine StatementReader::termLine() {
  for (;;) {
    DeckLine line = deck_.require("the force-field values");
    report_.write(kEcho, {line.text()});
    if (line[1] != '*') return line;
  }
}

void StatementReader::capacityError(std::string_view templ, int capacity, const DeckLine& line) {
  report_.write(templ, {capacity, line.number()});
  throw StageAbort();
}

ParameterTerm& StatementReader::newTerm(const std::string& name1, const DeckLine& line) {
  if (ff_.termCount() >= kMaxTerms) capacityError(kTooManyTerms, kMaxTerms, line);
  ParameterTerm term;
  term.name1 = name1;
  ff_.terms.push_back(term);
  return ff_.terms.back();
}

void StatementReader::readFactor(ParameterTerm& term, const DeckLine& line, int column) {
  int col = column;
  const int n = readNumbers(numbers_, line, col, report_);
  // A number error (already reported) or empty parentheses leave the term
  // with factor 1 and no type code.
  if (n < 1) return;
  if (line[col] == '*') {
    // Rounded after the sign change: -round(x) equals round(-x) (halves go
    // away from zero), and the clamping of huge values then cannot produce a
    // code whose negation overflows.
    term.typeCode = roundToInt(-numbers_[0]);
  } else {
    term.factor = numbers_[0];
  }
}

bool StatementReader::read() {
  const int firstTerm = ff_.termCount() + 1;
  bool pendingDash = false;  // the last term waits for its second name
  Inside inside = Inside::Nothing;
  int name2Start = 0;  // column after the ")" of an interaction type, 0 before it

  for (;;) {
    const DeckLine line = termLine();
    int tokenStart = 1;
    bool separatorOnLine = false;

    for (int col = 1; col <= kDeckColumns; ++col) {
      const char c = line[col];
      if (inside == Inside::Factor) {
        if (!closesParentheses(c)) continue;  // "-" and the rest are passed over
        inside = Inside::Nothing;
        separatorOnLine = true;
        tokenStart = col + 1;
        if (c == ',') continue;
        return readValues(line, col, c, firstTerm);
      }
      if (inside == Inside::Type) {
        if (c == ')' && name2Start == 0) {
          name2Start = col + 1;
          continue;
        }
        if (!closesParentheses(c)) continue;
        ParameterTerm& term = ff_.terms.back();
        term.name2 = name2Start > 0 ? squeezeField(kNameWidth, line, name2Start, col - 1)
                                    : blankName(kNameWidth);
        term.factor = 1.0;
        inside = Inside::Nothing;
        separatorOnLine = true;
        tokenStart = col + 1;
        if (c == ',') continue;
        return readValues(line, col, c, firstTerm);
      }
      if (!isTermSeparator(c)) continue;

      const std::string token = squeezeField(kNameWidth, line, tokenStart, col - 1);
      tokenStart = col + 1;
      separatorOnLine = true;

      if (pendingDash) {
        pendingDash = false;
        ParameterTerm& pair = ff_.terms.back();
        if (c == '(' && token == blankName(kNameWidth)) {
          // "A-(n)": interaction type n.
          int numberCol = col + 1;
          const int n = readNumbers(numbers_, line, numberCol, report_);
          if (n >= 1) pair.typeCode = roundToInt(numbers_[0]);
          inside = Inside::Type;
          name2Start = 0;
          continue;
        }
        pair.name2 = token;
        pair.factor = 1.0;
        if (c == '-') {
          // "A-B-C": B also opens the next pair.
          newTerm(token, line);
          pendingDash = true;
        } else if (c == '(') {
          readFactor(pair, line, col + 1);
          inside = Inside::Factor;
        } else if (isValueSeparator(c)) {
          return readValues(line, col, c, firstTerm);
        }
        continue;
      }

      ParameterTerm& term = newTerm(token, line);
      if (c == '-') {
        pendingDash = true;
      } else if (c == '(') {
        readFactor(term, line, col + 1);
        inside = Inside::Factor;
      } else if (isValueSeparator(c)) {
        return readValues(line, col, c, firstTerm);
      }
    }
    // Parentheses do not run over a line end: the end of the line closes a
    // factor, or an interaction type whose second name is the rest of the line.
    if (inside == Inside::Type) {
      ParameterTerm& term = ff_.terms.back();
      term.name2 = name2Start > 0 ? squeezeField(kNameWidth, line, name2Start, kDeckColumns)
                                  : blankName(kNameWidth);
      term.factor = 1.0;
    }
    inside = Inside::Nothing;
    // Column 80 passed without a value separator: a line that held term
    // separators continues the term list; any other line ends the section.
    if (!separatorOnLine) return false;
  }
}

bool StatementReader::readValues(const DeckLine& first, int column, char separator, int firstTerm) {
  std::vector<double> values;
  bool end = false;    // ";" seen: the section ends after this statement
  bool error = false;  // a number error: the statement defines no parameter

  auto takeNumbers = [&](const DeckLine& line, int from) {
    int col = from;
    const int n = readNumbers(numbers_, line, col, report_);
    if (n < 0) {
      error = true;
      return;
    }
    if (static_cast<int>(values.size()) + n > kMaxValuesPerStatement)
      capacityError(kTooManyValues, kMaxValuesPerStatement, line);
    for (int k = 0; k < n; ++k) values.push_back(numbers_[k]);
    if (line[col] == ';') end = true;
  };

  takeNumbers(first, column + 1);
  // No number yet: the list is on the following lines.
  while (!error && !end && values.empty()) takeNumbers(deck_.require("the force-field values"), 1);
  // After "/" a single number is continued by the numbers of the next line.
  if (separator == '/')
    while (!error && !end && values.size() == 1)
      takeNumbers(deck_.require("the force-field values"), 1);

  if (!error && !values.empty()) {
    const int k = static_cast<int>(values.size());
    const int count = (k + 1) / 2;
    if (ff_.parameterCount() + count > kMaxParameters)
      capacityError(kTooManyParameters, kMaxParameters, first);
    // A lone value is one parameter with range 0. In internal coordinates
    // (NBTYP 0 and 1) it has pair number 0, as a value with its range would:
    // pair number 1 would make it a Urey-Bradley value.
    const bool lonePairZero = k == 1 && nbtyp_ <= 1;
    if (k == 1 && !lonePairZero) {
      const std::string name =
          firstTerm <= ff_.termCount() ? ff_.term(firstTerm).name1 : blankName(kNameWidth);
      report_.write(kOneValuePotential, {name, first.number()});
    }
    for (int p = 1; p <= count; ++p) {
      ForceFieldParameter param;
      param.value = values[static_cast<std::size_t>(2 * p - 2)];
      // An odd count leaves the last parameter without a range: not refined.
      param.variationRange = 2 * p <= k ? values[static_cast<std::size_t>(2 * p - 1)] : 0.0;
      param.pairIndex = (k == 2 || lonePairZero) ? 0 : p;
      param.firstTerm = firstTerm;
      param.lastTerm = ff_.termCount();
      ff_.parameters.push_back(param);
    }
  }
  return !end;
}

}  // namespace

void readForceFieldValues(ForceField& ff, int mode, int nbtyp, LineSource& deck,
                          ReportWriter& report) {
  ff.clear();
  report.write(mode == 0 ? kHeadingForceField : kHeadingScaleFactors);
  StatementReader statements(ff, nbtyp, deck, report);
  while (statements.read()) {
  }
  report.write(kClosing);
}

}  // namespace tarvek
