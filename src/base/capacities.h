// Fixed capacities of the program and the physical constants it uses.
#pragma once

namespace tarvek {

inline constexpr int kMaxAtoms = 200;
inline constexpr int kMaxColumns = 600;      // Cartesian columns, leading dimension
inline constexpr int kLd = 600;              // leading dimension of every matrix
inline constexpr int kMaxInternal = 600;     // internal coordinates (B-matrix rows)
inline constexpr int kMaxGroups = 1000;      // coordinate groups
inline constexpr int kMaxElementary = 2000;  // elementary coordinates
inline constexpr int kMaxBondVectors = 666;
inline constexpr int kMaxSubunits = 11;  // reference subunit and 10 transforms
inline constexpr int kMaxTerms = 2500;
inline constexpr int kMaxParameters = 1000;
inline constexpr int kMaxValuesPerStatement = 10;  // numbers in one force-field value list
inline constexpr int kMaxObservations = 3000;
inline constexpr int kMaxCElements = 400000;          // C-matrix elements of one matrix
inline constexpr int kMaxInternalCElements = 180000;  // internal C-matrix of one parameter
inline constexpr int kMaxSymmetryCoordinates = 600;
inline constexpr int kMaxVaried = 1000;
inline constexpr int kMaxPairScaleFactors = 45;  // SCALF = 2: codes a + P b fit the packed index

inline constexpr double kWavenumberFactor = 1302.7915;  // eigenvalue -> cm-1
inline constexpr double kCoulombFactor = 2.30713;       // e^2/(4 pi eps0) in mdyn A^2
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kDegree = 0.017453292519943295;

}  // namespace tarvek
