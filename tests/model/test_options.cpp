// The option numbers of the control table and the run log address the named
// options; the typed views keep every integer as given.
#include <gtest/gtest.h>

#include "model/options.h"

namespace tarvek {
namespace {

TEST(Options, NumbersAddressTheNamedOptionsInTableOrder) {
  ControlParameters cp;
  for (int k = 1; k <= ControlParameters::kCount; ++k) cp.at(k) = 100 + k;
  const int named[] = {cp.NRCALC, cp.NBTYP,  cp.NMOLE,  cp.BMAT,      cp.BTRANS, cp.PRINT,
                       cp.DATFIL, cp.NEWPAR, cp.NRITER, cp.WEIGHT,    cp.MARQ,   cp.MMARQ,
                       cp.GAUSS,  cp.MGAUSS, cp.SAVASS, cp.pedOption, cp.UNITS,  cp.JACOB,
                       cp.FILPED, cp.SCALF,  cp.ZMAT,   cp.INTENS};
  for (int k = 1; k <= ControlParameters::kCount; ++k) {
    EXPECT_EQ(named[k - 1], 100 + k) << kOptionNames[k - 1];
    EXPECT_EQ(static_cast<const ControlParameters&>(cp).at(k), 100 + k);
  }
}

TEST(Options, ViewsKeepValuesBeyondTheNamedChoices) {
  const ControlParameters cp{.NBTYP = 3, .FILPED = 7, .SCALF = -1, .INTENS = -1};
  EXPECT_EQ(cp.forceFieldType(), ForceFieldType::kPotentialWithPartner);
  EXPECT_EQ(static_cast<int>(cp.pedFileMode()), 7);
  EXPECT_EQ(static_cast<int>(cp.scaleFactorMode()), -1);
  EXPECT_EQ(cp.intensityMode(), IntensityMode::kComputedNotListed);
}

}  // namespace
}  // namespace tarvek
