// make_manual_page OUT [DOCDIR]: writes tarvek(1) to the file OUT from the
// option tables registered in the build, naming DOCDIR (default: the
// configured one) as the place of the guide. Run at build time, and again by
// `cmake --install` for the prefix of the installation.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "manpage/command_tables.h"
#include "manpage/tarvek_page.h"

namespace {

constexpr std::string_view kTarvek = "tarvek";
constexpr std::string_view kCompanionPrefix = "tarvek-";

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvek::manpage;
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: make_manual_page OUT [DOCDIR]\n";
    return 2;
  }
  std::vector<std::shared_ptr<void>> bound;
  std::vector<std::unique_ptr<CLI::App>> tables;
  CLI::App* tarvek = nullptr;
  std::vector<CompanionCommand> companions;
  for (const RegisteredCommand& command : registeredCommands()) {
    CLI::App* table = nullptr;
    if (command.describe) {
      tables.push_back(std::make_unique<CLI::App>("", std::string(command.program)));
      table = tables.back().get();
      bound.push_back(command.describe(*table));
    }
    if (command.program == kTarvek) {
      tarvek = table;
    } else if (command.program.substr(0, kCompanionPrefix.size()) == kCompanionPrefix) {
      companions.push_back(
          {std::string(command.program.substr(kCompanionPrefix.size())), true, table});
    }
  }
  if (tarvek == nullptr) {
    std::cerr << "make_manual_page: the build registered no option table for tarvek\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  writeTarvekPage(out, *tarvek, companions, {TARVEK_VERSION, argc == 3 ? argv[2] : TARVEK_DOC_DIR});
  out.close();
  if (!out) {
    std::cerr << "make_manual_page: cannot write " << argv[1] << '\n';
    return 2;
  }
  return 0;
}
