// The three pictures of a matrix: the calculated spectrum with the observed
// bands, the P.E.D. as a heat map, and the fit (calculated minus observed).
#pragma once

#include <string>
#include <vector>

#include "plot/job.h"
#include "plot/picture.h"

namespace tarvek::plot {

inline constexpr int kDefaultWidth = 1200;  // pixels
inline constexpr int kDefaultHeight = 800;
inline constexpr double kDefaultBandWidth = 10.0;  // cm-1, full width at half maximum
// P.E.D. contributions of at least this many per cent are written in their cell.
inline constexpr double kPedLabelPercent = 5.0;

// A linear map of values [lo, hi] onto pixels [from, to]; `from` may lie
// right of `to` (the wavenumber axis runs from high to low).
struct AxisMap {
  double lo = 0.0, hi = 1.0;
  double from = 0.0, to = 1.0;
  double operator()(double v) const { return from + (v - lo) / (hi - lo) * (to - from); }
};

// Tick values between lo and hi at a step of 1, 2, 2.5 or 5 times a power
// of ten, about `count` of them; the step in `step`.
std::vector<double> niceTicks(double lo, double hi, int count, double& step);

// The Lorentzian band of sticks (wavenumber, height) at wavenumber x: each
// stick contributes height / (1 + (2 (x - w) / fwhm)^2), so an isolated band
// peaks at its stick.
double lorentzianBand(const std::vector<std::pair<double, double>>& sticks, double fwhm, double x);

// Lorentzian broadening, sticks of equal height when the job has no
// intensities, the observed bands above the top panel joined to their modes.
Picture spectrumPicture(const MatrixData& m, double fwhm);

// One row per vibrational mode (lowest wavenumber at the top), one column per
// coordinate; the colour of a cell grows with the contribution, and values
// of at least kPedLabelPercent are written in it.
Picture pedPicture(const MatrixData& m, const PedTable& ped);

// Calculated minus observed against the observed wavenumber, before (when
// known) and after the fit, with the RMS of each over the matrix and, when
// not negative, `reportRms`, the report's RMS error over all matrices.
// Needs observations.
Picture fitPicture(const MatrixData& m, double reportRms = -1.0);

}  // namespace tarvek::plot
