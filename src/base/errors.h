// The three levels of an error, from the widest to the narrowest:
//
//   run    FatalError: the run cannot go on (the end of the input inside a
//          section, a work file that already exists, a damaged work file).
//          Caught once by the command, which writes "tarvek: <message>" as one
//          line on the error stream and exits with status 2.
//   job    A file error (a work file or "cartfc" that cannot be opened:
//          FileErrorExit) or an option error inhibits the job: the report
//          says so, the job's remaining stages do not run, the total time and
//          the run-log record are still written, and the run goes on with the
//          next job.
//   stage  StageAbort: an input error inside a stage. The stage's report line
//          naming the error is written, the stage ends, and its files are left
//          consistent (they end after the last complete matrix); the job goes
//          on with its next stage.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace tarvek {

// A run error: ends the run.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

// A job error: a file of the job could not be opened. `status` is the
// system's error number (2 when the file does not exist), which the report
// line shows. The job loop catches it.
struct FileErrorExit {
  int status;
};

// A stage error: the report line naming the input error has already been
// written. The stage's entry routine catches it, leaves its files consistent
// and returns.
class StageAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "stage ended by an input error"; }
};

}  // namespace tarvek
