// The molecule stage: force field, molecules, B-matrices and C-matrices.
#pragma once

#include "model/context.h"

namespace tarvek {

// Reads the job's force field (or reloads it from "vibpot" with NEWPAR > 0)
// and NMOLE molecules, and writes "cmatrix", "bmatrix" and "vibpot".
// DATFIL 0 is changed to 5 in place.
void MOLIN(RunContext& run, int NBTYP, int NMOLE, int BMAT, int BTRANS, int PRINT, int& DATFIL,
           int NEWPAR, int UNITS, int SCALF, int ZMAT);

}  // namespace tarvek
