// The command line of tarvek-modes.
#pragma once

namespace CLI {
class App;
}

namespace tarvek::modes {

// The option table of tarvek-modes: no arguments (CLI11 adds --help). A
// manual page walks the same table.
void describeModesCommand(CLI::App& app);

}  // namespace tarvek::modes
