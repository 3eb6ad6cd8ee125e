// template_cases: writes report-template cases given as JSON lines.
//
// Each input line is an object {"id": ..., "template": "...", "values":
// [{"kind": "int"|"real"|"text", "v": ...}, ...]}. For each one the lines the
// template writes are printed, followed by a line "@@END". A case that cannot
// be written (a bad template, a value of the wrong kind) prints its reason on
// the error stream and only the "@@END" line.
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.h"

namespace {

// A JSON value; numbers keep their text so that the caller converts them to
// the type it needs without a detour through another type.
struct Json {
  // Null comes first and is the default, so a fresh Json already stands for null. Only the field
  // that belongs to the type is filled; the others keep their defaults.
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::string text;  // string contents, or the number as written
  std::vector<Json> items;
  std::map<std::string, Json> members;

  // The pointer is into this object and lives as long as it does. A value that is not an object
  // has no members and gives null, so callers may probe any value without testing its type first.
  const Json* find(const std::string& key) const {
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
  }
};

// Recursive descent over one text, with i_ as the next unread byte shared by all methods. The text
// is only viewed, so the string behind it must outlive the parser. Every error throws, so a caller
// never gets a half-read value.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : s_(text) {}

  Json parseDocument() {
    Json v = parseValue(0);
    skipSpace();
    // Exactly one value is allowed: "{} x" fails at offset 3.
    if (i_ != s_.size()) fail("characters after the value");
    return v;
  }

 private:
  [[noreturn]] void fail(const char* why) const {
    throw std::runtime_error(std::string("JSON: ") + why + " at offset " + std::to_string(i_));
  }
  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n'))
      ++i_;
  }
  // Moves on only when the word matches. substr shortens itself at the end of the text, so a
  // cut-off word simply compares unequal. What follows the word is left to the caller: "nullx" is
  // read as null and then fails on the x.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) == word) {
      i_ += word.size();
      return true;
    }
    return false;
  }

  Json parseValue(int depth) {
    // Bounds the recursion, so that a line of thousands of '[' ends in an error and not in an
    // exhausted stack. The outermost value has depth 0, so 65 nested arrays pass and 66 fail.
    if (depth > 64) fail("nesting too deep");
    skipSpace();
    if (i_ >= s_.size()) fail("unexpected end");
    Json v;
    const char c = s_[i_];
    if (c == '{') {
      v.type = Json::Type::Object;
      ++i_;
      skipSpace();
      // The empty object is settled before the loop because the loop insists on a key; a trailing
      // comma, as in {"a":1,}, therefore fails.
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return v;
      }
      for (;;) {
        skipSpace();
        if (i_ >= s_.size() || s_[i_] != '"') fail("expected a key");
        std::string key = parseString();
        skipSpace();
        if (i_ >= s_.size() || s_[i_] != ':') fail("expected ':'");
        ++i_;
        // A repeated key overwrites the earlier value.
        v.members[key] = parseValue(depth + 1);
        skipSpace();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') {
          ++i_;
          return v;
        }
        fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      v.type = Json::Type::Array;
      ++i_;
      skipSpace();
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return v;
      }
      for (;;) {
        v.items.push_back(parseValue(depth + 1));
        skipSpace();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') {
          ++i_;
          return v;
        }
        fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      v.type = Json::Type::String;
      v.text = parseString();
      return v;
    }
    if (literal("true")) {
      v.type = Json::Type::Bool;
      v.boolean = true;
      return v;
    }
    if (literal("false")) {
      v.type = Json::Type::Bool;
      return v;
    }
    if (literal("null")) return v;
    // Numbers, and the non-finite words some writers use.
    for (std::string_view word : {"NaN", "Infinity", "-Infinity"}) {
      // These words must be tried before the scan below, which would take the '-' of "-Infinity"
      // as a number and stop at the I.
      if (literal(word)) {
        v.type = Json::Type::Number;
        v.text = std::string(word);
        return v;
      }
    }
    const std::size_t start = i_;
    // Gathers the bytes a number may contain without checking their order. "1-2" gets through here
    // and is refused by toInt or toReal, which demand that the whole text be used.
    while (i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+' || s_[i_] == '.' || s_[i_] == 'e' ||
                              s_[i_] == 'E' || (s_[i_] >= '0' && s_[i_] <= '9'))) {
      ++i_;
    }
    if (i_ == start) fail("unexpected character");
    v.type = Json::Type::Number;
    v.text = std::string(s_.substr(start, i_ - start));
    return v;
  }

  unsigned hex4() {
    // i_ never exceeds the size, so the subtraction cannot wrap.
    if (s_.size() - i_ < 4) fail("short \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      // Each digit moves the earlier ones up four bits: "00e9" ends as 0xE9, or 233.
      v <<= 4;
      if (h >= '0' && h <= '9')
        v |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f')
        v |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        v |= static_cast<unsigned>(h - 'A' + 10);
      else
        fail("bad \\u escape");
    }
    return v;
  }

  // Code points below 256 become one byte (the report is a byte stream read
  // as Latin-1); others are written in UTF-8.
  static void appendCodePoint(std::string& out, unsigned cp) {
    // Examples: 0xE9 gives the single byte E9, while 0x20AC takes the three-byte branch and gives
    // E2 82 AC.
    if (cp < 0x100) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::string parseString() {
    // Callers have already seen the quote at i_, so it is skipped unchecked.
    ++i_;  // opening quote
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) fail("unterminated string");
      const char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) fail("unterminated escape");
      const char e = s_[i_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            i_ += 2;
            const unsigned low = hex4();
            if (low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              // The second escape does not complete a pair, so both are kept: the first is written
              // here and the second takes its place for the common write below.
              appendCodePoint(out, cp);
              cp = low;
            }
          }
          appendCodePoint(out, cp);
          break;
        }
        default:
          fail("unknown escape");
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

double toReal(const std::string& text) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  double v = 0.0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto r = std::from_chars(first, last, v);
  // The whole text must be used, so "1.5e" is refused; from_chars also takes no leading '+', so
  // "+1.5" fails although the parser let it through.
  if (r.ptr != last || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
    throw std::runtime_error("bad real " + text);
  }
  return v;
}

// No detour through double: "3.0" is an error because reading stops at the point, and a value
// outside the range of int throws too.
int toInt(const std::string& text) {
  int v = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto r = std::from_chars(first, last, v);
  if (r.ec != std::errc() || r.ptr != last) throw std::runtime_error("bad integer " + text);
  return v;
}

// Text values are passed on as views of the strings inside `list`, so the parsed document has to
// stay alive while the result is in use; main keeps both in one block. The type of v is not
// checked, only its text, so "v": "5" serves as an int as well as 5 does.
tarvek::FieldList toValues(const Json& list) {
  tarvek::FieldList values;
  if (list.type != Json::Type::Array) throw std::runtime_error("values is not an array");
  values.reserve(list.items.size());
  for (const Json& item : list.items) {
    const Json* kind = item.find("kind");
    const Json* v = item.find("v");
    if (kind == nullptr || v == nullptr) throw std::runtime_error("value without kind or v");
    if (kind->text == "int") {
      values.emplace_back(toInt(v->text));
    } else if (kind->text == "real") {
      values.emplace_back(toReal(v->text));
    } else if (kind->text == "text") {
      values.emplace_back(std::string_view(v->text));
    } else {
      throw std::runtime_error("unknown kind " + kind->text);
    }
  }
  return values;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  tarvek::ReportWriter writer(std::cout);
  std::string input;
  int lineNumber = 0;
  while (std::getline(std::cin, input)) {
    // Counted before blank lines are skipped, so the number in a message matches the line of the
    // input.
    ++lineNumber;
    if (input.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      const Json c = JsonParser(input).parseDocument();
      const Json* templ = c.find("template");
      const Json* values = c.find("values");
      if (templ == nullptr || templ->type != Json::Type::String)
        throw std::runtime_error("no template");
      // A missing "values" means an empty list, but an explicit null is an error, since toValues
      // accepts only an array.
      const tarvek::FieldList list = values ? toValues(*values) : tarvek::FieldList{};
      writer.write(templ->text, list);
    } catch (const std::exception& e) {
      std::cerr << "template_cases: input line " << lineNumber << ": " << e.what() << '\n';
    }
    // Outside the try block, so a failed case gets its marker too and a reader can pair the
    // outputs with the nonblank input lines by counting markers.
    std::cout << "@@END\n";
  }
  std::cout.flush();
  // Failed cases do not change the status; they show only on the error stream.
  return 0;
}
