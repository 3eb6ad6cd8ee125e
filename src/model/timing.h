// Processor-time measurement of jobs and stages, the banner date, and the
// run log.
#pragma once

#include <string_view>

#include "model/context.h"

namespace tarvek {

// mode 0: start the job clock; mode 1: time of the stage just ended; mode 2:
// total time of the job. A blank label only takes a reading.
void TID(RunContext& run, int mode, std::string_view label);

// The date parts of the local clock, with the weekday (1 = Sunday).
DateParts readDate(Platform& platform);
// Weekday 1 (Sunday) .. 7 (Saturday) of a date from March 1600 on.
int weekdayOf(int day, int month, int year);

// Appends the job's record to the run log.
void TRVEND(RunContext& run, const ControlParameters& control);

}  // namespace tarvek
