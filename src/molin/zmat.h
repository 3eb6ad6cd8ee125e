// Z-matrix input of a molecule's geometry.
#pragma once

#include "base/deck.h"
#include "base/report.h"
#include "model/model.h"

namespace tarvek {

// Reads atomCount Z-matrix lines from the deck, fills the names and Cartesian
// coordinates of model's atoms 1..atomCount and lists them. Input errors that
// end the molecule stage write their report line and throw StageAbort.
void readZMatrix(MoleculeModel& model, int atomCount, LineSource& deck, ReportWriter& report);

}  // namespace tarvek
