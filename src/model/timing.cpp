/*
 * Takes processor-clock readings for a job and its stages, reports the times between them, splits
 * the local time into date parts, and appends one fixed-format record per job to a log file. The
 * readings live in run.clock, which markTime fills and appendRunLogRecord reads. A kJobStart
 * reading has to come first, because the later times are differences from it. The log record uses
 * the date already held in run.date and the latest reading, so both must be set before it is
 * written.
 */
#include "model/timing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "base/errors.h"

namespace tarvek {

namespace {

constexpr std::string_view kStageTime = "(//20X,' Time required for ',A6,' was ',F10.2,' seconds')";
constexpr std::string_view kTotalTime =
    "(//20X,' Total time for ',A6,' calculation was ',F10.2,           ' seconds')";
// The fields must stay in step with the values list in appendRunLogRecord: six leading items,
// twenty control values and four fit results, 30 values in all.
constexpr std::string_view kLogRecord = "(I9,' ',A8,' ',A4,I9,F7.1,A30,20I2,I3,I4,E9.2,F6.1)";

bool isBlank(std::string_view s) {
  for (char c : s)
    if (c != ' ') return false;
  return true;
}

// Keeps only the last decimal digit, so readDate gets the tens by dividing first: 47 / 10 gives
// '4' and 47 gives '7'.
char digit(int v) { return static_cast<char>('0' + v % 10); }

}  // namespace

void markTime(RunContext& run, ClockReading reading, std::string_view label) {
  double now = run.platform.cpuSeconds();
  if (reading == ClockReading::kJobStart) {
    run.clock.jobStart = now;
    // The first stage is measured from the start of the job.
    run.clock.lastStage = now;
  } else {
    run.clock.latest = now;
  }
  // The reading is stored by now, but lastStage has not moved, so a stage end without a label adds
  // its time to the next labelled stage.
  if (isBlank(label)) return;
  if (reading == ClockReading::kStageEnd) {
    double t = run.clock.latest - run.clock.lastStage;
    run.clock.lastStage = run.clock.latest;
    run.report.write(kStageTime, {label, t});
  } else if (reading == ClockReading::kJobEnd) {
    double t = run.clock.latest - run.clock.jobStart;
    run.report.write(kTotalTime, {label, t});
  }
}

int weekdayOf(int day, int month, int year) {
  // Months count from March (1) to February (12), which puts the leap day at the end of the year;
  // January and February belong to the year before. For 1 January 2000, m = 11, t = 307, y = 399
  // and n = 146038, which gives 7, a Saturday.
  int m = (month + 9) % 12 + 1;
  int t = day + 28 * m + (13 * m - 1) / 5 - 30;
  int y = year - 1600 - (m / 11);
  int n = t + 365 * y + y / 4 - y / 100 + y / 400;
  return (n + 2) % 7 + 1;
}

DateParts readDate(Platform& platform) {
  LocalTime lt = platform.localTime();
  DateParts d;
  d.day = lt.day;
  d.month = lt.month;
  d.year = lt.year;
  d.weekday = weekdayOf(lt.day, lt.month, lt.year);
  d.time = {digit(lt.hour / 10),   digit(lt.hour),   ':',
            digit(lt.minute / 10), digit(lt.minute), ':',
            digit(lt.second / 10), digit(lt.second)};
  return d;
}

void appendRunLogRecord(RunContext& run, const ControlParameters& control) {
  std::string name = "logfile";
  if (auto v = run.platform.environment("logfile"); v && !isBlank(*v)) name = v->substr(0, 80);
  // The user name as an 8-character field, blank when unset.
  std::string user = run.platform.environment("USER").value_or("");
  user.resize(8, ' ');
  // Only ever appended to: an existing log keeps its lines. A last line
  // without its end-of-line (a log edited by hand) is ended first, so that
  // the new record is a line of its own.
  bool endLastLine = false;
  std::error_code ec;
  if (std::filesystem::is_regular_file(name, ec)) {
    std::ifstream old(name, std::ios::binary | std::ios::ate);
    if (old && old.tellg() > 0) {
      old.seekg(-1, std::ios::end);
      char last = '\n';
      endLastLine = old.get(last) && last != '\n';
    }
  }
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    throw FatalError(name + ": cannot open the run log for appending (" + std::strerror(errno) +
                     ")");
  FileOutput file(fd, name);
  std::ostream log(&file);
  ReportWriter writer(log, run.report.cacheShared());
  if (endLastLine) writer.write("(A)", {""});

  FieldList values;
  values.reserve(32);
  values.emplace_back(run.platform.processId());
  values.emplace_back(user);
  values.emplace_back(run.version);
  // The date becomes one number: 7 March 2024 is 20240307.
  values.emplace_back(run.date.year * 10000 + run.date.month * 100 + run.date.day);
  values.emplace_back(run.clock.latest - run.clock.jobStart);
  values.emplace_back(std::string_view(run.title).substr(0, 30));
  for (int k = 1; k <= 20; ++k) values.emplace_back(control.at(k));
  values.emplace_back(run.fit.iterations);
  double df = run.fit.degreesOfFreedom;
  // The bounds keep the conversion within the range of int; a NaN fails both comparisons and is
  // logged as 0.
  values.emplace_back(df > -1e9 && df < 1e9 ? static_cast<int>(df) : 0);
  values.emplace_back(run.fit.sigma);
  values.emplace_back(run.fit.rmsError);
  writer.write(kLogRecord, values);
  file.close();
}

}  // namespace tarvek
