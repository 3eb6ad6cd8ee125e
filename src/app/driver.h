// The run driver: the job loop over the deck, options, stages and work files.
#pragma once

#include "model/context.h"

namespace tarvek {

// Runs every job of the deck and writes the end message. Fatal errors are
// thrown as FatalError; the caller reports them.
void runDeck(RunContext& run);

}  // namespace tarvek
