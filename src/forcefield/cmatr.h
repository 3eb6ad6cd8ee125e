// C-matrices of force-field parameters: direct terms, interaction types,
// Urey-Bradley terms and potential-function terms.
#pragma once

#include <vector>

#include "base/matrix.h"
#include "base/pending_lines.h"
#include "model/model.h"

namespace tarvek {

// Everything buildCMatrix reads besides the matrix itself.
struct CMatrixInput {
  const MoleculeModel& model;  // ics (rows, groups, lengths, cosines), atoms, coords
  const ForceField& ff;
  ConstVectorView coefficients;  // the combination coefficients defined, c(1..size())
  int NB;                        // Cartesian coordinates (NBTYP 2, 3)
  int SCALF;
  const std::vector<double>* diagonalForceConstants;  // 1-based by coordinate, or null
};

// Fills the lower triangle of CM (a view of the whole C-matrix storage) with
// the C-matrix of parameter p: order n (internal coordinates) for NBTYP 0, 1;
// order NB for NBTYP 2, 3. Returns the report lines found, in order: the
// warnings only when print >= 0, the errors of the interaction types always.
PendingLines buildCMatrix(MatrixView CM, int n, int p, int NBTYP, const CMatrixInput& in,
                          int print);

}  // namespace tarvek
