// The one seam to the operating system for clocks, identity, environment and
// the processors the process may run on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvek {

struct LocalTime {
  int year = 2000, month = 1, day = 1;  // month 1..12
  int hour = 0, minute = 0, second = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual double cpuSeconds() = 0;  // user plus system time of the process
  virtual LocalTime localTime() = 0;
  virtual int processId() = 0;
  virtual std::optional<std::string> environment(std::string_view name) = 0;
  // Processors the process may run on (its affinity mask), at least 1.
  virtual int availableCores() = 0;
};

// Largest thread count the program accepts.
inline constexpr int kMaxThreads = 256;

// The number of threads of the numeric kernels: TARVEK_THREADS when set (a
// whole number from 1 to kMaxThreads), else the available cores (at most
// kMaxThreads). Read once, at the start of a run. A value that is not such a
// number is a FatalError naming it.
int threadCount(Platform& platform);

// The real platform of the running process.
class SystemPlatform : public Platform {
 public:
  double cpuSeconds() override;
  LocalTime localTime() override;
  int processId() override;
  std::optional<std::string> environment(std::string_view name) override;
  int availableCores() override;
};

// A fixed platform for tests: a given date, a clock that stands still (or
// advances by `tick` per reading), pid 4711, the variables logfile, USER and
// TARVEK_THREADS, and a given number of cores.
class FixedPlatform : public Platform {
 public:
  LocalTime time;
  double clock = 0.0;
  double tick = 0.0;
  int pid = 4711;
  std::optional<std::string> logfile;
  std::optional<std::string> user;
  std::optional<std::string> threads;  // TARVEK_THREADS
  int cores = 1;

  double cpuSeconds() override {
    double t = clock;
    clock += tick;
    return t;
  }
  LocalTime localTime() override { return time; }
  int processId() override { return pid; }
  std::optional<std::string> environment(std::string_view name) override {
    if (name == "logfile") return logfile;
    if (name == "USER") return user;
    if (name == "TARVEK_THREADS") return threads;
    return std::nullopt;
  }
  int availableCores() override { return cores; }
};

}  // namespace tarvek
