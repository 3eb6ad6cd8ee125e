// C-matrix construction of one matrix (a molecule, a symmetry block or an
// isotopic variant) and its output to "cmatrix" and "bmatrix".
#pragma once

#include <string_view>
#include <vector>

#include "model/context.h"

namespace tarvek {

inline constexpr std::string_view kCMatrixHeading =
    "(/' C-MATRIX FOR PARAMETER NR',I6,/1X,31('-')/)";
inline constexpr std::string_view kCartesianCHeading =
    "(/' CARTESIAN C-MATRIX ELEMENTS FOR PARAMETER NR',I5,' :'/ 1X,50('-')/)";
inline constexpr std::string_view kElementCount = "(/' NR OF C-MATRIX ELEMENTS :',I6)";

// Options of the construction, from the job's control parameters.
struct CBuildOptions {
  int NBTYP = 0;
  int PRINT = 0;
  int SCALF = 0;
};

// Adds the internal C-matrix elements of `list` whose parameter number is q
// into the lower triangle of CM (order NB), as
//   CM(r, s) += v (B(i, r) B(j, s) + B(j, r) B(i, s))   (i != j)
//   CM(r, s) += v B(i, r) B(i, s)                        (i == j)
// over the non-zero columns of rows i and j only. Every CM(r, s) receives the
// same additions in the same order as the loop over all r, s would give it;
// the skipped terms are exact zeros added to a sum that starts at +0.0, so
// the result is bit-identical to the dense form.
// threads: the pool the rows r of CM are shared out on (none: the calling
// thread alone); each row receives its additions in list order whatever the
// thread count.
void accumulateCartesian(Matrix& CM, const Matrix& B, const CMatrixList& list, int q,
                         const std::vector<std::vector<int>>& cols, ThreadPool* threads = nullptr);
// The dense form of the same sum, over all r, s (kept for comparison).
void accumulateCartesianDense(Matrix& CM, const Matrix& B, const CMatrixList& list, int q, int NB);

// Builds the C-matrix elements of the current matrix (model.B with
// model.ics.internalCount rows and model.columnCount columns), keeps their
// unweighted copy on run scratch file 2 (rewound after the last block),
// weights them by the masses and writes the matrix to "cmatrix" and
// "bmatrix". atomsRead is the atom count of the molecule header.
void buildAndWriteMatrix(RunContext& run, const CBuildOptions& options, bool lastBlock,
                         int atomsRead);

// Isotopic variant: reads the copy of one block from run scratch file 2
// (rewound after the last block), weights it by the current masses and
// writes the matrix. Without parameters only "bmatrix" is written.
void writeVariantMatrix(RunContext& run, bool lastBlock, int atomsRead);

}  // namespace tarvek
