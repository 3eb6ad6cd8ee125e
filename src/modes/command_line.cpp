/*
 * Sets the help text and defines no options, so CLI11 treats any argument other than its help flag
 * as a parse error.
 */
#include "modes/command_line.h"

#include <CLI/CLI.hpp>

namespace tarvek::modes {

void describeModesCommand(CLI::App& app) {
  app.description(
      "Writes the normal modes of every matrix of a finished job as modes-N.molden.\n"
      "Run it, without arguments, in the directory that holds the work files cmatrix,\n"
      "bmatrix and umatrix of a job that ran NMOLE and NRCALC.");
}

}  // namespace tarvek::modes
