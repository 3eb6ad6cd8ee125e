// The set-up of the process before it opens any file, and the standard
// output whose every write is checked.
#pragma once

#include <memory>
#include <ostream>

#include "base/report.h"

namespace tarvek {

class ProcessSetup {
 public:
  // Ignores SIGXFSZ (a file-size limit is then an ordinary write error) and
  // reopens a closed standard input, output or error on /dev/null, so that
  // no file can take its number. A closed standard output (the report would
  // be lost) ends the process here with one line on standard error and
  // status 2; nothing has been written then.
  static std::unique_ptr<ProcessSetup> start();

  // Standard output; its failed writes are FatalErrors naming "standard
  // output" with the system's reason.
  std::ostream& output() { return stream_; }
  // Writes out and closes standard output: `status`, or 2 with one line on
  // standard error when that fails.
  int finish(int status);

 private:
  ProcessSetup();

  FileOutput output_;
  std::ostream stream_;
};

}  // namespace tarvek
