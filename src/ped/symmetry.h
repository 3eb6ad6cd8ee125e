// Symmetry coordinates of the PED stage: named, normalised linear
// combinations of internal coordinates read from the deck, and the
// transformation of the force-constant matrix and of the L-matrix into them.
#pragma once

#include <string>
#include <vector>

#include "base/deck.h"
#include "base/matrix.h"
#include "base/report.h"
#include "base/thread_pool.h"

namespace tarvek {

struct SymmetryCoordinates {
  int NS = 0;    // number of symmetry coordinates
  int NINT = 0;  // number of internal coordinates they combine
  // U(s, i): coefficient of internal coordinate i in symmetry coordinate s,
  // each row of unit length.
  Matrix U{kLd, kLd};
  std::vector<std::string> names;  // names[s - 1]: 8 characters, blank-padded
  // For each row s (index s - 1) the internal coordinates with a non-zero
  // coefficient, ascending: the products skip only exact zeros, so they add
  // the same terms in the same order as the full sums.
  std::vector<std::vector<int>> nonzero;
};

// Reads the symmetry coordinates of one block from `deck`: echo, names, pairs
// of (internal coordinate, coefficient), "," before the next name, ";" after
// the last pair; completes the set with the internal coordinates not used
// (named by `labels`, labels[i - 1] for coordinate i) and normalises every row.
// An input error writes its report line(s) and throws StageAbort. The end of
// the deck inside the section is a FatalError.
void readSymmetryCoordinates(LineSource& deck, ReportWriter& report, int NINT,
                             const std::vector<std::string>& labels, SymmetryCoordinates& sc);

// F (NINT x NINT, internal coordinates, both triangles) := U F U^T (NS x NS).
void symmetryTransformF(const SymmetryCoordinates& sc, Matrix& F);
// L (NINT rows, NF columns) := U L (NS rows).
void symmetryTransformL(const SymmetryCoordinates& sc, Matrix& L, int NF);

// The transformations with their report listings (formatted on `threads`
// when given, as writeMatrixListing).
void transformFToSymmetry(const SymmetryCoordinates& sc, Matrix& F, ReportWriter& report,
                          ThreadPool* threads = nullptr);
void transformLToSymmetry(const SymmetryCoordinates& sc, Matrix& L, int NF,
                          const std::vector<std::string>& frequencyLabels, ReportWriter& report,
                          ThreadPool* threads = nullptr);

}  // namespace tarvek
