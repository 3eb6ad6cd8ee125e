// Determinacy of a refinement from its Jacobian, on small Jacobians whose
// null directions and singular values are worked by hand.
#include "analysis/fitspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/test_support.h"

namespace tarvek::analysis {
namespace {

using tarvek::testing::matrixOf;
using tarvek::testing::RowMatrix;

TEST(FitDeterminacy, TwoParametersThatTheObservedModesSeeOnlyAsTheirSum) {
  // Modes 1 and 2 depend on p1 + p2 only; mode 3, not observed, on p1 - p2.
  const RowMatrix d = matrixOf({{1.0, 1.0}, {2.0, 2.0}, {1.0, -1.0}});
  const FitDeterminacy f = analyzeFitDeterminacy(d.view(), {0, 1}, {1.0, 4.0});
  // Unit columns (1, 4) / sqrt(17) each: S^T S = [[1, 1], [1, 1]], sigma = sqrt 2 and 0.
  ASSERT_EQ(f.singularValues.size(), 2u);
  EXPECT_NEAR(f.singularValues[0], std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(f.singularValues[1], 0.0, 1e-7);
  EXPECT_GT(f.conditionNumber, 1e6);
  ASSERT_EQ(f.weak.size(), 1u);
  EXPECT_TRUE(f.weak[0].undetermined);
  EXPECT_NEAR(f.weak[0].parameters[0], 1.0, 1e-12);
  EXPECT_NEAR(f.weak[0].parameters[1], -1.0, 1e-12);
  EXPECT_EQ(f.weak[0].candidates, std::vector<int>{2});
}

TEST(FitDeterminacy, TheCombinationIsInTheParametersOwnUnits) {
  // Column 2 is 1000 times column 1 in the observed rows: p1 + 1000 p2 is
  // seen, the change (1, -0.001) is not; mode 3 sees it, mode 4 is observed.
  const RowMatrix d = matrixOf({{1.0, 1000.0}, {3.0, 3000.0}, {0.0, 1000.0}, {1.0, 0.0}});
  const FitDeterminacy f = analyzeFitDeterminacy(d.view(), {0, 1}, {1.0, 1.0});
  ASSERT_EQ(f.weak.size(), 1u);
  EXPECT_TRUE(f.weak[0].undetermined);
  EXPECT_NEAR(f.weak[0].parameters[0], 1.0, 1e-12);
  EXPECT_NEAR(f.weak[0].parameters[1], -0.001, 1e-12);
  // Mode 3 changes by 1, mode 4 by 1: both named, in row order at a tie.
  EXPECT_EQ(f.weak[0].candidates, (std::vector<int>{2, 3}));
}

TEST(FitDeterminacy, WellAndPoorlyDeterminedAndAComboNoModeSees) {
  {  // independent columns: nothing weak, condition 1
    const FitDeterminacy f =
        analyzeFitDeterminacy(matrixOf({{2.0, 0.0}, {0.0, 5.0}}).view(), {0, 1}, {1.0, 1.0});
    EXPECT_TRUE(f.weak.empty());
    EXPECT_NEAR(f.conditionNumber, 1.0, 1e-12);
  }
  {  // columns (1, 0) and (1, 0.001): correlation 1 - 5e-7, sigma ratio 5e-4
    const FitDeterminacy f =
        analyzeFitDeterminacy(matrixOf({{1.0, 1.0}, {0.0, 0.001}}).view(), {0, 1}, {1.0, 1.0});
    ASSERT_EQ(f.weak.size(), 1u);
    EXPECT_FALSE(f.weak[0].undetermined);
    const double rho = 1.0 / std::sqrt(1.0 + 1e-6);
    EXPECT_NEAR(f.weak[0].singularValue, std::sqrt((1.0 - rho) / (1.0 + rho)), 1e-9);
    EXPECT_NEAR(f.conditionNumber, std::sqrt((1.0 + rho) / (1.0 - rho)), 1e-3);
  }
  {  // a parameter of a redundant coordinate: no mode depends on it, no candidate
    const FitDeterminacy f = analyzeFitDeterminacy(
        matrixOf({{1.0, 0.0}, {2.0, 0.0}, {3.0, 0.0}}).view(), {0, 1}, {1.0, 1.0});
    ASSERT_EQ(f.weak.size(), 1u);
    EXPECT_TRUE(f.weak[0].undetermined);
    EXPECT_NEAR(f.weak[0].parameters[0], 0.0, 1e-12);
    EXPECT_NEAR(f.weak[0].parameters[1], 1.0, 1e-12);
    EXPECT_TRUE(f.weak[0].candidates.empty());
  }
}

}  // namespace
}  // namespace tarvek::analysis
