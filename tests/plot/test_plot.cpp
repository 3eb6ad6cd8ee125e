// The pieces of tarvek-plot that need no job: file names, the band shape,
// the axis ticks and the SVG writer.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "base/errors.h"
#include "plot/charts.h"
#include "plot/picture.h"
#include "plot/plot.h"
#include "plot/results.h"
#include "svg_reading.h"

namespace tarvek::plot {
namespace {

// An empty output yields a name built from picture kind, number and format. A given name is kept
// as it is when there is a single picture; otherwise the number goes in before the extension, so
// that two matrices do not share a file.
TEST(PlotNames, OneFilePerMatrixNamedAsTheToolSays) {
  struct Case {
    What what;
    Format format;
    std::string output;
    int number;
    bool single;
    std::string expected;
  };
  // Only a dot inside the last path component starts an extension: "out/water.v2.png" splits at
  // its last dot and gives "out/water.v2-3.png". The dot of "my.dir/water" belongs to the folder
  // and the leading dot of ".hidden" to the name, so there the number goes at the end.
  const Case cases[] = {
      {What::kSpectrum, Format::kSvg, "", 1, true, "spectrum-1.svg"},
      {What::kPed, Format::kPng, "", 2, false, "ped-2.png"},
      {What::kFit, Format::kPdf, "", 12, false, "fit-12.pdf"},
      {What::kSpectrum, Format::kSvg, "water.svg", 1, true, "water.svg"},
      {What::kSpectrum, Format::kSvg, "water.svg", 2, false, "water-2.svg"},
      {What::kSpectrum, Format::kPng, "out/water.v2.png", 3, false, "out/water.v2-3.png"},
      {What::kSpectrum, Format::kSvg, "water", 2, false, "water-2"},
      {What::kSpectrum, Format::kSvg, "my.dir/water", 2, false, "my.dir/water-2"},
      {What::kSpectrum, Format::kSvg, ".hidden", 2, false, ".hidden-2"},
  };
  for (const Case& c : cases) {
    PlotOptions o;
    o.what = c.what;
    o.format = c.format;
    o.output = c.output;
    EXPECT_EQ(outputName(o, c.number, c.single), c.expected) << c.output;
  }
}

TEST(PlotBands, LorentzianOfTheGivenFullWidthAtHalfMaximum) {
  const std::vector<std::pair<double, double>> one = {{1600.0, 80.0}};
  EXPECT_DOUBLE_EQ(lorentzianBand(one, 10.0, 1600.0), 80.0);
  // The width is the full one, so 5 from the centre is one half-width: 80 / (1 + 1^2) = 40.
  EXPECT_DOUBLE_EQ(lorentzianBand(one, 10.0, 1605.0), 40.0);
  EXPECT_DOUBLE_EQ(lorentzianBand(one, 10.0, 1595.0), 40.0);
  EXPECT_DOUBLE_EQ(lorentzianBand(one, 10.0, 1610.0), 16.0);  // 80 / (1 + 2^2)
  // Bands add.
  const std::vector<std::pair<double, double>> two = {{1600.0, 80.0}, {1610.0, 20.0}};
  // 1605 lies one half-width from both centres, so each band gives half its height: 40 + 10.
  EXPECT_DOUBLE_EQ(lorentzianBand(two, 10.0, 1605.0), 50.0);
}

TEST(PlotAxes, TicksAtRoundStepsAndAWavenumberAxisFromHighToLow) {
  // Each call of niceTicks overwrites step, so a check of it must follow the call it belongs to.
  double step = 0.0;
  EXPECT_EQ(niceTicks(1000.0, 4000.0, 8, step),
            (std::vector<double>{1000, 1500, 2000, 2500, 3000, 3500, 4000}));
  EXPECT_EQ(step, 500.0);
  // Ticks are multiples of the step inside the range, not offsets from its lower end: the first is
  // -10, not -12.
  EXPECT_EQ(niceTicks(-12.0, 12.0, 8, step), (std::vector<double>{-10, -5, 0, 5, 10}));
  // Quarters are exact in binary, so comparing the vectors for equality is sound here.
  EXPECT_EQ(niceTicks(0.0, 1.3, 6, step), (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0, 1.25}));
  // The arguments are the low and high wavenumber, then the pixel of each. The low end has the
  // larger pixel, which turns the axis round; 2500 is halfway, at (1160 + 100) / 2 = 630.
  const AxisMap x{1000.0, 4000.0, 1160.0, 100.0};
  EXPECT_DOUBLE_EQ(x(4000.0), 100.0);
  EXPECT_DOUBLE_EQ(x(1000.0), 1160.0);
  EXPECT_DOUBLE_EQ(x(2500.0), 630.0);
}

TEST(PlotSvg, TextsAreTextElementsInTheNamedFontWithMarkupEscaped) {
  Picture pic(200, 100);
  // The role becomes the class attribute of what is drawn after it and holds until it is set
  // again. It is cleared before the line below, whose polyline is expected without a class.
  pic.setRole("mode-label");
  Text t;
  t.at = {10.0, 20.5};
  t.text = "A<B & \"C\" \u00C5\u2074";
  t.anchor = Anchor::kMiddle;
  t.vertical = true;
  pic.text(t);
  pic.setRole("");
  // The coordinates test the number format: 1/3 is cut to two decimals as 0.33, and -0.001 must
  // come out as 0, not as "-0".
  pic.line({0.0, 0.0}, {1.0 / 3.0, -0.001}, Stroke{kBlue, 2.5, true});
  std::ostringstream out;
  writeSvg(out, pic);
  const std::string svg = out.str();
  EXPECT_NE(svg.find("font-family=\"DejaVu Sans\""), std::string::npos);
  // The whole element is searched for as one string, so the order of its attributes matters too.
  // Vertical text turns about its own anchor point, hence the repeated 10 20.5 in the rotation.
  EXPECT_NE(svg.find("<text class=\"mode-label\" x=\"10\" y=\"20.5\" font-size=\"14\" "
                     "text-anchor=\"middle\" transform=\"rotate(-90 10 20.5)\">"
                     "A&lt;B &amp; &quot;C&quot; \u00C5\u2074</text>"),
            std::string::npos)
      << svg;
  EXPECT_NE(svg.find("<polyline points=\"0,0 0.33,0\" fill=\"none\" stroke=\"#0072B2\" "
                     "stroke-width=\"2.5\" stroke-dasharray=\"6 4\"/>"),
            std::string::npos)
      << svg;
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

// The first job of the scalefactors example: water with unit scale factors
// and the intensities of charges O -0.66, H +0.33 (its independent GF
// calculation: 1732.558, 3839.834 and 3942.344 cm-1 with 138.146, 99.078
// and 154.765 km/mol), with the observed bands of the water deck compared
// with modes 7, 8, 9.
const double kObserved[3] = {1595.0, 3657.0, 3756.0};
const double kUnitScale[3] = {1732.558, 3839.834, 3942.344};
const double kFitted[3] = {1595.020, 3655.307, 3757.599};  // after its second job's fit

// Builds the data in memory, without work files. The array reference accepts only arrays of
// exactly three values, one for each vibration.
MatrixData waterWithIntensities(const double (&calc)[3]) {
  MatrixData m;
  m.number = 1;
  m.columnCount = 9;
  m.geometry.title = "WATER WITH INTENSITIES";
  m.eigenvalues.assign(9, 0.0);
  // Inverts wavenumber = 1302.7915 sqrt(eigenvalue): 1732.558 gives about 1.769. The first six of
  // the nine eigenvalues stay zero, so the vibrations are modes 7 to 9.
  for (int k = 0; k < 3; ++k) m.eigenvalues[6 + k] = std::pow(calc[k] / 1302.7915, 2);
  m.eigenvectors.assign(81, 0.0);
  m.irIntensity = {0, 0, 0, 0, 0, 0, 138.146, 99.078, 154.765};
  // All activities being zero is what makes the spectrum test expect the "no Raman activities"
  // note.
  m.ramanActivity.assign(9, 0.0);
  // Mode numbers count from one, so 7 + k names the eigenvalue at index 6 + k.
  for (int k = 0; k < 3; ++k) m.observations.push_back({7 + k, kObserved[k], 0.0, calc[k], false});
  return m;
}

std::string svgOf(const Picture& pic) {
  std::ostringstream out;
  writeSvg(out, pic);
  return out.str();
}

TEST(PlotSpectrum, IntensitiesAsStickHeightsAndObservedBandsJoinedToTheirModes) {
  const MatrixData m = waterWithIntensities(kUnitScale);
  const std::string svg = svgOf(spectrumPicture(m, 10.0));
  const std::vector<double> at = testing::stickWavenumbers(svg, "stick-ir");
  // Stops the test here on a wrong count, since the lines below index the vector.
  ASSERT_EQ(at.size(), 3u);
  EXPECT_NEAR(at[0], 1732.558, 0.05);
  EXPECT_NEAR(at[1], 3839.834, 0.05);
  EXPECT_NEAR(at[2], 3942.344, 0.05);
  // Heights in proportion to the intensities, from the panel's zero line.
  std::map<long, double> height;  // by wavenumber
  for (const auto& e : testing::elements(svg, "stick-ir")) {
    const auto p = testing::points(e);
    // SVG y grows downwards, so foot minus top is the positive height. Keys are rounded
    // wavenumbers, which absorbs the rounding of drawn coordinates: 1732.558 is found under 1733.
    height[std::lround(testing::drawnAxis(svg).wavenumber(p[0].first))] = p[0].second - p[1].second;
  }
  // A ratio of two heights cancels the panel's vertical scale, which the test need not know.
  EXPECT_NEAR(height[3840] / height[1733], 99.078 / 138.146, 1e-3);
  EXPECT_NEAR(height[3942] / height[1733], 154.765 / 138.146, 1e-3);
  // No Raman activities: the panel says so and draws no sticks.
  EXPECT_TRUE(testing::elements(svg, "stick-raman").empty());
  EXPECT_NE(svg.find("no Raman activities"), std::string::npos);

  // The observed marks (triangles pointing down at their wavenumber) and
  // the dashed lines from them to the calculated modes after the fit.
  const testing::DrawnAxis axis = testing::drawnAxis(svg);
  std::vector<double> marks, from, to;
  for (const auto& e : testing::elements(svg, "observed")) {
    const auto p = testing::points(e);
    ASSERT_EQ(p.size(), 3u);
    marks.push_back(axis.wavenumber(p[2].first));  // the tip
  }
  for (const auto& e : testing::elements(svg, "assignment")) {
    const auto p = testing::points(e);
    from.push_back(axis.wavenumber(p.front().first));
    to.push_back(axis.wavenumber(p.back().first));
  }
  // Only the marks are sorted. from and to keep their drawn order, because entries at the same
  // index are the two ends of one line; the checks below reverse the index instead.
  std::sort(marks.begin(), marks.end());
  ASSERT_EQ(marks.size(), 3u);
  ASSERT_EQ(from.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(marks[k], kObserved[k], 0.05);
    // Drawn from high to low wavenumbers, each to the stick of its mode.
    EXPECT_NEAR(from[2 - k], kObserved[k], 0.05);
    EXPECT_NEAR(to[2 - k], kUnitScale[k], 0.05);
  }
  std::vector<std::string> labels;
  for (const auto& e : testing::elements(svg, "observed-label")) labels.push_back(e.text);
  EXPECT_EQ(labels, (std::vector<std::string>{"3756", "3657", "1595"}));
}

TEST(PlotFit, ResidualsBeforeAndAfterWithTheirRms) {
  // The fitted values serve as the calculated wavenumbers, the state after the fit; the loop adds
  // those before it.
  MatrixData m = waterWithIntensities(kFitted);
  for (int k = 0; k < 3; ++k) {
    m.observations[k].before = kUnitScale[k];
    m.observations[k].hasBefore = true;
  }
  const std::string svg = svgOf(fitPicture(m));
  // RMS over the three bands: before sqrt((137.558^2 + 182.834^2 + 186.344^2)/3),
  // after sqrt((0.020^2 + 1.693^2 + 1.599^2)/3).
  const double rmsBefore =
      std::sqrt((137.558 * 137.558 + 182.834 * 182.834 + 186.344 * 186.344) / 3);
  // The residuals are calculated minus observed, such as 3655.307 - 3657 = -1.693. The two RMS
  // values print as 170.37 and 1.34.
  const double rmsAfter = std::sqrt((0.020 * 0.020 + 1.693 * 1.693 + 1.599 * 1.599) / 3);
  char want[64];
  std::snprintf(want, sizeof want, "before the fit, RMS %.2f cm", rmsBefore);
  EXPECT_NE(svg.find(want), std::string::npos) << want;
  std::snprintf(want, sizeof want, "after the fit, RMS %.2f cm", rmsAfter);
  EXPECT_NE(svg.find(want), std::string::npos) << want;
  EXPECT_EQ(testing::elements(svg, "fit-before").size(), 3u);
  EXPECT_EQ(testing::elements(svg, "fit-after").size(), 3u);
  // The residual axis: its zero line and a point above it for each band
  // before the fit (all calculated too high).
  for (const auto& e : testing::elements(svg, "fit-move")) {
    const auto p = testing::points(e);
    // The first point of each joining line is the residual before the fit. A smaller y is higher
    // on the page, so it must lie more than 100 pixels above the second.
    EXPECT_LT(p[0].second, p[1].second - 100.0) << "before lies far above after";
  }
}

// A results file of one matrix of three modes in the layout of docs/files.md.
const char* const kResults =
    "tarvek-results 1\n"
    "job 20261225-085010-18738-1 A TITLE\n"
    "fit 1 1 3 0 1 0.5 0.1 2.5\n"
    "parameter 1 1 8 0.1 7.5 0.04 R -\n"
    "matrix 1 3 A MOLECULE\n"
    "mode 1 0 0\n"
    "mode 2 1000 0.589\n"
    "ir 2 12.5\n"
    "raman 2 3.25 0.75\n"
    "mode 3 2000 2.357\n"
    "ir 3 40\n"
    "raman 3 0 0\n"
    "observed 1 1 3 2 1995 1 4\n"
    "jacobian 1 0.5 10\n"
    "later-word 1 2 3\n"
    "end\n";

TEST(PlotResults, TheLayoutOfTheFrequencyStageReadBackAndItsFaultsNamed) {
  // The text includes a "later-word" line, so this call also shows that an unknown keyword is
  // passed over and not reported as a fault.
  const Results r = parseResults(kResults);
  EXPECT_EQ(r.iterations, 3);
  EXPECT_EQ(r.varied, 1);
  EXPECT_DOUBLE_EQ(r.rms, 2.5);
  ASSERT_EQ(r.parameters.size(), 1u);
  EXPECT_DOUBLE_EQ(r.parameters[0].before, 8.0);
  EXPECT_DOUBLE_EQ(r.parameters[0].after, 7.5);
  ASSERT_EQ(r.matrices.size(), 1u);
  // Mode 1 has no "ir" line and keeps 0.0, so the vector still has one entry per mode, in mode
  // order.
  EXPECT_EQ(r.matrices[0].ir, (std::vector<double>{0.0, 12.5, 40.0}));
  EXPECT_EQ(r.matrices[0].raman, (std::vector<double>{0.0, 3.25, 0.0}));
  ASSERT_EQ(r.matrices[0].observations.size(), 1u);
  // The "observed" line carries two mode numbers, here 3 and 2. They differ on purpose, so that a
  // swap would show.
  EXPECT_EQ(r.matrices[0].observations[0].mode, 3);
  EXPECT_EQ(r.matrices[0].observations[0].givenMode, 2);
  EXPECT_DOUBLE_EQ(r.matrices[0].observations[0].wavenumber, 1995.0);

  const std::string text = kResults;
  // Edits a fresh copy each time, so each case has just one fault. The searched text must occur in
  // kResults; otherwise replace throws std::out_of_range.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Line numbers in the messages count from one: "ir 3 40" is the eleventh line of kResults.
  // "3,25" must be refused as a whole, not read as 3 up to the comma.
  const std::pair<std::string, std::string> faults[] = {
      {replaced("tarvek-results 1", "tarvek-results 2"),
       "tarvek.results: line 1: layout version 2"},
      {replaced("tarvek-results 1", "something else"), "tarvek.results: line 1: not a results"},
      {replaced("ir 3 40", "ir 4 40"), "tarvek.results: line 11: mode 4 out of range"},
      {replaced("raman 2 3.25", "raman 2 3,25"),
       "tarvek.results: line 9: bad Raman activity '3,25'"},
      {replaced("end\n", ""), "tarvek.results: the file ends before its end line"},
      {"", "tarvek.results: the file is empty"},
  };
  for (const auto& [bad, message] : faults) {
    try {
      parseResults(bad);
      ADD_FAILURE() << "no error for: " << message;
    } catch (const FatalError& e) {
      // Only the start of the message is compared, which leaves its remaining wording free; the
      // full text is printed on a mismatch.
      EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message) << e.what();
    }
  }

  // Results of other matrices than the work files' belong to another job.
  JobData job;
  // Both sides call their matrix number 1, so only the count of modes can tell the jobs apart.
  job.matrices.push_back(waterWithIntensities(kUnitScale));  // 9 modes, not 3
  try {
    applyResults(job, r);
    ADD_FAILURE() << "no error for a matrix of another dimension";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()),
              "tarvek.results: matrix 1 has 3 modes, the work files 9; the files belong to "
              "different jobs");
  }
}

}  // namespace
}  // namespace tarvek::plot
