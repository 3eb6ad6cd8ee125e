#include "model/context.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errors.h"

namespace tarvek {

LineSource& RunContext::moleculeStream(int datfil) {
  if (datfil == 0 || datfil == 5) return deck;
  if (auto it = moleculeFiles.find(datfil); it != moleculeFiles.end()) return *it->second;
  std::string name = "fort." + std::to_string(datfil);
  auto in = std::make_unique<std::ifstream>(name, std::ios::binary);
  if (!*in)
    throw FatalError(name + ": cannot open the molecule data file named by DATFIL=" +
                     std::to_string(datfil) + " (" + std::strerror(errno) + ")");
  auto& file = moleculeFiles[datfil];
  file = std::make_unique<LineSource>(std::move(in), name);
  file->setWarnings(&warnings);
  return *file;
}

ReportWriter& RunContext::summaryFile() {
  if (pedout) return *pedout;
  // Create-only: an existing summary file of an earlier run is never overwritten.
  int fd = ::open("pedout", O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    if (errno == EEXIST)
      throw FatalError(
          "pedout: the summary file already exists; it is created new once per run "
          "(remove or rename the old one)");
    throw FatalError(std::string("pedout: cannot create the summary file (") +
                     std::strerror(errno) + ")");
  }
  ::close(fd);
  pedoutFile = std::make_unique<std::ofstream>("pedout", std::ios::binary | std::ios::app);
  if (!*pedoutFile) throw FatalError("pedout: cannot open the summary file");
  pedout = std::make_unique<ReportWriter>(*pedoutFile, report.cacheShared());
  summaryFileNotOpened = false;
  return *pedout;
}

}  // namespace tarvek
