// Free-format reading of data files.
#include "base/free_read.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "base/deck.h"
#include "base/errors.h"

namespace tarvek {

namespace {

bool isSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one value: [sign] digits [. digits] or [sign] . digits, then an
// optional exponent with E, e, D or d, or a signed exponent without a letter
// (0.1000+100 as written by an E field). False when the text is not a number
// or its value does not fit a double.
bool parseReal(std::string_view token, double& value) {
  std::string text;
  text.reserve(token.size() + 1);
  std::size_t i = 0;
  const std::size_t n = token.size();
  if (i < n && (token[i] == '+' || token[i] == '-')) {
    if (token[i] == '-') text.push_back('-');
    ++i;
  }
  std::size_t mantissaDigits = 0;
  long integerDigits = 0;  // integer digits after leading zeros
  while (i < n && isDigit(token[i])) {
    if (integerDigits > 0 || token[i] != '0') ++integerDigits;
    text.push_back(token[i++]);
    ++mantissaDigits;
  }
  if (i < n && token[i] == '.') {
    text.push_back('.');
    ++i;
    while (i < n && isDigit(token[i])) {
      text.push_back(token[i++]);
      ++mantissaDigits;
    }
  }
  if (mantissaDigits == 0) return false;
  long exponent = 0;
  if (i < n) {
    const char c = token[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      ++i;
    } else if (c != '+' && c != '-') {
      return false;
    }
    text.push_back('e');
    bool negative = false;
    if (i < n && (token[i] == '+' || token[i] == '-')) {
      negative = token[i] == '-';
      if (negative) text.push_back('-');
      ++i;
    }
    std::size_t exponentDigits = 0;
    while (i < n && isDigit(token[i])) {
      if (exponent < 100000) exponent = exponent * 10 + (token[i] - '0');
      text.push_back(token[i++]);
      ++exponentDigits;
    }
    if (exponentDigits == 0 || i != n) return false;
    if (negative) exponent = -exponent;
  }
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto r = std::from_chars(first, last, value, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != last) {
    // from_chars reports underflow as out of range too: a value below the
    // smallest double (its decimal magnitude negative) reads as zero.
    if (r.ec == std::errc::result_out_of_range && r.ptr == last && integerDigits + exponent <= 0) {
      value = 0.0;
      return true;
    }
    return false;
  }
  return std::isfinite(value);
}

// A token shown in a message: printable characters only, at most 24 of them.
std::string shown(std::string_view token) {
  std::string s;
  for (char c : token.substr(0, 24)) s.push_back((c >= ' ' && c <= '~') ? c : '?');
  if (token.size() > 24) s += "...";
  return s;
}

bool readRawLine(std::istream& in, std::string& text) {
  if (!in.good()) return false;
  if (!std::getline(in, text)) return false;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return true;
}

}  // namespace

FreeFormatReader::FreeFormatReader(std::unique_ptr<std::istream> in, std::string name)
    : in_(std::move(in)), name_(std::move(name)) {}

bool FreeFormatReader::readReals(double* values, int count) {
  std::string text;
  if (count <= 0) return skipLine();
  int got = 0;
  while (got < count) {
    if (!in_ || !readRawLine(*in_, text)) return false;
    ++lineNumber_;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (got < count) {
      while (i < n && isSeparator(text[i])) ++i;
      if (i >= n) break;
      std::size_t j = i;
      while (j < n && !isSeparator(text[j])) ++j;
      const std::string_view token(text.data() + i, j - i);
      double v = 0.0;
      if (!parseReal(token, v)) {
        throw FatalError(name_ + " line " + std::to_string(lineNumber_) +
                         ": cannot read a number from '" + shown(token) + "'");
      }
      values[got++] = v;
      i = j;
    }
  }
  return true;
}

bool FreeFormatReader::readLine(std::string& text) {
  std::string raw;
  if (!in_ || !readRawLine(*in_, raw)) return false;
  ++lineNumber_;
  raw.resize(kDeckColumns, ' ');
  text = std::move(raw);
  return true;
}

bool FreeFormatReader::skipLine() {
  std::string raw;
  if (!in_ || !readRawLine(*in_, raw)) return false;
  ++lineNumber_;
  return true;
}

}  // namespace tarvek
