// Exit statuses of the batch run, with and without --strict: 0 at the end of
// the deck, 1 under --strict when a job was inhibited or a stage wrote an
// error line, 2 for a fatal error; warnings never change the status.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/front.h"
#include "support/run_support.h"

namespace tarvek {
namespace {

// These pieces are joined as plain text, so each ends with a newline, and a deck must add them in
// the order a job reads them: force field, atoms, coordinates, observations.
const std::string kAtoms =
    "WATER\n3 3\n15.9949 1.00783 1.00783\n"
    "O: 0.0 0.0 0.0\nH1: 0.7570 0.0 0.5859\nH2: -0.7570 0.0 0.5859\n";
const std::string kCoordinates = "OH: O-H1, O-H2,\nHOH: H1-O-H2;\n";
const std::string kForceField = "OH: 8.45 0.1\nHOH: 0.76 0.05;\n";
// Triples of wavenumber, molecule number and mode number. Three atoms have nine modes, and the
// three vibrations are numbers 7 to 9.
const std::string kObserved = "1595 1 7 3657 1 8 3756 1 9 ;\n";

struct StatusCase {
  const char* what;
  std::string deck;
  int plain;   // status without --strict
  int strict;  // with --strict
};

std::vector<StatusCase> statusCases() {
  const std::string fitJob = "% FIT\nNRCALC=1, NMOLE=1, NRITER=5, PRINT=-2;\n";
  const std::string molin = "% MOLECULE\nNMOLE=1, PRINT=-2;\n";
  // A complete job that also stands behind a faulty one in some decks. It opens with "% FIT", so
  // the option list without a ; runs into a new title there and the run still reaches the end of
  // the deck; with nothing behind it, the same list gives the fatal last case.
  const std::string clean = fitJob + kForceField + kAtoms + kCoordinates + kObserved;
  return {
      // Five iterations end with the warning that the limit was reached.
      {"a fit and its convergence warning", clean, 0, 0},
      {"a warning: a term that names no coordinate",
       "% MOLECULE\nNMOLE=1;\nOH: 8.45 0\nXY: 0.5 0;\n" + kAtoms + kCoordinates, 0, 0},
      {"an unknown option inhibits the job", "% T\nNMOLE=1, NOSUCH=3;\n" + clean, 0, 1},
      {"an option list closed by no ;", "% T\nNMOLE=1,\n" + clean, 0, 1},
      {"a file error: no work files for the frequency stage", "% T\nNRCALC=1;\n", 0, 1},
      {"the dimension error", molin + kForceField + "TOO MANY ATOMS\n201 3\n", 0, 1},
      {"an unknown atom in a coordinate",
       molin + kForceField + kAtoms + "OH: O-H1, O-H2,\nHX: H1-O-X2,\nHOH: H1-O-H2;\n", 0, 1},
      {"coincident atoms",
       molin + kForceField +
           "WATER\n3 3\n15.9949 1.00783 1.00783\n"
           "O: 0.0 0.0 0.0\nH1: 0.0 0.0 0.0\nH2: -0.7570 0.0 0.5859\n" +
           kCoordinates,
       0, 1},
      {"an interaction type that does not exist",
       molin + "OH: 8.45 0\nHOH: 0.76 0\nOH-(13): 0.03 0;\n" + kAtoms + kCoordinates, 0, 1},
      {"a symmetry coordinate naming a coordinate the molecule lacks",
       "% T\nNRCALC=1, NMOLE=1, PED=1, PRINT=-1;\n" + kForceField + kAtoms + kCoordinates +
           "S1: 1 1 2 1,\nS2: 1 1 4 -1;\nBEND: 3 1;\n",
       0, 1},
      {"an error in the first job, a clean second job",
       "% T\nNMOLE=1, NOSUCH;\n" + kForceField + kAtoms + kCoordinates + clean, 0, 1},
      {"a fatal error: the input ends in the option list", "% T\nNMOLE=1,\n", 2, 2},
  };
}

// Each call gets its own work directory, so that files left by one deck cannot reach the next; the
// case of the frequency stage without work files depends on this.
int run(const std::string& deck, bool strict, std::string& err) {
  testing::TempWorkDir dir;
  std::vector<const char*> argv = {"tarvek"};
  if (strict) argv.push_back("--strict");
  std::istringstream in(deck);
  std::ostringstream out, errors;
  const int status = runTarvek(static_cast<int>(argv.size()), argv.data(), in, out, errors);
  err = errors.str();
  return status;
}

TEST(ExitStatus, StrictCountsInhibitedJobsAndErrorLinesNotWarnings) {
  for (const StatusCase& c : statusCases()) {
    std::string err;
    // The message may use err because it is put together after run has returned and the comparison
    // has failed.
    EXPECT_EQ(run(c.deck, false, err), c.plain) << c.what << "\n" << err;
    EXPECT_EQ(run(c.deck, true, err), c.strict) << c.what << " (--strict)\n" << err;
  }
}

TEST(ExitStatus, StrictBelongsToTheBatchRun) {
  const char* argv[] = {"tarvek", "--strict", "modes"};
  std::istringstream in;
  std::ostringstream out, err;
  // Status 2 is also that of a fatal error in a deck, so the text is checked as well, to show that
  // the option itself was refused.
  EXPECT_EQ(runTarvek(3, argv, in, out, err), 2);
  EXPECT_NE(err.str().find("--strict is an option of the batch run"), std::string::npos)
      << err.str();
}

}  // namespace
}  // namespace tarvek
