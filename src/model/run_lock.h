// One run at a time per working directory: an advisory lock on a small file
// beside the work files, holding the process number of the run. The system
// releases it when the process ends, so a killed run never blocks the next.
#pragma once

#include <string>

namespace tarvek {

inline constexpr const char* kRunLockFile = "tarvek.lock";

class RunLock {
 public:
  RunLock() = default;
  // Releases the lock and removes the lock file.
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the lock of the working directory. Another run holding it is a
  // FatalError with runLockHeldMessage (nothing is written then); a lock
  // file that cannot be made or locked is a FatalError with the reason.
  void acquire();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The process number of the run that holds the lock of the working
// directory, or 0 when none does. Creates nothing.
int runLockHolder();

// "the work files of this directory are in use by run <pid> ...".
std::string runLockHeldMessage(int pid);

}  // namespace tarvek
