// The internal-coordinate language: groups and elementary coordinates.
#pragma once

#include <vector>

#include "base/deck.h"
#include "base/report.h"
#include "model/context.h"
#include "model/model.h"

namespace tarvek {

// Reads one molecule's internal-coordinate section from `input` into `ics`
// (emptied first) and returns the number of internal coordinates. Atom names
// are those of atoms 1..atomCount. Report lines only when print >= 0 (the
// unknown-atom error lines always, each noted in `errors` when given). Input
// errors that end the molecule stage write their report line and throw
// StageAbort.
int readInternalCoordinates(InternalCoordinateSet& ics, const std::vector<Atom>& atoms,
                            int atomCount, LineSource& input, int print, ReportWriter& report,
                            ErrorTally* errors = nullptr);

}  // namespace tarvek
