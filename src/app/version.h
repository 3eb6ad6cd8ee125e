// The program version: the banner shows its last three characters ("8.0"),
// the run log all four.
#pragma once

#include <string_view>

namespace tarvek {

inline constexpr std::string_view kProgramVersion = "V8.0";

// The build: the source revision and the build type, fixed when built.
std::string_view buildDescription();

}  // namespace tarvek
