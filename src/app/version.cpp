/*
 * Gives callers the build text without their including build_info.h themselves.
 */
#include "app/version.h"

#include "build_info.h"

namespace tarvek {

std::string_view buildDescription() { return kBuildDescription; }

}  // namespace tarvek
