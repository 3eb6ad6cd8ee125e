// The option tables of the commands, as registered with
// tarvek_command(... OPTION_TABLE function header) in the build: the build
// writes the list (registeredCommands) into the manual-page generator.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string_view>
#include <tuple>
#include <vector>

namespace tarvek::manpage {

// Fills `app` with a command's table; the result keeps alive the variables
// that the table binds its options to.
using DescribeCommand = std::function<std::shared_ptr<void>(CLI::App&)>;

struct RegisteredCommand {
  std::string_view program;  // "tarvek", "tarvek-modes", ...
  DescribeCommand describe;  // empty: the command has no registered table
};

// Every command of the build, in the order the build defined them.
const std::vector<RegisteredCommand>& registeredCommands();

// Calls a table function `void describe(CLI::App&, Bound&...)` with
// default-made variables for it to bind, and returns them.
template <class... Bound>
std::shared_ptr<void> describeWith(void (*describe)(CLI::App&, Bound&...), CLI::App& app) {
  auto bound = std::make_shared<std::tuple<Bound...>>();
  std::apply([&](Bound&... variables) { describe(app, variables...); }, *bound);
  return bound;
}

}  // namespace tarvek::manpage
