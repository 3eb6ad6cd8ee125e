#include "support/test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tarvek::testing {

DeckLine line(const std::string& text, int number) { return DeckLine(text, number); }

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
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tarvek::testing
