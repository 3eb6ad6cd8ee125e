// The force-field values section: terms and parameters.
#pragma once

#include "driver/deck.h"
#include "driver/model.h"
#include "driver/report.h"

namespace tarvek {

// Reads the section from the deck into `ff` (emptied first). mode is SCALF.
// Capacity errors write their report line and throw StageAbort.
void PARIN(ForceField& ff, int mode, LineSource& deck, ReportWriter& report);

}  // namespace tarvek
