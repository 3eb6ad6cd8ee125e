// The command line of tarvek: a batch run (the deck on standard input or in a
// file), help, version, or a subcommand that runs the executable tarvek-SUB
// installed beside tarvek.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace tarvek {

// A subcommand: `tarvek NAME ARGS` runs tarvek-NAME ARGS.
struct Subcommand {
  std::string_view name;
  std::string_view summary;
};

// Only these names run a program beside tarvek; any other first argument is a
// deck file.
inline constexpr std::array<Subcommand, 4> kSubcommands = {{
    {"modes", "Write the normal modes of a finished job as Molden files"},
    {"prep", "Make a deck from a quantum-chemistry frequency calculation"},
    {"check",
     "Look over the work files of a job: redundant and missing coordinates, undetermined fits, "
     "point groups and species"},
    {"plot", "Draw the calculated spectrum beside the observed bands, and the P.E.D."},
}};

// What the command line asks for.
struct CommandLine {
  enum class Action { kBatch, kSubcommand, kHelp, kVersion, kUsageError };
  Action action = Action::kBatch;
  std::string deckPath;                // kBatch: the deck file; empty: standard input
  std::string subcommand;              // kSubcommand: its name
  std::vector<std::string> arguments;  // kSubcommand: passed on as given
  std::string text;                    // kHelp, kVersion: the text; kUsageError: the message
  bool versionAsked = false;           // --version was given
  // --strict: a batch run in which a job was inhibited or a stage ended with
  // an error line ends with status 1 instead of 0.
  bool strict = false;
};

// The option table of tarvek: the deck positional, --strict, --version and
// the subcommands (CLI11 adds --help). Parsing the command line with `app` fills
// `into`. A manual page walks the same table.
void describeTarvekCommand(CLI::App& app, CommandLine& into);

// Reads the command line (argv[0] is the program).
CommandLine parseCommandLine(int argc, const char* const* argv);

// "tarvek V8.0 (build ...)": the version of the banner and the build.
std::string versionText();

}  // namespace tarvek
