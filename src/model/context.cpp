/*
 * Opens the run's molecule inputs and summary output on first request and keeps them, so later
 * calls get the same reader or writer. The summary goes through a staged file, which
 * finishJobFiles flushes and publishes; closeRunFiles does this before closing everything.
 */
#include "model/context.h"

#include <fcntl.h>
#include <sys/stat.h>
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
  // The map entry is made only after the open succeeded; a null entry left by a failure would be
  // dereferenced by the next lookup.
  auto& file = moleculeFiles[datfil];
  file = std::make_unique<LineSource>(std::move(in), name);
  file->setWarnings(&warnings);
  return *file;
}

ReportWriter& RunContext::summaryFile() {
  if (pedout) return *pedout;
  // Create-only: an existing summary file of an earlier run is never
  // overwritten, neither now nor when the new one takes the name.
  const std::string exists =
      "pedout: the summary file already exists; it is created new once per run "
      "(remove or rename the old one)";
  struct stat st {};
  // lstat does not follow links, so even a dangling symbolic link named pedout counts as existing.
  if (::lstat("pedout", &st) == 0) throw FatalError(exists);
  const int fd = pedoutStaged.open("pedout", StagedFile::Publish::kCreateOnly, exists);
  pedoutFile = std::make_unique<FileOutput>(fd, "pedout");
  // The stream only borrows this buffer, so pedoutFile must outlive it.
  pedoutStream = std::make_unique<std::ostream>(pedoutFile.get());
  pedout = std::make_unique<ReportWriter>(*pedoutStream, report.cacheShared());
  summaryFileNotOpened = false;
  return *pedout;
}

void RunContext::finishJobFiles() {
  if (!pedoutFile) return;
  pedoutFile->flushChecked();
  pedoutStaged.publish();
}

void RunContext::closeRunFiles() {
  finishJobFiles();
  if (pedoutFile) pedoutFile->close();
  scratch1.close();
  scratch2.close();
  stageScratch.close();
}

}  // namespace tarvek
