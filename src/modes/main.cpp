// tarvek-modes: run in the working directory of a finished job; writes the
// normal modes of every matrix as "modes-<matrix>.molden".
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "modes/command_line.h"
#include "modes/modes.h"

int main(int argc, char** argv) {
  CLI::App app{"", "tarvek-modes"};
  tarvek::modes::describeModesCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help() << std::flush;
    if (std::cout) return 0;
    std::cerr << "tarvek-modes: cannot write to standard output\n";
    return 2;
  } catch (const CLI::ParseError& e) {
    std::cerr << "tarvek-modes: " << e.what() << " (tarvek-modes --help shows the usage)\n";
    return 2;
  }
  // Whatever escapes the command is a fault of the program, not of its input.
  try {
    return tarvek::modes::runModes(std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "tarvek-modes: internal error: " << e.what() << '\n';
    return 3;
  }
}
