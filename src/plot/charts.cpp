// The pictures: spectrum, P.E.D. and fit, drawn as items of a Picture.
#include "plot/charts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarvek::plot {

namespace {

constexpr double kTitleSize = 18.0;
constexpr double kLabelSize = 14.0;
constexpr double kSmallSize = 12.0;  // the smallest text of any picture
constexpr double kLeft = 100.0;      // plot area margins
constexpr double kRight = 40.0;

const Stroke kFrame{kAxisGrey, 1.0, false};
const Stroke kGrid{kGridGrey, 1.0, false};
const Stroke kNoStroke{kBlack, 0.0, false};

std::string format(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// A tick label with no more decimals than the step needs.
std::string tickLabel(double v, double step) {
  if (std::fabs(v) < step * 1e-6) v = 0.0;
  if (step >= 1.0) return format("%.0f", v);
  if (step >= 0.1) return format("%.1f", v);
  if (step >= 0.01) return format("%.2f", v);
  return format("%.3g", v);
}

double niceStep(double raw) {
  if (!(raw > 0.0)) return 1.0;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (double r : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (raw <= r * mag * (1.0 + 1e-9)) return r * mag;
  return 10.0 * mag;
}

std::string modeLabel(const MatrixData& m, int mode, double wavenumber) {
  std::string label = format("%.0f", wavenumber);
  // Species labels of the symmetry analysis, when the job has them.
  if (static_cast<std::size_t>(mode) <= m.species.size() &&
      !m.species[static_cast<std::size_t>(mode - 1)].empty())
    label += " " + m.species[static_cast<std::size_t>(mode - 1)];
  return label;
}

// The title line: the molecule's title, then what the picture shows. A long
// title is set smaller, down to the label size, and then shortened.
void title(Picture& pic, const MatrixData& m, const std::string& what) {
  const double room = pic.width() - kLeft - 20.0;
  std::string molecule = m.title();
  auto text = [&] { return molecule + " \u00B7 matrix " + std::to_string(m.number) + ": " + what; };
  // Bold glyphs are about a tenth wider than the rough estimate.
  auto width = [&](double size) { return 1.1 * textWidth(text(), size); };
  double size = kTitleSize;
  while (size > kLabelSize && width(size) > room) size -= 1.0;
  while (!molecule.empty() && width(size) > room) {
    molecule.pop_back();
    while (!molecule.empty() && (static_cast<unsigned char>(molecule.back()) & 0xC0) == 0x80)
      molecule.pop_back();
    if (width(size) <= room) molecule += "\u2026";
  }
  Text t;
  t.at = {kLeft, 32.0};
  t.text = text();
  t.size = size;
  t.bold = true;
  pic.text(t);
}

Text label(Point at, std::string text, double size, Anchor anchor = Anchor::kStart,
           std::string colour = kBlack) {
  Text t;
  t.at = at;
  t.text = std::move(text);
  t.size = size;
  t.anchor = anchor;
  t.colour = std::move(colour);
  return t;
}

// A legend row from x at baseline y: a swatch drawn by `swatch` then the text.
struct LegendRow {
  Picture& pic;
  double x, y;
  template <class Swatch>
  void add(const std::string& text, Swatch swatch) {
    pic.setRole("legend");
    swatch(pic, x, y - 5.0);
    pic.text(label({x + 30.0, y}, text, kLabelSize));
    x += 30.0 + textWidth(text, kLabelSize) + 28.0;
    pic.setRole("");
  }
  void note(const std::string& text) {
    pic.setRole("legend");
    pic.text(label({x, y}, text, kLabelSize, Anchor::kStart, kAxisGrey));
    x += textWidth(text, kLabelSize) + 28.0;
    pic.setRole("");
  }
};

// The wavenumber axis under a plot area: ticks, labels and the title.
void wavenumberAxis(Picture& pic, const AxisMap& x, double bottom, const std::string& name) {
  double step = 0.0;
  pic.setRole("wavenumber-tick");
  for (double v : niceTicks(x.lo, x.hi, 8, step)) {
    const double px = x(v);
    pic.line({px, bottom}, {px, bottom + 6.0}, kFrame);
    pic.text(label({px, bottom + 22.0}, tickLabel(v, step), kLabelSize, Anchor::kMiddle));
  }
  pic.setRole("");
  pic.text(label({(x.from + x.to) / 2.0, bottom + 50.0}, name, kLabelSize, Anchor::kMiddle));
}

// The value axis at the left of a plot area from top to bottom.
void valueAxis(Picture& pic, const AxisMap& y, const std::vector<double>& ticks, double step,
               double left, double right, const std::string& name) {
  for (double v : ticks) {
    const double py = y(v);
    pic.line({left, py}, {right, py}, kGrid);
    pic.setRole("value-tick");
    pic.line({left - 6.0, py}, {left, py}, kFrame);
    pic.setRole("value-tick-label");
    pic.text(label({left - 10.0, py + 5.0}, tickLabel(v, step), kLabelSize, Anchor::kEnd));
    pic.setRole("");
  }
  Text t = label({30.0, (y.from + y.to) / 2.0}, name, kLabelSize, Anchor::kMiddle);
  t.vertical = true;
  pic.text(t);
}

// The wavenumber range of the spectrum: the modes and observed bands with
// some room, widened to whole ticks.
AxisMap wavenumberRange(const std::vector<double>& values, double left, double right) {
  double lo = values.empty() ? 0.0 : values.front(), hi = lo;
  for (double v : values) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const double span = std::max(hi - lo, 200.0);
  lo = std::max(0.0, lo - 0.06 * span);
  hi = hi + 0.06 * span;
  const double step = niceStep((hi - lo) / 8.0);
  lo = std::floor(lo / step) * step;
  hi = std::ceil(hi / step) * step;
  // High wavenumbers at the left.
  return AxisMap{lo, hi, right, left};
}

// One panel of sticks and their band over the wavenumber map x between top
// and bottom; the top `headroom` of the panel is kept for the mode labels.
void spectrumPanel(Picture& pic, const AxisMap& x, double top, double bottom,
                   const std::vector<std::pair<double, double>>& sticks, double fwhm,
                   const std::string& colour, const std::string& role, const std::string& axisName,
                   const std::string& emptyNote, double headroom) {
  const double left = x.to, right = x.from;
  pic.rect({left, top}, right - left, bottom - top, "", kFrame);
  double highest = 0.0;
  for (const auto& s : sticks) highest = std::max(highest, s.second);
  if (!(highest > 0.0)) {
    pic.text(label({(left + right) / 2.0, (top + bottom) / 2.0}, emptyNote, kLabelSize,
                   Anchor::kMiddle, kAxisGrey));
    Text t = label({30.0, (top + bottom) / 2.0}, axisName, kLabelSize, Anchor::kMiddle);
    t.vertical = true;
    pic.text(t);
    return;
  }
  // The band, sampled at every pixel and at every stick; bands that overlap
  // rise above their sticks.
  std::vector<double> at;
  for (double px = left; px <= right; px += 1.0)
    at.push_back(x.lo + (px - x.from) / (x.to - x.from) * (x.hi - x.lo));
  for (const auto& s : sticks) at.push_back(s.first);
  std::sort(at.begin(), at.end());
  std::vector<std::pair<double, double>> samples;
  for (double v : at) {
    if (v < x.lo || v > x.hi) continue;
    samples.push_back({v, lorentzianBand(sticks, fwhm, v)});
    highest = std::max(highest, samples.back().second);
  }
  // The highest point stays below the room kept for the mode labels.
  double step = 0.0;
  const double reach = highest / (1.0 - headroom);
  std::vector<double> ticks = niceTicks(0.0, reach, 5, step);
  while (!ticks.empty() && ticks.back() > reach) ticks.pop_back();
  const AxisMap y{0.0, reach, bottom, top};
  valueAxis(pic, y, ticks, step, left, right, axisName);
  std::vector<Point> band;
  for (const auto& [v, h] : samples) band.push_back({x(v), y(h)});
  pic.setRole(role + "-band");
  pic.polyline(band, Stroke{colour, 1.5, false});
  pic.setRole(role);
  for (const auto& s : sticks)
    pic.line({x(s.first), y(0.0)}, {x(s.first), y(s.second)}, Stroke{colour, 2.5, false});
  pic.setRole("");
}

}  // namespace

std::vector<double> niceTicks(double lo, double hi, int count, double& step) {
  step = niceStep((hi - lo) / std::max(count, 1));
  std::vector<double> ticks;
  if (!(hi > lo)) return ticks;
  for (double v = std::ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-9; v += step)
    ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
  return ticks;
}

double lorentzianBand(const std::vector<std::pair<double, double>>& sticks, double fwhm, double x) {
  double sum = 0.0;
  for (const auto& [w, h] : sticks) {
    const double d = 2.0 * (x - w) / fwhm;
    sum += h / (1.0 + d * d);
  }
  return sum;
}

// ---------------------------------------------------------------- spectrum

namespace {

double modeWavenumber(const MatrixData& m, int mode) {
  return wavenumberOf(m.eigenvalues[static_cast<std::size_t>(mode - 1)]);
}

// The legend row: the sticks (IR and Raman, or equal heights), the observed
// bands, the band width and the unstable modes left out.
void spectrumLegend(Picture& pic, const MatrixData& m, double fwhm, bool intensities) {
  LegendRow legend{pic, kLeft, 60.0};
  const auto stickSwatch = [](const std::string& colour) {
    return [colour](Picture& p, double x0, double y0) {
      p.line({x0, y0}, {x0 + 22.0, y0}, Stroke{colour, 2.5, false});
    };
  };
  const auto observedSwatch = [](Picture& p, double x0, double y0) {
    p.polygon({{x0 + 5.0, y0 - 5.0}, {x0 + 17.0, y0 - 5.0}, {x0 + 11.0, y0 + 4.0}}, kBluishGreen,
              kNoStroke);
  };
  if (intensities) {
    legend.add("IR intensity", stickSwatch(kBlue));
    legend.add("Raman activity", stickSwatch(kVermillion));
  } else {
    legend.add("calculated (no intensities: equal heights)", stickSwatch(kBlack));
  }
  if (!m.observations.empty()) legend.add("observed (deck)", observedSwatch);
  legend.note("Lorentzian bands, FWHM " + format("%g", fwhm) + " cm\u207B\u00B9");
  if (const int unstable = m.unstableCount(); unstable > 0)
    legend.note(std::to_string(unstable) + " unstable mode" + (unstable > 1 ? "s" : "") +
                " (imaginary) not drawn");
}

// The observed bands in the strip from markTop to stripBottom above the
// panels: a mark each, joined to the stick of its mode, and its wavenumber.
void observedMarks(Picture& pic, const MatrixData& m, const AxisMap& x, double markTop,
                   double stripBottom) {
  std::vector<Observation> obs = m.observations;
  std::sort(obs.begin(), obs.end(),
            [](const Observation& a, const Observation& b) { return a.observed > b.observed; });
  // Labels that would touch their left neighbour go one row up; a label
  // that fits in neither row is left out (its mark stays).
  double rowEnd[2] = {-1e9, -1e9};
  for (const Observation& o : obs) {
    const double px = x(o.observed);
    // The line ends at the stick of the mode the band was compared with.
    const bool drawn = o.mode >= 1 && o.mode <= m.columnCount &&
                       m.eigenvalues[static_cast<std::size_t>(o.mode - 1)] >= kModeThreshold;
    const double pc = x(drawn ? modeWavenumber(m, o.mode) : o.after);
    pic.setRole("assignment");
    pic.line({px, markTop + 9.0}, {pc, stripBottom}, Stroke{kBluishGreen, 1.5, true});
    pic.setRole("observed");
    pic.polygon({{px - 6.0, markTop}, {px + 6.0, markTop}, {px, markTop + 9.0}}, kBluishGreen,
                kNoStroke);
    const std::string text = format("%.0f", o.observed);
    const double w = textWidth(text, kSmallSize);
    for (int row = 0; row < 2; ++row) {
      if (px - w / 2.0 <= rowEnd[row] + 4.0) continue;
      pic.setRole("observed-label");
      pic.text(
          label({px, markTop - 4.0 - 13.0 * row}, text, kSmallSize, Anchor::kMiddle, kBluishGreen));
      rowEnd[row] = px + w / 2.0;
      break;
    }
  }
  pic.setRole("");
}

// The sticks of the modes: IR intensity and Raman activity, or equal
// heights in `ir` when the job has no intensities.
struct Sticks {
  std::vector<std::pair<double, double>> ir, raman;
};

Sticks spectrumSticks(const MatrixData& m, const std::vector<int>& modes, bool intensities) {
  Sticks s;
  for (int k : modes) {
    const double w = modeWavenumber(m, k);
    if (intensities) {
      s.ir.push_back({w, m.irIntensity[static_cast<std::size_t>(k - 1)]});
      s.raman.push_back({w, static_cast<std::size_t>(k) <= m.ramanActivity.size()
                                ? m.ramanActivity[static_cast<std::size_t>(k - 1)]
                                : 0.0});
    } else {
      s.ir.push_back({w, 1.0});
    }
  }
  return s;
}

// The modes under one label, between x0 and x1 on the page.
struct LabelGroup {
  double x0, x1;
  std::vector<int> modes;
  std::string text;
};

// The labels of the calculated wavenumbers (and species): modes closer than
// a label's height share one label, and a degenerate set is labelled once.
std::vector<LabelGroup> modeLabelGroups(const MatrixData& m, const std::vector<int>& modes,
                                        const AxisMap& x) {
  std::vector<std::pair<double, int>> xs;
  for (int k : modes) xs.push_back({x(modeWavenumber(m, k)), k});
  std::sort(xs.begin(), xs.end());
  std::vector<LabelGroup> groups;
  for (const auto& [px, k] : xs) {
    if (!groups.empty() && px - groups.back().x1 < 16.0) {
      groups.back().x1 = px;
      groups.back().modes.push_back(k);
    } else {
      groups.push_back({px, px, {k}, {}});
    }
  }
  for (LabelGroup& g : groups) {
    // Left to right is high to low: the labels keep the order of the axis.
    std::string last;
    for (int k : g.modes) {
      const std::string one = modeLabel(m, k, modeWavenumber(m, k));
      if (one == last) continue;
      g.text += (g.text.empty() ? "" : "/") + one;
      last = one;
    }
  }
  return groups;
}

// The panels between panelsTop and axisBottom: IR above Raman, or one
// panel of equal heights; the first keeps room at its top for the longest
// mode label.
void spectrumPanels(Picture& pic, const AxisMap& x, const Sticks& sticks, double fwhm,
                    bool intensities, double panelsTop, double axisBottom, double longest) {
  const double gap = 30.0, mid = (panelsTop + axisBottom) / 2.0;
  const double firstBottom = intensities ? mid - gap / 2.0 : axisBottom;
  // Room above the highest band for the longest label.
  const double headroom =
      std::clamp((longest + 16.0) / (firstBottom - panelsTop), intensities ? 0.3 : 0.2, 0.6);
  if (intensities) {
    spectrumPanel(pic, x, panelsTop, firstBottom, sticks.ir, fwhm, kBlue, "stick-ir",
                  "IR intensity (km/mol)", "no IR intensities in this job", headroom);
    spectrumPanel(pic, x, mid + gap / 2.0, axisBottom, sticks.raman, fwhm, kVermillion,
                  "stick-raman", "Raman activity (\u00C5\u2074/amu)",
                  "no Raman activities (the job had no polarizability derivatives)", 0.3);
  } else {
    spectrumPanel(pic, x, panelsTop, axisBottom, sticks.ir, fwhm, kBlack, "stick",
                  "relative height", "", headroom);
  }
}

// The mode labels, upright along the top of the first panel.
void modeLabels(Picture& pic, const std::vector<LabelGroup>& groups, double panelsTop) {
  pic.setRole("mode-label");
  for (const LabelGroup& g : groups) {
    Text t = label({(g.x0 + g.x1) / 2.0 + 4.0, panelsTop + 8.0}, g.text, kSmallSize, Anchor::kEnd,
                   kAxisGrey);
    t.vertical = true;
    pic.text(t);
  }
  pic.setRole("");
}

}  // namespace

Picture spectrumPicture(const MatrixData& m, double fwhm) {
  Picture pic(kDefaultWidth, kDefaultHeight);
  const double W = kDefaultWidth, H = kDefaultHeight;
  const std::vector<int> modes = m.vibrations();
  const bool intensities = !m.irIntensity.empty();

  std::vector<double> range;
  for (int k : modes) range.push_back(modeWavenumber(m, k));
  for (const Observation& o : m.observations) range.push_back(o.observed);
  const AxisMap x = wavenumberRange(range, kLeft, W - kRight);

  title(pic, m, "calculated spectrum");
  spectrumLegend(pic, m, fwhm, intensities);

  // The observed bands above the panels, each joined to its mode.
  double panelsTop = 84.0;
  const double axisBottom = H - 80.0;
  if (!m.observations.empty()) {
    const double stripTop = 80.0, markTop = stripTop + 20.0, stripBottom = stripTop + 56.0;
    panelsTop = stripBottom;
    observedMarks(pic, m, x, markTop, stripBottom);
  }

  const std::vector<LabelGroup> groups = modeLabelGroups(m, modes, x);
  double longest = 0.0;
  for (const LabelGroup& g : groups) longest = std::max(longest, textWidth(g.text, kSmallSize));
  spectrumPanels(pic, x, spectrumSticks(m, modes, intensities), fwhm, intensities, panelsTop,
                 axisBottom, longest);
  modeLabels(pic, groups, panelsTop);
  wavenumberAxis(pic, x, axisBottom, "Wavenumber (cm\u207B\u00B9)");
  return pic;
}

// -------------------------------------------------------------------- P.E.D.

namespace {

// White to the palette's blue as the fraction goes from 0 to 1.
std::string heatColour(double f) {
  f = std::clamp(f, 0.0, 1.0);
  const int r = static_cast<int>(std::lround(255.0 + f * (0x00 - 255.0)));
  const int g = static_cast<int>(std::lround(255.0 + f * (0x72 - 255.0)));
  const int b = static_cast<int>(std::lround(255.0 + f * (0xB2 - 255.0)));
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", r, g, b);
  return buf;
}

}  // namespace

Picture pedPicture(const MatrixData& m, const PedTable& ped) {
  const int NF = static_cast<int>(ped.modes.size());
  const double left = 150.0, right = 110.0, bottom = 110.0;
  const double minColumn = 26.0, minRow = 20.0;
  // Every coordinate when there is room for all; else those that reach the
  // labelled share in some mode, and the picture grows when even they do
  // not fit.
  std::vector<int> shown;
  for (int i = 1; i <= static_cast<int>(ped.coordinates.size()); ++i) shown.push_back(i);
  double W = kDefaultWidth;
  if (!shown.empty() && (W - left - right) / static_cast<double>(shown.size()) < minColumn) {
    std::vector<int> reaching;
    for (int i : shown) {
      bool reaches = false;
      for (int n = 1; n <= NF; ++n)
        if (100.0 * ped.at(i, n) >= kPedLabelPercent - 0.5) reaches = true;
      if (reaches) reaching.push_back(i);
    }
    shown = reaching;
    W = std::max(W, left + right + minColumn * static_cast<double>(shown.size()));
  }
  const int hidden = static_cast<int>(ped.coordinates.size() - shown.size());
  const int NC = static_cast<int>(shown.size());
  // Column names turn upright when they do not fit across their column.
  const double cw = NC > 0 ? (W - left - right) / NC : W - left - right;
  double widest = 0.0;
  for (int i : shown)
    widest =
        std::max(widest, textWidth(ped.coordinates[static_cast<std::size_t>(i - 1)], kLabelSize));
  const bool upright = widest > cw - 6.0;
  const double headTop = 70.0;
  const double top = headTop + (upright ? widest + 16.0 : 30.0);
  double H = kDefaultHeight;
  double rh = NF > 0 ? (H - top - bottom) / NF : 40.0;
  rh = std::min(rh, 90.0);
  if (rh < minRow) {
    rh = minRow;
    H = top + bottom + rh * NF;
  }
  Picture pic(static_cast<int>(std::ceil(W)), static_cast<int>(std::ceil(H)));
  title(pic, m, "P.E.D. over the internal coordinates");
  pic.text(label(
      {kLeft, 56.0},
      "per cent of the potential energy of mode k in coordinate i, F(i,i) L(i,k)\u00B2 / \u03BB(k)"
      " (diagonal force constants only)" +
          (hidden > 0 ? "; " + std::to_string(hidden) + " coordinates below " +
                            format("%.0f", kPedLabelPercent) + " % in every mode not shown"
                      : std::string()),
      kLabelSize, Anchor::kStart, kAxisGrey));

  pic.setRole("coordinate");
  for (int c = 1; c <= NC; ++c) {
    const double cx = left + cw * (c - 0.5);
    Text t = label({cx, top - 10.0}, ped.coordinates[static_cast<std::size_t>(shown[c - 1] - 1)],
                   kLabelSize, upright ? Anchor::kStart : Anchor::kMiddle);
    if (upright) {
      t.vertical = true;
      t.at.x = cx + 5.0;
    }
    pic.text(t);
  }
  pic.setRole("");
  pic.text(label({W - right + 55.0, top - 10.0}, "sum", kLabelSize, Anchor::kMiddle, kAxisGrey));
  pic.text(label({left - 12.0, top - 10.0}, "cm\u207B\u00B9", kLabelSize, Anchor::kEnd, kAxisGrey));

  for (int n = 1; n <= NF; ++n) {
    const double y0 = top + rh * (n - 1);
    const int mode = ped.modes[static_cast<std::size_t>(n - 1)];
    pic.setRole("mode");
    pic.text(label({left - 12.0, y0 + rh / 2.0 + 5.0},
                   modeLabel(m, mode, ped.wavenumbers[static_cast<std::size_t>(n - 1)]), kLabelSize,
                   Anchor::kEnd));
    double sum = 0.0;
    for (int i = 1; i <= static_cast<int>(ped.coordinates.size()); ++i) sum += ped.at(i, n);
    for (int c = 1; c <= NC; ++c) {
      const double f = ped.at(shown[c - 1], n);
      const double x0 = left + cw * (c - 1);
      pic.setRole("ped-cell");
      pic.rect({x0, y0}, cw, rh, heatColour(f), Stroke{"#FFFFFF", 1.0, false});
      if (100.0 * f >= kPedLabelPercent - 0.5) {
        pic.setRole("ped-value");
        pic.text(label({x0 + cw / 2.0, y0 + rh / 2.0 + 5.0}, format("%.0f", 100.0 * f),
                       cw > 40.0 ? kLabelSize : kSmallSize, Anchor::kMiddle,
                       f > 0.55 ? "#FFFFFF" : kBlack));
      }
    }
    pic.setRole("ped-sum");
    pic.text(label({W - right + 55.0, y0 + rh / 2.0 + 5.0}, format("%.0f", 100.0 * sum), kLabelSize,
                   Anchor::kMiddle, kAxisGrey));
  }
  pic.setRole("");
  pic.rect({left, top}, cw * NC, rh * NF, "", kFrame);

  // The colour scale.
  const double sy = top + rh * NF + 40.0, sx = left, sw = 300.0;
  for (int k = 0; k < 20; ++k)
    pic.rect({sx + sw * k / 20.0, sy}, sw / 20.0 + 0.5, 14.0, heatColour((k + 0.5) / 20.0),
             kNoStroke);
  pic.rect({sx, sy}, sw, 14.0, "", kFrame);
  for (int p = 0; p <= 100; p += 25)
    pic.text(label({sx + sw * p / 100.0, sy + 32.0}, std::to_string(p) + " %", kSmallSize,
                   Anchor::kMiddle));
  pic.text(label({sx + sw + 30.0, sy + 12.0},
                 "numbers: contributions of " + format("%.0f", kPedLabelPercent) +
                     " % and more; sum: the whole row (not 100 % with interaction constants)",
                 kSmallSize, Anchor::kStart, kAxisGrey));
  const int count = static_cast<int>(ped.coordinates.size());
  // Each note on a line of its own, so that none runs past the picture.
  if (ped.rank < count) {
    pic.text(label({sx + sw + 30.0, sy + 32.0},
                   std::to_string(count - ped.rank) +
                       " redundant combination(s) of the coordinates" +
                       (ped.fromTerms ? std::string() : ";"),
                   kSmallSize, Anchor::kStart, kAxisGrey));
    if (!ped.fromTerms)
      pic.text(label({sx + sw + 30.0, sy + 52.0},
                     "force constants by the generalised inverse of the B-matrix, as the "
                     "report's P.E.D. takes them",
                     kSmallSize, Anchor::kStart, kAxisGrey));
  }
  return pic;
}

// ----------------------------------------------------------------------- fit

Picture fitPicture(const MatrixData& m, double reportRms) {
  Picture pic(kDefaultWidth, kDefaultHeight);
  const double W = kDefaultWidth, H = kDefaultHeight;
  const double top = 96.0, bottom = H - 80.0;
  bool before = false;
  std::vector<double> range;
  double sumAfter = 0.0, sumBefore = 0.0;
  for (const Observation& o : m.observations) {
    range.push_back(o.observed);
    sumAfter += (o.after - o.observed) * (o.after - o.observed);
    if (o.hasBefore) {
      before = true;
      sumBefore += (o.before - o.observed) * (o.before - o.observed);
    }
  }
  const double count = static_cast<double>(m.observations.size());
  const AxisMap x = wavenumberRange(range, kLeft, W - kRight);
  title(pic, m, "calculated minus observed");

  LegendRow legend{pic, kLeft, 60.0};
  const auto afterSwatch = [](Picture& p, double x0, double y0) {
    p.circle({x0 + 11.0, y0}, 6.0, kBlue, kNoStroke);
  };
  const auto beforeSwatch = [](Picture& p, double x0, double y0) {
    p.circle({x0 + 11.0, y0}, 6.0, "#FFFFFF", Stroke{kVermillion, 2.0, false});
  };
  if (before)
    legend.add(
        "before the fit, RMS " + format("%.2f", std::sqrt(sumBefore / count)) + " cm\u207B\u00B9",
        beforeSwatch);
  legend.add(std::string(before ? "after the fit" : "calculated") + ", RMS " +
                 format("%.2f", std::sqrt(sumAfter / count)) + " cm\u207B\u00B9",
             afterSwatch);
  legend.x = kLeft;
  legend.y = 82.0;
  legend.note("(RMS of calc. \u2212 obs. over the " + std::to_string(m.observations.size()) +
              " bands of this matrix" +
              (reportRms >= 0.0
                   ? "; the report's RMS error: " + format("%.2f", reportRms) + " cm\u207B\u00B9)"
                   : std::string(")")));

  // From the lowest to the highest residual, zero included, with a margin.
  double lowest = 0.0, highest = 0.0;
  for (const Observation& o : m.observations) {
    lowest = std::min(lowest, o.after - o.observed);
    highest = std::max(highest, o.after - o.observed);
    if (o.hasBefore) {
      lowest = std::min(lowest, o.before - o.observed);
      highest = std::max(highest, o.before - o.observed);
    }
  }
  const double margin = std::max(0.12 * (highest - lowest), 1.0);
  const double yLo = lowest - margin, yHi = highest + margin;
  double step = 0.0;
  const std::vector<double> ticks = niceTicks(yLo, yHi, 8, step);
  const AxisMap y{yLo, yHi, bottom, top};
  const double left = kLeft, right = W - kRight;
  pic.rect({left, top}, right - left, bottom - top, "", kFrame);
  valueAxis(pic, y, ticks, step, left, right, "calculated \u2212 observed (cm\u207B\u00B9)");
  pic.line({left, y(0.0)}, {right, y(0.0)}, Stroke{kAxisGrey, 1.5, false});

  for (const Observation& o : m.observations) {
    const double px = x(o.observed);
    const double ra = o.after - o.observed;
    if (o.hasBefore) {
      const double rb = o.before - o.observed;
      pic.setRole("fit-move");
      pic.line({px, y(rb)}, {px, y(ra)}, Stroke{kAxisGrey, 1.0, true});
      pic.setRole("fit-before");
      pic.circle({px, y(rb)}, 6.0, "#FFFFFF", Stroke{kVermillion, 2.0, false});
    }
    pic.setRole("fit-after");
    pic.circle({px, y(ra)}, 6.0, kBlue, kNoStroke);
    // The label goes to the side away from a near neighbour on the right,
    // so that the neighbour's line does not cross it.
    const std::string text = modeLabel(m, o.mode, o.after);
    bool crowded = false;
    for (const Observation& other : m.observations) {
      const double dx = x(other.observed) - px;
      if (dx > 0.0 && dx < textWidth(text, kSmallSize) + 14.0) crowded = true;
    }
    pic.setRole("fit-label");
    const double ly = ra >= 0.0 ? y(ra) - 12.0 : y(ra) + 24.0;
    pic.text(label({crowded ? px - 9.0 : px + 9.0, ly}, text, kSmallSize,
                   crowded ? Anchor::kEnd : Anchor::kStart, kAxisGrey));
  }
  pic.setRole("");
  wavenumberAxis(pic, x, bottom, "Observed wavenumber (cm\u207B\u00B9)");
  return pic;
}

}  // namespace tarvek::plot
