// Deck scanning: the free-format number reader and the name extractors that
// every deck section uses, and the packed (row, column, parameter) index.
#pragma once

#include <string>

#include "base/deck.h"
#include "base/report.h"

namespace tarvek {

// Room for the numbers of one 80-column line.
inline constexpr int kNumbersPerLine = 40;

// Reads every number of `line` from `column` (1-based) on, appending to
// `values` from its first element. Returns the count stored, or -1 after a
// syntax error (the message and the echo of the line are written to `report`).
// On return `column` is the column of the character that ended the reading, or
// 80 when the reading ran to the end of the line; after an error it is left as
// it was on entry. A number whose last character stands in column 80 is
// completed by the end of the line.
int readNumbers(double* values, const DeckLine& line, int& column, ReportWriter& report);

// Non-blank characters of columns first..last (1-based), left-justified into a
// field of `width` characters, at most 8 of them.
std::string squeezeField(int width, const DeckLine& line, int first, int last);

// The next blank-terminated word (6 characters) from `column`; `column` becomes
// the column after the terminating blank.
std::string nextWord(const DeckLine& line, int& column);

// The packed index of a C-matrix element: i + 1000 j + 1000000 k - 1001001,
// and the reverse.
inline int packIndex(int i, int j, int k) { return i + 1000 * j + 1000000 * k - 1001001; }
inline void unpackIndex(int packed, int& i, int& j, int& k) {
  int v = packed + 1001001;
  k = v / 1000000;
  v = v % 1000000;
  j = v / 1000;
  i = v % 1000;
}

// Rounds a real given for an integer quantity: nearest, halves away from zero.
// Values beyond the 32-bit range are clamped.
int roundToInt(double x);

}  // namespace tarvek
