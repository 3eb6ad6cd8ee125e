// The force-field values section: terms and parameters.
#pragma once

#include "base/deck.h"
#include "base/report.h"
#include "model/model.h"

namespace tarvek {

// Reads the section from the deck into `ff` (emptied first). mode is SCALF;
// nbtyp (NBTYP) decides the pair number of a statement with one value.
// Capacity errors write their report line and throw StageAbort.
void readForceFieldValues(ForceField& ff, int mode, int nbtyp, LineSource& deck,
                          ReportWriter& report);

}  // namespace tarvek
