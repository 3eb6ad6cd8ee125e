/*
 * Turns a command line into one exit status. runTarvek acts on the parsed action: it prints text,
 * reports a usage error, hands the process to a subcommand, or falls through to the batch run. A
 * named deck goes through runDeckFile, which checks that it can be read before runBatch takes the
 * lock; a deck on the input stream goes to runBatch directly. Fatal errors of a batch run end in
 * runBatch as one line on `err` and a status.
 */
#include "app/front.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "app/command_line.h"
#include "app/driver.h"
#include "app/subcommand.h"
#include "base/errors.h"
#include "model/context.h"
#include "model/run_lock.h"

namespace tarvek {

int runBatch(std::istream& deck, const std::string& deckName, Platform& platform, std::ostream& out,
             std::ostream& err, bool strict) {
  // One run at a time in the working directory: a second one stops here,
  // before it writes anything.
  RunLock lock;
  try {
    lock.acquire();
  } catch (const FatalError& e) {
    err << "tarvek: " << e.what() << '\n';
    return kStatusRunError;
  }
  LineSource lines(deck, deckName);
  ReportWriter report(out);
  RunContext run(platform, lines, report);
  run.warnings.setStream(&err);
  // What the run wrote before a run error still goes out; a second failure
  // of the same output says nothing new.
  auto flushQuietly = [&] {
    try {
      report.flush();
    } catch (const FatalError&) {
    }
  };
  try {
    // Made inside the try block, so that a failure to set up the threads also becomes a message
    // and a status.
    run.threads = std::make_unique<ThreadPool>(threadCount(platform));
    runDeck(run);
    report.flush();
  } catch (const FatalError& e) {
    // FatalError is itself a std::exception, so its handler has to stand first; otherwise run
    // errors would be reported as internal ones.
    flushQuietly();
    err << "tarvek: " << e.what() << '\n';
    return kStatusRunError;
  } catch (const std::exception& e) {
    flushQuietly();
    err << "tarvek: internal error: " << e.what() << '\n';
    return kStatusInternalError;
  }
  // With two counted errors the status is 1 under `strict` and 0 without it.
  return strict && run.errors.count > 0 ? kStatusJobErrors : kStatusDone;
}

namespace {

// Why `path` cannot be read as a deck; empty when it can.
std::string unreadableReason(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  // open() with O_RDONLY succeeds on a directory, so the type has to be checked separately.
  const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  return directory ? std::strerror(EISDIR) : std::string();
}

}  // namespace

int runDeckFile(const std::string& path, Platform& platform, std::ostream& out, std::ostream& err,
                bool strict) {
  std::string reason = unreadableReason(path);
  std::ifstream deck;
  if (reason.empty()) {
    deck.open(path, std::ios::binary);
    // A stream need not set errno when it fails to open; EIO then stands in, so that `reason` is
    // not left without an error.
    if (!deck) reason = std::strerror(errno != 0 ? errno : EIO);
  }
  if (!reason.empty()) {
    err << "tarvek: cannot open the deck " << path << ": " << reason << '\n';
    return kStatusRunError;
  }
  return runBatch(deck, path, platform, out, err, strict);
}

int runTarvek(int argc, const char* const* argv, std::istream& in, std::ostream& out,
              std::ostream& err) {
  const CommandLine line = parseCommandLine(argc, argv);
  switch (line.action) {
    case CommandLine::Action::kHelp:
    case CommandLine::Action::kVersion:
      out << line.text;
      out.flush();
      // Tested after the flush, because a failed write of buffered text may show only then.
      if (out) return 0;
      err << "tarvek: cannot write to standard output\n";
      return kStatusRunError;
    case CommandLine::Action::kUsageError:
      err << "tarvek: " << line.text << '\n';
      return kStatusRunError;
    case CommandLine::Action::kSubcommand: {
      const std::optional<std::string> directory = executableDirectory();
      if (!directory) {
        err << "tarvek: cannot find the directory of the running tarvek: " << std::strerror(errno)
            << '\n';
        return kStatusRunError;
      }
      // A successful exec discards this process's buffers, so pending output must go out first.
      out.flush();
      return runSubcommand(*directory, line.subcommand, line.arguments, err);
    }
    case CommandLine::Action::kBatch:
      break;
  }
  SystemPlatform platform;
  if (line.deckPath.empty()) return runBatch(in, "deck", platform, out, err, line.strict);
  return runDeckFile(line.deckPath, platform, out, err, line.strict);
}

}  // namespace tarvek
