#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/capacities.h"
#include "base/free_read.h"
#include "base/matrix.h"
#include "molfit/intens.h"
#include "support/run_support.h"

namespace tarvek {
namespace {

using testing::TempWorkDir;
using testing::TestRun;

// A linear symmetric triatomic O=C=O along z, atoms O1, C, O2, with charges
// -q, +2q, -q as atomic polar tensors (d mu_k / d x_l of an atom = q delta_kl).
constexpr double kMassO = 15.9949146;
constexpr double kMassC = 12.0;
constexpr double kCharge = 0.4;
constexpr double kAlpha = 0.7;  // d alpha_xx = d alpha_yy = d alpha_zz per z of O2, minus for O1

struct Triatomic {
  Matrix U{kLd, kLd};  // mode 1: symmetric stretch, mode 2: antisymmetric stretch
  std::vector<double> masses = {kMassO, kMassC, kMassO};
  double norm = 0.0;  // of the antisymmetric stretch in mass-weighted coordinates
  Triatomic() {
    // Symmetric stretch: the oxygens move apart, carbon at rest.
    U(3, 1) = -std::sqrt(0.5);
    U(9, 1) = std::sqrt(0.5);
    // Antisymmetric stretch: both oxygens +z, carbon -2 mO/mC z (centre of mass at rest);
    // mass-weighted components sqrt(m) times the displacements.
    const double o = std::sqrt(kMassO), c = -2.0 * kMassO / kMassC * std::sqrt(kMassC);
    norm = std::sqrt(2.0 * o * o + c * c);
    U(3, 2) = o / norm;
    U(6, 2) = c / norm;
    U(9, 2) = o / norm;
  }
};

std::string derivativeFile(const std::string& marker, bool withPolar) {
  const double q[3] = {-kCharge, 2.0 * kCharge, -kCharge};
  std::string s = "first line, skipped\n";
  for (int a = 0; a < 3; ++a)
    for (int l = 0; l < 3; ++l) {
      double v[3] = {0, 0, 0};
      v[l] = q[a];
      s += std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + "\n";
    }
  s += marker + "\n";
  if (withPolar) {
    for (int c = 1; c <= 9; ++c) {
      const double a = c == 3 ? -kAlpha : c == 9 ? kAlpha : 0.0;
      s += std::to_string(a) + ",0," + std::to_string(a) + ",0,0," + std::to_string(a) + "\n";
    }
    s += "end\n";
  }
  return s;
}

void openCartfc(RunContext& run, const std::string& text) {
  {
    std::ofstream out("cartfc");
    out << text;
  }
  run.cartfc =
      std::make_unique<FreeFormatReader>(std::make_unique<std::ifstream>("cartfc"), "cartfc");
  run.cartfcOpenedThisJob = true;
}

TEST(Intens, SymmetricTriatomicFromHandMadeDerivatives) {
  TempWorkDir dir;
  TestRun t;
  openCartfc(t.run, derivativeFile("POLARIZABILITY DERIVATIVES", true));
  Triatomic m;
  IntensityResults r;
  IntensityTables tables;
  computeIntensities(t.run, r, tables, m.U.view(9, 9), m.masses, 3, 1, 0, 1);
  // The symmetric stretch changes no dipole.
  EXPECT_EQ(r.ir[0], 0.0);
  // Antisymmetric stretch: T_z = sum of q_a * (mass-weighted component) / sqrt(m_a).
  const double Tz =
      (-kCharge * 1.0 - kCharge * 1.0 + 2.0 * kCharge * (-2.0 * kMassO / kMassC)) / m.norm;
  EXPECT_NEAR(r.ir[1], 974.86277 * Tz * Tz, 1e-9);
  // Isotropic polarizability derivative of the symmetric stretch:
  // a = 2 alpha sqrt(1/2) / sqrt(mO), depolarisation 0, activity 0.0784163 * 45 a^2.
  const double a = 2.0 * kAlpha * std::sqrt(0.5) / std::sqrt(kMassO);
  EXPECT_NEAR(r.raman[0], 0.0784163 * 45.0 * a * a, 1e-9);
  EXPECT_EQ(r.depolarisation[0], 0.0);
  // The antisymmetric stretch has neither mean nor anisotropy: listed as 0.
  EXPECT_NEAR(r.raman[1], 0.0, 1e-15);
  EXPECT_EQ(r.depolarisation[1], 0.0);
  EXPECT_TRUE(t.report.lines().empty());
}

TEST(Intens, AnisotropicTensorGivesTheDepolarisationRatio) {
  // Only alpha_zz changes along the symmetric stretch: mean a/3, gamma^2 = a^2.
  TempWorkDir dir;
  TestRun t;
  std::string text = derivativeFile("POLAR", false);
  for (int c = 1; c <= 9; ++c) {
    const double v = c == 3 ? -kAlpha : c == 9 ? kAlpha : 0.0;
    text += "0 0 0 0 0 " + std::to_string(v) + "\n";
  }
  openCartfc(t.run, text);
  Triatomic m;
  IntensityResults r;
  IntensityTables tables;
  computeIntensities(t.run, r, tables, m.U.view(9, 9), m.masses, 3, 1, 0, 1);
  const double a = 2.0 * kAlpha * std::sqrt(0.5) / std::sqrt(kMassO);
  const double mean = a / 3.0, gamma2 = a * a;
  EXPECT_NEAR(r.depolarisation[0], 3.0 * gamma2 / (45.0 * mean * mean + 4.0 * gamma2), 1e-12);
  EXPECT_NEAR(r.depolarisation[0], 1.0 / 3.0, 1e-12);  // 3 a^2 / (5 a^2 + 4 a^2)
  EXPECT_NEAR(r.raman[0], 0.0784163 * (45.0 * mean * mean + 7.0 * gamma2), 1e-12);
}

TEST(Intens, MarkerSwitchesTheRamanPartOnlyForPolarInCapitals) {
  struct Case {
    const char* marker;
    bool raman;
  };
  const Case cases[] = {{"POLARIZABILITIES FOLLOW", true},
                        {"POLAR", true},
                        {"polar", false},
                        {" POLAR", false},
                        {"END", false}};
  for (const Case& c : cases) {
    TempWorkDir dir;
    TestRun t;
    openCartfc(t.run, derivativeFile(c.marker, c.raman));
    Triatomic m;
    IntensityResults r;
    IntensityTables tables;
    computeIntensities(t.run, r, tables, m.U.view(9, 9), m.masses, 3, 1, 0, 1);
    EXPECT_EQ(r.raman[0] > 0.0, c.raman) << c.marker;
    EXPECT_GT(r.ir[1], 0.0) << c.marker;
  }
}

TEST(Intens, IsotopicBlockReusesTheDerivativesWithItsOwnMasses) {
  TempWorkDir dir;
  TestRun t;
  openCartfc(t.run, derivativeFile("POLAR", true));
  Triatomic m;
  IntensityResults r;
  IntensityTables tables;
  computeIntensities(t.run, r, tables, m.U.view(9, 9), m.masses, 3, 1, 0, 1);
  const double first = r.ir[1];
  // Heavier oxygens, same eigenvector matrix: nothing is read (the file is at
  // its end, which would otherwise be reported).
  const std::vector<double> heavy = {2 * kMassO, kMassC, 2 * kMassO};
  computeIntensities(t.run, r, tables, m.U.view(9, 9), heavy, 3, 1, 1, 2);
  EXPECT_TRUE(t.report.lines().empty());
  // Oxygen components sqrt(mO)/norm, now divided by sqrt(2 mO).
  const double Tz =
      (-2.0 * kCharge / std::sqrt(2.0) + 2.0 * kCharge * (-2.0 * kMassO / kMassC)) / m.norm;
  EXPECT_NEAR(r.ir[1], 974.86277 * Tz * Tz, 1e-9);
  EXPECT_NE(r.ir[1], first);
}

TEST(Intens, TransitionMomentsAreWrittenForOptionTwo) {
  TempWorkDir dir;
  TestRun t;
  openCartfc(t.run, derivativeFile("END", false));
  Triatomic m;
  IntensityResults r;
  IntensityTables tables;
  computeIntensities(t.run, r, tables, m.U.view(3, 3), m.masses, 3, 2, 0, 1);
  const auto lines = t.report.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("  Transition moments wrt modes:", 0), 0u) << lines[0];
  // Mode 2: " " + the number in 11 columns, " ", " : ", then the three values.
  EXPECT_EQ(lines[2].substr(0, 16), "           2  : ");
}

TEST(Intens, MissingDerivativesAreReportedAndGiveNoIntensities) {
  struct Case {
    const char* name;
    bool opened;
    std::string file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not opened by this job", false, derivativeFile("POLAR", true),
       " * INTENSITIES: NO FILE CARTFC OPENED BY THIS JOB -- NO INTENSITIES *"},
      {"empty file", true, "",
       " * INTENSITIES: CARTFC ENDS BEFORE THE DIPOLE DERIVATIVES OF MATRIX NR  1 -- NO "
       "INTENSITIES *"},
      {"file ends inside the dipoles", true, "skip\n1 2 3\n4 5 6\n",
       " * INTENSITIES: CARTFC ENDS BEFORE THE DIPOLE DERIVATIVES OF MATRIX NR  1 -- NO "
       "INTENSITIES *"},
  };
  for (const Case& c : cases) {
    TempWorkDir dir;
    TestRun t;
    openCartfc(t.run, c.file);
    t.run.cartfcOpenedThisJob = c.opened;
    Triatomic m;
    IntensityResults r;
    r.ir[1] = 99.0;  // a value left by an earlier block
    IntensityTables tables;
    computeIntensities(t.run, r, tables, m.U.view(9, 9), m.masses, 3, 1, 0, 1);
    const auto lines = t.report.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.message), lines.end()) << c.name;
    EXPECT_EQ(r.ir[1], 0.0) << c.name;
    // Reported once per call.
    computeIntensities(t.run, r, tables, m.U.view(9, 9), m.masses, 3, 1, 0, 2);
    EXPECT_EQ(t.report.lines().size(), lines.size()) << c.name;
  }
}

TEST(Intens, EndOfFileAtTheMarkerTurnsTheRamanPartOff) {
  TempWorkDir dir;
  TestRun t;
  std::string text = derivativeFile("POLAR", true);
  text = text.substr(0, text.find("POLAR"));  // the file ends after the dipoles
  openCartfc(t.run, text);
  Triatomic m;
  IntensityResults r;
  IntensityTables tables;
  intensityMarker(t.run, tables) = "POLAR";  // left from an earlier block
  computeIntensities(t.run, r, tables, m.U.view(9, 9), m.masses, 3, 1, 0, 1);
  EXPECT_GT(r.ir[1], 0.0);
  EXPECT_EQ(r.raman[0], 0.0);
  EXPECT_TRUE(intensityMarker(t.run, tables).empty());
}

template <class Run>
constexpr bool kRunKeepsTheMarker = requires(Run& run) {
  run.intensityMarker;
};

TEST(Intens, TheMarkerLineOutlivesTheCall) {
  if constexpr (!kRunKeepsTheMarker<RunContext>) {
    GTEST_SKIP() << "the run context has no place for the marker line yet";
  } else {
    TempWorkDir dir;
    TestRun t;
    openCartfc(t.run, derivativeFile("POLARIZABILITY DERIVATIVES", true));
    Triatomic m;
    {
      IntensityResults r;
      IntensityTables tables;
      computeIntensities(t.run, r, tables, m.U.view(9, 9), m.masses, 3, 1, 0, 1);
      EXPECT_GT(r.raman[0], 0.0);
    }
    // The next call starts with empty derivative tables; its first block is
    // an isotopic one and reads nothing, but the marker still holds "POLAR":
    // the Raman part runs, on the (zero) derivatives of this call.
    IntensityResults r;
    r.raman.assign(kMaxColumns, -1.0);
    IntensityTables tables;
    computeIntensities(t.run, r, tables, m.U.view(9, 9), m.masses, 3, 1, 1, 1);
    EXPECT_EQ(r.raman[0], 0.0);
    EXPECT_EQ(r.raman[1], 0.0);
  }
}

}  // namespace
}  // namespace tarvek
