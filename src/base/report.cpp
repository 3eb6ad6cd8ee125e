// The report-template writer.
//
// A template is parsed once into a flat list of items (literal text, column
// moves, line ends, data descriptors, group brackets) and kept in the cache.
// A write walks that list with the values, building one line at a time:
// values are taken by the data descriptors in order, the walk stops at the
// first data descriptor that finds no value left (or at the closing
// parenthesis), and values left at the closing parenthesis start a new line
// and revert to the last outermost group.
#include "base/report.h"

#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "base/errors.h"

namespace tarvek {

namespace {

// Nesting depth of groups a template may use (the program's own templates use
// two); repeat counts and widths are bounded so that no count can overflow.
constexpr int kMaxDepth = 32;
constexpr int kMaxCount = 100000;
constexpr int kMaxWidth = 1000;

enum class Op : std::uint8_t {
  Literal,     // text placed as it stands
  Skip,        // nX
  Slash,       // end of line
  IntField,    // Iw
  FixedField,  // Fw.d
  ExpField,    // Ew.d
  TextField,   // Aw, or A (width < 0)
  GroupBegin,  // r( ... : count in `a`, matching end in `b`
  GroupEnd,    // ) : matching begin in `b`
  End,         // closing parenthesis of the whole template
};

struct Item {
  Op op;
  int a = 0;      // width, column count, repeat count
  int b = 0;      // decimals, or the index of the matching bracket
  int depth = 0;  // group nesting level of a bracket (counter slot)
  std::string text;
};

Item makeItem(Op op, int a = 0, int b = 0, int depth = 0, std::string text = std::string()) {
  Item it;
  it.op = op;
  it.a = a;
  it.b = b;
  it.depth = depth;
  it.text = std::move(text);
  return it;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

class ParsedTemplate {
 public:
  explicit ParsedTemplate(std::string_view text);

  std::vector<Item> items;
  std::size_t reversion = 0;  // where processing goes on when values are left
  std::string source;

 private:
  [[noreturn]] void fail(const char* why) const;
  void skipBlanks();
  bool readCount(int& value);  // digits, blanks between them ignored
  void parseList(int depth);

  std::string_view text_;
  std::size_t pos_ = 0;
};

ParsedTemplate::ParsedTemplate(std::string_view text) : source(text), text_(text) {
  skipBlanks();
  if (pos_ >= text_.size() || text_[pos_] != '(') fail("does not start with '('");
  ++pos_;
  parseList(0);
  // parseList returns after the closing parenthesis of the whole template.
  skipBlanks();
  if (pos_ != text_.size()) fail("has characters after its closing parenthesis");
  items.push_back(makeItem(Op::End));
  // Reversion: the last group directly inside the template's parentheses.
  reversion = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].op == Op::GroupBegin && items[i].depth == 0 && items[i].text == "(") {
      reversion = i;
    }
  }
}

void ParsedTemplate::fail(const char* why) const {
  throw std::invalid_argument("report template " + std::string(text_) + " " + why +
                              " (at character " + std::to_string(pos_ + 1) + ")");
}

void ParsedTemplate::skipBlanks() {
  while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
}

bool ParsedTemplate::readCount(int& value) {
  skipBlanks();
  if (pos_ >= text_.size() || !isDigit(text_[pos_])) return false;
  long v = 0;
  while (pos_ < text_.size() && (isDigit(text_[pos_]) || text_[pos_] == ' ')) {
    if (text_[pos_] != ' ') {
      v = v * 10 + (text_[pos_] - '0');
      if (v > kMaxCount) fail("has a count that is too large");
    }
    ++pos_;
  }
  value = static_cast<int>(v);
  return true;
}

void ParsedTemplate::parseList(int depth) {
  if (depth >= kMaxDepth) fail("nests its groups too deeply");
  bool afterComma = true;  // at the start of the list: a comma is not allowed
  bool any = false;
  for (;;) {
    skipBlanks();
    if (pos_ >= text_.size()) fail("has no matching closing parenthesis");
    const char c = text_[pos_];
    if (c == ')') {
      if (afterComma && any) fail("ends a list with a comma");
      ++pos_;
      return;
    }
    if (c == ',') {
      if (afterComma) fail("has an empty item");
      afterComma = true;
      ++pos_;
      continue;
    }
    afterComma = false;
    any = true;
    if (c == '/') {
      items.push_back(makeItem(Op::Slash));
      ++pos_;
      continue;
    }
    if (c == '\'' || c == '"') {
      // Quoted text; a doubled quote stands for one quote character.
      const char q = c;
      std::string lit;
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) fail("has unterminated quoted text");
        if (text_[pos_] == q) {
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == q) {
            lit.push_back(q);
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        lit.push_back(text_[pos_++]);
      }
      items.push_back(makeItem(Op::Literal, 0, 0, 0, std::move(lit)));
      continue;
    }
    int repeat = 1;
    const bool counted = readCount(repeat);
    skipBlanks();
    if (pos_ >= text_.size()) fail("ends after a count");
    const char d = upper(text_[pos_]);
    if (counted && repeat == 0) fail("has a zero count");
    if (d == 'X') {
      if (!counted) fail("has X without a count");
      ++pos_;
      items.push_back(makeItem(Op::Skip, repeat));
      continue;
    }
    if (d == 'H') {
      if (!counted) fail("has H without a count");
      ++pos_;
      if (text_.size() - pos_ < static_cast<std::size_t>(repeat))
        fail("has nH text that runs past its end");
      items.push_back(makeItem(Op::Literal, 0, 0, 0, std::string(text_.substr(pos_, repeat))));
      pos_ += repeat;
      continue;
    }
    if (d == '/') {
      ++pos_;
      for (int i = 0; i < repeat; ++i) items.push_back(makeItem(Op::Slash));
      continue;
    }
    if (d == '(') {
      ++pos_;
      const std::size_t begin = items.size();
      items.push_back(makeItem(Op::GroupBegin, repeat, 0, depth, "("));
      parseList(depth + 1);
      items.push_back(makeItem(Op::GroupEnd, 0, static_cast<int>(begin), depth));
      items[begin].b = static_cast<int>(items.size() - 1);
      continue;
    }
    if (d == 'I' || d == 'F' || d == 'E' || d == 'A') {
      ++pos_;
      Item field = makeItem(Op::TextField, -1);
      int w = 0;
      const bool hasWidth = readCount(w);
      if (hasWidth && (w < 1 || w > kMaxWidth)) fail("has a field width out of range");
      if (d == 'A') {
        field.a = hasWidth ? w : -1;
      } else {
        if (!hasWidth) fail("has a numeric field without a width");
        field.a = w;
        if (d == 'I') {
          field.op = Op::IntField;
        } else {
          skipBlanks();
          if (pos_ >= text_.size() || text_[pos_] != '.') fail("has F or E without decimals");
          ++pos_;
          int dec = 0;
          if (!readCount(dec)) fail("has F or E without decimals");
          if (dec > kMaxWidth) fail("has too many decimals");
          if (d == 'E' && dec < 1) fail("has E with no significant digit");
          field.b = dec;
          field.op = (d == 'F') ? Op::FixedField : Op::ExpField;
        }
      }
      if (repeat == 1) {
        items.push_back(std::move(field));
      } else {
        // rI etc.: a bracket pair that is not a group for reversion.
        const std::size_t begin = items.size();
        items.push_back(makeItem(Op::GroupBegin, repeat, 0, depth, ""));
        items.push_back(std::move(field));
        items.push_back(makeItem(Op::GroupEnd, 0, static_cast<int>(begin), depth));
        items[begin].b = static_cast<int>(items.size() - 1);
      }
      continue;
    }
    fail("has an item the notation does not allow");
  }
}

// ---------------------------------------------------------------------------
// Field formatters. Each writes exactly w characters at `out`.

namespace {

constexpr std::array<double, 23> kPow10 = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

void stars(char* out, int w) { std::memset(out, '*', static_cast<std::size_t>(w)); }

// Right-justifies `len` characters of `text` (and an optional leading sign
// and zero) into the field, or fills it with asterisks when they do not fit.
void rightJustify(char* out, int w, const char* text, int len) {
  if (len > w) {
    stars(out, w);
    return;
  }
  std::memset(out, ' ', static_cast<std::size_t>(w - len));
  std::memcpy(out + (w - len), text, static_cast<std::size_t>(len));
}

// Not-a-number and infinities: a word, right-justified, where it fits.
void nonFinite(char* out, int w, double x) {
  if (std::isnan(x)) {
    rightJustify(out, w, "NaN", 3);
    return;
  }
  const bool neg = x < 0;
  if (w >= 8 + (neg ? 1 : 0)) {
    rightJustify(out, w, neg ? "-Infinity" : "Infinity", neg ? 9 : 8);
  } else {
    rightJustify(out, w, neg ? "-Inf" : "Inf", neg ? 4 : 3);
  }
}

void intField(char* out, int w, int v) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  rightJustify(out, w, buf, static_cast<int>(r.ptr - buf));
}

// Exact decimal scaling: round(ax * 10^k) to an integer, ties to even, for
// 0 <= k <= 19 and results below 10^18. The double is split into its integer
// significand and binary exponent and the product is formed exactly in 128
// bits, so the result is the correctly rounded one. False when out of range.
constexpr std::array<std::uint64_t, 20> kPow5 = {1ULL,
                                                 5ULL,
                                                 25ULL,
                                                 125ULL,
                                                 625ULL,
                                                 3125ULL,
                                                 15625ULL,
                                                 78125ULL,
                                                 390625ULL,
                                                 1953125ULL,
                                                 9765625ULL,
                                                 48828125ULL,
                                                 244140625ULL,
                                                 1220703125ULL,
                                                 6103515625ULL,
                                                 30517578125ULL,
                                                 152587890625ULL,
                                                 762939453125ULL,
                                                 3814697265625ULL,
                                                 19073486328125ULL};
constexpr double kScaledLimit = 1e18;

bool scaledRound(double ax, int k, std::uint64_t& n) {
  if (k < 0 || k > 19) return false;
  if (ax == 0.0) {
    n = 0;
    return true;
  }
  // 10^k as a double is exact for k <= 22.
  if (!(ax * kPow10[static_cast<std::size_t>(k)] < kScaledLimit)) return false;
  // ax = m * 2^e exactly, from the bits of the double.
  const auto bits = std::bit_cast<std::uint64_t>(ax);
  const int biased = static_cast<int>(bits >> 52);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  int e = 0;
  if (biased == 0) {
    e = -1074;  // subnormal
  } else {
    m |= std::uint64_t{1} << 52;
    e = biased - 1075;
  }
  using U128 = unsigned __int128;
  const U128 prod = static_cast<U128>(m) * kPow5[static_cast<std::size_t>(k)];  // < 2^98
  const int shift = -(e + k);  // ax * 10^k = prod * 2^-shift
  if (shift <= 0) {
    n = static_cast<std::uint64_t>(prod << (-shift));
    return true;
  }
  if (shift > 100) {
    n = 0;
    return true;
  }
  U128 q = prod >> shift;
  const U128 rem = prod - (q << shift);
  const U128 half = static_cast<U128>(1) << (shift - 1);
  if (rem > half || (rem == half && (q & 1) != 0)) ++q;
  n = static_cast<std::uint64_t>(q);
  return true;
}

// Decimal digits of n, at least `minDigits` of them (leading zeros).
int digitsOf(std::uint64_t n, int minDigits, char* out) {
  char tmp[24];
  const auto r = std::to_chars(tmp, tmp + sizeof tmp, n);
  const int len = static_cast<int>(r.ptr - tmp);
  const int pad = minDigits > len ? minDigits - len : 0;
  std::memset(out, '0', static_cast<std::size_t>(pad));
  std::memcpy(out + pad, tmp, static_cast<std::size_t>(len));
  return len + pad;
}

// Fw.d: rounded to d decimals (correctly rounded from the binary value, ties
// to even), minus sign for values below zero even when they round to zero, a
// zero before the point when there is room for it.
void fixedField(char* out, int w, int d, double x) {
  if (!std::isfinite(x)) {
    nonFinite(out, w, x);
    return;
  }
  const bool neg = x < 0;
  const double ax = std::fabs(x);
  // An integer part of more than w digits can never fit.
  if (w < static_cast<int>(kPow10.size()) && ax >= kPow10[static_cast<std::size_t>(w)]) {
    stars(out, w);
    return;
  }
  // Room for 309 integer digits, the point and up to kMaxWidth decimals.
  char buf[2 + 310 + kMaxWidth + 8];
  char* p = buf + 1;
  char* end = nullptr;
  std::uint64_t n = 0;
  if (scaledRound(ax, d, n)) {
    char digits[24];
    const int len = digitsOf(n, d + 1, digits);
    const int intDigits = len - d;
    std::memcpy(p, digits, static_cast<std::size_t>(intDigits));
    p[intDigits] = '.';
    std::memcpy(p + intDigits + 1, digits + intDigits, static_cast<std::size_t>(d));
    end = p + len + 1;
  } else {
    const auto r = std::to_chars(p, buf + sizeof buf - 1, ax, std::chars_format::fixed, d);
    end = r.ptr;
    if (d == 0) *end++ = '.';
  }
  // A lone zero before the point may be left out when the width is short;
  // with no decimals it is the only digit and stays.
  if (d > 0 && p[0] == '0' && (end - p) + (neg ? 1 : 0) > w) ++p;
  if (neg) *--p = '-';
  rightJustify(out, w, p, static_cast<int>(end - p));
}

// The d significant digits of ax > 0 and its exponent e, ax ~ 0.DDD * 10^e.
void significantDigits(double ax, int d, char* digits, int& exponent) {
  if (d <= 18) {
    // Estimate the decimal exponent from the binary one, then correct it by
    // the size of the rounded result.
    int e2 = 0;
    std::frexp(ax, &e2);
    int e10 = static_cast<int>(std::floor((e2 - 1) * 0.30102999566398120));
    std::uint64_t limit = 1;
    for (int i = 0; i < d; ++i) limit *= 10;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int k = d - 1 - e10;
      std::uint64_t n = 0;
      if (!scaledRound(ax, k, n)) break;
      if (n >= limit) {
        ++e10;
        continue;
      }
      if (n < limit / 10) {
        --e10;
        continue;
      }
      digitsOf(n, d, digits);
      exponent = d - k;
      return;
    }
  }
  char buf[kMaxWidth + 32];
  const auto r = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific, d - 1);
  // "D.DDDe+XX" or "De+XX"
  int nd = 0;
  const char* q = buf;
  for (; q < r.ptr && *q != 'e'; ++q) {
    if (*q != '.') digits[nd++] = *q;
  }
  int e = 0;
  std::from_chars(q[1] == '+' ? q + 2 : q + 1, r.ptr, e);
  exponent = e + 1;
}

// Ew.d: 0.ddd...E+ee, three-digit exponents without the letter.
void expField(char* out, int w, int d, double x) {
  if (!std::isfinite(x)) {
    nonFinite(out, w, x);
    return;
  }
  const bool neg = x < 0;
  const double ax = std::fabs(x);
  char digits[kMaxWidth + 8];
  int exponent = 0;
  if (ax == 0.0) {
    std::memset(digits, '0', static_cast<std::size_t>(d));
  } else {
    significantDigits(ax, d, digits, exponent);
  }
  char buf[kMaxWidth + 16];
  char* p = buf;
  if (neg) *p++ = '-';
  char* zero = p;
  *p++ = '0';
  *p++ = '.';
  std::memcpy(p, digits, static_cast<std::size_t>(d));
  p += d;
  const int ae = exponent < 0 ? -exponent : exponent;
  if (ae <= 99) {
    *p++ = 'E';
    *p++ = exponent < 0 ? '-' : '+';
    *p++ = static_cast<char>('0' + ae / 10);
    *p++ = static_cast<char>('0' + ae % 10);
  } else if (ae <= 999) {
    *p++ = exponent < 0 ? '-' : '+';
    *p++ = static_cast<char>('0' + ae / 100);
    *p++ = static_cast<char>('0' + (ae / 10) % 10);
    *p++ = static_cast<char>('0' + ae % 10);
  } else {
    stars(out, w);
    return;
  }
  int len = static_cast<int>(p - buf);
  if (len > w) {
    // Leave out the zero before the point.
    std::memmove(zero, zero + 1, static_cast<std::size_t>(p - zero - 1));
    --len;
  }
  rightJustify(out, w, buf, len);
}

[[noreturn]] void mismatch(const ParsedTemplate& t, const char* what) {
  throw std::logic_error("report template " + t.source + ": " + what);
}

// Runs one write. `emit(line)` receives each finished line.
template <class Emit>
void runTemplate(const ParsedTemplate& t, std::span<const FieldValue> values, std::string& line,
                 Emit&& emit) {
  line.clear();
  std::size_t col = 0;  // current column (characters placed or passed over)
  std::size_t next = 0;
  std::size_t atLastEnd = 0;
  const std::size_t count = values.size();
  int remaining[kMaxDepth];
  const Item* items = t.items.data();
  std::size_t pos = 0;

  // Makes room for w characters at the current column and returns them.
  auto field = [&](int w) -> char* {
    if (col > line.size()) line.append(col - line.size(), ' ');
    const std::size_t at = line.size();
    line.resize(at + static_cast<std::size_t>(w));
    col = line.size();
    return line.data() + at;
  };

  for (;;) {
    const Item& it = items[pos];
    switch (it.op) {
      case Op::Literal:
        if (col > line.size()) line.append(col - line.size(), ' ');
        line.append(it.text);
        col = line.size();
        ++pos;
        break;
      case Op::Skip:
        col += static_cast<std::size_t>(it.a);
        ++pos;
        break;
      case Op::Slash:
        emit(line);
        line.clear();
        col = 0;
        ++pos;
        break;
      case Op::GroupBegin:
        remaining[it.depth] = it.a;
        ++pos;
        break;
      case Op::GroupEnd:
        if (--remaining[it.depth] > 0) {
          pos = static_cast<std::size_t>(items[it.b].op == Op::GroupBegin ? it.b + 1 : it.b);
        } else {
          ++pos;
        }
        break;
      case Op::End:
        if (next == count) {
          emit(line);
          return;
        }
        if (next == atLastEnd) mismatch(t, "values left that no data descriptor takes");
        atLastEnd = next;
        emit(line);
        line.clear();
        col = 0;
        pos = t.reversion;
        break;
      case Op::IntField: {
        if (next == count) {
          emit(line);
          return;
        }
        const FieldValue& v = values[next++];
        if (v.kind() != FieldValue::Kind::Int)
          mismatch(t, "an I field given a value that is not an integer");
        intField(field(it.a), it.a, v.asInt());
        ++pos;
        break;
      }
      case Op::FixedField:
      case Op::ExpField: {
        if (next == count) {
          emit(line);
          return;
        }
        const FieldValue& v = values[next++];
        double x = 0.0;
        if (v.kind() == FieldValue::Kind::Real) {
          x = v.asReal();
        } else if (v.kind() == FieldValue::Kind::Int) {
          x = static_cast<double>(v.asInt());
        } else {
          mismatch(t, "an F or E field given a text");
        }
        if (it.op == Op::FixedField) {
          fixedField(field(it.a), it.a, it.b, x);
        } else {
          expField(field(it.a), it.a, it.b, x);
        }
        ++pos;
        break;
      }
      case Op::TextField: {
        if (next == count) {
          emit(line);
          return;
        }
        const FieldValue& v = values[next++];
        if (v.kind() != FieldValue::Kind::Text) mismatch(t, "an A field given a number");
        const std::string& s = v.asText();
        if (it.a < 0) {
          if (col > line.size()) line.append(col - line.size(), ' ');
          line.append(s);
          col = line.size();
        } else {
          const std::size_t w = static_cast<std::size_t>(it.a);
          char* out = field(it.a);
          if (s.size() >= w) {
            std::memcpy(out, s.data(), w);
          } else {
            std::memset(out, ' ', w - s.size());
            std::memcpy(out + (w - s.size()), s.data(), s.size());
          }
        }
        ++pos;
        break;
      }
    }
  }
}

// Free-format real: fixed form with 15 significant digits in 18 + 5 blanks,
// or d.ddddddddddddddddE+ddd in 23.
void freeReal(std::string& out, double x) {
  char buf[64];
  char* p = buf;
  int len = 0;
  const double ax = std::fabs(x);
  if (!std::isfinite(x)) {
    const char* word = std::isnan(x) ? "NaN" : (x < 0 ? "-Infinity" : "Infinity");
    const std::size_t n = std::strlen(word);
    out.append(23 - n, ' ');
    out.append(word, n);
    return;
  }
  if (ax == 0.0 || (ax >= 0.1 && ax < 1e15)) {
    if (x < 0) *p++ = '-';
    if (ax == 0.0) {
      std::memcpy(p, "0.00000000000000", 16);
      p += 16;
    } else {
      // The decimals follow from the decimal exponent after rounding to 15
      // significant digits (9.9999999999999999 becomes 10.0000000000000).
      char sci[32];
      const auto r = std::to_chars(sci, sci + sizeof sci, ax, std::chars_format::scientific, 14);
      const char* e = sci;
      while (e < r.ptr && *e != 'e') ++e;
      int ex = 0;
      std::from_chars(e[1] == '+' ? e + 2 : e + 1, r.ptr, ex);
      int decimals = 14 - ex;
      if (decimals < 0) decimals = 0;
      const auto f = std::to_chars(p, buf + sizeof buf, ax, std::chars_format::fixed, decimals);
      p = f.ptr;
      if (decimals == 0) *p++ = '.';
    }
    len = static_cast<int>(p - buf);
    if (len < 18) out.append(static_cast<std::size_t>(18 - len), ' ');
    out.append(buf, static_cast<std::size_t>(len));
    out.append(5, ' ');
    return;
  }
  if (x < 0) *p++ = '-';
  const auto r = std::to_chars(p, buf + sizeof buf, ax, std::chars_format::scientific, 15);
  // to_chars gives "d.ddde-05"; the form here has the capital letter and
  // three exponent digits.
  char* e = p;
  while (e < r.ptr && *e != 'e') ++e;
  int ex = 0;
  std::from_chars(e[1] == '+' ? e + 2 : e + 1, r.ptr, ex);
  p = e;
  *p++ = 'E';
  *p++ = ex < 0 ? '-' : '+';
  const int ae = ex < 0 ? -ex : ex;
  *p++ = static_cast<char>('0' + ae / 100);
  *p++ = static_cast<char>('0' + (ae / 10) % 10);
  *p++ = static_cast<char>('0' + ae % 10);
  len = static_cast<int>(p - buf);
  if (len < 23) out.append(static_cast<std::size_t>(23 - len), ' ');
  out.append(buf, static_cast<std::size_t>(len));
}

void appendFree(std::string& out, std::span<const FieldValue> values) {
  out.push_back(' ');
  bool previousText = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const FieldValue& v = values[i];
    const bool text = v.kind() == FieldValue::Kind::Text;
    if (i > 0 && !(text && previousText)) out.push_back(' ');
    switch (v.kind()) {
      case FieldValue::Kind::Text:
        out.append(v.asText());
        break;
      case FieldValue::Kind::Int: {
        char buf[16];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.asInt());
        const auto n = static_cast<std::size_t>(r.ptr - buf);
        if (n < 11) out.append(11 - n, ' ');
        out.append(buf, n);
        break;
      }
      case FieldValue::Kind::Real:
        freeReal(out, v.asReal());
        break;
    }
    previousText = text;
  }
}

struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

// ---------------------------------------------------------------------------

struct TemplateCache::Impl {
  std::unordered_map<std::string, std::unique_ptr<ParsedTemplate>, TransparentHash, std::equal_to<>>
      map;
  const ParsedTemplate* last = nullptr;
};

TemplateCache::TemplateCache() : impl_(std::make_unique<Impl>()) {}
TemplateCache::~TemplateCache() = default;

const ParsedTemplate& TemplateCache::get(std::string_view templ) {
  Impl& m = *impl_;
  if (m.last != nullptr && m.last->source == templ) return *m.last;
  auto found = m.map.find(templ);
  if (found == m.map.end()) {
    auto parsed = std::make_unique<ParsedTemplate>(templ);
    found = m.map.emplace(std::string(templ), std::move(parsed)).first;
  }
  m.last = found->second.get();
  return *m.last;
}

std::vector<std::string> formatTemplate(TemplateCache& cache, std::string_view templ,
                                        std::span<const FieldValue> values) {
  const ParsedTemplate& t = cache.get(templ);
  std::vector<std::string> lines;
  std::string line;
  runTemplate(t, values, line, [&](const std::string& l) { lines.push_back(l); });
  return lines;
}

std::string formatFree(std::span<const FieldValue> values) {
  std::string out;
  appendFree(out, values);
  return out;
}

std::string formatToField(TemplateCache& cache, std::string_view templ,
                          std::span<const FieldValue> values, int length) {
  const ParsedTemplate& t = cache.get(templ);
  std::string line;
  std::string result;
  int lines = 0;
  runTemplate(t, values, line, [&](const std::string& l) {
    if (++lines > 1) mismatch(t, "a character field holds one line only");
    result = l;
  });
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  result.resize(n, ' ');
  return result;
}

namespace {
constexpr std::size_t kOutputBufferBytes = 64 * 1024;
}

FileOutput::FileOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  buffer_.resize(kOutputBufferBytes);
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FileOutput::~FileOutput() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileOutput::writeAll(const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd_, p, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (done == 0) {  // no progress and no reason: count it as a full device
      error_ = ENOSPC;
      return false;
    }
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

bool FileOutput::drain() {
  if (error_ != 0 || fd_ < 0) {
    if (error_ == 0) error_ = EBADF;
    return false;
  }
  const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
  const bool ok = writeAll(pbase(), n);
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return ok;
}

FileOutput::int_type FileOutput::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize FileOutput::xsputn(const char* s, std::streamsize n) {
  if (error_ != 0) return 0;
  const auto count = static_cast<std::size_t>(n);
  const auto room = static_cast<std::size_t>(epptr() - pptr());
  if (count <= room) {
    std::memcpy(pptr(), s, count);
    pbump(static_cast<int>(count));
    return n;
  }
  if (!drain()) return 0;
  if (count < buffer_.size()) {
    std::memcpy(pptr(), s, count);
    pbump(static_cast<int>(count));
    return n;
  }
  return writeAll(s, count) ? n : 0;
}

int FileOutput::sync() { return drain() ? 0 : -1; }

void FileOutput::flushChecked() {
  if (!drain()) throw FatalError(name_ + ": " + std::strerror(error_));
}

void FileOutput::close() {
  if (fd_ < 0) return;
  flushChecked();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    error_ = errno;
    throw FatalError(name_ + ": " + std::strerror(error_));
  }
}

void throwOutputError(std::ostream& out) {
  if (auto* file = dynamic_cast<FileOutput*>(out.rdbuf()); file && file->error() != 0)
    throw FatalError(file->name() + ": " + std::strerror(file->error()));
  throw FatalError("output: write error");
}

ReportWriter::ReportWriter(std::ostream& out)
    : out_(out), cache_(std::make_shared<TemplateCache>()) {}

ReportWriter::ReportWriter(std::ostream& out, std::shared_ptr<TemplateCache> cache)
    : out_(out), cache_(cache ? std::move(cache) : std::make_shared<TemplateCache>()) {}

void ReportWriter::write(std::string_view templ, std::span<const FieldValue> values) {
  const ParsedTemplate& t = cache_->get(templ);
  // The whole write is built first, so that a template error writes nothing.
  buffer_.clear();
  runTemplate(t, values, line_, [&](const std::string& l) {
    buffer_.append(l);
    buffer_.push_back('\n');
  });
  out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  if (!out_) throwOutputError(out_);
}

void ReportWriter::writeFormatted(std::string_view lines) {
  out_.write(lines.data(), static_cast<std::streamsize>(lines.size()));
  if (!out_) throwOutputError(out_);
}

void ReportWriter::writeFree(std::span<const FieldValue> values) {
  buffer_.clear();
  appendFree(buffer_, values);
  buffer_.push_back('\n');
  out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  if (!out_) throwOutputError(out_);
}

}  // namespace tarvek
