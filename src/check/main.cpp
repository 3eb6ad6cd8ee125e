// tarvek-check: run in the working directory of a finished job; reports on
// the coordinates and the fit of every matrix in its work files.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "check/check.h"
#include "check/command_line.h"

int main(int argc, char** argv) {
  CLI::App app{"", "tarvek-check"};
  tarvek::check::CheckOptions options;
  tarvek::check::describeCheckCommand(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help() << std::flush;
    if (std::cout) return 0;
    std::cerr << "tarvek-check: cannot write to standard output\n";
    return 2;
  } catch (const CLI::ParseError& e) {
    std::cerr << "tarvek-check: " << e.what() << " (tarvek-check --help shows the usage)\n";
    return 2;
  }
  // Whatever escapes the command is a fault of the program, not of its input.
  try {
    return tarvek::check::runCheck(options, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "tarvek-check: internal error: " << e.what() << '\n';
    return 3;
  }
}
