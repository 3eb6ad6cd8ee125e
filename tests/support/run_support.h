// A run context for the tests of the model layer and above: an in-memory deck,
// a captured report and a fixed platform.
#pragma once

#include <memory>
#include <string>

#include "model/context.h"
#include "support/test_support.h"

namespace tarvek::testing {

// A run context over an in-memory deck, a captured report and a fixed
// platform (2026-12-22 10:00:00, clock at 0). Work files are created by the
// tests that need them, in the current directory.
struct TestRun {
  explicit TestRun(const std::string& deckText = "");
  FixedPlatform platform;
  std::unique_ptr<LineSource> deck;
  CapturedReport report;
  RunContext run;
};

}  // namespace tarvek::testing
