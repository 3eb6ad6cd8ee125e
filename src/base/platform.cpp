/*
 * Answers the platform queries with Linux and POSIX calls, and derives the kernels' thread count
 * through the abstract interface, so a fixed platform can drive the same parsing and limits.
 */
#include "base/platform.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "base/errors.h"

namespace tarvek {

double SystemPlatform::cpuSeconds() {
  rusage u{};
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0.0;
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

LocalTime SystemPlatform::localTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  LocalTime t;
  // The C library counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

int SystemPlatform::processId() { return static_cast<int>(::getpid()); }

std::optional<std::string> SystemPlatform::environment(std::string_view name) {
  // The view need not end in a null character, which getenv requires, hence the temporary string.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

int SystemPlatform::availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

int threadCount(Platform& platform) {
  const std::optional<std::string> text = platform.environment("TARVEK_THREADS");
  if (!text) return std::clamp(platform.availableCores(), 1, kMaxThreads);
  const std::string& v = *text;
  int n = 0;
  // Four characters keep n at 9999 or less, so it cannot overflow; "0008" gives 8, but "00008" is
  // refused.
  bool ok = !v.empty() && v.size() <= 4;
  for (char c : v) {
    if (c < '0' || c > '9') ok = false;
    if (ok) n = n * 10 + (c - '0');
  }
  // A variable set to empty text also throws; only an unset one falls back to the cores.
  if (!ok || n < 1 || n > kMaxThreads)
    throw FatalError("TARVEK_THREADS=" + v +
                     ": the thread count must be a whole number from 1 to " +
                     std::to_string(kMaxThreads));
  return n;
}

}  // namespace tarvek
