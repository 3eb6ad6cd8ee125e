// tarvek-plot: run in the working directory of a finished job; writes one
// picture per matrix.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "plot/command_line.h"
#include "plot/plot.h"

int main(int argc, char** argv) {
  CLI::App app{"", "tarvek-plot"};
  tarvek::plot::PlotOptions options;
  tarvek::plot::describePlotCommand(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help() << std::flush;
    if (std::cout) return 0;
    std::cerr << "tarvek-plot: cannot write to standard output\n";
    return 2;
  } catch (const CLI::ParseError& e) {
    std::cerr << "tarvek-plot: " << e.what() << " (tarvek-plot --help shows the usage)\n";
    return 2;
  }
  // Whatever escapes the command is a fault of the program, not of its input.
  try {
    return tarvek::plot::runPlot(options, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "tarvek-plot: internal error: " << e.what() << '\n';
    return 3;
  }
}
