// The results file through whole runs: the intensities it carries only where
// the job computed them, and its entry in the manifest.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/driver.h"
#include "model/manifest.h"
#include "molfit/results.h"
#include "support/run_support.h"

namespace tarvek {
namespace {

namespace fs = std::filesystem;

using testing::readFile;

std::vector<std::vector<std::string>> resultLines(const std::string& word) {
  std::ifstream in(kResultsFile);
  std::vector<std::vector<std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    std::string x;
    while (words >> x) w.push_back(x);
    if (!w.empty() && w[0] == word) out.push_back(w);
  }
  return out;
}

// The values of the report rows starting with `label` (9 per row, in order).
std::vector<double> reportRow(const std::vector<std::string>& lines, const std::string& label) {
  std::vector<double> v;
  for (const std::string& l : lines)
    if (l.rfind(label, 0) == 0) {
      std::istringstream in(l.substr(7));
      double x;
      while (in >> x) v.push_back(x);
    }
  return v;
}

const fs::path kDecks = fs::path(TARVEK_SOURCE_DIR) / "tests" / "decks";

TEST(ResultsRun, IntensitiesAreThereWhenTheJobComputedThem) {
  struct Case {
    const char* deck;
    bool ir, raman;
  };
  // IR and Raman (polarizability derivatives); a second job without
  // "cartfc", whose call computes none; a job that asks for none.
  const Case cases[] = {{"molfit_intensities_ir_raman", true, true},
                        {"molfit_intensities_moments", false, false},
                        {"molfit_water_fit", false, false}};
  for (const Case& c : cases) {
    testing::TempWorkDir dir;
    if (fs::exists(kDecks / c.deck / "cartfc")) fs::copy_file(kDecks / c.deck / "cartfc", "cartfc");
    testing::TestRun t(readFile(kDecks / c.deck / "deck"));
    runDeck(t.run);
    const auto ir = resultLines("ir"), raman = resultLines("raman");
    EXPECT_EQ(!ir.empty(), c.ir) << c.deck;
    EXPECT_EQ(!raman.empty(), c.raman) << c.deck;
    if (!c.ir) continue;
    // The report's rows (F8.3) of both matrices, mode by mode.
    const std::vector<std::string> report = t.report.lines();
    const std::vector<double> irRow = reportRow(report, "IRINT. ");
    const std::vector<double> ramanRow = reportRow(report, " RACT. ");
    const std::vector<double> depolRow = reportRow(report, "DEPOL. ");
    ASSERT_EQ(irRow.size(), ir.size()) << c.deck;
    ASSERT_EQ(ramanRow.size(), raman.size()) << c.deck;
    for (std::size_t k = 0; k < ir.size(); ++k) {
      EXPECT_NEAR(std::stod(ir[k][2]), irRow[k], 0.0005 + 1e-9) << c.deck << " " << k;
      EXPECT_NEAR(std::stod(raman[k][2]), ramanRow[k], 0.0005 + 1e-9) << c.deck << " " << k;
      EXPECT_NEAR(std::stod(raman[k][3]), depolRow[k], 0.0005 + 1e-9) << c.deck << " " << k;
    }
  }
}

// The figures of the report's table " CALC. " (or another row label) of
// every matrix, in matrix order.
std::vector<std::vector<double>> reportRowsByMatrix(const std::vector<std::string>& lines,
                                                    const std::string& label) {
  std::vector<std::vector<double>> out;
  for (const std::string& l : lines) {
    if (l.rfind(" MATRIX NR :", 0) == 0) out.emplace_back();
    if (!out.empty() && l.rfind(label, 0) == 0) {
      std::istringstream in(l.substr(7));
      double x;
      while (in >> x) out.back().push_back(x);
    }
  }
  return out;
}

TEST(ResultsRun, TheWaterExampleHoldsTheReportsFigures) {
  testing::TempWorkDir dir;
  testing::TestRun t(readFile(fs::path(TARVEK_SOURCE_DIR) / "examples" / "water" / "deck"));
  runDeck(t.run);
  const std::vector<std::string> report = t.report.lines();
  const auto calc = reportRowsByMatrix(report, " CALC. ");
  const auto obs = reportRowsByMatrix(report, " OBS.  ");
  const auto modes = resultLines("mode"), observed = resultLines("observed");
  ASSERT_EQ(calc.size(), 2u);
  ASSERT_EQ(modes.size(), calc[0].size() + calc[1].size());
  for (std::size_t k = 0; k < modes.size(); ++k) {
    const std::size_t block = k < calc[0].size() ? 0 : 1;
    const std::size_t i = block == 0 ? k : k - calc[0].size();
    EXPECT_NEAR(std::stod(modes[k][2]), calc[block][i], 0.005 + 1e-9) << "mode line " << k + 1;
  }
  // Every observation where the report's OBS. row shows it.
  ASSERT_EQ(observed.size(), 6u);
  for (const auto& o : observed) {
    const std::size_t block = static_cast<std::size_t>(std::stoi(o[2]) - 1);
    const std::size_t mode = static_cast<std::size_t>(std::stoi(o[3]) - 1);
    EXPECT_NEAR(std::stod(o[5]), obs[block][mode], 0.005 + 1e-9);
  }
  // The parameter table after its header: the number I5 in columns 20-24,
  // the final value F8.5 in 58-65, the error F8.4 in 68-75.
  const auto parameters = resultLines("parameter");
  ASSERT_EQ(parameters.size(), 3u);
  std::size_t header = 0;
  while (header < report.size() && report[header].find("  INTERACTION ") != 0) ++header;
  ASSERT_LT(header, report.size());
  for (const auto& p : parameters) {
    const std::string number = std::string(5 - p[1].size(), ' ') + p[1];
    bool found = false;
    for (std::size_t k = header + 1; k < report.size() && k < header + 6 && !found; ++k) {
      const std::string& line = report[k];
      if (line.size() < 75 || line.substr(19, 5) != number) continue;
      EXPECT_NEAR(std::stod(line.substr(57, 8)), std::stod(p[5]), 0.5e-5 + 1e-12) << line;
      EXPECT_NEAR(std::stod(line.substr(67, 8)), std::stod(p[6]), 0.5e-4 + 1e-12) << line;
      found = true;
    }
    EXPECT_TRUE(found) << "parameter " << p[1];
  }
  EXPECT_EQ(resultLines("fit")[0][5], "1");
}

TEST(ResultsRun, TheManifestListsTheResultsFileAndMarksUnsavedValues) {
  const std::string molecule =
      "WATER\n3 3\n15.9949 1.00783 1.00783\n"
      "O: 0.0 0.0 0.0\nH1: 0.7570 0.0 0.5859\nH2: -0.7570 0.0 0.5859\n"
      "OH: O-H1, O-H2,\nHOH: H1-O-H2;\n";
  struct Case {
    const char* what;
    std::string later;  // a second job
    bool unsaved;
  };
  const std::string fit =
      "% WATER FIT\nNRCALC=1, NMOLE=1, NRITER=10, PRINT=-2;\n"
      "OH: 8.0 0.1\nHOH: 0.70 0.05 ;\n" +
      molecule + "1595 1 7 3657 1 8 3756 1 9 ;\n";
  // A fit saves its values; a later job that changes a value (NEWPAR) and
  // refines nothing leaves "vibpot" as it was, and its results describe
  // values that are not saved.
  const Case cases[] = {
      {"saved fit", "", false},
      {"changed values", "% CHANGED\nNRCALC=1, NEWPAR=1, PRINT=-2;\n1 8.5 0\n\n", true}};
  for (const Case& c : cases) {
    testing::TempWorkDir dir;
    testing::TestRun t(fit + c.later);
    runDeck(t.run);
    const std::optional<Manifest> m = readManifest();
    ASSERT_TRUE(m) << c.what;
    const ManifestEntry* e = m->find(kResultsFile);
    ASSERT_NE(e, nullptr) << c.what;
    long long size = 0;
    std::string checksum;
    ASSERT_TRUE(describeFile(kResultsFile, size, checksum));
    EXPECT_EQ(e->size, size) << c.what;
    EXPECT_EQ(e->checksum, checksum) << c.what;
    EXPECT_EQ(e->unsavedValues, c.unsaved) << c.what;
    EXPECT_EQ(e->moleculeStage, m->find("cmatrix")->moleculeStage) << c.what;
    EXPECT_EQ(resultLines("fit")[0][5], c.unsaved ? "0" : "1") << c.what;
  }
}

}  // namespace
}  // namespace tarvek
