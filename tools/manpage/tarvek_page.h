// The manual page tarvek(1): the options of tarvek and of every subcommand
// from their option tables, with the files, the environment, the exit
// statuses and an example.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tarvek::manpage {

// A subcommand as the page describes it.
struct CompanionCommand {
  std::string name;                 // "modes": run as `tarvek modes` or `tarvek-modes`
  bool built = false;               // tarvek-NAME is part of this build
  const CLI::App* table = nullptr;  // its option table, when it has registered one
};

struct PageFacts {
  std::string version;  // "8.0"
  std::string docDir;   // where the guide is installed
};

// Writes tarvek(1). `tarvek` is the option table of tarvek; its subcommands
// are listed in its order, each with its summary from that table and, from
// `companions`, its own description and options.
void writeTarvekPage(std::ostream& out, const CLI::App& tarvek,
                     const std::vector<CompanionCommand>& companions, const PageFacts& facts);

}  // namespace tarvek::manpage
