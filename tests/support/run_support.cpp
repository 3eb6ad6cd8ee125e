/*
 * Wires a run context to members constructed before it, then pins its time and epsilon and opens
 * scratch files.
 */
#include "support/run_support.h"

namespace tarvek::testing {

TestRun::TestRun(const std::string& deckText)
    : deck(source(deckText)), run(platform, *deck, report.writer) {
  platform.time = LocalTime{2026, 12, 22, 10, 0, 0};
  run.machineEpsilon = 1.1102230246251565e-16;
  run.scratch1.openScratch();
  run.scratch2.openScratch();
}

}  // namespace tarvek::testing
