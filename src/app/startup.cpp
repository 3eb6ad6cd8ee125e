#include "app/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/errors.h"

namespace tarvek {

namespace {

// Reopens the standard descriptors that are closed on /dev/null, lowest
// first, so that each new descriptor takes the number of the closed one.
// Returns whether standard output was closed.
bool reopenClosedStandardDescriptors() {
  bool outputClosed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) std::_Exit(2);  // nothing to say it on
    if (fd == 1) outputClosed = true;
  }
  return outputClosed;
}

}  // namespace

ProcessSetup::ProcessSetup() : output_(1, "standard output"), stream_(&output_) {}

std::unique_ptr<ProcessSetup> ProcessSetup::start() {
  std::signal(SIGXFSZ, SIG_IGN);
  if (reopenClosedStandardDescriptors()) {
    const std::string line = "tarvek: standard output is closed; the report would be lost\n";
    [[maybe_unused]] const ssize_t ignored = ::write(2, line.data(), line.size());
    std::_Exit(2);
  }
  return std::unique_ptr<ProcessSetup>(new ProcessSetup());
}

int ProcessSetup::finish(int status) {
  try {
    output_.close();
  } catch (const FatalError& e) {
    // A run that failed has said why already.
    if (status == 0) std::cerr << "tarvek: " << e.what() << '\n';
    return status == 0 ? 2 : status;
  }
  return status;
}

}  // namespace tarvek
