/*
 * Builds test inputs from plain text and nested vectors, cuts fenced blocks out of a text, and
 * moves the whole process into a fresh temporary directory while a guard object lives.
 */
#include "support/test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tarvek::testing {

DeckLine line(const std::string& text, int number) { return DeckLine(text, number); }

std::string fencedBlockAfter(const std::string& text, const std::string& marker) {
  const std::size_t m = text.find(marker);
  if (m == std::string::npos) return {};
  const std::size_t open = text.find("```\n", m);
  if (open == std::string::npos) return {};
  const std::size_t close = text.find("\n```", open + 4);
  if (close == std::string::npos) return {};
  // With open 0 and close 6 the length is 3: the +1 keeps the newline that ends the block's last
  // line.
  return text.substr(open + 4, close + 1 - (open + 4));
}

RowMatrix matrixOf(const std::vector<std::vector<double>>& rows) {
  RowMatrix m;
  m.rows = static_cast<int>(rows.size());
  // The first row sets the width, so rows must not be empty and no later row may be shorter.
  m.cols = static_cast<int>(rows[0].size());
  m.data.assign(static_cast<std::size_t>(m.rows * m.cols), 0.0);
  for (int i = 0; i < m.rows; ++i)
    for (int j = 0; j < m.cols; ++j) m.data[i + m.rows * j] = rows[i][j];
  return m;
}

std::unique_ptr<LineSource> source(const std::string& text, const std::string& name) {
  return std::make_unique<LineSource>(std::make_unique<std::istringstream>(text), name);
}

TempWorkDir::TempWorkDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "tarvek-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary directory");
  path_ = templ;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

TempWorkDir::~TempWorkDir() {
  std::error_code ec;
  // Step out of the directory before deleting it; the error_code overloads report failures without
  // throwing from the destructor.
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tarvek::testing
