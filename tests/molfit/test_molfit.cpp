/*
 * Runs the frequency stage on small water jobs and checks its listing, its fit results and the
 * errors it throws. Each test builds a Stage: a temporary directory, a run that holds the deck
 * text, and the work files written for that run. runFrequencyStage then takes parameter changes
 * (with NEWPAR = 1) and after them the observations from the deck, and the tests search the report
 * by whole line, by part of a line or by row label. Expected wavenumbers come from the GF helper
 * in the test support, not from the stage's own output. A test that alters the work files has to
 * do so between stage() and the run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/capacities.h"
#include "base/errors.h"
#include "base/scan.h"
#include "model/records.h"
#include "molfit/evfit.h"
#include "molfit/molfit.h"
#include "molfit/water.h"
#include "support/run_support.h"

namespace tarvek {
namespace {

using testing::TempWorkDir;
using testing::TestRun;
namespace water = testing::water;

// The order of the members matters: dir is constructed before t and destroyed after it, so the run
// lives entirely within the lifetime of its directory. t is null until stage() fills it, and
// lines(), text() and has() need it.
struct Stage {
  TempWorkDir dir;
  std::unique_ptr<TestRun> t;
  std::vector<std::string> lines() const { return t->report.lines(); }
  std::string text() const { return t->report.text(); }
  // Compares whole lines, so blanks and column positions have to match too; indexOf looks for a
  // part of a line instead.
  bool has(const std::string& line) const {
    const auto l = lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
};

// The directory comes into being with the Stage, then the run takes the deck, and last the work
// files are written through that run. ranges holds the variation ranges of parameters 1 to 3 (fr,
// ftheta, frr); a range of 0 keeps its parameter fixed.
std::unique_ptr<Stage> stage(const std::string& deck, const water::Constants& k,
                             const std::array<double, 3>& ranges, bool withD2O) {
  auto s = std::make_unique<Stage>();
  s->t = std::make_unique<TestRun>(deck);
  water::writeWorkFiles(s->t->run, k, ranges, withD2O);
  return s;
}

// Values of the listing line whose 8-character row label is `label`, after
// line `from`.
std::vector<double> rowValues(const std::vector<std::string>& lines, std::size_t from,
                              const std::string& label, std::size_t until = std::string::npos) {
  // The label is compared from column 1 because column 0 of a listing line is not part of it, and
  // the numbers are read from column 9, right behind the 8 label characters. The first match ends
  // the search, and the line at until is no longer looked at.
  for (std::size_t i = from; i < lines.size() && i < until; ++i)
    if (lines[i].size() > 9 && lines[i].substr(1, 8) == label) {
      std::istringstream in(lines[i].substr(9));
      std::vector<double> v;
      double x;
      while (in >> x) v.push_back(x);
      return v;
    }
  // A missing row gives an empty vector, so callers can check the size both for a complete row and
  // for one that must not be there.
  return {};
}

// The result is lines.size() when no line contains the text. Tests for an absent listing compare
// with that value, and a test that reads lines relative to the result should first assert that it
// is smaller.
std::size_t indexOf(const std::vector<std::string>& lines, const std::string& text) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return lines.size();
}

TEST(Molfit, ObservationWeightsAsTheyApplyToTheWavenumber) {
  struct Case {
    // With weight 0 the factor w is 1, which gives 4 t = 2.357. The 4.000 for weight 1 corresponds
    // to w = 1/t, where t cancels, and the 6.789 for weight 2 to w = 1/t^2, since 4 / 0.589188 =
    // 6.789. The value -3 is expected to act like 2.
    int weight;
    const char* line;
  };
  // t = (1000 / 1302.7915)^2 = 0.589188; the weight shown is 4 t w.
  const Case cases[] = {{0, "   1000.0      2.357       1         7"},
                        {1, "   1000.0      4.000       1         7"},
                        {2, "   1000.0      6.789       1         7"},
                        {-3, "   1000.0      6.789       1         7"}};
  for (const Case& c : cases) {
    auto s = stage("1000 1 7 ;\n", water::Constants{}, {0, 0, 0}, false);
    int NRITER = 3;
    NRITER = runFrequencyStage(s->t->run, {.NRITER = NRITER, .WEIGHT = c.weight}, kMarq);
    EXPECT_TRUE(s->has(c.line)) << "WEIGHT " << c.weight << "\n" << s->text();
    EXPECT_TRUE(s->has(" VIBR (CM-1)  WEIGHT  MATRIX NR EIGENV. NR"));
  }
}

TEST(Molfit, ObservationsOfMissingBlocksOrModesAreSkipped) {
  const water::Constants k;
  const auto w = water::gfWavenumbers(k, water::kMassH);
  std::ostringstream deck;
  // The default of six significant digits would leave a four-digit wavenumber two decimals, an
  // error of up to 0.005, too coarse for the limit of 1e-3 on the RMS error below.
  deck.precision(10);
  deck << w[0] << " 1 7 " << -w[1] << " 1 8\n"  // a negative wavenumber counts as positive
       << "1500 3 7 1500 1 10\n"
       << w[2] << " 1 9 ;\n";
  // Ranges of 0 leave no parameter to fit, so the degrees of freedom equal the number of
  // observations kept.
  auto s = stage(deck.str(), k, {0, 0, 0}, false);
  int NRITER = 3;
  NRITER = runFrequencyStage(s->t->run, {.NRITER = NRITER}, kMarq);
  EXPECT_TRUE(s->has(" * MATRIX NR    3 DOES NOT EXIST -- OBSERVATION SKIPPED *")) << s->text();
  EXPECT_TRUE(
      s->has(" * EIGENV. NR   10 DOES NOT EXIST IN MATRIX NR   1 -- OBSERVATION SKIPPED *"));
  // Three observations counted, all matching: DF 3 and a vanishing RMS error.
  EXPECT_DOUBLE_EQ(s->t->run.fit.degreesOfFreedom, 3.0);
  EXPECT_LT(s->t->run.fit.rmsError, 1e-3);
  const auto lines = s->lines();
  const std::vector<double> obs = rowValues(lines, 0, "OBS.    ");
  // The row has a number for each of the 9 Cartesian modes of three atoms, observed or not. Index
  // 7 is therefore eigenvector 8, the one given with a negative wavenumber.
  ASSERT_EQ(obs.size(), 9u);
  EXPECT_NEAR(obs[7], w[1], 0.005);
  EXPECT_EQ(lines[indexOf(lines, " CALC.  ") - 1].substr(0, 7), " NR.   ");
}

TEST(Molfit, WithoutObservationsTheTableHasOnlyNumbersAndWavenumbers) {
  auto s = stage("", water::Constants{}, {0.1, 0.1, 0.1}, false);
  int NRITER = 0;
  NRITER = runFrequencyStage(s->t->run, {.NRITER = NRITER}, kMarq);
  const auto lines = s->lines();
  const std::size_t calc = indexOf(lines, " CALC.  ");
  ASSERT_LT(calc, lines.size());
  EXPECT_EQ(lines[calc + 1], "");
  // Without observations the rows and headings that compare with them must be missing, which
  // indexOf shows by returning lines.size().
  EXPECT_EQ(indexOf(lines, " C-O   "), lines.size());
  EXPECT_EQ(indexOf(lines, "RMS FREQUENCY ERROR"), lines.size());
  EXPECT_EQ(indexOf(lines, "DET ="), lines.size());
  EXPECT_EQ(indexOf(lines, "OBSERVED VIBRATIONS"), lines.size());
  // "FIT RESULTS:" is followed directly by the short table.
  const std::size_t fit = indexOf(lines, " FIT RESULTS:");
  EXPECT_EQ(lines[fit + 5], " PARAMETERS:") << s->text();
  EXPECT_TRUE(s->has("  INTERACTION       PAR. NR  INITIAL VALUE  VAR. RANGE  FINAL VALUE"));
  EXPECT_TRUE(s->has(" OH      -             1         8.45000       0.1000     8.45000"));
  EXPECT_TRUE(s->has(" OH      - OH          3        -0.10000       0.1000    -0.10000"));
  // The return value is a count of its own: 1 comes back although 0 was passed in.
  EXPECT_EQ(NRITER, 1);
}

TEST(Molfit, ParameterChangesEndAtTheSemicolon) {
  // The numbers on the line with ';' are not applied; a ';' alone ends after
  // the changes of the line before it. Parameter 7 does not exist.
  struct Case {
    const char* deck;
    double value3, range3;
  };
  // A group is parameter number, value and variation range. In the first case parameter 3 keeps
  // the -0.10 and the range 0 it got from stage(). The third deck ends its changes with an empty
  // line instead of a semicolon, and its second group is the one for the missing parameter 7.
  // Observations differ: those on the line with the semicolon do count.
  const Case cases[] = {{"3 1.25 0.1 ;\n", -0.10, 0.0},
                        {"3 1.25 0.1\n;\n", 1.25, 0.1},
                        {"3 1.25 0.1 7 1 1\n\n", 1.25, 0.1}};
  for (const Case& c : cases) {
    auto s = stage(c.deck, water::Constants{}, {0, 0, 0}, false);
    int NRITER = 0;
    NRITER = runFrequencyStage(s->t->run, {.PRINT = -2, .NEWPAR = 1, .NRITER = NRITER}, kMarq);
    EXPECT_EQ(s->t->run.forceField.parameter(3).value, c.value3) << c.deck;
    EXPECT_EQ(s->t->run.forceField.parameter(3).variationRange, c.range3) << c.deck;
    EXPECT_TRUE(s->t->run.parametersInMemory);
  }
  auto s = stage("3 1.25 0.1 7 1 1\n\n", water::Constants{}, {0, 0, 0}, false);
  int NRITER = 0;
  NRITER = runFrequencyStage(s->t->run, {.PRINT = -2, .NEWPAR = 1, .NRITER = NRITER}, kMarq);
  EXPECT_TRUE(s->has(" * PARAMETER NR    7 DOES NOT EXIST -- CHANGE SKIPPED *")) << s->text();
}

TEST(Molfit, AnEmptyForceFieldFileIsAForceFieldWithoutParameters) {
  // A force field without parameters leaves "vibpot" empty. Without force
  // constants nothing holds the atoms in place: every wavenumber is 0, no mode
  // is significant, and the listings show their column headers only.
  auto s = stage("", water::Constants{}, {0.1, 0.1, 0.1}, false);
  // The rewind has to come first, because the file is cut at its current position; only a cut at
  // the start leaves no record behind.
  s->t->run.vibpot.rewind();
  s->t->run.vibpot.truncateHere();
  int NRITER = 0;
  ASSERT_NO_THROW(NRITER = runFrequencyStage(s->t->run, {.NRITER = NRITER}, kMarq)) << s->text();
  EXPECT_EQ(s->t->run.forceField.parameterCount(), 0);
  const auto lines = s->lines();
  const std::size_t calc = indexOf(lines, " CALC.  ");
  ASSERT_LT(calc, lines.size());
  // Skips the 8 characters of the row label. With the label left in, the first extraction would
  // fail and no number would be checked.
  std::istringstream in(lines[calc].substr(8));
  double x;
  int n = 0;
  while (in >> x) {
    EXPECT_EQ(x, 0.0) << lines[calc];
    ++n;
  }
  // Guards the loop above, which would also pass on a row without numbers.
  EXPECT_EQ(n, 9);
  // The short parameter table has its heading and no parameter line.
  const std::size_t table =
      indexOf(lines, "  INTERACTION       PAR. NR  INITIAL VALUE  VAR. RANGE  FINAL VALUE");
  ASSERT_LT(table + 2, lines.size());
  EXPECT_EQ(lines[table + 1], "");
  EXPECT_EQ(lines[table + 2], "");
  // The internal-coordinate listing: heading, then one column block of the
  // three coordinate labels with no mode line between its blank lines.
  const std::size_t internal =
      indexOf(lines, " EIGENVECTORS (NORMALIZED) IN INTERNAL COORDINATES :");
  ASSERT_LT(internal + 6, lines.size()) << s->text();
  EXPECT_EQ(lines[internal + 2], "");
  EXPECT_EQ(lines[internal + 3], "");
  EXPECT_EQ(lines[internal + 4], "               OH        OH        HOH     ");
  EXPECT_EQ(lines[internal + 5], "");
  EXPECT_EQ(lines[internal + 6], "");
  EXPECT_EQ(indexOf(lines, "RMS FREQUENCY ERROR"), lines.size());
  // Nothing was fitted, so nothing is saved.
  s->t->run.vibpot.rewind();
  RecordReader r;
  EXPECT_FALSE(s->t->run.vibpot.read(r));
}

TEST(Molfit, ForceConstantSharesWithoutSignificantModesShowTheParameterHeaders) {
  // All force constants 0: no significant mode. The JACOB = 2 table (one
  // line per significant mode, the parameters across) keeps its column
  // headers: the block's parameters 1, 2 and 3.
  auto s = stage("", water::Constants{0.0, 0.0, 0.0}, {0, 0, 0}, false);
  int NRITER = 0;
  NRITER = runFrequencyStage(s->t->run, {.NRITER = NRITER, .JACOB = 2}, kMarq);
  const auto lines = s->lines();
  const std::size_t title = indexOf(lines, " P.E.D. IN TERMS OF THE FORCE CONSTANTS:");
  ASSERT_LT(title + 8, lines.size()) << s->text();
  EXPECT_EQ(lines[title + 2], "");
  EXPECT_EQ(lines[title + 3], " (NORMAL FREQ./PARAMETER NR.)");
  EXPECT_EQ(lines[title + 4], "");  // the blank line of the title
  EXPECT_EQ(lines[title + 5], "");  // "(1X)"
  EXPECT_EQ(lines[title + 6], "");  // the listing's blank line
  // The parameters exist here and merely have the value 0, so their numbers still head the
  // columns, unlike in the test with the empty "vibpot".
  EXPECT_EQ(lines[title + 7], "                  1         2         3    ");
  EXPECT_EQ(lines[title + 8], "");
  EXPECT_EQ(lines[title + 9], "");
  EXPECT_EQ(lines[title + 10], "");  // the internal-coordinate heading starts
  EXPECT_EQ(lines[title + 11], " EIGENVECTORS (NORMALIZED) IN INTERNAL COORDINATES :");
}

TEST(Molfit, FixedParameterHasNoErrorAndNoCorrelationRow) {
  const water::Constants truth;
  water::Constants start = truth;
  start.fr = 8.8;
  // Parameter 1 starts away from the true value and may vary, parameter 2 has range 0 and stays
  // fixed, parameter 3 starts at its true value but may vary.
  auto s = stage(water::observationLines(truth, true), start, {0.5, 0.0, 0.1}, true);
  int NRITER = 20;
  NRITER = runFrequencyStage(s->t->run, {.PRINT = -1, .NRITER = NRITER}, kGauss);
  const auto lines = s->lines();
  EXPECT_TRUE(s->has(" HOH     -             2         0.76000       0.0000     0.76000    0.0000"))
      << s->text();
  const std::size_t corr = indexOf(lines, " CORRELATION MATRIX:");
  ASSERT_LT(corr, lines.size());
  EXPECT_EQ(lines[corr + 4], "                  1         3    ");
  // Later listings label their rows with parameter numbers as well. Without this bound the search
  // for row 2 could run on and find one of those.
  const std::size_t block = indexOf(lines, " MATRIX NR :");
  EXPECT_EQ(rowValues(lines, corr, "   1    ", block).size(), 1u);
  EXPECT_TRUE(rowValues(lines, corr, "   2    ", block).empty());
  // The matrix is printed as a lower triangle over the varied parameters: row 1 has one value and
  // row 3 has two, for columns 1 and 3.
  EXPECT_EQ(rowValues(lines, corr, "   3    ", block).size(), 2u);
  // Six observations, three for H2O and three for D2O, less the two varied parameters.
  EXPECT_DOUBLE_EQ(s->t->run.fit.degreesOfFreedom, 4.0);
}

// Wavenumber derivatives by central differences of the GF wavenumbers.
std::array<std::array<double, 3>, 3> gfDerivatives(const water::Constants& k, double mass) {
  // First index the parameter, second the mode, so d[p][m] is the change of wavenumber m per unit
  // of force constant p.
  std::array<std::array<double, 3>, 3> d{};
  for (int p = 0; p < 3; ++p) {
    // The step is small enough for the curvature not to matter, yet large enough for rounding: an
    // error near 1e-12 in a wavenumber, divided by 2e-6, stays around 1e-6, far below the
    // tolerances of the tests.
    const double h = 1e-6;
    water::Constants up = k, down = k;
    double* u[3] = {&up.fr, &up.ftheta, &up.frr};
    double* dn[3] = {&down.fr, &down.ftheta, &down.frr};
    *u[p] += h;
    *dn[p] -= h;
    const auto wu = water::gfWavenumbers(up, mass), wd = water::gfWavenumbers(down, mass);
    for (int m = 0; m < 3; ++m) d[p][m] = (wu[m] - wd[m]) / (2 * h);
  }
  return d;
}

TEST(Molfit, SensitivityTablesAgreeWithDerivativesOfTheGfWavenumbers) {
  const water::Constants k;
  const double values[3] = {k.fr, k.ftheta, k.frr};
  const auto d = gfDerivatives(k, water::kMassH);
  const char* labels[3] = {"   1    ", "   2    ", "   3    "};
  for (int jacob : {0, -1, 1}) {
    auto s = stage("", k, {0, 0, 0}, false);
    int NRITER = 0;
    NRITER = runFrequencyStage(s->t->run, {.PRINT = -1, .NRITER = NRITER, .JACOB = jacob}, kMarq);
    const auto lines = s->lines();
    // The search for rows has to start at the right table. With JACOB = -1 the rows have no title
    // of their own and follow the wavenumber table, so the CALC. line serves as the starting
    // point.
    const std::size_t title =
        jacob == 0 ? indexOf(lines, " SIGNIFICANT JACOBIAN MATRIX ELEMENTS:")
        : jacob == 1
            ? indexOf(lines, " WAVENUMBER CHANGES CORRESP. TO A 10% INCREASE IN PARAMETERS:")
            : indexOf(lines, " CALC.  ");
    ASSERT_LT(title, lines.size()) << jacob;
    if (jacob < 0) {
      EXPECT_EQ(indexOf(lines, "(PARAMETER NR./NORMAL FREQ.)"), lines.size());
    }
    for (int p = 0; p < 3; ++p) {
      const std::vector<double> row = rowValues(lines, title, labels[p]);
      // Only the three vibrations have columns; the six zero modes do not appear.
      ASSERT_EQ(row.size(), 3u) << jacob << " parameter " << p + 1 << "\n" << s->text();
      for (int m = 0; m < 3; ++m) {
        // For JACOB = 1 the table holds the change for 10 % more of the force constant, to first
        // order 0.1 f dw/df. The other two tables hold dw/df itself.
        const double expected = jacob == 1 ? 0.1 * values[p] * d[p][m] : d[p][m];
        EXPECT_NEAR(row[m], expected, 0.051) << "JACOB " << jacob << " p " << p + 1 << " m " << m;
      }
    }
  }
}

TEST(Molfit, ForceConstantShares) {
  // The shares of the parameters in an eigenvalue add up to 100 %; each is
  // 200 f dw/df / w.
  const water::Constants k;
  // The factor 200 arises because the eigenvalue goes as w squared: 100 (f / w^2) d(w^2)/df = 200
  // f dw/df / w. The eigenvalue is also linear in a common scale of all force constants, which is
  // why the shares add up to 100.
  const double values[3] = {k.fr, k.ftheta, k.frr};
  const auto d = gfDerivatives(k, water::kMassH);
  const auto w = water::gfWavenumbers(k, water::kMassH);
  auto s = stage("", k, {0, 0, 0}, false);
  int NRITER = 0;
  NRITER =
      runFrequencyStage(s->t->run, {.PRINT = -1, .NRITER = NRITER, .JACOB = 3, .FILPED = 1}, kMarq);
  const auto lines = s->lines();
  const std::size_t title = indexOf(lines, " P.E.D. IN TERMS OF THE FORCE CONSTANTS:");
  ASSERT_LT(title, lines.size());
  EXPECT_EQ(lines[title + 3], " (NORMAL FREQ./PARAMETER NR.)");
  for (int m = 0; m < 3; ++m) {
    char label[16];
    // Rows are labelled with the rounded wavenumber, so 1594.6 would become "1595." and three
    // blanks, exactly the 8 characters that rowValues compares.
    std::snprintf(label, sizeof label, "%4d.   ", static_cast<int>(std::floor(w[m] + 0.5)));
    const std::vector<double> row = rowValues(lines, title, std::string(label, 8));
    ASSERT_EQ(row.size(), 3u) << label << "\n" << s->text();
    double sum = 0.0;
    for (int p = 0; p < 3; ++p) {
      EXPECT_NEAR(row[p], 200.0 * values[p] * d[p][m] / w[m], 0.051);
      sum += row[p];
    }
    // Three shares, each rounded by up to 0.05, can miss 100 by 0.15.
    EXPECT_NEAR(sum, 100.0, 0.2);
  }
  // The same table goes to the summary file, one line per mode.
  s->t->run.finishJobFiles();  // the end of the job names "pedout"
  std::ifstream in("pedout");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find(" to the P.E.D. w.r.t. force constants"), std::string::npos) << all;
  EXPECT_NE(all.find("P 2     "), std::string::npos) << all;
}

TEST(Molfit, InternalEigenvectorsAreNormalisedSymmetricCombinations) {
  const water::Constants k;
  auto s = stage("", k, {0, 0, 0}, false);
  int NRITER = 0;
  NRITER = runFrequencyStage(s->t->run, {.PRINT = -1, .NRITER = NRITER}, kMarq);
  const auto lines = s->lines();
  const std::size_t title = indexOf(lines, " EIGENVECTORS (NORMALIZED) IN INTERNAL COORDINATES :");
  ASSERT_LT(title, lines.size());
  EXPECT_EQ(lines[title + 4], "               OH        OH        HOH     ");
  // The antisymmetric stretch (highest mode) is (r1 - r2)/sqrt 2 up to sign.
  const auto w = water::gfWavenumbers(k, water::kMassH);
  char label[16];
  std::snprintf(label, sizeof label, "%4d.   ", static_cast<int>(std::floor(w[2] + 0.5)));
  const std::vector<double> row = rowValues(lines, title, std::string(label, 8));
  ASSERT_EQ(row.size(), 3u) << s->text();
  // The sign of an eigenvector is arbitrary, hence the absolute value here and the comparison of
  // the two stretches with each other below.
  EXPECT_NEAR(std::fabs(row[0]), 0.707, 0.0011);
  EXPECT_NEAR(row[0], -row[1], 0.0011);
  EXPECT_NEAR(row[2], 0.0, 0.0011);
  // Quiet reports (PRINT = -2) have none of the listings.
  auto q = stage("", k, {0, 0, 0}, false);
  NRITER = 0;
  NRITER = runFrequencyStage(q->t->run, {.PRINT = -2, .NRITER = NRITER}, kMarq);
  EXPECT_EQ(indexOf(q->lines(), "EIGENVECTORS"), q->lines().size());
  EXPECT_EQ(indexOf(q->lines(), "JACOBIAN"), q->lines().size());
}

TEST(Molfit, SecondCallStartsFromTheSavedFit) {
  const water::Constants truth;
  water::Constants start = truth;
  start.fr = 8.9;
  const std::string obs = water::observationLines(truth, true);
  // The observations stand in the deck twice because each call reads on from where the one before
  // stopped and needs a section of its own.
  auto s = stage(obs + obs, start, {0.5, 0.1, 0.1}, true);
  int NRITER = 20;
  NRITER = runFrequencyStage(s->t->run, {.PRINT = -2, .NRITER = NRITER}, kMarq);
  const int first = NRITER;
  NRITER = runFrequencyStage(s->t->run, {.PRINT = -2, .NRITER = NRITER}, kMarq);
  // More than one iteration shows that the first call really moved away from 8.9. The line
  // searched for below has 8.45000 in the column of initial values, where the first call printed
  // its start of 8.9, so only the second call can have written it.
  EXPECT_GT(first, 1);
  // The second call's initial values are the fitted ones.
  EXPECT_NE(s->text().rfind(" OH      -             1         8.45000"), std::string::npos)
      << s->text();
}

// ------------------------------------------------------- limits and bad input

TEST(Molfit, ObservationsBeyondTheCapacityAreReportedAndSkipped) {
  const water::Constants k;
  const auto w = water::gfWavenumbers(k, water::kMassH);
  // 3002 observations of the three H2O modes, 4 to a line.
  std::ostringstream deck;
  deck.precision(10);
  const int total = kMaxObservations + 2;
  for (int n = 0; n < total; ++n) {
    deck << w[static_cast<std::size_t>(n % 3)] << " 1 " << 7 + n % 3;
    // A line ends after every fourth group and after the last one: 3002 groups make 750 full lines
    // and one with two groups.
    deck << ((n + 1) % 4 == 0 || n + 1 == total ? "\n" : " ");
  }
  deck << ";\n";
  auto s = stage(deck.str(), k, {0.1, 0.1, 0.1}, false);
  int NRITER = 1;
  NRITER = runFrequencyStage(s->t->run, {.PRINT = -2, .NRITER = NRITER}, kMarq);
  const auto lines = s->lines();
  // One message for each of the two observations too many, not one for the whole section.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       std::string(" * MORE THAN 3000 OBSERVATIONS -- OBSERVATION SKIPPED *")),
            2);
  // The observations kept count: 3000 data for three parameters.
  EXPECT_DOUBLE_EQ(s->t->run.fit.degreesOfFreedom, 2997.0);
  EXPECT_LT(s->t->run.fit.rmsError, 1e-3);
  // The deck is read to its end: the ";" line was consumed.
  DeckLine rest;
  EXPECT_FALSE(s->t->run.deck.next(rest));
}

TEST(Molfit, LinesWithBadNumbersAreReportedAndTheSectionGoesOn) {
  struct Case {
    const char* name;
    int NEWPAR;
    std::string deck;
    double fr;  // parameter 1 afterwards
    int observations;
    const char* message;
  };
  const water::Constants k;
  const auto w = water::gfWavenumbers(k, water::kMassH);
  std::ostringstream good;
  good.precision(10);
  good << w[0] << " 1 7 " << w[1] << " 1 8 " << w[2] << " 1 9";
  // Where the counts come from: the good line gives 3 observations and each case adds its own. In
  // the first two, 1500 makes 4. A number error drops its whole line, also the complete group
  // before it, so the third stays at 3. In the fourth, "1500 1" is ignored and 1600 on the next
  // line makes 4. In the last, the group before Q counts and the one after it does not.
  const Case cases[] = {
      {"a number error in the parameter changes", 1,
       "1 9..5 0.1\n1 8.0 0.2\n\n" + good.str() + " 1500 1 7 ;\n", 8.0, 4, ". (BLABLA) ."},
      {"an exponent out of range", 1, "1 1E99 0.1\n\n" + good.str() + " 1500 1 7 ;\n", k.fr, 4,
       " EXPONENT OUT OF RANGE"},
      {"a number error in the observations", 0, "1500 1 7 16.0.0 1 8\n" + good.str() + " ;\n", k.fr,
       3, ". (BLABLA) ."},
      {"an incomplete group", 0, good.str() + " 1500 1\n1600 1 7 ;\n", k.fr, 4,
       " * INCOMPLETE GROUP OF 2 NUMBERS ON DECK LINE     1 -- IGNORED *"},
      {"a foreign character ends the line's numbers", 0,
       "1500 1 7 Q 1600 1 8\n" + good.str() + " ;\n", k.fr, 4, "   1500.0"},
  };
  for (const Case& c : cases) {
    auto s = stage(c.deck, k, {0, 0, 0}, false);
    int NRITER = 1;
    // With NRITER = 1 the parameter is expected to stay as read, even in the first case, where its
    // range is 0.2. That allows the exact comparison of its value.
    NRITER = runFrequencyStage(s->t->run, {.NEWPAR = c.NEWPAR, .NRITER = NRITER}, kMarq);
    EXPECT_EQ(s->t->run.forceField.parameter(1).value, c.fr) << c.name << "\n" << s->text();
    EXPECT_NE(s->text().find(c.message), std::string::npos) << c.name << "\n" << s->text();
    const auto lines = s->lines();
    const std::size_t header = indexOf(lines, " VIBR (CM-1)  WEIGHT  MATRIX NR EIGENV. NR");
    // Echoed observations: "(1X,F8.1,F11.3,I8,I10)" lines of block 1.
    int echoed = 0;
    // An echoed line is 1 + 8 + 11 + 8 + 10 = 38 characters long, and its matrix number starts at
    // 1 + 8 + 11 = 20. If the header is missing, the loop does not run and the count of 0 fails
    // the test.
    for (std::size_t i = header + 1; i < lines.size(); ++i)
      if (lines[i].size() == 38 && lines[i].substr(20, 8) == "       1") ++echoed;
    EXPECT_EQ(echoed, c.observations) << c.name << "\n" << s->text();
    DeckLine rest;
    EXPECT_FALSE(s->t->run.deck.next(rest)) << c.name;
  }
}

// ------------------------------------------------------- damaged work files

// "cmatrix" with one H2O block whose dimension (below 9) disagrees with
// "bmatrix" (9 columns): the elements of the coordinates beyond it are left out.
void replaceWithSmallerBlock(RunContext& run, int n) {
  // The old file is closed and removed before a new one is created under the same name.
  run.cmatrix.close();
  std::filesystem::remove("cmatrix");
  run.cmatrix.createNew();
  const CMatrixList full = water::cMatrix(water::kMassH);
  CMatrixList list;
  for (int el = 0; el < full.count(); ++el) {
    int i, k, p;
    unpackIndex(full.packed[el], i, k, p);
    // Coordinates count from 1, so n = 8 drops the elements with i = 9. An index and its value are
    // kept or left out together, since the two lists run in parallel.
    if (i > n) continue;
    list.packed.push_back(full.packed[el]);
    list.values.push_back(full.values[el]);
  }
  writeCMatrix(run.cmatrix, n, list);
  writeCMatrixEnd(run.cmatrix);
  // The stage reads from the current position, so the file is left at its start.
  run.cmatrix.rewind();
}

TEST(Molfit, DamagedWorkFilesEndTheRunWithAMessageNamingTheFile) {
  struct Case {
    const char* name;
    // The file the message has to name, which need not be the damaged one: in the last case
    // "cmatrix" is rewritten, but the mismatch is reported for "bmatrix".
    const char* file;
    std::function<void(RunContext&)> damage;
  };
  // A count of 0 or more is the new size of the file, a negative one is taken off its end: -12
  // turns 500 bytes into 488. The inner function captures both arguments by value because it is
  // called after cut has returned.
  auto cut = [](const char* file, long bytes) {
    return [file, bytes](RunContext&) {
      const auto size = static_cast<long>(std::filesystem::file_size(file));
      std::filesystem::resize_file(file,
                                   static_cast<std::uintmax_t>(bytes >= 0 ? bytes : size + bytes));
    };
  };
  const Case cases[] = {
      {"cmatrix cut inside the first block", "cmatrix", cut("cmatrix", 40)},
      {"cmatrix without its end record", "cmatrix", cut("cmatrix", -12)},
      {"bmatrix cut inside the first block", "bmatrix", cut("bmatrix", 100)},
      {"vibpot cut inside the parameter record", "vibpot", cut("vibpot", 20)},
      {"vibpot without its term record", "vibpot",
       [](RunContext&) {
         // V1 alone: 8 bytes of framing, the count and 3 parameters of 28 bytes.
         std::filesystem::resize_file("vibpot", 8 + 4 + 3 * 28);
       }},
      {"a cmatrix block dimension that no atom count of bmatrix fits", "bmatrix",
       [](RunContext& run) { replaceWithSmallerBlock(run, 8); }},
  };
  for (const Case& c : cases) {
    const water::Constants k;
    // Observations of H2O so that the refinement reads the blocks too.
    auto s = stage(water::observationLines(k, true), k, {0.1, 0.1, 0.1}, true);
    c.damage(s->t->run);
    int NRITER = 3;
    // Reaching the line after the call is a failure, but one that lets the remaining cases run.
    // Only a FatalError is caught; an exception of another type would end the whole test.
    try {
      NRITER = runFrequencyStage(s->t->run, {.NRITER = NRITER}, kMarq);
      ADD_FAILURE() << c.name << ": no fatal error\n" << s->text();
    } catch (const FatalError& e) {
      // rfind with position 0 can match only at the start, so the message has to begin with the
      // file name and a colon.
      EXPECT_EQ(std::string(e.what()).rfind(std::string(c.file) + ":", 0), 0u)
          << c.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace tarvek
