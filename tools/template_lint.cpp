// template_lint: reads C++ sources, finds every report template constant
// (a `constexpr std::string_view` whose text starts with "("), and parses it
// with the template writer, so that a typo in a template fails the tests, not
// a user's run. Prints each bad template with its file and line.
//
//   template_lint SOURCE...
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/report.h"

namespace {

// Collects the adjacent string literals that start at `pos` (up to the ';').
bool literalAt(const std::string& text, std::size_t pos, std::string& out) {
  out.clear();
  bool any = false;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++pos;
      continue;
    }
    if (c != '"') break;
    ++pos;
    while (pos < text.size() && text[pos] != '"') {
      if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
      out.push_back(text[pos]);
      ++pos;
    }
    ++pos;
    any = true;
  }
  return any && pos < text.size() && text[pos] == ';';
}

// Pieces that the program assembles into templates at run time leave their
// parentheses unbalanced; only whole templates are checked.
bool balanced(const std::string& t) {
  int depth = 0;
  bool quoted = false;
  for (char c : t) {
    if (c == '\'') quoted = !quoted;
    if (quoted) continue;
    if (c == '(') ++depth;
    if (c == ')') --depth;
  }
  return depth == 0 && !quoted;
}

}  // namespace

int main(int argc, char** argv) {
  tarvek::TemplateCache cache;
  int bad = 0, checked = 0;
  for (int a = 1; a < argc; ++a) {
    std::ifstream in(argv[a]);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    const std::string key = "constexpr std::string_view ";
    for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
      std::size_t eq = text.find('=', p);
      std::size_t semi = text.find(';', p);
      if (eq == std::string::npos || semi == std::string::npos || eq > semi) continue;
      std::string templ;
      if (!literalAt(text, eq + 1, templ) || templ.empty() || templ[0] != '(' || !balanced(templ))
        continue;
      ++checked;
      try {
        cache.get(templ);
      } catch (const std::exception& e) {
        ++bad;
        long line = 1;
        for (std::size_t k = 0; k < p; ++k) line += text[k] == '\n';
        std::cerr << argv[a] << ":" << line << ": bad template " << templ << " (" << e.what()
                  << ")\n";
      }
    }
  }
  std::cout << checked << " templates checked, " << bad << " bad\n";
  return bad == 0 && checked > 0 ? 0 : 1;
}
