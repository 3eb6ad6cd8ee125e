// The hint lines of the batch run on standard error: internal coordinates
// that leave vibrational directions unreached, and fits that leave a
// combination of parameters undetermined. Redundant sets get no line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/front.h"
#include "support/run_support.h"

namespace tarvek {
namespace {

const std::string kWaterAtoms =
    "3 3\n15.9949 1.00783 1.00783\n"
    "O: 0.0 0.0 0.0\nH1: 0.7570 0.0 0.5859\nH2: -0.7570 0.0 0.5859\n";

struct HintCase {
  const char* what;
  std::string deck;
  std::string err;  // the whole standard error
};

std::string runDeck(const std::string& deck, int& status) {
  testing::TempWorkDir dir;
  const char* argv[] = {"tarvek"};
  std::istringstream in(deck);
  std::ostringstream out, err;
  status = runTarvek(1, argv, in, out, err);
  return err.str();
}

const std::string kUnreachedOne =
    "tarvek: warning: matrix 1: the internal coordinates leave 1 vibrational direction "
    "unreached; tarvek check names it\n";

std::vector<HintCase> hintCases() {
  const std::string job = "% T\nNMOLE=1, PRINT=-2;\n";
  const std::string job2 = "% T\nNMOLE=2, PRINT=-2;\n";
  const std::string ff = "OH: 8.45 0\nHOH: 0.76 0\nHH: 0.1 0;\n";
  const std::string complete = "OH: O-H1, O-H2,\nHOH: H1-O-H2;\n";
  return {
      {"a complete set", job + ff + "WATER\n" + kWaterAtoms + complete, ""},
      // Two stretches and the bend already span the three vibrations.
      {"a redundant set: the H...H distance beside the bend",
       job + ff + "WATER\n" + kWaterAtoms + "OH: O-H1, O-H2,\nHOH: H1-O-H2,\nHH: H1-H2;\n", ""},
      {"the bend missing", job + ff + "WATER\n" + kWaterAtoms + "OH: O-H1, O-H2;\n", kUnreachedOne},
      {"one stretch only", job + ff + "WATER\n" + kWaterAtoms + "OH: O-H1;\n",
       "tarvek: warning: matrix 1: the internal coordinates leave 2 vibrational directions "
       "unreached; tarvek check names them\n"},
      {"the second molecule incomplete",
       job2 + ff + "WATER\n" + kWaterAtoms + complete + "WATER AGAIN\n" + kWaterAtoms +
           "OH: O-H1, O-H2;\n",
       "tarvek: warning: matrix 2: the internal coordinates leave 1 vibrational direction "
       "unreached; tarvek check names it\n"},
  };
}

TEST(Hints, CoordinatesThatLeaveVibrationalDirectionsUnreached) {
  for (const HintCase& c : hintCases()) {
    int status = -1;
    EXPECT_EQ(runDeck(c.deck, status), c.err) << c.what;
    EXPECT_EQ(status, 0) << c.what;
  }
}

TEST(Hints, AFitThatLeavesACombinationOfParametersUndetermined) {
  // Water and heavy water: the wavenumbers of both symmetric molecules depend
  // on the two O-H stretch constants in the same way, so only their sum is
  // determined when each bond has a constant of its own.
  const std::string observed = "1595 1 7 3657 1 8 3756 1 9\n1178 2 7 2671 2 8 2788 2 9 ;\n";
  const std::string heavy = "WATER D2O\n3 3 1\n15.9949 2.01410 2.01410\n";
  const std::string job = "% FIT\nNRCALC=1, NMOLE=2, NRITER=10, PRINT=-2;\n";
  int status = -1;
  const std::string split =
      runDeck(job + "R1: 8.0 0.1\nR2: 8.0 0.1\nHOH: 0.70 0.05 ;\nWATER\n" + kWaterAtoms +
                  "R1: O-H1,\nR2: O-H2,\nHOH: H1-O-H2;\n" + heavy + observed,
              status);
  EXPECT_EQ(split,
            "tarvek: warning: job 1: the observed wavenumbers leave 1 combination of the varied "
            "parameters undetermined; tarvek check names it\n");
  EXPECT_EQ(status, 0);
  const std::string shared =
      runDeck(job + "OH: 8.0 0.1\nHOH: 0.70 0.05\nOH-OH: -0.05 0.01 ;\nWATER\n" + kWaterAtoms +
                  "OH: O-H1, O-H2,\nHOH: H1-O-H2;\n" + heavy + observed,
              status);
  EXPECT_EQ(shared, "");
}

}  // namespace
}  // namespace tarvek
