// The pictures of the examples, end to end: the example deck runs in a fresh
// working directory, tarvek-plot draws its pictures, and the SVG files are
// read back. The sticks must stand at the wavenumbers of the example's
// independent GF calculation (tests/examples), read through the drawn axis;
// the files must be well-formed, render with rsvg-convert, and match the
// golden files of tests/plot/golden.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/run_lock.h"
#include "support/test_support.h"
#include "svg_reading.h"

namespace fs = std::filesystem;

using namespace tarvek::plot::testing;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int run(const std::string& command) { return std::system(command.c_str()); }

// Exit status of a shell command (or -1).
int status(const std::string& command) {
  const int raw = run(command);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The working directory of one example after its deck ran.
struct ExampleDir {
  tarvek::testing::TempWorkDir dir;
  explicit ExampleDir(const std::string& name) {
    const fs::path source = fs::path(TARVEK_EXAMPLES_DIR) / name;
    for (const auto& entry : fs::directory_iterator(source)) {
      const std::string file = entry.path().filename().string();
      // The committed pictures (*.svg) would stop tarvek-plot from writing.
      if (file == "deck" || file == "README.md" || entry.path().extension() == ".svg") continue;
      fs::copy(entry.path(), file, fs::copy_options::recursive);
    }
    const std::string command =
        "logfile=logfile " TARVEK_EXE " < '" + (source / "deck").string() + "' > report 2> stderr";
    EXPECT_EQ(run(command), 0) << slurp("stderr");
  }
};

// One pixel at two decimals is 0.005 px; the axes of the examples span at
// most about 3.5 cm-1 per pixel.
constexpr double kDrawnTolerance = 0.05;

void expectAt(const std::vector<double>& drawn, const std::vector<double>& expected,
              const std::string& what) {
  ASSERT_EQ(drawn.size(), expected.size()) << what;
  for (std::size_t k = 0; k < expected.size(); ++k)
    EXPECT_NEAR(drawn[k], expected[k], kDrawnTolerance) << what << " " << k + 1;
}

// ------------------------------------------------------------ golden files

// The tokens of an SVG file: numbers apart from the rest, so that numbers can
// be compared with a tolerance of the last printed digit. Comments (the
// volatile part: nothing of it is drawn) are removed.
std::vector<std::string> tokens(const std::string& text) {
  // Scanned by hand: a regular expression over a whole picture recurses once
  // per character in the standard library and overflows the stack of a
  // sanitizer build.
  std::string svg;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find("<!--", at);
    if (open == std::string::npos) {
      svg.append(text, at, std::string::npos);
      break;
    }
    svg.append(text, at, open - at);
    const std::size_t close = text.find("-->", open + 4);
    at = close == std::string::npos ? text.size() : close + 3;
  }
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::vector<std::string> out;
  for (std::size_t k = 0; k < svg.size();) {
    std::size_t end = k;
    if (svg[k] == '-' || digit(svg[k])) {  // -?\d+(\.\d+)?, or a lone minus
      if (svg[end] == '-') ++end;
      const std::size_t digits = end;
      while (end < svg.size() && digit(svg[end])) ++end;
      if (end > digits && end + 1 < svg.size() && svg[end] == '.' && digit(svg[end + 1])) {
        ++end;
        while (end < svg.size() && digit(svg[end])) ++end;
      }
      if (end == digits) end = k + 1;
    } else {
      while (end < svg.size() && svg[end] != '-' && !digit(svg[end])) ++end;
    }
    out.push_back(svg.substr(k, end - k));
    k = end;
  }
  return out;
}

bool isNumber(const std::string& s) { return !s.empty() && (std::isdigit(s.back()) != 0); }

// The picture `file` drawn now against the committed one at `path` (with
// TARVEK_UPDATE_GOLDEN set, the committed one is replaced first).
void expectSameDrawing(const std::string& file, const fs::path& path) {
  if (std::getenv("TARVEK_UPDATE_GOLDEN") != nullptr) {
    fs::copy_file(file, path, fs::copy_options::overwrite_existing);
    std::printf("golden file %s written: check it line by line\n", path.c_str());
  }
  ASSERT_TRUE(fs::exists(path)) << path;
  const auto got = tokens(slurp(file)), want = tokens(slurp(path));
  ASSERT_EQ(got.size(), want.size()) << file << " against " << path;
  for (std::size_t k = 0; k < got.size(); ++k) {
    if (isNumber(got[k]) && isNumber(want[k])) {
      ASSERT_NEAR(std::stod(got[k]), std::stod(want[k]), 0.011)
          << file << " against " << path << ", token " << k;
    } else {
      ASSERT_EQ(got[k], want[k]) << file << " against " << path << ", token " << k;
    }
  }
}

void expectGolden(const std::string& file, const std::string& golden) {
  expectSameDrawing(file, fs::path(TARVEK_PLOT_GOLDEN_DIR) / golden);
}

// Well-formed XML (Python's parser) and rendered by a real SVG renderer.
void expectWellFormed(const std::string& file) {
  EXPECT_EQ(status("python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' " +
                   file + " 2> xml-errors"),
            0)
      << slurp("xml-errors");
}

bool haveRenderer() { return status("command -v rsvg-convert > /dev/null 2>&1") == 0; }

// Width and height of a PNG file from its header.
std::pair<int, int> pngSize(const std::string& file) {
  const std::string png = slurp(file);
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

// ------------------------------------------------------------------ water

// Wavenumbers of the water example's fit (tests/examples, from an
// independent GF calculation and least-squares fit).
const std::vector<double> kH2O = {1599.865, 3664.073, 3767.029};
const std::vector<double> kD2O = {1166.052, 2652.392, 2760.144};

TEST(PlotWater, SpectrumSticksStandAtTheWavenumbersOfBothIsotopomers) {
  ExampleDir example("water");
  ASSERT_EQ(status(TARVEK_PLOT_EXE " > out 2> err"), 0) << slurp("err");
  EXPECT_EQ(slurp("out"),
            "spectrum-1.svg: matrix 1, spectrum, 3 modes\n"
            "spectrum-2.svg: matrix 2, spectrum, 3 modes\n");
  EXPECT_EQ(slurp("err"), "");
  for (const char* f : {"spectrum-1.svg", "spectrum-2.svg"}) expectWellFormed(f);
  const std::string svg1 = slurp("spectrum-1.svg"), svg2 = slurp("spectrum-2.svg");
  expectAt(stickWavenumbers(svg1, "stick"), kH2O, "H2O stick");
  expectAt(stickWavenumbers(svg2, "stick"), kD2O, "D2O stick");
  // Without intensities the sticks have one height.
  std::vector<double> tops;
  for (const Element& e : elements(svg1, "stick")) tops.push_back(points(e).back().second);
  ASSERT_EQ(tops.size(), 3u);
  EXPECT_EQ(tops[0], tops[1]);
  EXPECT_EQ(tops[1], tops[2]);
  // The golden picture holds the observed bands of the results file.
  if (fs::exists("tarvek.results"))
    expectGolden("spectrum-1.svg", "water-spectrum-1.svg");
  else
    std::printf("golden water-spectrum-1.svg not compared: the run left no tarvek.results\n");
}

// P.E.D. over the internal coordinates R(1), R(2), A(3), from the example's
// independently checked figures: over the symmetry coordinates the symmetric
// stretch has 0.9990 on RSYM (F = f_r + f_rr), the antisymmetric one 1.0000
// on RASYM (F = f_r - f_rr), the bend 0.9990 on BEND; each bond carries half
// of L_s^2, so P(R1) = P(Rs) f_r / (2 (f_r +- f_rr)) with f_r = 7.70868,
// f_rr = -0.10236: 0.5062 and 0.4934; the row sums 1.0125 and 0.9869.
TEST(PlotWater, PedOfEachModeOverTheInternalCoordinates) {
  ExampleDir example("water");
  ASSERT_EQ(status(TARVEK_PLOT_EXE " --what ped --matrix 1 > out 2> err"), 0) << slurp("err");
  EXPECT_EQ(slurp("out"), "ped-1.svg: matrix 1, ped, 3 modes\n");
  expectWellFormed("ped-1.svg");
  const std::string svg = slurp("ped-1.svg");
  std::vector<std::string> names, modes, values, sums;
  for (const Element& e : elements(svg, "coordinate")) names.push_back(e.text);
  for (const Element& e : elements(svg, "mode")) modes.push_back(e.text);
  for (const Element& e : elements(svg, "ped-value")) values.push_back(e.text);
  for (const Element& e : elements(svg, "ped-sum")) sums.push_back(e.text);
  EXPECT_EQ(names, (std::vector<std::string>{"R(1)", "R(2)", "A(3)"}));
  // The species of C2v in Mulliken's axes (the molecule in the yz plane):
  // 2 A1 + B2, the antisymmetric stretch B2.
  EXPECT_EQ(modes, (std::vector<std::string>{"1600 A1", "3664 A1", "3767 B2"}));
  // Row by row, contributions of 5 % and more.
  EXPECT_EQ(values, (std::vector<std::string>{"100", "51", "51", "49", "49"}));
  EXPECT_EQ(sums, (std::vector<std::string>{"100", "101", "99"}));
  EXPECT_FALSE(fs::exists("ped-2.svg"));
}

// The wavenumbers of water by Wilson's GF method in closed form for the
// valence force field (f_r, f_rr, f_a): the symmetric block over
// (r1 + r2)/sqrt(2) and the angle, the antisymmetric stretch alone.
std::vector<double> waterGF(double fr, double frr, double fa, double mO, double mH) {
  const double y = 0.75720, z = 0.58650;
  const double r = std::sqrt(y * y + z * z), theta = 2.0 * std::atan2(y, z);
  const double uO = 1.0 / mO, uH = 1.0 / mH, c = std::cos(theta), s = std::sin(theta);
  const double G11 = uH + uO * (1.0 + c), G12 = -std::sqrt(2.0) * uO * s / r;
  const double G22 = 2.0 * (uH + uO * (1.0 - c)) / (r * r), G33 = uH + uO * (1.0 - c);
  const double F11 = fr + frr, F22 = fa, F33 = fr - frr;
  const double T = G11 * F11 + G22 * F22, D = (G11 * G22 - G12 * G12) * F11 * F22;
  const double root = std::sqrt(T * T - 4.0 * D);
  std::vector<double> w = {(T - root) / 2.0, (T + root) / 2.0, G33 * F33};
  for (double& v : w) v = 1302.7915 * std::sqrt(v);
  std::sort(w.begin(), w.end());
  return w;
}

TEST(PlotWater, ObservedBandsAndTheFitFromTheResultsFile) {
  // The closed form gives the example's independent figures at the fitted
  // values.
  const std::vector<double> h2o = waterGF(7.70868, -0.10236, 0.64885, 15.99491, 1.00783);
  for (int k = 0; k < 3; ++k) ASSERT_NEAR(h2o[k], kH2O[k], 0.01) << "closed form, mode " << k + 7;

  ExampleDir example("water");
  if (!fs::exists("tarvek.results"))
    GTEST_SKIP() << "the run left no tarvek.results: this tree's frequency stage does not write it";
  ASSERT_EQ(status(TARVEK_PLOT_EXE " > out 2> err"), 0) << slurp("err");
  ASSERT_EQ(status(TARVEK_PLOT_EXE " --what fit > out 2> err"), 0) << slurp("err");
  EXPECT_EQ(slurp("out"), "fit-1.svg: matrix 1, fit, 3 modes\nfit-2.svg: matrix 2, fit, 3 modes\n");

  struct Isotopomer {
    const char* spectrum;
    const char* fit;
    std::vector<double> observed, after, before;
  };
  const Isotopomer cases[] = {
      {"spectrum-1.svg",
       "fit-1.svg",
       {1595, 3657, 3756},
       kH2O,
       waterGF(8.0, -0.1, 0.7, 15.99491, 1.00783)},
      {"spectrum-2.svg",
       "fit-2.svg",
       {1178, 2671, 2788},
       kD2O,
       waterGF(8.0, -0.1, 0.7, 15.99491, 2.01410)},
  };
  for (const Isotopomer& c : cases) {
    // The observed marks of the deck's wavenumbers, each joined to the stick
    // of the mode it was compared with (modes 7, 8, 9 in order).
    const std::string svg = slurp(c.spectrum);
    const DrawnAxis axis = drawnAxis(svg);
    std::vector<double> marks, ends;
    for (const Element& e : elements(svg, "observed"))
      marks.push_back(axis.wavenumber(points(e)[2].first));
    for (const Element& e : elements(svg, "assignment"))
      ends.push_back(axis.wavenumber(points(e).back().first));
    std::sort(marks.begin(), marks.end());
    std::sort(ends.begin(), ends.end());
    expectAt(marks, c.observed, std::string(c.spectrum) + " observed mark");
    expectAt(ends, c.after, std::string(c.spectrum) + " assignment");

    // The fit: residuals after the fit and at the starting values.
    expectWellFormed(c.fit);
    const std::string fit = slurp(c.fit);
    const DrawnAxis x = drawnAxis(fit);
    const DrawnValueAxis y = drawnValueAxis(fit);
    for (const char* cls : {"fit-after", "fit-before"}) {
      std::vector<std::pair<double, double>> drawn;  // observed, residual
      for (const Element& e : elements(fit, cls))
        drawn.push_back({x.wavenumber(std::stod(e.attributes.at("cx"))),
                         y.value(std::stod(e.attributes.at("cy")))});
      std::sort(drawn.begin(), drawn.end());
      ASSERT_EQ(drawn.size(), 3u) << c.fit << " " << cls;
      const std::vector<double>& calc = std::string(cls) == "fit-after" ? c.after : c.before;
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(drawn[k].first, c.observed[k], kDrawnTolerance) << c.fit << " " << cls;
        EXPECT_NEAR(drawn[k].second, calc[k] - c.observed[k], 0.02) << c.fit << " " << cls;
      }
    }
  }
  // The report's RMS error, 1302.7915 sqrt(chi2 / sum w ((obs + calc) / 1302.7915)^2)
  // with weight 1 over both isotopomers.
  double chi2 = 0.0, norm = 0.0;
  for (const Isotopomer& c : cases)
    for (int k = 0; k < 3; ++k) {
      const double t = std::pow(c.observed[k] / 1302.7915, 2),
                   e = std::pow(c.after[k] / 1302.7915, 2);
      chi2 += (t - e) * (t - e);
      norm += std::pow((c.observed[k] + c.after[k]) / 1302.7915, 2);
    }
  char rms[64];
  std::snprintf(rms, sizeof rms, "the report's RMS error: %.2f",
                1302.7915 * std::sqrt(chi2 / norm));
  EXPECT_NE(slurp("fit-1.svg").find(rms), std::string::npos) << rms;
}

TEST(PlotWater, PngAndPdfThroughCairoAndTheSvgThroughARealRenderer) {
  ExampleDir example("water");
  ASSERT_EQ(status(TARVEK_PLOT_EXE " --format png > out 2> err"), 0) << slurp("err");
  EXPECT_EQ(pngSize("spectrum-1.png"), (std::pair<int, int>{1200, 800}));
  EXPECT_EQ(pngSize("spectrum-2.png"), (std::pair<int, int>{1200, 800}));
  ASSERT_EQ(status(TARVEK_PLOT_EXE " --what ped --format pdf -o water.pdf > out 2> err"), 0)
      << slurp("err");
  EXPECT_EQ(slurp("out"),
            "water-1.pdf: matrix 1, ped, 3 modes\nwater-2.pdf: matrix 2, ped, 3 modes\n");
  EXPECT_EQ(slurp("water-1.pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(slurp("water-2.pdf").substr(0, 5), "%PDF-");

  if (!haveRenderer()) GTEST_SKIP() << "rsvg-convert is not installed (Debian librsvg2-bin)";
  ASSERT_EQ(status(TARVEK_PLOT_EXE " --matrix 2 -o d2o.svg > out 2> err"), 0) << slurp("err");
  EXPECT_EQ(slurp("out"), "d2o.svg: matrix 2, spectrum, 3 modes\n");
  ASSERT_EQ(status("rsvg-convert -o d2o.png d2o.svg 2> err"), 0) << slurp("err");
  EXPECT_EQ(pngSize("d2o.png"), (std::pair<int, int>{1200, 800}));
}

// --------------------------------------------------------------- ethylene

TEST(PlotEthylene, TwelveSticksAndThePedOfTheReport) {
  ExampleDir example("ethylene");
  ASSERT_EQ(status(TARVEK_PLOT_EXE " > out 2> err"), 0) << slurp("err");
  expectWellFormed("spectrum-1.svg");
  // The example's independent GF wavenumbers; 947.5 and 949.3 share a label
  // but keep their sticks.
  expectAt(stickWavenumbers(slurp("spectrum-1.svg"), "stick"),
           {818.534, 947.506, 949.286, 1021.517, 1242.274, 1341.167, 1444.956, 1630.498, 2999.498,
            3027.693, 3091.685, 3112.103},
           "C2H4 stick");
  expectGolden("spectrum-1.svg", "ethylene-spectrum-1.svg");

  // The report's P.E.D. over the internal coordinates (PED=2) comes from the
  // force constants of the force-field terms; the picture's from the
  // Cartesian force field through the generalised inverse of the B-matrix.
  // For these twelve independent coordinates both are the same.
  ASSERT_EQ(status(TARVEK_PLOT_EXE " --what ped > out 2> err"), 0) << slurp("err");
  expectWellFormed("ped-1.svg");
  const std::string svg = slurp("ped-1.svg");
  const std::vector<Element> cells = elements(svg, "ped-cell");
  ASSERT_EQ(cells.size(), 144u);
  // The report's listing: two blocks of six coordinates, one line per mode.
  const std::vector<std::string> report = tarvek::testing::splitLines(slurp("report"));
  std::vector<std::vector<double>> lines;
  bool inPed = false;
  for (const std::string& line : report) {
    if (line.find("P.E.D. IN SYMMETRY COORDINATES") != std::string::npos) inPed = true;
    if (!inPed) continue;
    if (line.find("Time required") != std::string::npos) break;
    std::istringstream s(line);
    std::string label;
    if (!(s >> label) || label.back() != '.') continue;  // mode lines start "819."
    std::vector<double> row;
    double v;
    while (s >> v) row.push_back(v);
    if (!row.empty()) lines.push_back(row);
  }
  ASSERT_EQ(lines.size(), 24u);
  // The numbers written in the cells, row by row: every contribution of 5 %
  // and more (none of this example lies near 5 %), to the whole per cent.
  std::vector<double> expected;
  for (int k = 0; k < 12; ++k)
    for (const auto* block : {&lines[k], &lines[12 + k]}) {
      ASSERT_EQ(block->size(), 6u);
      for (double v : *block)
        if (v >= 0.05) expected.push_back(100.0 * v);
    }
  const std::vector<Element> values = elements(svg, "ped-value");
  ASSERT_EQ(values.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k)
    EXPECT_NEAR(std::stod(values[k].text), expected[k], 0.5 + 0.05 + 1e-9) << "value " << k + 1;
  expectGolden("ped-1.svg", "ethylene-ped-1.svg");
}

// --------------------------------------------------------- redundant sets

// Water with a redundant H...H stretch: the Cartesian force field no longer
// fixes the force constants over the four coordinates, so they are taken from
// the force-field terms (B^T F B checked against "cmatrix"); the picture then
// shows the report's P.E.D. (0.007 0.007 0.172 0.814 / 0.500 0.500 0 0 /
// 0.464 0.464 0.072 0 in its listing).
TEST(PlotRedundant, PedOfARedundantSetFromTheForceFieldTerms) {
  tarvek::testing::TempWorkDir dir;
  {
    std::ofstream("deck") << "% WATER WITH A REDUNDANT H...H STRETCH\n"
                             "NRCALC=1, NMOLE=1, PED=2;\n"
                             "R: 8.0 0\nHH: 0.5 0\nA: 0.7 0;\n"
                             "H2O  WATER\n3 3\n15.99491 1.00783 1.00783\n"
                             "O: 0.0 0.0 0.0\nH1: 0.0 0.75720 0.58650\nH2: 0.0 -0.75720 0.58650\n"
                             "R: O-H1, O-H2,\nHH: H1-H2,\nA: H1-O-H2;\n";
  }
  ASSERT_EQ(run("logfile=logfile " TARVEK_EXE " < deck > report 2> stderr"), 0) << slurp("stderr");
  ASSERT_EQ(status(TARVEK_PLOT_EXE " --what ped > out 2> err"), 0) << slurp("err");
  const std::string svg = slurp("ped-1.svg");
  std::vector<std::string> values, sums;
  for (const Element& e : elements(svg, "ped-value")) values.push_back(e.text);
  for (const Element& e : elements(svg, "ped-sum")) sums.push_back(e.text);
  EXPECT_EQ(values, (std::vector<std::string>{"17", "81", "50", "50", "46", "46", "7"}));
  EXPECT_EQ(sums, (std::vector<std::string>{"100", "100", "100"}));
  EXPECT_NE(svg.find("1 redundant combination(s) of the coordinates<"), std::string::npos);
}

// ------------------------------------------------------------------ errors

TEST(PlotErrors, OneLineANonZeroStatusAndNothingWritten) {
  struct Case {
    const char* what;
    const char* setup;  // shell commands before the run
    const char* args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"no work files", "rm -f cmatrix bmatrix umatrix vibpot", "", 2,
       "tarvek-plot: cmatrix: cannot open the work file (No such file or directory); run a job "
       "with NMOLE and NRCALC in this directory first\n"},
      {"no umatrix", "rm -f umatrix", "", 2,
       "tarvek-plot: umatrix: cannot open the work file (No such file or directory); run a job "
       "with NRCALC in this directory first\n"},
      {"a matrix that does not exist", "", "--matrix 3", 2,
       "tarvek-plot: there is no matrix 3 (the work files hold matrices 1 to 2); nothing is "
       "written\n"},
      {"an existing file", "echo old > spectrum-2.svg", "", 2,
       "tarvek-plot: spectrum-2.svg exists already; nothing is written (remove or rename it "
       "first)\n"},
      {"an unknown picture", "", "--what raman", 2, nullptr},
      {"a band width of zero", "", "--width 0", 2, nullptr},
      {"a damaged umatrix without a manifest", "rm tarvek.manifest; truncate -s 100 umatrix", "", 2,
       nullptr},
      {"a umatrix changed after the job", "printf x >> umatrix", "", 2,
       "tarvek-plot: the work files do not match: umatrix was changed or copied in after "},
      {"a run holding the lock", "", "", 2, "tarvek-plot: the work files of this directory "},
  };
  for (const Case& c : cases) {
    ExampleDir example("water");
    if (*c.setup) {
      ASSERT_EQ(run(c.setup), 0) << c.what;
    }
    tarvek::RunLock lock;
    if (std::string(c.what) == "a run holding the lock") lock.acquire();
    std::set<std::string> before;
    for (const auto& e : fs::directory_iterator(".")) before.insert(e.path().filename());
    EXPECT_EQ(status(std::string(TARVEK_PLOT_EXE " ") + c.args + " > out 2> err"), c.status)
        << c.what;
    const std::string err = slurp("err");
    if (c.message != nullptr) {
      EXPECT_EQ(err.substr(0, std::strlen(c.message)), c.message) << c.what;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
    } else {
      EXPECT_EQ(err.rfind("tarvek-plot: ", 0), 0u) << c.what << ": " << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
    }
    for (const auto& e : fs::directory_iterator("."))
      EXPECT_TRUE(before.count(e.path().filename()) || e.path().filename() == "out" ||
                  e.path().filename() == "err")
          << c.what << ": " << e.path();
  }
}

// ------------------------------------------------------------ the guide

using tarvek::testing::fencedBlockAfter;

// The worked example of the guide: its commands run on the water example
// print the lines the page shows (the pictures themselves are checked above).
TEST(PlotGuide, TheWorkedExampleOfTheGuide) {
  const std::string guide = slurp(fs::path(TARVEK_DOCS_DIR) / "plot.md");
  const std::string commands = fencedBlockAfter(guide, "<!-- worked example: commands -->");
  const std::string expected = fencedBlockAfter(guide, "<!-- worked example: output -->");
  ASSERT_FALSE(expected.empty());
  ExampleDir dir("water");
  std::istringstream lines(commands);
  std::string line;
  int plots = 0;
  while (std::getline(lines, line)) {
    if (line == "tarvek < deck > report") continue;  // ExampleDir ran the deck
    ASSERT_EQ(line.rfind("tarvek plot", 0), 0u) << line;
    EXPECT_EQ(status(TARVEK_PLOT_EXE + line.substr(11) + " >> out 2>> err"), 0) << slurp("err");
    ++plots;
  }
  EXPECT_EQ(plots, 3);
  EXPECT_EQ(slurp("out"), expected);
  EXPECT_EQ(slurp("err"), "");
  for (const char* file : {"spectrum-1.svg", "spectrum-2.svg", "ped-1.svg", "ped-2.svg"})
    expectWellFormed(file);
  EXPECT_GT(pngSize("h2o-fit.png").first, 0);
}

// ------------------------------------------------ the pictures of examples/

// The pictures committed beside each example (WHAT-N.svg, linked from its
// README) are drawn again from the example's work files and compared with
// the committed ones, so that they stay what tarvek-plot draws. Every
// example has at least one; a picture kind once drawn is drawn for every
// matrix the command writes it for.
std::vector<std::string> examplesWithADeck() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(TARVEK_EXAMPLES_DIR))
    if (fs::exists(entry.path() / "deck")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The committed pictures of one folder by kind (spectrum, fit, ped).
std::map<std::string, std::set<std::string>> picturesIn(const fs::path& folder) {
  static const std::regex picture(R"re((spectrum|fit|ped)-[0-9]+\.svg)re");
  std::map<std::string, std::set<std::string>> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    std::smatch m;
    if (std::regex_match(file, m, picture)) out[m[1]].insert(file);
  }
  return out;
}

class ExamplePictures : public ::testing::TestWithParam<std::string> {};

TEST_P(ExamplePictures, AreWhatTarvekPlotDrawsFromTheExample) {
  const fs::path folder = fs::path(TARVEK_EXAMPLES_DIR) / GetParam();
  const auto committed = picturesIn(folder);
  ASSERT_FALSE(committed.empty()) << "no picture (spectrum-1.svg, ...) in " << folder;
  const std::string readme = slurp(folder / "README.md");
  ExampleDir example(GetParam());
  for (const auto& [what, files] : committed) {
    // Status 1: a matrix without this kind of picture was skipped.
    const int s = status(TARVEK_PLOT_EXE " --what " + what + " > out 2> err");
    ASSERT_TRUE(s == 0 || s == 1) << what << ": " << slurp("err");
    EXPECT_EQ(picturesIn(".")[what], files) << what << ": the pictures of every matrix";
    for (const std::string& file : files) {
      EXPECT_NE(readme.find("](" + file + ")"), std::string::npos)
          << "README.md does not link " << file;
      if (fs::exists(file)) expectSameDrawing(file, folder / file);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExamplePictures, ::testing::ValuesIn(examplesWithADeck()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
