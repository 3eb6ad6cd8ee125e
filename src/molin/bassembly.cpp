/*
 * Builds the B-matrix of one molecule in place in the model and reshapes its columns step by step.
 * Rows come first, then group atoms pass their columns to their members, subunits are folded onto
 * reference atoms, and the columns may be turned to mass-weighted eigencoordinates or packed for
 * planar and linear molecules before the listing. The steps share B and columnCount, and up to the
 * packing each atom owns three columns. Folding reads a saved copy of the rows, so that copy must
 * be taken after the rows are assembled and before B is overwritten.
 */
#include "molin/bassembly.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "base/errors.h"
#include "coords/bmrows.h"
#include "solve/eigen.h"

namespace tarvek {

namespace {

// One term of a group atom's position: the atom number and its weight in the sum.
struct Member {
  int atom = 0;
  double coefficient = 0.0;
};

// The group whose name equals the atom's name padded to 8 characters (the
// last such group), or 0.
int groupOfAtom(const InternalCoordinateSet& ics, const std::string& atomName) {
  // The resize also cuts a name longer than 8 characters, so only the first 8 take part in the
  // comparison.
  std::string padded = atomName;
  padded.resize(8, ' ');
  int found = 0;
  for (int g = 1; g <= ics.groupCount(); ++g)
    if (ics.group(g).name == padded) found = g;
  return found;
}

// Members of a group atom: from the group's last elementary coordinate back
// while the preceding one carries the same group number in slot 5, within
// the group.
std::vector<Member> membersOf(const InternalCoordinateSet& ics, int g) {
  std::vector<Member> members;
  const int first = ics.firstRowOf(g);
  const int last = ics.group(g).lastRow;
  // A group without rows, or with a last row outside the table, gives no members.
  if (last < first || last > ics.rowCount()) return members;
  // The last row sets the number to match. If slot 5 holds 2, 2, 7, 7, 7 over the group's rows,
  // the last three become members, listed from the last one back.
  const int tag = ics.row(last).atom(5);
  for (int r = last; r >= first; --r) {
    if (r < last && ics.row(r).atom(5) != tag) break;
    members.push_back({ics.row(r).atom(1), ics.row(r).coefficient});
  }
  return members;
}

// How far (in Angstrom) a group atom may stand from the weighted sum of its
// members before the warning is written.
constexpr double kGroupAtomTolerance = 0.001;

// The warning when the typed position of group atom a is not the weighted sum
// of its members' positions; the typed position is kept.
void checkGroupAtomPosition(ReportWriter& report, const MoleculeModel& m, int a,
                            const std::vector<Member>& members) {
  // Compares positions only. Coefficients are used as they stand, without being scaled to a sum of
  // 1.
  double sum[3] = {0.0, 0.0, 0.0};
  for (const Member& mem : members)
    for (int x = 1; x <= 3; ++x) sum[x - 1] += mem.coefficient * m.coord(mem.atom, x);
  double d2 = 0.0;
  for (int x = 1; x <= 3; ++x) {
    const double d = m.coord(a, x) - sum[x - 1];
    d2 += d * d;
  }
  const double distance = std::sqrt(d2);
  if (distance > kGroupAtomTolerance)
    report.write(kGroupAtomOffTemplate, {m.atom(a).name, distance, sum[0], sum[1], sum[2]});
}

// The report line goes out before the throw, so the reason for the stop is in the report.
[[noreturn]] void abortWith(ReportWriter& report, std::string_view templ,
                            std::initializer_list<FieldValue> values) {
  report.write(templ, values);
  throw StageAbort();
}

}  // namespace

// The input checks run in full before any column is moved, and a failed one leaves by StageAbort.
// On return B has its rows, internalCount their number, and columnCount covers the reference atoms
// only.
int assembleBRows(RunContext& run, const std::vector<AtomKind>& kinds, int atomCount) {
  MoleculeModel& m = run.model;
  InternalCoordinateSet& ics = m.ics;
  Matrix& B = m.B;
  const int N3 = 3 * atomCount;

  // 1. Rows.
  for (int j = 1; j <= N3; ++j) std::fill(B.column(j), B.column(j) + kMaxInternal, 0.0);
  const BMatrixRows rows = buildBMatrixRows(B.view(), positionsOf(m.coords), ics, m.atoms);
  // Written before the capacity test, so the lines of the row builder reach the report even when
  // the stage stops.
  run.writeLines(rows.lines);
  if (rows.capacityExceeded) throw StageAbort();
  const int n = rows.count;
  ics.internalCount = n;

  // 2. Group atoms: checked first, so that no column is moved when the atom
  // list cannot be right.
  std::vector<int> groupOf(static_cast<std::size_t>(atomCount) + 1, 0);
  bool anyGroupAtom = false;
  for (int a = 1; a <= atomCount; ++a) {
    groupOf[a] = groupOfAtom(ics, m.atom(a).name);
    if (groupOf[a] != 0) anyGroupAtom = true;
  }
  std::vector<std::vector<Member>> members(static_cast<std::size_t>(atomCount) + 1);
  for (int a = 1; a <= atomCount && anyGroupAtom; ++a) {
    if (groupOf[a] == 0) continue;
    const std::string& name = m.atom(a).name;
    if (kinds[a - 1] != AtomKind::Extra) abortWith(run.report, kGroupAtomNotExtraTemplate, {name});
    // Dropping a group atom's columns moves those of later atoms down by three. As only extra
    // atoms may follow, the columns of ordinary and equivalent atoms keep their places.
    for (int later = a + 1; later <= atomCount; ++later)
      if (kinds[later - 1] != AtomKind::Extra)
        abortWith(run.report, kGroupAtomNotLastTemplate, {name, m.atom(later).name});
    members[a] = membersOf(ics, groupOf[a]);
    for (const Member& mem : members[a]) {
      if (mem.atom < 1 || mem.atom > atomCount)
        abortWith(run.report, kGroupMemberMissingTemplate, {name});
      // Atoms are taken in ascending order below and a plain atom's columns are assigned, not
      // added. A member listed after the group atom would overwrite the share it had already
      // received.
      if (mem.atom >= a)
        abortWith(run.report, kGroupMemberAfterTemplate, {name, m.atom(mem.atom).name});
      // Shares are passed on once only. A member that is a group atom itself has no columns of its
      // own to take them.
      if (groupOf[mem.atom] != 0)
        abortWith(run.report, kGroupMemberIsGroupTemplate, {name, m.atom(mem.atom).name});
    }
  }
  // A separate pass, so that offset warnings appear only once all group atoms have passed the
  // checks that stop the stage.
  for (int a = 1; a <= atomCount && anyGroupAtom; ++a)
    if (groupOf[a] != 0) checkGroupAtomPosition(run.report, m, a, members[a]);
  if (anyGroupAtom) {
    // Work row counted from 1; it keeps B readable while the new row is built.
    std::vector<double> w(static_cast<std::size_t>(N3) + 1, 0.0);
    for (int i = 1; i <= n; ++i) {
      std::fill(w.begin(), w.end(), 0.0);
      // Counts the columns kept so far; a group atom adds none.
      int k = 0;
      for (int a = 1; a <= atomCount; ++a) {
        if (groupOf[a] == 0) {
          for (int x = 1; x <= 3; ++x) w[k + x] = B(i, 3 * (a - 1) + x);
          k += 3;
          continue;
        }
        // Chain rule: the group atom stands at the weighted sum of its members, so a member's
        // derivative gains coefficient times the group atom's. With atom 3 the mean of atoms 1 and
        // 2, an entry of 0.4 in column 7 adds 0.2 to columns 1 and 4.
        for (const Member& mem : members[a])
          for (int x = 1; x <= 3; ++x) {
            const double v = B(i, 3 * (a - 1) + x);
            if (v != 0.0)
              w[3 * (mem.atom - 1) + x] = w[3 * (mem.atom - 1) + x] + mem.coefficient * v;
          }
      }
      for (int j = 1; j <= k; ++j) B(i, j) = w[j];
    }
  }

  // 3. Column count: only the reference atoms keep columns.
  m.columnCount = m.columnCount - m.coordsPerAtom * (m.equivalentCount + m.extraCount);
  return n;
}

// Starts from savedB rather than B, so it can run again for the next symmetry block after B has
// been replaced. Every one of the 3 x atomCount columns is written, and those that receive nothing
// become 0.
void foldSubunits(MoleculeModel& model, const std::vector<double>& savedB, int n, int atomCount) {
  const int N3 = 3 * atomCount;
  std::vector<double> w(static_cast<std::size_t>(N3) + 1, 0.0);
  for (int i = 1; i <= n; ++i) {
    const double* row =
        savedB.data() + static_cast<std::size_t>(i - 1) * N3;  // row[j - 1] = B(i, j)
    std::fill(w.begin(), w.end(), 0.0);
    for (int a = 1; a <= atomCount; ++a) {
      const Atom& atom = model.atom(a);
      const int e = atom.equivalent;
      const int s = atom.subunit;
      // Coefficients are counted from subunit 0, transforms from subunit 1, hence the s - 1 below.
      // Subunit 0 is taken without a turn.
      const double c = model.coefficients[static_cast<std::size_t>(s)];
      for (int x = 1; x <= 3; ++x) {
        double v;
        if (s == 0) {
          v = row[3 * (a - 1) + x - 1];
        } else {
          const Matrix3& T = model.T[static_cast<std::size_t>(s - 1)];
          v = 0.0;
          for (int y = 1; y <= 3; ++y) v = v + T[x - 1][y - 1] * row[3 * (a - 1) + y - 1];
        }
        // With coefficients 1 and -1, entries of 0.5 from subunit 0 and 0.3 from the turned atom
        // leave 0.2 on the reference atom.
        w[3 * (e - 1) + x] = w[3 * (e - 1) + x] + c * v;
      }
    }
    for (int j = 1; j <= N3; ++j) model.B(i, j) = w[j];
  }
}

// Uses CM as work space, so its former contents are lost. Masses must be above 0, as their roots
// are divisors.
void transformBMatrix(RunContext& run, int n, int atomCount) {
  MoleculeModel& m = run.model;
  Matrix& B = m.B;
  Matrix& G = m.CM;
  const int NB = m.columnCount;
  std::vector<double> root(static_cast<std::size_t>(NB) + 1, 0.0);
  // Three columns belong to each atom: j = 4 to 6 take the mass of atom 2. The roots are kept
  // because the masses are reset at the end.
  for (int j = 1; j <= NB; ++j) root[j] = std::sqrt(m.atom((j - 1) / 3 + 1).mass);

  // G = B^T B, mass-weighted, lower triangle.
  for (int s = 1; s <= NB; ++s)
    for (int r = s; r <= NB; ++r) {
      double sum = 0.0;
      for (int i = 1; i <= n; ++i) sum = sum + B(i, r) * B(i, s);
      G(r, s) = sum / (root[r] * root[s]);
    }

  std::vector<double> eigenvalues(static_cast<std::size_t>(NB) + 1, 0.0);
  std::vector<double> work(static_cast<std::size_t>(NB) + 1, 0.0);
  run.writeLines(symqrFailLine(
      solveSymmetricEigenproblem(G.view(NB, NB), VectorView::of(eigenvalues, NB),
                                 VectorView::of(work, NB), run.machineEpsilon, run.threads.get())));

  // Each row onto the eigenvectors, divided by the root masses.
  std::vector<double> row(static_cast<std::size_t>(NB) + 1, 0.0);
  std::vector<double> out(static_cast<std::size_t>(NB) + 1, 0.0);
  for (int i = 1; i <= n; ++i) {
    // The row is copied first, since each new entry needs all the old ones. The solver has left
    // the eigenvectors in the columns of G.
    for (int k = 1; k <= NB; ++k) row[k] = B(i, k);
    for (int j = 1; j <= NB; ++j) {
      const double* v = G.column(j);  // v[k - 1] = V(k, j)
      double sum = 0.0;
      for (int k = 1; k <= NB; ++k) sum = sum + row[k] * v[k - 1] / root[k];
      out[j] = sum;
    }
    for (int j = 1; j <= NB; ++j) B(i, j) = out[j];
  }
  // The masses are now contained in B; leaving them in place would let a later mass weighting
  // count them twice.
  for (int a = 1; a <= atomCount; ++a) m.atom(a).mass = 1.0;
}

// Packs the columns in place, from low to high. The target never lies above the source, so nothing
// is overwritten before it is read: with d = 2, atom 3 moves from column 7 to 5, after atom 2 has
// moved from 5 to 4. columnCount is not changed here.
void reduceColumns(MoleculeModel& model, int n, int atomCount) {
  const int d = model.coordsPerAtom;
  if (d >= 3) return;
  for (int a = 1; a <= atomCount; ++a)
    for (int x = 1; x <= d; ++x) {
      const int to = d * (a - 1) + x;
      const int from = 3 * (a - 1) + x;
      for (int i = 1; i <= n; ++i) model.B(i, to) = model.B(i, from);
    }
}

void listBMatrix(ReportWriter& report, const MoleculeModel& model, int n, bool transformed) {
  report.write(transformed ? kBHeadingTransformed : kBHeading);
  report.write(kBColumnHeading);
  const int NB = model.columnCount;
  // All elements go into one write, so the format can run on with five triples to a line across
  // row ends. Without elements only the headings appear.
  FieldList values;
  values.reserve(static_cast<std::size_t>(3) * n * NB);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= NB; ++j) {
      values.emplace_back(i);
      values.emplace_back(j);
      values.emplace_back(model.B(i, j));
    }
  if (!values.empty()) report.write(kBElements, values);
}

}  // namespace tarvek
