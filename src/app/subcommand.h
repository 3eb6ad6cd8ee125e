// Running a subcommand: `tarvek SUB ARGS` replaces the process by the
// executable tarvek-SUB that stands in the directory of the running tarvek.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvek {

// The directory of the running executable (from /proc/self/exe); nothing
// when the system does not tell it.
std::optional<std::string> executableDirectory();

// Runs `directory`/tarvek-`name` with `arguments` through execv: no shell, so
// nothing in the arguments changes what runs. Returns only when it cannot
// run, after one line on `err`: status 2.
int runSubcommand(const std::string& directory, const std::string& name,
                  const std::vector<std::string>& arguments, std::ostream& err);

}  // namespace tarvek
