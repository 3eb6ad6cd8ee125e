// Conversion constants between the atomic units of quantum-chemistry files
// and the units of runDeck (angstrom, millidyne per angstrom, unified atomic
// mass units, cm-1). Every command takes them from here.
#pragma once

#include "base/capacities.h"

namespace tarvek::units {

// One bohr in angstrom (CODATA 2018).
inline constexpr double kBohrAngstrom = 0.529177210903;

// One hartree per bohr squared in millidyne per angstrom: the factor by
// which the force constants of "cartfc" are multiplied when it is read.
inline constexpr double kHartreePerBohr2 = 15.5689282276;

// The square root of an eigenvalue in millidyne per angstrom and unified
// atomic mass unit, times this, is a wavenumber in cm-1.
inline constexpr double kWavenumber = kWavenumberFactor;

// IR intensity in km/mol of a mode from the square of its dipole derivative
// in elementary charges per square root of a unified atomic mass unit.
inline constexpr double kIrIntensity = 974.86277;

// Raman activity in angstrom^4 per unified atomic mass unit from
// polarizability derivatives in atomic units (bohr^2): the bohr to the fourth
// power in angstrom^4.
inline constexpr double kRamanActivity = 0.0784163;

}  // namespace tarvek::units
