// The command line of tarvek prep: one option table, from which --help is
// made (and a manual page can be).
#pragma once

#include <CLI/CLI.hpp>

#include "prep/prep.h"

namespace tarvek::prep {

// Defines every option of tarvek prep on `app`, storing into `options`.
void defineOptions(CLI::App& app, PrepOptions& options);

}  // namespace tarvek::prep
