#include "model/run_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors.h"

namespace tarvek {

namespace {

struct flock wholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

// The lock belongs to the open lock file, not to the process (an
// open-file-description lock): nothing else the process opens or closes can
// drop it. Kernels without such locks get the classic process lock.
int setLock(int fd, struct flock& lock) {
  int rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  if (rc != 0 && errno == EINVAL) {
    lock = wholeFile(lock.l_type);
    rc = ::fcntl(fd, F_SETLK, &lock);
  }
  return rc;
}

bool lockedByOther(int fd) {
  struct flock probe = wholeFile(F_WRLCK);
  int rc = ::fcntl(fd, F_OFD_GETLK, &probe);
  if (rc != 0 && errno == EINVAL) {
    probe = wholeFile(F_WRLCK);
    rc = ::fcntl(fd, F_GETLK, &probe);
  }
  return rc == 0 && probe.l_type != F_UNLCK;
}

// The process number the holder wrote into the lock file (-1 when it has not
// written it yet).
int recordedPid(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return -1;
  const int pid = std::atoi(text);
  return pid > 0 ? pid : -1;
}

// The holder of the lock on the file of `fd`, 0 when nobody holds it.
// A run writes its number just after it takes the lock: give it a moment.
int holderOf(int fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!lockedByOther(fd)) return 0;
    if (const int pid = recordedPid(fd); pid > 0) return pid;
    ::usleep(1000);
  }
  return -1;
}

FatalError lockFailure(const char* what, int err) {
  return FatalError(std::string(kRunLockFile) + ": " + what + " (" + std::strerror(err) + ")");
}

}  // namespace

std::string runLockHeldMessage(int pid) {
  std::string who = pid > 0 ? "another run (process " + std::to_string(pid) + ")" : "another run";
  return "the work files of this directory are in use by " + who +
         "; wait until it has ended (lock file " + kRunLockFile + ")";
}

void RunLock::acquire() {
  if (fd_ >= 0) return;
  // A run that ends removes the lock file while it still holds the lock; a
  // run that opened the file just before then holds a lock on a file that
  // has no name any more. It tries again on the file now under the name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(kRunLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw lockFailure("cannot make the lock file of this directory", errno);
    struct flock lock = wholeFile(F_WRLCK);
    if (setLock(fd, lock) != 0) {
      const int err = errno;
      if (err != EACCES && err != EAGAIN) {
        ::close(fd);
        throw lockFailure("cannot lock the working directory", err);
      }
      const int pid = holderOf(fd);
      ::close(fd);
      if (pid == 0) continue;  // released meanwhile
      throw FatalError(runLockHeldMessage(pid));
    }
    struct stat mine {
    }, named{};
    if (::fstat(fd, &mine) != 0 || ::stat(kRunLockFile, &named) != 0 ||
        mine.st_ino != named.st_ino || mine.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      const int err = errno != 0 ? errno : ENOSPC;
      ::close(fd);
      throw lockFailure("cannot write the lock file", err);
    }
    fd_ = fd;
    return;
  }
  throw FatalError(std::string(kRunLockFile) + ": cannot lock the working directory");
}

RunLock::~RunLock() {
  if (fd_ < 0) return;
  ::unlink(kRunLockFile);
  ::close(fd_);
}

int runLockHolder() {
  const int fd = ::open(kRunLockFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int pid = holderOf(fd);
  ::close(fd);
  return pid;
}

}  // namespace tarvek
