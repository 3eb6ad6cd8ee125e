// tarvek prep: from the output of a harmonic frequency calculation (or a
// geometry alone) to a deck and a Cartesian force field "cartfc" that
// `tarvek < deck` runs at once.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "prep/coordinates.h"
#include "prep/readers.h"
#include "symmetry/pointgroup.h"

namespace tarvek::prep {

// How coordinates are grouped into scale-factor classes (or, for a geometry
// alone, force-constant classes).
enum class ClassGrouping {
  kKindAndElements,  // one class per kind of coordinate and elements: CH stretch, HCH bend, ...
  kKind,             // one class per kind only: stretches, bends, wags, torsions, ...
  kOne,              // one factor for everything
};

struct PrepOptions {
  std::string input;
  std::string outputDir = ".";
  std::string geometry;  // for a Hessian in the FCMFINAL layout
  std::string dipoles;   // for a Hessian in the FCMFINAL layout
  std::string observed;  // observed wavenumbers: lines of wavenumber and mode number
  CoordinateScheme scheme = CoordinateScheme::kValence;
  ClassGrouping classes = ClassGrouping::kKindAndElements;
  double scale = 1.0;  // starting value of every scale factor
  bool projection = true;
  // Symmetry coordinates of the point group for the P.E.D. (the deck's
  // symmetry-coordinate section, PED = 1).
  bool symmetry = false;
  double symmetryTolerance = symmetry::kDefaultTolerance;  // angstrom
  std::vector<std::string> addBonds;                       // "A-B": atom names or numbers
  std::vector<std::string> removeBonds;                    // "A-B"
};

// Rotational invariance of a Hessian read with a separate geometry: a
// residual above this (see analysis::rotationalResidual) means the geometry
// is not in the Hessian's orientation.
inline constexpr double kOrientationTolerance = 0.02;
// Eigenvalues of the projected mass-weighted Hessian below minus this
// (hartree / (bohr^2 u)) count as imaginary modes.
inline constexpr double kImaginaryTolerance = 1.0e-6;

// What prep made, for the summary and the tests.
struct PrepResult {
  std::string deck;    // text of the file "deck"
  std::string cartfc;  // text of the file "cartfc" (empty for a geometry alone)
  int atomCount = 0;
  int dummyCount = 0;
  int coordinateCount = 0;
  int redundant = 0;
  int vibrationalDimension = 0;
  int classCount = 0;
  int scalf = 0;  // 0 for a geometry alone
  // With --symmetry: the point group found, and when the deck holds symmetry
  // coordinates their number, their species count ("2A1 + B2") and the
  // redundant combinations left out.
  std::string pointGroup;
  int symmetryCoordinateCount = 0;
  std::string symmetrySpecies;
  int symmetryRedundant = 0;
  std::vector<std::string> warnings;
};

// Reads the input and builds the two files' text; throws PrepError on bad
// input, on a coordinate set that does not span every vibration, and on a
// geometry that is not in the Hessian's orientation.
PrepResult prepare(const PrepOptions& options);

// prepare(), then writes "deck" and "cartfc" into options.outputDir (neither
// may exist; nothing is written otherwise). Messages go to `err` as
// "tarvek prep: ..." lines, the summary to `out`. Returns the exit status:
// 0, or 2 after an error.
int runPrep(const PrepOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tarvek::prep
