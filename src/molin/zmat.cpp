// Z-matrix input: each atom placed by a distance to an earlier atom, an angle
// with a second and a dihedral angle with a third. Atom 1 stands at the
// origin, atom 2 on the z axis, atom 3 in the x-z plane.
#include "molin/zmat.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "base/capacities.h"
#include "base/errors.h"
#include "base/scan.h"
#include "base/vec3.h"

namespace tarvek {

namespace {

constexpr std::string_view kHeader = "(/1X,'ATOM',7X,'X',11X,'Y',11X,'Z')";
constexpr std::string_view kAtomLine = "(1X,A6,3F12.8)";

constexpr std::string_view kTooFewNumbers =
    "(/' * Z-MATRIX ERROR IN LINE',I6,':',I2,' NUMBERS NEEDED AFTER THE ATOM NAME *')";
constexpr std::string_view kUnplacedAtom =
    "(/' * Z-MATRIX ERROR IN LINE',I6,': ATOM NUMBER',I6,' IS NOT AN ATOM PLACED BEFORE *')";
constexpr std::string_view kCoincident =
    "(/' * Z-MATRIX ERROR IN LINE',I6,': THE REFERENCE ATOMS COINCIDE *')";
constexpr std::string_view kCollinear =
    "(/' * Z-MATRIX ERROR IN LINE',I6,': THE REFERENCE ATOMS ARE COLLINEAR *')";

// The sine of the angle k-j-i below which the three reference atoms count
// as collinear: no plane, hence no dihedral angle, is defined.
constexpr double kCollinearSine = 1e-6;

// The numbers of one Z-matrix line after the atom name.
struct ZLine {
  DeckLine line;
  std::string name;
  double numbers[kNumbersPerLine] = {};
  int count = 0;
};

[[noreturn]] void fail(ReportWriter& report, std::string_view templ, FieldList values) {
  report.write(templ, values);
  throw StageAbort();
}

// The rotation by angle t about the unit axis e, right-handed:
// R = I + sin(t) K + (1 - cos(t)) K K with K w = e x w; returns R w.
Vec3 rotate(const Vec3& e, double t, const Vec3& w) {
  double K[3][3] = {{0.0, -e[2], e[1]}, {e[2], 0.0, -e[0]}, {-e[1], e[0], 0.0}};
  const double s = std::sin(t);
  const double c = 1.0 - std::cos(t);
  double R[3][3];
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      double kk = 0.0;
      for (int m = 0; m < 3; ++m) kk = kk + K[a][m] * K[m][b];
      R[a][b] = (a == b ? 1.0 : 0.0) + s * K[a][b] + c * kk;
    }
  }
  Vec3 out{};
  for (int a = 0; a < 3; ++a) {
    double sum = 0.0;
    for (int b = 0; b < 3; ++b) sum = sum + R[a][b] * w[b];
    out[a] = sum;
  }
  return out;
}

}  // namespace

void readZMatrix(MoleculeModel& model, int atomCount, LineSource& deck, ReportWriter& report) {
  const int N = atomCount;
  // Exactly N lines belong to the Z-matrix, whatever they hold.
  std::vector<ZLine> lines(static_cast<std::size_t>(N > 0 ? N : 0));
  for (int a = 1; a <= N; ++a) {
    ZLine& z = lines[static_cast<std::size_t>(a - 1)];
    z.line = deck.require("the Z-matrix");
    int col = 1;
    z.name = nextWord(z.line, col);
    // The numbers of line 1 are not used.
    if (a > 1) z.count = readNumbers(z.numbers, z.line, col, report);
  }
  // The molecule header refuses atom counts below 1 before the Z-matrix is read.
  if (N < 1) return;
  for (int k = 1; k <= 3 * N; ++k) model.coords[static_cast<std::size_t>(k - 1)] = 0.0;
  auto position = [&](int a) {
    return Vec3{{model.coord(a, 1), model.coord(a, 2), model.coord(a, 3)}};
  };

  // Checks the count of numbers and rounds atom numbers that must name
  // atoms placed before atom a.
  auto need = [&](const ZLine& z, int numbers) {
    if (z.count < numbers) fail(report, kTooFewNumbers, {z.line.number(), numbers});
  };
  auto placedAtom = [&](const ZLine& z, int which, int a) {
    const int n = roundToInt(z.numbers[which]);
    if (n < 1 || n >= a) fail(report, kUnplacedAtom, {z.line.number(), n});
    return n;
  };

  // The atoms that the Z-matrix places, listed whatever PRINT says. A
  // molecule of one atom or two atoms is complete after its first lines.
  auto listPlaced = [&](int upTo) {
    report.write(kHeader);
    for (int a = 1; a <= upTo; ++a)
      report.write(kAtomLine,
                   {model.atom(a).name, model.coord(a, 1), model.coord(a, 2), model.coord(a, 3)});
  };

  // Atoms 1 and 2.
  model.atom(1).name = lines[0].name;
  if (N == 1) {
    listPlaced(1);
    return;
  }
  const ZLine& z2 = lines[1];
  need(z2, 2);
  placedAtom(z2, 0, 2);
  model.atom(2).name = z2.name;
  model.coord(2, 3) = z2.numbers[1];
  if (N == 2) {
    listPlaced(2);
    return;
  }

  // Atom 3 in the x-z plane; its angle is taken against the z axis.
  const ZLine& z3 = lines[2];
  need(z3, 4);
  const int i3 = placedAtom(z3, 0, 3);
  const int j3 = placedAtom(z3, 2, 3);
  if (i3 == j3) fail(report, kCoincident, {z3.line.number()});
  const double r3 = z3.numbers[1];
  const double a3 = (180.0 - z3.numbers[3]) * kDegree;
  model.atom(3).name = z3.name;
  model.coord(3, 1) = r3 * std::sin(a3);
  model.coord(3, 2) = 0.0;
  if (i3 == 1) model.coord(3, 3) = model.coord(1, 3) - r3 * std::cos(a3);
  if (i3 == 2) model.coord(3, 3) = model.coord(2, 3) + r3 * std::cos(a3);

  listPlaced(3);

  for (int a = 4; a <= N; ++a) {
    const ZLine& z = lines[static_cast<std::size_t>(a - 1)];
    need(z, 6);
    const int i = placedAtom(z, 0, a);
    const int j = placedAtom(z, 2, a);
    const int k = placedAtom(z, 4, a);
    const double r = z.numbers[1];
    const double theta = z.numbers[3] * kDegree;
    const double phi = z.numbers[5] * kDegree;

    const Vec3 A = position(k);
    const Vec3 B = position(j);
    const Vec3 C = position(i);
    Vec3 u = A - B;
    Vec3 v = C - B;
    const double lu = norm(u);
    const double lv = norm(v);
    if (i == j || j == k || i == k || !(lu > 0.0) || !(lv > 0.0))
      fail(report, kCoincident, {z.line.number()});
    for (int x = 0; x < 3; ++x) {
      u[x] = u[x] / lu;
      v[x] = v[x] / lv;
    }
    Vec3 n = cross(v, u);
    const double ln = norm(n);
    if (!(ln > kCollinearSine)) fail(report, kCollinear, {z.line.number()});
    for (int x = 0; x < 3; ++x) n[x] = n[x] / ln;

    const Vec3 w = rotate(n, kPi - theta, v);
    const Vec3 d = rotate(v, phi, w);
    model.atom(a).name = z.name;
    for (int x = 1; x <= 3; ++x) model.coord(a, x) = C[x - 1] + r * d[x - 1];
    report.write(kAtomLine,
                 {model.atom(a).name, model.coord(a, 1), model.coord(a, 2), model.coord(a, 3)});
  }
}

}  // namespace tarvek
