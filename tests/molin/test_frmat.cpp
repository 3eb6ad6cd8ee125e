// F-matrix assembly from a Cartesian force field: the transformation into
// internal coordinates, the coordinate-to-parameter map, the diagonal and the
// pre-scaling of the couplings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "model/workfile.h"
#include "molin/frmat.h"
#include "support/run_support.h"
#include "support/water_fixture.h"

namespace tarvek {
namespace {

constexpr double kUnit = 15.5689282276;  // hartree/bohr^2 -> mdyn/A

// Water at a non-symmetric geometry: O at the origin, two O-H bonds and the
// bend, rows written from the textbook Wilson vectors (testing::water::bRows).
struct Water {
  std::vector<std::vector<double>> rows =  // 3 rows of 9 columns
      testing::water::bRows({0.0, 0.0, 0.0, 0.0, 0.1, 0.97, 0.93, 0.0, -0.25});
};

// Puts rows into the model's B-matrix and describes them as groups.
struct FrmatCase {
  testing::TestRun t;
  std::vector<std::vector<double>> rows;

  // groups: name and the internal coordinates it covers, in order.
  FrmatCase(const std::vector<std::vector<double>>& bRows,
            const std::vector<std::pair<std::string, int>>& groups) {
    rows = bRows;
    MoleculeModel& m = t.run.model;
    m.columnCount = static_cast<int>(bRows[0].size());
    m.ics.clear();
    int internal = 0;
    for (const auto& [name, count] : groups) {
      for (int k = 0; k < count; ++k) {
        ElementaryCoordinate row;
        row.type = kStretch;
        row.internal = ++internal;
        m.ics.rows.push_back(row);
      }
      CoordinateGroup g;
      g.name = name;
      g.name.resize(8, ' ');
      g.lastRow = m.ics.rowCount();
      m.ics.groups.push_back(g);
    }
    m.ics.internalCount = internal;
    for (int i = 1; i <= internal; ++i)
      for (int j = 1; j <= m.columnCount; ++j) m.B(i, j) = bRows[i - 1][j - 1];
  }

  void addParameter(const std::string& name, double value) {
    ForceField& ff = t.run.forceField;
    ParameterTerm term;
    term.name1 = name;
    term.name1.resize(8, ' ');
    ff.terms.push_back(term);
    ForceFieldParameter p;
    p.value = value;
    p.firstTerm = p.lastTerm = ff.termCount();
    ff.parameters.push_back(p);
  }

  // Writes Fx (mdyn/A) as the "cartfc" text in hartree/bohr^2; each row on
  // its own line, long rows split over two lines with commas.
  void setCartesian(const std::vector<std::vector<double>>& Fx) {
    std::ostringstream text;
    text.precision(17);
    for (std::size_t i = 0; i < Fx.size(); ++i) {
      for (std::size_t j = 0; j <= i; ++j) {
        text << Fx[i][j] / kUnit << (j == i ? "" : ", ");
        if (j == 3 && j < i) text << "\n";
      }
      text << "\n";
    }
    t.run.cartfc = std::make_unique<FreeFormatReader>(
        std::make_unique<std::istringstream>(text.str()), "cartfc");
  }
};

// Fx = B^T Fint B.
std::vector<std::vector<double>> cartesianOf(const std::vector<std::vector<double>>& B,
                                             const std::vector<std::vector<double>>& Fint) {
  const std::size_t n = B.size(), N = B[0].size();
  std::vector<std::vector<double>> Fx(N, std::vector<double>(N, 0.0));
  for (std::size_t r = 0; r < N; ++r)
    for (std::size_t s = 0; s < N; ++s)
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) Fx[r][s] += B[i][r] * Fint[i][j] * B[j][s];
  return Fx;
}

// The internal force field transformCartesianForceField produced: diagonal from its result, the
// couplings from the upper triangle of the work matrix (never scaled).
std::vector<std::vector<double>> internalOf(const MoleculeModel& m, const std::vector<double>& diag,
                                            int n) {
  std::vector<std::vector<double>> F(n, std::vector<double>(n, 0.0));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      F[i - 1][j - 1] = i == j ? diag[i] : m.CM(std::min(i, j), std::max(i, j));
  return F;
}

const std::vector<std::vector<double>> kWaterF = {
    {8.4, -0.1, 0.25}, {-0.1, 8.4, 0.22}, {0.25, 0.22, 0.7}};

// Water with its two stretches named "OH" and its bend "HOH", one parameter
// for each name and value given (in order), and the Cartesian force field of
// kWaterF in "cartfc".
struct WaterFrmat {
  Water w;
  testing::TempWorkDir dir;
  FrmatCase c{w.rows, {{"OH", 2}, {"HOH", 1}}};
  std::vector<double> diag;
  std::vector<int> param;

  explicit WaterFrmat(const std::vector<std::pair<std::string, double>>& parameters) {
    for (const auto& [name, value] : parameters) c.addParameter(name, value);
    c.setCartesian(cartesianOf(w.rows, kWaterF));
  }
  void transform(int print, int scaleMode) {
    transformCartesianForceField(c.t.run, diag, print, param, scaleMode);
  }
};

TEST(Frmat, RecoversTheInternalForceFieldOfNonRedundantCoordinates) {
  WaterFrmat f({{"OH", 0.9}, {"HOH", 0.8}});
  f.transform(0, 2);
  const MoleculeModel& m = f.c.t.run.model;

  ASSERT_EQ(f.diag.size(), 4u);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(m.CM(i, i), 0.0);
  // B^T F B gives the Cartesian force field back.
  const auto Fx = cartesianOf(f.w.rows, kWaterF);
  const auto back = cartesianOf(f.w.rows, internalOf(m, f.diag, 3));
  for (int r = 0; r < 9; ++r)
    for (int s = 0; s < 9; ++s) EXPECT_NEAR(back[r][s], Fx[r][s], 1e-9) << r << "," << s;
  // Nothing is listed below PRINT 2.
  EXPECT_EQ(f.c.t.report.text(), "");
}

TEST(Frmat, SavesTheBMatrixRowByRowOnScratchFileOne) {
  WaterFrmat f({{"OH", 1.0}, {"HOH", 1.0}});
  f.transform(0, 2);

  RecordReader rec;
  ASSERT_TRUE(f.c.t.run.scratch1.read(rec));
  ASSERT_EQ(rec.size(), 8u * 3 * 9);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 9; ++j) EXPECT_EQ(rec.getReal(), f.w.rows[i][j]);
}

TEST(Frmat, RedundantCoordinatesReproduceTheProjectedCartesianField) {
  // A fourth coordinate, the sum of the two stretches, makes the set redundant:
  // B^T F B still equals Fx, which lies in the row space of B.
  Water w;
  std::vector<std::vector<double>> rows = w.rows;
  std::vector<double> sum(9);
  for (int j = 0; j < 9; ++j) sum[j] = rows[0][j] + rows[1][j];
  rows.push_back(sum);
  testing::TempWorkDir dir;
  FrmatCase c(rows, {{"OH", 2}, {"HOH", 1}, {"S", 1}});
  c.addParameter("OH", 1.0);
  c.addParameter("HOH", 1.0);
  c.addParameter("S", 1.0);
  const auto Fx = cartesianOf(w.rows, kWaterF);
  c.setCartesian(Fx);
  std::vector<double> diag;
  std::vector<int> param;
  transformCartesianForceField(c.t.run, diag, 0, param, 3);
  const auto back = cartesianOf(rows, internalOf(c.t.run.model, diag, 4));
  for (int r = 0; r < 9; ++r)
    for (int s = 0; s < 9; ++s) EXPECT_NEAR(back[r][s], Fx[r][s], 1e-8) << r << "," << s;
}

// The diagonal and the upper triangle are never scaled; scale mode 1
// pre-scales the lower triangle by sqrt(s_i s_j), scale mode 2 leaves it equal
// to the upper one.
TEST(Frmat, ScaleModeOnePreScalesTheLowerTriangleOnly) {
  struct Case {
    int mode;
    double oh, hoh;
    bool scaled;
  };
  for (const Case k : {Case{1, 0.9, 0.64, true}, Case{2, 0.9, 0.8, false}}) {
    WaterFrmat f({{"OH", k.oh}, {"HOH", k.hoh}});
    f.transform(0, k.mode);
    const MoleculeModel& m = f.c.t.run.model;
    const double s[4] = {0, k.oh, k.oh, k.hoh};
    for (int i = 1; i <= 3; ++i) {
      EXPECT_NEAR(f.diag[i], kWaterF[i - 1][i - 1], 1e-9) << k.mode << ": " << i;
      for (int j = 1; j < i; ++j) {
        const double lower = kWaterF[i - 1][j - 1] * (k.scaled ? std::sqrt(s[i] * s[j]) : 1.0);
        EXPECT_NEAR(m.CM(i, j), lower, 1e-9) << k.mode << ": " << i << "," << j;
        EXPECT_NEAR(m.CM(j, i), kWaterF[i - 1][j - 1], 1e-9) << k.mode << ": " << i << "," << j;
      }
    }
  }
}

TEST(Frmat, AnUncoveredCoordinateIsAnErrorOnlyForScaleModesOneAndTwo) {
  struct Case {
    int mode;
    bool error;
  };
  for (const Case k : {Case{1, true}, Case{2, true}, Case{3, false}}) {
    WaterFrmat f({{"OH", 1.0}});
    // The bend is named only in a pair term, which maps nothing.
    ParameterTerm pair;
    pair.name1 = "OH      ";
    pair.name2 = "HOH     ";
    f.c.t.run.forceField.terms.push_back(pair);
    ForceFieldParameter p;
    p.value = 1.0;
    p.firstTerm = p.lastTerm = 2;
    f.c.t.run.forceField.parameters.push_back(p);
    if (k.error) {
      EXPECT_THROW(f.transform(0, k.mode), StageAbort) << k.mode;
      const auto lines = f.c.t.report.lines();
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[1], " * INTERNAL COORDINATE   3 (HOH     ) IS COVERED BY NO SCALE FACTOR *");
    } else {
      f.transform(0, k.mode);
      EXPECT_EQ(f.param[3], 0);
      EXPECT_NEAR(f.diag[3], kWaterF[2][2], 1e-9);
    }
  }
}

// Each coordinate maps to the last parameter whose term names its group: a
// later parameter overwrites the map of an earlier one.
TEST(Frmat, ALaterParameterOverwritesTheMapOfAnEarlierOne) {
  struct Case {
    std::vector<std::pair<std::string, double>> parameters;
    std::vector<int> map;  // param[1..3]
  };
  const Case cases[] = {
      {{{"OH", 0.9}, {"HOH", 0.8}}, {1, 1, 2}},
      {{{"OH", 1.0}, {"HOH", 1.0}, {"OH", 1.0}}, {3, 3, 2}},
  };
  for (const Case& k : cases) {
    WaterFrmat f(k.parameters);
    f.transform(0, 2);
    ASSERT_EQ(f.param.size(), 4u);
    for (int i = 1; i <= 3; ++i)
      EXPECT_EQ(f.param[i], k.map[i - 1]) << k.parameters.size() << ": " << i;
  }
}

TEST(Frmat, PrintLevelTwoListsTheInternalForceField) {
  WaterFrmat f({{"OH", 1.0}, {"HOH", 1.0}});
  f.transform(2, 2);
  const auto lines = f.c.t.report.lines();
  // "(/1X,A/1X,33(1H-)/)": an empty line, the text, 33 dashes, an empty line;
  // then the lower triangle labelled by group names (3 decimals: all below 20).
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "  F-matrix in internal coordinates:");
  EXPECT_EQ(lines[2], " " + std::string(33, '-'));
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "               OH        OH        HOH     ");  // A8 places its blanks
  EXPECT_EQ(lines[7], " OH           8.400");
  EXPECT_EQ(lines[8], " OH          -0.100     8.400");
  EXPECT_EQ(lines[9], " HOH          0.250     0.220     0.700");
}

// A damaged "cartfc" ends the run with a message that names the file, the
// line and what was missing. Water has 9 Cartesian rows of 1..9 values.
TEST(Frmat, ADamagedCartesianFileEndsTheRunNamingTheLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      // two complete rows, then the end of the file
      {"0.1\n0.0 0.1\n",
       "cartfc line 2: the file ends inside row 3 of the Cartesian force field (9 rows expected)"},
      // row 3 started on line 3 with two of its three values
      {"0.1\n0.0 0.1\n0.0 0.0\n",
       "cartfc line 3: the file ends inside row 3 of the Cartesian force field (9 rows expected)"},
      // an empty file
      {"", "cartfc: the file is empty (the Cartesian force field of 9 rows expected)"},
      // text where a number belongs
      {"0.1\n0.0 0.1\n0 0 xyz\n", "cartfc line 3: cannot read a number from 'xyz'"},
      // 1.2E307 hartree/bohr^2 times 15.57 passes the largest double
      {"0.1\n0.0 1.2E307\n",
       "cartfc line 2: the force constant (2,2) is too large for the unit conversion"},
  };
  for (const Case& k : cases) {
    WaterFrmat f({{"OH", 1.0}, {"HOH", 1.0}});
    f.c.t.run.cartfc =
        std::make_unique<FreeFormatReader>(std::make_unique<std::istringstream>(k.text), "cartfc");
    try {
      f.transform(0, 2);
      ADD_FAILURE() << "no error for [" << k.text << "]";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), k.message);
    }
  }
}

}  // namespace
}  // namespace tarvek
