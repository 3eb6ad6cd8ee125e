/*
 * Builds a file out of sight and gives it its real name only once its content is written, so a
 * reader of that name never meets a half-written file. The open step returns a descriptor to an
 * unnamed file or, failing that, to a hidden temporary beside the target; the caller writes
 * through it and then publishes, while the descriptor is still open. Publishing and discarding
 * only forget the descriptor: closing it stays with the caller.
 */
#include "model/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/errors.h"

namespace tarvek {

namespace {

// Shared by the whole process and read at each open; false forces the named temporary.
std::atomic<bool> unnamedAllowed{true};

std::string directoryOf(const std::string& name) {
  const auto slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

std::string baseOf(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The temporary stays in the target's directory because neither a link nor a rename can cross file
// systems: "run/pedout" gives "run/.pedout.XXXXXX", "pedout" gives ".pedout.XXXXXX".
std::string temporaryPattern(const std::string& name) {
  const std::string dir = directoryOf(name);
  return (dir == "." ? std::string() : dir + "/") + "." + baseOf(name) + ".XXXXXX";
}

FatalError failure(const std::string& name, const char* what, int err) {
  return FatalError(name + ": " + what + " (" + std::strerror(err) + ")");
}

// A fresh name beside `name` for a link of an unnamed file: ".NAME.XXXXXX".
// mkstemp reserves it; the caller renames over it.
std::string reserveName(const std::string& name) {
  std::string path = temporaryPattern(name);
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw failure(name, "cannot create the new file", errno);
  ::close(fd);
  return path;
}

}  // namespace

std::string alreadyExistsMessage(const std::string& name) {
  return name +
         ": the work file already exists; a job that reads molecules "
         "creates it new (remove or rename the old one)";
}

void StagedFile::allowUnnamed(bool allowed) { unnamedAllowed = allowed; }

int StagedFile::open(const std::string& name, Publish how, std::string existsMessage) {
  discard();
  name_ = name;
  existsMessage_ = existsMessage.empty() ? alreadyExistsMessage(name) : std::move(existsMessage);
  how_ = how;
  temporary_.clear();
  int fd = -1;
#ifdef O_TMPFILE
  // An unnamed file needs /proc to be given a name later.
  if (unnamedAllowed && ::access("/proc/self/fd", X_OK) == 0)
    fd = ::open(directoryOf(name).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
#endif
  // Also reached when the file system refuses unnamed files, not just when they are switched off.
  if (fd < 0) {
    std::string path = temporaryPattern(name);
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) throw failure(name, "cannot create the new file", errno);
    // mkstemp makes the file private; a work file has the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0644 & ~mask);
    // An empty temporary_ is how publish recognises an unnamed file, so it is set on this path
    // only.
    temporary_ = std::move(path);
  }
  fd_ = fd;
  return fd;
}

// A throw leaves fd_ and temporary_ as they are, so that discard can still remove a temporary
// name.
void StagedFile::publish() {
  if (fd_ < 0) return;
  if (temporary_.empty()) {
    const std::string source = "/proc/self/fd/" + std::to_string(fd_);
    if (how_ == Publish::kCreateOnly) {
      // The /proc entry is a symbolic link and must be followed to reach the file itself. An
      // existing target makes the call fail with EEXIST, so test and creation are one step.
      if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        const int err = errno;
        if (err == EEXIST) throw FatalError(existsMessage_);
        throw failure(name_, "cannot put the new file in place", err);
      }
      fd_ = -1;
      return;
    }
    // A link under a reserved name, then renamed over the real one.
    std::string path = reserveName(name_);
    ::unlink(path.c_str());
    // linkat never overwrites, hence the removal of the reserved placeholder just before.
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
      throw failure(name_, "cannot put the new file in place", errno);
    temporary_ = std::move(path);
  }
  if (how_ == Publish::kCreateOnly) {
    int rc = ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, name_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // No create-only rename here: a hard link fails in the same way when
      // the name exists.
      rc = ::link(temporary_.c_str(), name_.c_str());
      // The hard link leaves the file with two names; the temporary one goes.
      if (rc == 0) ::unlink(temporary_.c_str());
    }
    if (rc != 0) {
      const int err = errno;
      if (err == EEXIST) throw FatalError(existsMessage_);
      throw failure(name_, "cannot put the new file in place", err);
    }
  } else if (::rename(temporary_.c_str(), name_.c_str()) != 0) {
    throw failure(name_, "cannot put the new file in place", errno);
  }
  temporary_.clear();
  fd_ = -1;
}

void replaceFileWithText(const std::string& name, std::string_view text) {
  StagedFile staged;
  const int fd = staged.open(name, StagedFile::Publish::kReplace);
  std::size_t done = 0;
  // One write may take only part of the text, so the loop resumes at `done`; a write of 0 bytes is
  // reported as a full disk instead of looping forever.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      throw FatalError(name + ": " + std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  try {
    staged.publish();
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw FatalError(name + ": " + std::strerror(errno));
}

// An unnamed file needs no removal: it vanishes when its descriptor is closed.
void StagedFile::discard() noexcept {
  if (fd_ >= 0 && !temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  fd_ = -1;
}

}  // namespace tarvek
