// Processor-time measurement of jobs and stages, the banner date, and the
// run log.
#pragma once

#include <string_view>

#include "model/context.h"

namespace tarvek {

// What a clock reading of markTime is for.
enum class ClockReading {
  kJobStart,  // starts the job clock
  kStageEnd,  // the time of the stage just ended
  kJobEnd,    // the total time of the job
};

// Takes a reading of the processor clock and, with a label that is not
// blank, writes the stage time or the total time under that label.
void markTime(RunContext& run, ClockReading reading, std::string_view label);

// The date parts of the local clock, with the weekday (1 = Sunday).
DateParts readDate(Platform& platform);
// Weekday 1 (Sunday) .. 7 (Saturday) of a date from March 1600 on.
int weekdayOf(int day, int month, int year);

// Appends the job's record to the run log.
void appendRunLogRecord(RunContext& run, const ControlParameters& control);

}  // namespace tarvek
