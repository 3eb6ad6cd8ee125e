/*
 * Supplies tests with a water molecule whose frequencies can be computed in two independent ways.
 * One path writes work files: B-matrix rows from the shared fixture are turned into mass-weighted
 * C-matrix elements and stored with a three-parameter force field for the frequency stage to read.
 * The other path solves the small symmetry-blocked GF problem in closed form and can print the
 * result as observation lines. Both paths rely on the same parameter order (fr, ftheta, frr) and
 * the same block order (H2O, then D2O).
 */
#include "molfit/water.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/capacities.h"
#include "base/scan.h"
#include "model/records.h"

namespace tarvek::testing::water {

namespace {

constexpr double kRad = 3.141592653589793 / 180.0;

// The molecule in the xz plane, the hydrogens at positive z.
Positions geometry() { return equilibrium(0, 1.0); }

}  // namespace

// Solves the 2x2 block from its trace and determinant and takes the single B2 element directly.
// The roots are real and positive only for ftheta > 0 and fr > |frr|; otherwise a square root
// yields NaN.
std::array<double, 3> gfWavenumbers(const Constants& k, double hydrogenMass) {
  const double muO = 1.0 / kMassO, muH = 1.0 / hydrogenMass;
  const double r = kBondLength, th = kBondAngle * kRad;
  const double c = std::cos(th), s = std::sin(th);
  // A1 block: S1 = (r1 + r2)/sqrt2, S2 = theta.
  const double G11 = muH + muO * (1.0 + c);
  const double G22 = 2.0 * muH / (r * r) + 2.0 * muO * (1.0 - c) / (r * r);
  // The sign of G12 has no effect: F is diagonal here, so G12 enters only squared, through the
  // determinant.
  const double G12 = -std::sqrt(2.0) * muO * s / r;
  const double F11 = k.fr + k.frr, F22 = k.ftheta;
  const double trace = G11 * F11 + G22 * F22;
  const double det = (G11 * G22 - G12 * G12) * (F11 * F22);
  const double root = std::sqrt(trace * trace - 4.0 * det);
  const double l1 = 0.5 * (trace - root), l2 = 0.5 * (trace + root);
  // B2 block: S3 = (r1 - r2)/sqrt2.
  const double l3 = (muH + muO * (1.0 - c)) * (k.fr - k.frr);
  std::array<double, 3> w = {kWavenumberFactor * std::sqrt(l1), kWavenumberFactor * std::sqrt(l2),
                             kWavenumberFactor * std::sqrt(l3)};
  // The B2 stretch has no fixed place among the A1 values, so sorting is what lets index m stand
  // for mode m + 7.
  std::sort(w.begin(), w.end());
  return w;
}

std::vector<double> bMatrix() {
  std::vector<double> B;
  for (const std::vector<double>& row : bRows(geometry()))
    B.insert(B.end(), row.begin(), row.end());
  return B;
}

// Elements are ordered by parameter, then column, then row, with row >= column. No force constant
// is multiplied in, so the list depends only on geometry and masses.
CMatrixList cMatrix(double hydrogenMass) {
  const std::vector<double> B = bMatrix();
  const double mass[3] = {kMassO, hydrogenMass, hydrogenMass};
  // Unit force-constant matrices of the three parameters.
  double f[3][3][3] = {};
  f[0][0][0] = f[0][1][1] = 1.0;
  f[1][2][2] = 1.0;
  // The interaction fills both off-diagonal places, which keeps f symmetric and makes the lower
  // triangle sufficient.
  f[2][0][1] = f[2][1][0] = 1.0;
  CMatrixList list;
  for (int p = 0; p < 3; ++p)
    for (int k = 0; k < 9; ++k)
      for (int i = k; i < 9; ++i) {
        double v = 0.0;
        for (int r = 0; r < 3; ++r)
          for (int t = 0; t < 3; ++t) v += B[r * 9 + i] * f[p][r][t] * B[t * 9 + k];
        // Three columns belong to each atom, so i / 3 gives its index: i = 5 and k = 0 pair H1
        // with O.
        v /= std::sqrt(mass[i / 3] * mass[k / 3]);
        // Drops elements that are zero up to rounding, such as those of the y columns, since the
        // molecule lies in the xz plane.
        if (std::fabs(v) > 1e-14) {
          list.packed.push_back(packIndex(i + 1, k + 1, p + 1));
          list.values.push_back(v);
        }
      }
  return list;
}

namespace {

// Sets the same fields on each call and clears the coordinates first, so one model can be refilled
// for the next isotopologue.
void fillModel(MoleculeModel& model, double hydrogenMass, int isotopeFlag, const char* title) {
  const Positions g = geometry();
  model.title = std::string(title);
  model.title.resize(80, ' ');
  model.atomCount = 3;
  model.isotopeFlag = isotopeFlag;
  model.equivalentCount = 0;
  model.extraCount = 0;
  model.columnCount = 9;
  const char* names[3] = {"O", "H1", "H2"};
  const double masses[3] = {kMassO, hydrogenMass, hydrogenMass};
  for (int a = 1; a <= 3; ++a) {
    model.atom(a).name = std::string(names[a - 1]);
    model.atom(a).name.resize(6, ' ');
    model.atom(a).mass = masses[a - 1];
    model.atom(a).equivalent = a;
    for (int x = 1; x <= 3; ++x)
      model.coord(a, x) = g[static_cast<std::size_t>(3 * (a - 1) + x - 1)];
  }
  model.ics.clear();
  CoordinateGroup oh;
  oh.name = "OH      ";
  // lastRow is the 1-based number of a group's final row: OH covers rows 1 and 2, HOH row 3.
  oh.lastRow = 2;
  CoordinateGroup hoh;
  hoh.name = "HOH     ";
  hoh.lastRow = 3;
  model.ics.groups = {oh, hoh};
  ElementaryCoordinate r1, r2, th;
  r1.type = kStretch;
  r1.slot = {1, 2, 0, 0, 0};
  r1.internal = 1;
  r2.type = kStretch;
  r2.slot = {1, 3, 0, 0, 0};
  r2.internal = 2;
  th.type = kBend;
  // The apex atom, O, stands in the middle slot.
  th.slot = {2, 1, 3, 0, 0};
  th.internal = 3;
  model.ics.rows = {r1, r2, th};
  model.ics.internalCount = 3;
  const std::vector<double> B = bMatrix();
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 9; ++j) model.B(i, j) = B[static_cast<std::size_t>((i - 1) * 9 + j - 1)];
  model.blockCount = 1;
}

}  // namespace

// H2O goes first into both matrix files, which makes it block 1; the C-matrix end mark follows the
// last block.
void writeWorkFiles(RunContext& run, const Constants& values, const std::array<double, 3>& ranges,
                    bool withD2O) {
  run.cmatrix.createNew();
  run.bmatrix.createNew();
  run.vibpot.createNew();
  run.umatrix.openOrCreate();
  if (!run.stageScratch.isOpen()) run.stageScratch.openScratch();

  ForceField ff;
  // Names are blank-padded to eight characters like the group names in fillModel, and their order
  // must match the f matrices in cMatrix.
  const char* n1[3] = {"OH      ", "HOH     ", "OH      "};
  const char* n2[3] = {"        ", "        ", "OH      "};
  const double v[3] = {values.fr, values.ftheta, values.frr};
  for (int p = 0; p < 3; ++p) {
    ParameterTerm t;
    t.name1 = n1[p];
    t.name2 = n2[p];
    ff.terms.push_back(t);
    ForceFieldParameter par;
    par.value = v[p];
    par.variationRange = ranges[static_cast<std::size_t>(p)];
    // Each parameter owns exactly one term, so its first and last term numbers are both p + 1.
    par.firstTerm = p + 1;
    par.lastTerm = p + 1;
    ff.parameters.push_back(par);
  }
  writeVibpot(run.vibpot, ff);
  run.vibpot.rewind();

  auto model = std::make_unique<MoleculeModel>();
  fillModel(*model, kMassH, 0, "WATER H2O");
  writeCMatrix(run.cmatrix, 9, cMatrix(kMassH));
  writeBMatrix(run.bmatrix, *model);
  if (withD2O) {
    fillModel(*model, kMassD, 1, "WATER D2O");
    writeCMatrix(run.cmatrix, 9, cMatrix(kMassD));
    writeBMatrix(run.bmatrix, *model);
  }
  writeCMatrixEnd(run.cmatrix);
  run.cmatrix.rewind();
  run.bmatrix.rewind();
  // The files take their names, as after a molecule stage.
  run.cmatrix.publish();
  run.bmatrix.publish();
  run.vibpot.publish();
}

// Modes are numbered 7 to 9 because the six zero modes of the nine come first. Five decimals are
// kept, so a value read back can differ by up to 0.000005.
std::string observationLines(const Constants& k, bool withD2O) {
  std::string text;
  char buf[80];
  const int blocks = withD2O ? 2 : 1;
  for (int b = 1; b <= blocks; ++b) {
    const std::array<double, 3> w = gfWavenumbers(k, b == 1 ? kMassH : kMassD);
    for (int m = 0; m < 3; ++m) {
      // Only the final line of the final block gets the terminator: mode 9 of block 2 with D2O, of
      // block 1 without.
      const bool last = b == blocks && m == 2;
      std::snprintf(buf, sizeof buf, "%.5f %d %d%s\n", w[static_cast<std::size_t>(m)], b, m + 7,
                    last ? " ;" : "");
      text += buf;
    }
  }
  return text;
}

}  // namespace tarvek::testing::water
