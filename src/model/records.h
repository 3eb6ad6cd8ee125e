// Record layouts of the work files "cmatrix", "bmatrix", "vibpot" and
// "umatrix", shared by every stage that writes or reads them.
#pragma once

#include <string>
#include <vector>

#include "model/model.h"
#include "model/workfile.h"

namespace tarvek {

// ------------------------------------------------------------------ vibpot
// V1: parameter count, then per parameter value, firstTerm, lastTerm,
// pairIndex, variationRange. V2: term count, then per term name1 (8),
// name2 (8), factor, typeCode.
void writeVibpot(WorkFile& file, const ForceField& ff);
// Reads V1 and V2 into `ff` (replacing its lists). The end of the file, a
// count beyond the capacities or its record, or a parameter whose term range
// is not within the terms read is a FatalError naming the file.
void readVibpot(WorkFile& file, ForceField& ff);

// ----------------------------------------------------------------- cmatrix
// C1: column count NB; C2: element count m; C3: m packed indices, m values.
void writeCMatrix(WorkFile& file, int columnCount, const CMatrixList& list);
void writeCMatrixEnd(WorkFile& file);  // the record holding 0

// Reads C1; returns the column count, or 0 at the end record (a value below 1).
// The end of the file before the end record is a FatalError; a column count
// above 600 is a damaged file (FatalError).
int readCMatrixDimension(WorkFile& file);
// Reads C2 and C3 after readCMatrixDimension. An element count beyond
// 400000 or beyond its record, or an element index outside the lower
// triangle of a 600-column matrix, is a damaged file (FatalError).
void readCMatrixElements(WorkFile& file, CMatrixList& list);
// Skips C2 and C3.
void skipCMatrixElements(WorkFile& file);

// ----------------------------------------------------------------- bmatrix
struct BMatrixRecord {
  std::string title = blankName(80);                                           // B1
  int atomCount = 0, internalCount = 0, isotopeFlag = 0, equivalentCount = 0;  // B2
  std::vector<CoordinateGroup> groups;                                         // B3
  std::vector<ElementaryCoordinate> rows;                                      // B4 (no bondVector)
  std::vector<double> coords;                                                  // B5: 3 A reals
  std::vector<double> charges;                                                 // B5: A reals
  std::vector<int> equivalents;                                                // B5: A integers
  int blockCount = 1;                                                          // B5
  std::vector<double> coefficients;  // B5: blockCount reals
  std::vector<std::string> names;    // B6: A names of 6
  std::vector<double> masses;        // B6: A masses
  // B7: B(i, j) row by row, i = 1..n, j = 1..NB; stored here row by row too.
  int columnCount = 0;
  std::vector<double> b;

  double bAt(int i, int j) const {
    return b[static_cast<std::size_t>(i - 1) * columnCount + (j - 1)];
  }
};

// Writes the seven records of one matrix from the model. The model's atom
// count must already be lowered by its ExtraAtoms; NB is model.columnCount.
void writeBMatrix(WorkFile& file, const MoleculeModel& model);
// Reads the seven records of one matrix; `columnCount` is the C1 value of the
// same matrix (the reader cannot know it otherwise). With readB false, B7 is
// skipped. Counts outside the capacities or their records, group row ranges
// that run backwards or past the elementary coordinates, coordinate and
// equivalent-atom numbers out of range, and atom counts that do not divide
// the column count are a damaged file (FatalError naming it).
void readBMatrix(WorkFile& file, int columnCount, BMatrixRecord& rec, bool readB = true);
// Skips the seven records of one matrix.
void skipBMatrix(WorkFile& file);

// ----------------------------------------------------------------- umatrix
// BlockModes: e(1..n), then U(i, c) row by row (i outer, c inner).
// U is column-major with leading dimension ldu.
void writeBlockModes(WorkFile& file, int n, const double* e, const double* U, int ldu);
void readBlockModes(WorkFile& file, int n, double* e, double* U, int ldu);

}  // namespace tarvek
