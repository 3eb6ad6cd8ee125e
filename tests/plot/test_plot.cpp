// The pieces of tarvek-plot that need no job: file names, the band shape,
// the axis ticks and the SVG writer.
#include <gtest/gtest.h>

#include <sstream>

#include "plot/charts.h"
#include "plot/picture.h"
#include "plot/plot.h"

namespace tarvek::plot {
namespace {

TEST(PlotNames, OneFilePerMatrixNamedAsTheToolSays) {
  struct Case {
    What what;
    Format format;
    std::string output;
    int number;
    bool single;
    std::string expected;
  };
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
  EXPECT_DOUBLE_EQ(lorentzianBand(one, 10.0, 1605.0), 40.0);
  EXPECT_DOUBLE_EQ(lorentzianBand(one, 10.0, 1595.0), 40.0);
  EXPECT_DOUBLE_EQ(lorentzianBand(one, 10.0, 1610.0), 16.0);  // 80 / (1 + 2^2)
  // Bands add.
  const std::vector<std::pair<double, double>> two = {{1600.0, 80.0}, {1610.0, 20.0}};
  EXPECT_DOUBLE_EQ(lorentzianBand(two, 10.0, 1605.0), 50.0);
}

TEST(PlotAxes, TicksAtRoundStepsAndAWavenumberAxisFromHighToLow) {
  double step = 0.0;
  EXPECT_EQ(niceTicks(1000.0, 4000.0, 8, step),
            (std::vector<double>{1000, 1500, 2000, 2500, 3000, 3500, 4000}));
  EXPECT_EQ(step, 500.0);
  EXPECT_EQ(niceTicks(-12.0, 12.0, 8, step), (std::vector<double>{-10, -5, 0, 5, 10}));
  EXPECT_EQ(niceTicks(0.0, 1.3, 6, step), (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0, 1.25}));
  const AxisMap x{1000.0, 4000.0, 1160.0, 100.0};
  EXPECT_DOUBLE_EQ(x(4000.0), 100.0);
  EXPECT_DOUBLE_EQ(x(1000.0), 1160.0);
  EXPECT_DOUBLE_EQ(x(2500.0), 630.0);
}

TEST(PlotSvg, TextsAreTextElementsInTheNamedFontWithMarkupEscaped) {
  Picture pic(200, 100);
  pic.setRole("mode-label");
  Text t;
  t.at = {10.0, 20.5};
  t.text = "A<B & \"C\" \u00C5\u2074";
  t.anchor = Anchor::kMiddle;
  t.vertical = true;
  pic.text(t);
  pic.setRole("");
  pic.line({0.0, 0.0}, {1.0 / 3.0, -0.001}, Stroke{kBlue, 2.5, true});
  std::ostringstream out;
  writeSvg(out, pic);
  const std::string svg = out.str();
  EXPECT_NE(svg.find("font-family=\"DejaVu Sans\""), std::string::npos);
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

}  // namespace
}  // namespace tarvek::plot
