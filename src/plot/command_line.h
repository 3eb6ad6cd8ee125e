// The command line of tarvek-plot.
#pragma once

#include "plot/plot.h"

namespace CLI {
class App;
}

namespace tarvek::plot {

// The option table of tarvek-plot, filling `options` when parsed (CLI11 adds
// --help). A manual page walks the same table.
void describePlotCommand(CLI::App& app, PlotOptions& options);

}  // namespace tarvek::plot
