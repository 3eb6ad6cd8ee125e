/*
 * Turns argv into a CommandLine that says whether to run a deck, start a subcommand, print help or
 * version text, or report a usage error. The option table is built separately from the parsing, so
 * that other callers can walk it. Parsing fills the result through that table, then settles the
 * action by a series of early returns in which help and parse errors come before the version, and
 * the version before a subcommand.
 */
#include "app/command_line.h"

#include <CLI/CLI.hpp>

#include "app/version.h"

namespace tarvek {

// The options are bound to the fields of `into` by reference, so `into` must outlive every parse
// done with `app`.
void describeTarvekCommand(CLI::App& app, CommandLine& into) {
  app.description(
      "Normal coordinate analysis of molecular vibrations.\n"
      "Reads a deck of 80-column lines from standard input, or from the file DECK, and\n"
      "writes the report on standard output; the work files stay in the working directory.\n"
      "`tarvek SUB ARGS` runs the command tarvek-SUB installed beside tarvek.");
  app.add_option("DECK", into.deckPath, "The deck file (default: standard input)")
      ->type_name("FILE");
  app.add_flag("--strict", into.strict,
               "Exit with status 1 when a job was inhibited or a stage ended with an error line");
  app.add_flag("--version", into.versionAsked, "Print the program version and the build and exit");
  // The minimum of 0 lets a plain batch run through without a subcommand.
  app.require_subcommand(0, 1);
  for (const Subcommand& sub : kSubcommands) {
    CLI::App* command = app.add_subcommand(std::string(sub.name), std::string(sub.summary));
    // Everything after the name belongs to the subcommand, its own --help too.
    command->set_help_flag();
    command->prefix_command();
    command->allow_extras();
  }
}

std::string versionText() {
  return "tarvek " + std::string(kProgramVersion) + " (build " + std::string(buildDescription()) +
         ")";
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  CLI::App app{"", "tarvek"};
  describeTarvekCommand(app, line);
  try {
    // CallForHelp derives from ParseError, so its handler has to stand first, or --help would end
    // as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    line.action = CommandLine::Action::kHelp;
    line.text = app.help();
    return line;
  } catch (const CLI::ParseError& e) {
    line.action = CommandLine::Action::kUsageError;
    line.text = std::string(e.what()) + " (tarvek --help shows the usage)";
    return line;
  }
  if (line.versionAsked) {
    line.action = CommandLine::Action::kVersion;
    line.text = versionText() + "\n";
    return line;
  }
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  if (chosen.empty()) return line;
  // The subcommand's arguments are taken from argv as they stand: the
  // parser's view of them (a "--" among them, say) must not change them.
  const std::string& name = chosen.front()->get_name();
  if (line.strict) {
    line.action = CommandLine::Action::kUsageError;
    line.text = "--strict is an option of the batch run, not of " + name +
                " (tarvek --help shows the usage)";
    return line;
  }
  // With `tarvek job.dat modes`, argv[1] is "job.dat" and the line is refused; the copy from argv
  // + 2 below relies on the name being argv[1].
  if (argc < 2 || name != argv[1]) {
    line.action = CommandLine::Action::kUsageError;
    line.text = "the subcommand " + name + " must come first (tarvek --help shows the usage)";
    return line;
  }
  line.action = CommandLine::Action::kSubcommand;
  line.subcommand = name;
  line.arguments.assign(argv + 2, argv + argc);
  return line;
}

}  // namespace tarvek
