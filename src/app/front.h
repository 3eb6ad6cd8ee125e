// The tarvek command from its command line to its exit status.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "base/platform.h"

namespace tarvek {

// Exit statuses of the batch run.
inline constexpr int kStatusDone = 0;       // the end of the deck was reached
inline constexpr int kStatusJobErrors = 1;  // --strict: a job inhibited, a stage's error line
inline constexpr int kStatusRunError = 2;   // a fatal error: bad input or files
inline constexpr int kStatusInternalError = 3;

// The batch run: every job of `deck`, the report on `out`. Status 0 at the
// end of the deck (with `strict`, 1 when a job was inhibited or a stage wrote
// an error line); 2 after a run error (one line "tarvek: ..." on `err`); 3
// after an internal error. `deckName` names the deck in messages.
int runBatch(std::istream& deck, const std::string& deckName, Platform& platform, std::ostream& out,
             std::ostream& err, bool strict = false);

// The batch run over the deck file `path`. A file that cannot be opened:
// one line naming it and the reason, status 2.
int runDeckFile(const std::string& path, Platform& platform, std::ostream& out, std::ostream& err,
                bool strict = false);

// The whole command: help, version, a subcommand (the process becomes the
// subcommand) or the batch run over `in` or the deck file.
int runTarvek(int argc, const char* const* argv, std::istream& in, std::ostream& out,
              std::ostream& err);

}  // namespace tarvek
