// Deck scanning: readNumbers, squeezeField, nextWord, packIndex.
#include "base/scan.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>

namespace tarvek {

namespace {

constexpr std::string_view kPointError = "(1X,' . (BLABLA) .  NOT ALLOWED')";
constexpr std::string_view kMinusError = "(1X,' - (BLABLA) -  NOT ALLOWED')";
constexpr std::string_view kExponentLetterError = "(1X,' E (BLABLA) E  NOT ALLOWED')";
constexpr std::string_view kExponentRangeError = "(1X,'EXPONENT OUT OF RANGE')";
constexpr std::string_view kLineEcho = "(1X,A80)";

constexpr int kMaxExponent = 38;

// Powers of ten 10^0 .. 10^38 (each literal is the correctly rounded double).
constexpr std::array<double, 39> kPowersOfTen = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12,
    1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25,
    1e26, 1e27, 1e28, 1e29, 1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38};

// Decimals beyond this count are kept as collected: 10^N is no longer exact
// and a double holds no more digits anyway.
constexpr int kMaxRoundedDecimals = 22;

// round(x * 10^n) / 10^n, halves away from zero: the decimal number as
// written with its n decimals.
double roundToDecimals(double x, int n) {
  if (n <= 0) return std::round(x);
  if (n > kMaxRoundedDecimals) return x;
  const double scale = kPowersOfTen[static_cast<std::size_t>(n)];
  const double scaled = x * scale;
  if (!std::isfinite(scaled)) return x;
  return std::round(scaled) / scale;
}

// Character classes of the number syntax "0123456789. -E+".
enum class CharClass { Digit, Point, Blank, Minus, Exponent, Plus, Other };

CharClass classify(char c) {
  if (c >= '0' && c <= '9') return CharClass::Digit;
  switch (c) {
    case '.':
      return CharClass::Point;
    case ' ':
    case '\t':
      return CharClass::Blank;
    case '-':
      return CharClass::Minus;
    case 'E':
      return CharClass::Exponent;
    case '+':
      return CharClass::Plus;
    default:
      return CharClass::Other;
  }
}

// The number being read.
struct NumberState {
  double x = 0.0;          // digits collected as a fraction, or the integer part
  double p = 1.0;          // 10^-(digits since the last point conversion)
  int n = 0;               // decimals after the point
  double m = 0.0;          // mantissa of an exponent number
  int exponentDigits = 0;  // exponent digits as an integer (saturating)
  bool started = false;
  bool digits = false;  // digits have been read into x
  bool point = false;
  bool minus = false;
  bool exponent = false;

  void clear() { *this = NumberState{}; }

  // The decimal number read so far: integer part first when no point was
  // seen, then rounded to its decimals.
  double mantissa() const {
    if (!digits) return 1.0;  // "E5" means 1E5
    double v = x;
    if (!point && p != 0.0) v = v / p;
    if (!point && p == 0.0) v = HUGE_VAL;  // more digits than a double holds
    return roundToDecimals(v, n);
  }
};

void reportError(ReportWriter& report, std::string_view message, const DeckLine& line,
                 int echoFrom) {
  report.write(message);
  report.write(kLineEcho, {line.columns(echoFrom, kDeckColumns)});
}

}  // namespace

int readNumbers(double* values, const DeckLine& line, int& column, ReportWriter& report) {
  if (column > kDeckColumns) {
    column = kDeckColumns;
    return 0;
  }
  const int original = column;
  const int entry = column < 1 ? 1 : column;
  int count = 0;
  NumberState s;

  // Stores the pending number; false after an exponent out of range (the
  // echo then starts at `echoFrom`).
  auto store = [&](int echoFrom) -> bool {
    double value = 0.0;
    if (s.exponent) {
      int e = s.exponentDigits;
      if (s.minus) e = -e;
      if (e < -kMaxExponent || e > kMaxExponent) {
        reportError(report, kExponentRangeError, line, echoFrom);
        return false;
      }
      value = e >= 0 ? s.m * kPowersOfTen[static_cast<std::size_t>(e)]
                     : s.m / kPowersOfTen[static_cast<std::size_t>(-e)];
    } else {
      value = s.mantissa();
      if (s.minus) value = -value;
    }
    if (!std::isfinite(value)) {
      // A digit string longer than any double: as out of range as 1E39.
      reportError(report, kExponentRangeError, line, echoFrom);
      return false;
    }
    if (count < kNumbersPerLine) values[count] = value;
    ++count;
    s.clear();
    return true;
  };

  for (int col = entry; col <= kDeckColumns; ++col) {
    const char c = line[col];
    switch (classify(c)) {
      case CharClass::Digit: {
        const int d = c - '0';
        if (!s.started) {
          s.started = true;
          s.n = 0;
        }
        if (s.exponent) {
          if (s.exponentDigits < 100000) s.exponentDigits = s.exponentDigits * 10 + d;
        } else if (s.point) {
          ++s.n;
        }
        s.digits = s.digits || !s.exponent;
        s.p = s.p / 10.0;
        s.x = s.x + d * s.p;
        break;
      }
      case CharClass::Point:
        if (s.exponent) break;
        if (s.point) {
          reportError(report, kPointError, line, entry);
          column = original;
          return -1;
        }
        s.point = true;
        if (s.started) {
          s.x = s.p != 0.0 ? s.x / s.p : HUGE_VAL;
          s.p = 1.0;
        }
        break;
      case CharClass::Minus:
        if (s.minus) {
          reportError(report, kMinusError, line, entry);
          column = original;
          return -1;
        }
        s.minus = true;
        break;
      case CharClass::Exponent: {
        if (s.exponent) {
          reportError(report, kExponentLetterError, line, entry);
          column = original;
          return -1;
        }
        s.started = true;
        double mant = s.mantissa();
        if (s.minus) mant = -mant;
        s.m = mant;
        s.exponent = true;
        s.x = 0.0;
        s.p = 1.0;
        s.point = false;
        s.minus = false;
        break;
      }
      case CharClass::Plus:
        break;
      case CharClass::Blank:
        if (s.started && !store(entry)) {
          column = original;
          return -1;
        }
        break;
      case CharClass::Other:
        if (s.started && !store(col)) {
          column = original;
          return -1;
        }
        column = col;
        return count;
    }
  }
  // The end of the line completes a number that runs to column 80.
  if (s.started && !store(entry)) {
    column = original;
    return -1;
  }
  column = kDeckColumns;
  return count;
}

std::string squeezeField(int width, const DeckLine& line, int first, int last) {
  if (width <= 0) return std::string();
  std::string field(static_cast<std::size_t>(width), ' ');
  const int limit = width < 8 ? width : 8;
  if (first < 1) first = 1;
  if (last > kDeckColumns) last = kDeckColumns;
  int placed = 0;
  // A TAB is a blank here as it is for numbers: it separates, never belongs
  // to a name (a name holding one would match nothing and break the columns
  // of the report lines that show it).
  for (int col = first; col <= last && placed < limit; ++col) {
    const char c = line[col];
    if (c != ' ' && c != '\t') field[static_cast<std::size_t>(placed++)] = c;
  }
  return field;
}

std::string nextWord(const DeckLine& line, int& column) {
  const int start = column < 1 ? 1 : column;
  int blank = start;
  while (blank <= kDeckColumns && line[blank] != ' ' && line[blank] != '\t') ++blank;
  // No blank up to column 80: the word ends at the end of the line.
  std::string word = squeezeField(6, line, start, blank - 1);
  column = blank + 1;
  return word;
}

int roundToInt(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(r);
}

}  // namespace tarvek
