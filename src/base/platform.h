// The one seam to the operating system for clocks, identity and environment.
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
};

// The real platform of the running process.
class SystemPlatform : public Platform {
 public:
  double cpuSeconds() override;
  LocalTime localTime() override;
  int processId() override;
  std::optional<std::string> environment(std::string_view name) override;
};

// A fixed platform for tests: a given date, a clock that stands still (or
// advances by `tick` per reading), pid 4711, an environment map.
class FixedPlatform : public Platform {
 public:
  LocalTime time;
  double clock = 0.0;
  double tick = 0.0;
  int pid = 4711;
  std::optional<std::string> logfile;
  std::optional<std::string> user;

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
    return std::nullopt;
  }
};

}  // namespace tarvek
