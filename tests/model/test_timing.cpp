/*
 * Checks the calendar arithmetic, the time lines in the report and the record appended to the run
 * log, with the clock, local time, user and process id set on the platform so that the results are
 * fixed. readDate turns the platform's local time into the date that appendRunLogRecord later
 * formats, so the log tests fill t.run.date before they append. markTime works on readings kept
 * from one call to the next, so its calls must follow the order of a job: start, stage ends, job
 * end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "model/timing.h"
#include "support/run_support.h"

namespace tarvek {
namespace {

TEST(Weekday, FollowsTheCalendar) {
  // Weekdays count from 1 for Sunday to 7 for Saturday.
  struct Case {
    int day, month, year, weekday;
  };
  const Case cases[] = {
      {21, 12, 2026, 2},  // Monday
      {1, 1, 2000, 7},    // Saturday
      {29, 2, 2000, 3},   // Tuesday, a leap day
      {1, 3, 1600, 4},    // Wednesday, the first date of the rule
      {4, 7, 1976, 1},    // Sunday
  };
  for (const auto& c : cases)
    EXPECT_EQ(weekdayOf(c.day, c.month, c.year), c.weekday)
        << c.day << "." << c.month << "." << c.year;
}

TEST(Date, TimeStringHasTwoDigitFields) {
  FixedPlatform p;
  p.time = LocalTime{2026, 12, 22, 9, 5, 31};
  DateParts d = readDate(p);
  EXPECT_EQ(d.time, "09:05:31");
  // 22 December 2026 is a Tuesday, hence 3.
  EXPECT_EQ(d.weekday, 3);
  EXPECT_EQ(d.day, 22);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.year, 2026);
}

TEST(Tid, StageAndTotalTimes) {
  testing::TestRun t;
  t.platform.clock = 10.0;
  markTime(t.run, ClockReading::kJobStart, "      ");
  t.platform.clock = 12.5;
  markTime(t.run, ClockReading::kStageEnd, "MOLIN ");
  // A blank stage name must not restart the stage: MOLFIT is timed from the MOLIN reading, 14.25 -
  // 12.5 = 1.75, not from 13.0. The total runs from the job start, 14.25 - 10.0 = 4.25.
  t.platform.clock = 13.0;
  markTime(t.run, ClockReading::kStageEnd, "      ");  // a reading only, nothing written
  t.platform.clock = 14.25;
  markTime(t.run, ClockReading::kStageEnd, "MOLFIT");
  markTime(t.run, ClockReading::kJobEnd, "TARVEK");
  std::vector<std::string> want = {
      "", "", "                     Time required for MOLIN  was       2.50 seconds",
      "", "", "                     Time required for MOLFIT was       1.75 seconds",
      "", "", "                     Total time for TARVEK calculation was       4.25 seconds"};
  EXPECT_EQ(t.report.lines(), want);
}

TEST(RunLog, AppendsOneRecordPerJob) {
  testing::TempWorkDir dir;
  {
    // The inner scope closes the stream, so the old line is on disk before the first append.
    std::ofstream old("mylog");
    old << "an earlier line\n";
  }
  testing::TestRun t;
  t.platform.logfile = "mylog";
  t.platform.user = "anna";
  t.platform.pid = 123;
  t.run.date = readDate(t.platform);
  // The title has 80 characters, of which the record keeps the first 30.
  t.run.title = " WATER" + std::string(74, ' ');
  t.run.control.NMOLE = 1;
  t.run.control.DATFIL = 5;
  t.run.control.PRINT = 100;  // beyond the I2 field
  t.run.fit = FitStatistics{7, 3.9, 0.0123, 4.56};
  // The record shows 3.26 - 1.0 = 2.26 seconds, rounded to 2.3.
  t.run.clock = JobClock{1.0, 1.0, 3.26};
  appendRunLogRecord(t.run, t.run.control);
  appendRunLogRecord(t.run, t.run.control);
  std::ifstream in("mylog");
  std::string l1, l2, l3;
  std::getline(in, l1);
  std::getline(in, l2);
  std::getline(in, l3);
  EXPECT_EQ(l1, "an earlier line");
  // I9 pid, A8 user, A4 version, I9 date, F7.1 seconds, A30 title, 20I2
  // options (PRINT 100 does not fit), I3 iterations, I4 degrees of freedom
  // truncated, E9.2 sigma, F6.1 RMS error.
  std::string want = std::string("      123 anna     V8.0 20261222    2.3") + " WATER" +
                     std::string(24, ' ') + " 0 0 1 0 0** 5 0 0 0 0 0 0 0 0 0 0 0 0 0" +
                     "  7   3 0.12E-01   4.6";
  EXPECT_EQ(l2, want);
  // The fields listed above add up to 129; the blanks on either side of the user name make 131.
  EXPECT_EQ(l2.size(), 131u);
  EXPECT_EQ(l3, want);
}

TEST(RunLog, ARecordAfterALastLineWithoutItsEndStartsALineOfItsOwn) {
  testing::TempWorkDir dir;
  {
    // Binary mode keeps line ends untranslated, so the sizes compared below are exact byte counts.
    std::ofstream old("logfile", std::ios::binary);
    old << "line one\nline two without end";
  }
  testing::TestRun t;
  t.run.date = readDate(t.platform);
  appendRunLogRecord(t.run, t.run.control);
  std::ifstream in("logfile", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string head = "line one\nline two without end\n";
  ASSERT_GE(text.size(), head.size() + 132);
  EXPECT_EQ(text.substr(0, head.size()), head);
  // One record of 131 characters and its end-of-line.
  EXPECT_EQ(text.size(), head.size() + 132);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n', head.size()), text.size() - 1);
}

}  // namespace
}  // namespace tarvek
