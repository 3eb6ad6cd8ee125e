// The options of a job: the 22 integers of the option list, each kept as the
// deck gave it (the control table and the run log print it; levels such as
// PRINT and JACOB take any integer), with typed views of those whose value is
// a choice among a few meanings.
#pragma once

#include <array>
#include <string_view>

namespace tarvek {

// NBTYP: the kind of force field and how a statement's value pairs work.
enum class ForceFieldType : int {
  // Internal coordinates; every value pair of a statement is a parameter of
  // its own (the Urey-Bradley constants A and D of a statement: pairs 1 and 2).
  kValence = 0,
  // Internal coordinates; the second value pair of a Urey-Bradley statement is
  // the ratio D/A, carried into the C-matrix of the first.
  kValenceWithRatio = 1,
  // Potential functions of the atom positions (C-matrices over Cartesian
  // displacements; atoms may carry charges).
  kPotential = 2,
  // Potential functions; the first value pair of a statement takes the value
  // of its partner, the second.
  kPotentialWithPartner = 3,
};

// SCALF: force constants, or scale factors of a Cartesian force field read
// from "cartfc" and carried into internal coordinates.
enum class ScaleFactorMode : int {
  kForceConstants = 0,  // the parameters are force constants of the deck
  // Scale factors of the diagonal; the couplings are scaled once by the
  // initial factors and stay fixed.
  kFixedCouplings = 1,
  // The coupling of coordinates of factors a and b is scaled by sqrt(a b).
  kPairwise = 2,
  // The couplings come with the terms of the parameters.
  kCouplingsFromTerms = 3,
};

// FILPED: what goes to the summary file "pedout".
enum class PedFileMode : int {
  kNone = 0,
  // With JACOB 3: the force-constant P.E.D. of the frequency stage.
  kForceConstantSummary = 1,
  // The P.E.D. stage's shares, scaled to 100 % of each mode's sum.
  kScaledSummary = 2,
  // The P.E.D. stage's fractions, in percent.
  kSummary = 3,
  // The complete P.E.D. with the cross terms.
  kComplete = 4,
};

// INTENS: infrared and Raman intensities from the derivatives in "cartfc".
enum class IntensityMode : int {
  kNone = 0,
  kComputedNotListed = -1,  // computed (the file is read on), no table rows
  kListed = 1,              // IR intensity, Raman activity, depolarisation ratio
  kListedWithTransitionMoments = 2,
};

// The 22 integer options of a job, in their fixed order, all 0 at the start
// of a job. A typed view returns any integer as given: values beyond the
// named ones stay what they are and the stages compare them as integers.
struct ControlParameters {
  int NRCALC = 0, NBTYP = 0, NMOLE = 0, BMAT = 0, BTRANS = 0, PRINT = 0, DATFIL = 0, NEWPAR = 0,
      NRITER = 0, WEIGHT = 0, MARQ = 0, MMARQ = 0, GAUSS = 0, MGAUSS = 0, SAVASS = 0;
  // The option runPedStage (named apart from the stage it asks for): above 0 the
  // P.E.D. stage runs; 1 reads symmetry coordinates from the deck.
  int pedOption = 0;
  int UNITS = 0, JACOB = 0, FILPED = 0, SCALF = 0, ZMAT = 0, INTENS = 0;

  static constexpr int kCount = 22;
  // Option number 1..22 in table order.
  int& at(int number);
  int at(int number) const { return const_cast<ControlParameters*>(this)->at(number); }

  ForceFieldType forceFieldType() const { return static_cast<ForceFieldType>(NBTYP); }
  ScaleFactorMode scaleFactorMode() const { return static_cast<ScaleFactorMode>(SCALF); }
  PedFileMode pedFileMode() const { return static_cast<PedFileMode>(FILPED); }
  IntensityMode intensityMode() const { return static_cast<IntensityMode>(INTENS); }
};

// The six-character option names, blank-padded, in table order.
inline constexpr std::array<std::string_view, ControlParameters::kCount> kOptionNames = {
    "NRCALC", "NBTYP ", "NMOLE ", "BMAT  ", "BTRANS", "PRINT ", "DATFIL", "NEWPAR",
    "NRITER", "WEIGHT", "MARQ  ", "MMARQ ", "GAUSS ", "MGAUSS", "SAVASS", "PED   ",
    "UNITS ", "JACOB ", "FILPED", "SCALF ", "ZMAT  ", "INTENS"};

}  // namespace tarvek
