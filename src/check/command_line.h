// The command line of tarvek-check.
#pragma once

#include "check/check.h"

namespace CLI {
class App;
}

namespace tarvek::check {

// The option table of tarvek-check, bound to `options` (CLI11 adds --help).
// A manual page walks the same table.
void describeCheckCommand(CLI::App& app, CheckOptions& options);

}  // namespace tarvek::check
