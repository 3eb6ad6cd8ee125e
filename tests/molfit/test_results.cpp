// The results file of the frequency stage, read back as a companion command
// would read it, against the report's figures, an independent GF calculation
// and central differences of the wavenumbers.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/capacities.h"
#include "molfit/evfit.h"
#include "molfit/molfit.h"
#include "molfit/results.h"
#include "molfit/water.h"
#include "support/run_support.h"

namespace tarvek {
namespace {

using testing::TempWorkDir;
using testing::TestRun;
namespace water = testing::water;

// The file as plain words per line, keyed by the first word.
struct ReadBack {
  std::vector<std::vector<std::string>> lines;
  std::vector<std::vector<std::string>> all(const std::string& word) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& l : lines)
      if (!l.empty() && l[0] == word) out.push_back(l);
    return out;
  }
  // The lines of `word` inside matrix `block`.
  std::vector<std::vector<std::string>> inMatrix(int block, const std::string& word) const {
    std::vector<std::vector<std::string>> out;
    int current = 0;
    for (const auto& l : lines) {
      if (l[0] == "matrix") current = std::stoi(l[1]);
      if (current == block && l[0] == word) out.push_back(l);
    }
    return out;
  }
};

ReadBack readResults() {
  std::ifstream in(kResultsFile);
  ReadBack r;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    std::string word;
    while (words >> word) w.push_back(word);
    r.lines.push_back(w);
  }
  return r;
}

double num(const std::string& s) { return std::stod(s); }

struct Stage {
  TempWorkDir dir;
  std::unique_ptr<TestRun> t;
};

// A frequency-stage call on the water work files (H2O and D2O).
std::unique_ptr<Stage> runStage(const std::string& deck, const water::Constants& k,
                                const std::array<double, 3>& ranges, ControlParameters options) {
  auto s = std::make_unique<Stage>();
  s->t = std::make_unique<TestRun>(deck);
  water::writeWorkFiles(s->t->run, k, ranges, true);
  options.NRITER = runFrequencyStage(s->t->run, options, kMarq);
  return s;
}

// The calculated wavenumbers of the report's " CALC. " rows of matrix `block`.
std::vector<double> reportWavenumbers(const std::vector<std::string>& lines, int block) {
  char header[40];
  std::snprintf(header, sizeof header, " MATRIX NR :%3d", block);
  std::vector<double> w;
  bool inside = false;
  for (const std::string& l : lines) {
    if (l.rfind(" MATRIX NR :", 0) == 0) inside = l.rfind(header, 0) == 0;
    if (inside && l.rfind(" CALC. ", 0) == 0) {
      std::istringstream in(l.substr(7));
      double x;
      while (in >> x) w.push_back(x);
    }
  }
  return w;
}

TEST(ResultsFile, AFitHoldsTheReportsWavenumbersAndFittedValues) {
  // Observations from the GF wavenumbers of other constants: the fit must
  // find those constants again, and the file must say what the report says.
  const water::Constants truth{8.2, 0.70, -0.05};
  auto s = runStage(water::observationLines(truth, true), water::Constants{}, {0.1, 0.1, 0.1},
                    {.NRITER = 20});
  const std::vector<std::string> report = s->t->report.lines();
  const ReadBack r = readResults();
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.front(), (std::vector<std::string>{"tarvek-results", "1"}));
  EXPECT_EQ(r.lines.back(), std::vector<std::string>{"end"});

  const auto fit = r.all("fit");
  ASSERT_EQ(fit.size(), 1u);
  EXPECT_EQ(fit[0][1], "6");        // observations
  EXPECT_EQ(fit[0][2], "3");        // varied
  EXPECT_EQ(fit[0][5], "1");        // saved
  EXPECT_LT(num(fit[0][8]), 1e-3);  // RMS error of an exact fit

  // Parameters: the values the report prints (F8.5) and the constants the
  // observations came from.
  const auto parameters = r.all("parameter");
  ASSERT_EQ(parameters.size(), 3u);
  const double want[3] = {truth.fr, truth.ftheta, truth.frr};
  const double start[3] = {8.45, 0.76, -0.10};
  for (int p = 1; p <= 3; ++p) {
    const auto& l = parameters[static_cast<std::size_t>(p - 1)];
    EXPECT_EQ(std::stoi(l[1]), p);
    EXPECT_EQ(l[2], "1");
    EXPECT_EQ(num(l[3]), start[p - 1]);
    EXPECT_NEAR(num(l[5]), want[p - 1], 1e-6);
    EXPECT_EQ(num(l[5]), s->t->run.forceField.parameter(p).value);
    char printed[16];
    std::snprintf(printed, sizeof printed, "%5d", p);
    bool found = false;
    for (const std::string& line : report)
      if (line.size() > 60 && line.substr(19, 5) == printed) {
        EXPECT_NEAR(num(line.substr(57, 8)), num(l[5]), 0.5e-5) << line;
        found = true;
      }
    EXPECT_TRUE(found) << "parameter " << p;
  }

  // Wavenumbers: the report's CALC. rows (F8.2), and the GF values at the
  // fitted constants for the three vibrations.
  for (int block = 1; block <= 2; ++block) {
    const auto modes = r.inMatrix(block, "mode");
    const std::vector<double> printed = reportWavenumbers(report, block);
    ASSERT_EQ(modes.size(), 9u);
    ASSERT_EQ(printed.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
      EXPECT_EQ(std::stoi(modes[i][1]), static_cast<int>(i) + 1);
      EXPECT_NEAR(num(modes[i][2]), printed[i], 0.005 + 1e-9);
      const double e = num(modes[i][3]);
      EXPECT_NEAR(std::copysign(kWavenumberFactor * std::sqrt(std::fabs(e)), e), num(modes[i][2]),
                  1e-9);
    }
    const auto gf = water::gfWavenumbers(truth, block == 1 ? water::kMassH : water::kMassD);
    for (int m = 0; m < 3; ++m) EXPECT_NEAR(num(modes[6 + m][2]), gf[m], 1e-3);
    // The six zero modes fall below the report's threshold, the vibrations not.
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(num(modes[i][3]) >= 1e-6, i >= 6);
    const auto observed = r.inMatrix(block, "observed");
    ASSERT_EQ(observed.size(), 3u);
    for (int m = 0; m < 3; ++m) {
      EXPECT_EQ(std::stoi(observed[m][2]), block);
      EXPECT_EQ(std::stoi(observed[m][3]), 7 + m);
      EXPECT_NEAR(num(observed[m][5]), gf[m], 1e-4);  // as written in the deck
      EXPECT_EQ(num(observed[m][6]), 1.0);            // WEIGHT = 0
    }
  }
  EXPECT_TRUE(r.all("ir").empty());  // no intensities were asked for
}

TEST(ResultsFile, TheJacobianIsTheCentralDifferenceOfTheWavenumbers) {
  // Evaluation only (NRITER < 0): the observations are read and the
  // derivatives formed at the given constants. WEIGHT = 1 makes the weights
  // differ from observation to observation.
  const water::Constants k{8.0, 0.72, -0.08};
  auto s = runStage(water::observationLines(water::Constants{}, true), k, {0.1, 0.1, 0.1},
                    {.NRITER = -1, .WEIGHT = 1});
  const ReadBack r = readResults();
  const auto jacobian = r.all("jacobian");
  const auto observed = r.all("observed");
  ASSERT_EQ(jacobian.size(), 6u);
  ASSERT_EQ(observed.size(), 6u);

  // The wavenumbers and eigenvalues of both blocks with constant p moved by h.
  auto shifted = [&](int p, double h) {
    water::Constants c = k;
    double* field[3] = {&c.fr, &c.ftheta, &c.frr};
    *field[p - 1] += h;
    auto moved = runStage("", c, {0, 0, 0}, {.NRITER = 0});
    std::map<std::pair<int, int>, std::pair<double, double>> modes;
    const ReadBack back = readResults();
    for (int block = 1; block <= 2; ++block)
      for (const auto& l : back.inMatrix(block, "mode"))
        modes[{block, std::stoi(l[1])}] = {num(l[2]), num(l[3])};
    return modes;
  };
  const double h = 1e-4;
  for (int p = 1; p <= 3; ++p) {
    const auto plus = shifted(p, h), minus = shifted(p, -h);
    for (std::size_t k = 0; k < observed.size(); ++k) {
      const std::pair<int, int> mode{std::stoi(observed[k][2]), std::stoi(observed[k][3])};
      const double dw = (plus.at(mode).first - minus.at(mode).first) / (2 * h);
      const double de = (plus.at(mode).second - minus.at(mode).second) / (2 * h);
      const double J = num(jacobian[k][2 + p]);
      EXPECT_NEAR(J, dw, 1e-5 * std::fabs(dw) + 1e-6) << "observation " << k + 1 << ", p " << p;
      // The weight of the wavenumber residual carries the eigenvalue weight
      // over: W (d w / d p)^2 = weight (d e / d p)^2.
      const double W = num(jacobian[k][2]), weight = num(observed[k][6]);
      EXPECT_NEAR(std::sqrt(W) * std::fabs(J), std::sqrt(weight) * std::fabs(de),
                  1e-5 * std::sqrt(weight) * std::fabs(de) + 1e-9);
    }
  }
}

TEST(ResultsFile, AFitWhoseValuesAreNotSavedSaysSoAndHasNoErrors) {
  // Three observations and three varied parameters: no degree of freedom.
  auto s = runStage("1595 1 7 3657 1 8 3756 1 9 ;\n", water::Constants{}, {0.1, 0.1, 0.1},
                    {.NRITER = 5});
  const ReadBack r = readResults();
  const auto fit = r.all("fit");
  ASSERT_EQ(fit.size(), 1u);
  EXPECT_EQ(fit[0][5], "0");
  for (const auto& l : r.all("parameter")) EXPECT_EQ(num(l[6]), 0.0);
  EXPECT_EQ(r.all("jacobian").size(), 3u);
}

TEST(ResultsFile, TheLastCallOfAJobReplacesTheFile) {
  TempWorkDir dir;
  TestRun t("1595 1 7 3657 1 8 3756 1 9\n1178 2 7 2671 2 8 2788 2 9 ;\n");
  water::writeWorkFiles(t.run, water::Constants{}, {0.1, 0.1, 0.1}, true);
  int NRITER = runFrequencyStage(t.run, {.NRITER = 10}, kMarq);
  EXPECT_EQ(readResults().all("observed").size(), 6u);
  EXPECT_TRUE(t.run.resultsPublished);
  NRITER = 0;
  NRITER =
      runFrequencyStage(t.run, {.NRITER = NRITER}, kMarq);  // the second call reads no observations
  const ReadBack r = readResults();
  EXPECT_TRUE(r.all("observed").empty());
  EXPECT_EQ(r.all("fit")[0][1], "0");
  EXPECT_EQ(r.all("matrix").size(), 2u);
}

}  // namespace
}  // namespace tarvek
