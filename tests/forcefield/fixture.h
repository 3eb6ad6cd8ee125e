// A small molecule built by hand for the C-matrix tests: atoms, coordinate
// groups and rows filled directly, lengths and cosines computed here from the
// positions, a force field of terms and parameters, and a C-matrix to fill.
#pragma once

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/matrix.h"
#include "forcefield/cmatr.h"
#include "model/model.h"
#include "support/test_support.h"

namespace tarvek::testing {

inline std::string name8(const std::string& s) {
  std::string r = s.substr(0, 8);
  r.resize(8, ' ');
  return r;
}

struct FfFixture {
  std::unique_ptr<MoleculeModel> owner = std::make_unique<MoleculeModel>();
  MoleculeModel& model = *owner;
  ForceField ff;
  CapturedReport report;
  std::unique_ptr<Matrix> C = std::make_unique<Matrix>();
  std::vector<double> coefficients;
  std::vector<double> diagonal;  // indexed by internal coordinate
  int SCALF = 0;

  int atom(const std::string& name, double x, double y, double z, int equivalent = 0) {
    const int a = ++model.atomCount;
    Atom& at = model.atom(a);
    at.name = name;
    at.name.resize(6, ' ');
    at.equivalent = equivalent == 0 ? a : equivalent;
    model.coord(a, 1) = x;
    model.coord(a, 2) = y;
    model.coord(a, 3) = z;
    model.columnCount = 3 * a;
    return a;
  }

  void group(const std::string& name) {
    CoordinateGroup g;
    g.name = name8(name);
    g.lastRow = model.ics.rowCount();
    model.ics.groups.push_back(g);
  }

  // Appends a row to the current group; a new internal coordinate unless
  // `join` (rows joined by "+"), or `hidden` (a bond shared with the next row).
  int row(int type, std::initializer_list<int> atoms, bool join = false, int slot5 = 0,
          double coefficient = 1.0) {
    ElementaryCoordinate e;
    e.type = type;
    int k = 0;
    for (int a : atoms) e.slot[k++] = a;
    e.slot[4] = slot5;
    if (!join && !pendingHidden) ++internal;
    pendingHidden = false;
    e.internal = internal;
    e.coefficient = coefficient;
    model.ics.rows.push_back(e);
    model.ics.groups.back().lastRow = model.ics.rowCount();
    model.ics.internalCount = internal;
    return internal;
  }
  // A hidden bond: it takes the number of the row after it.
  void hidden(int a, int b) {
    ElementaryCoordinate e;
    e.type = kStretch;
    e.slot[0] = a;
    e.slot[1] = b;
    e.slot[4] = 1;
    e.internal = internal + 1;
    model.ics.rows.push_back(e);
    model.ics.groups.back().lastRow = model.ics.rowCount();
    pendingHidden = true;
    ++internal;
  }

  double dist(int a, int b) const {
    double s = 0.0;
    for (int x = 1; x <= 3; ++x) {
      const double d = model.coord(b, x) - model.coord(a, x);
      s += d * d;
    }
    return std::sqrt(s);
  }
  double cosAt(int a, int b, int c) const {
    double s = 0.0;
    for (int x = 1; x <= 3; ++x) {
      s += (model.coord(a, x) - model.coord(b, x)) * (model.coord(c, x) - model.coord(b, x));
    }
    return s / (dist(a, b) * dist(c, b));
  }
  // Lengths of the stretches and cosines of the bends, as the B-matrix rows
  // leave them.
  void geometry() {
    for (ElementaryCoordinate& e : model.ics.rows) {
      if (e.type == kStretch) e.lengthOrCosine = dist(e.slot[0], e.slot[1]);
      if (e.type == kBend) e.lengthOrCosine = cosAt(e.slot[0], e.slot[1], e.slot[2]);
    }
  }

  int term(const std::string& n1, const std::string& n2 = "", double factor = 1.0,
           int typeCode = 0) {
    ParameterTerm t;
    t.name1 = name8(n1);
    t.name2 = name8(n2);
    t.factor = factor;
    t.typeCode = typeCode;
    ff.terms.push_back(t);
    return ff.termCount();
  }
  int parameter(double value, int firstTerm, int lastTerm, int pairIndex = 0) {
    ForceFieldParameter p;
    p.value = value;
    p.firstTerm = firstTerm;
    p.lastTerm = lastTerm;
    p.pairIndex = pairIndex;
    ff.parameters.push_back(p);
    return ff.parameterCount();
  }
  // A statement of one term and one value pair.
  int single(const std::string& n1, const std::string& n2 = "", double factor = 1.0,
             int typeCode = 0) {
    const int t = term(n1, n2, factor, typeCode);
    return parameter(1.0, t, t);
  }

  void run(int p, int NBTYP, int print = 0) {
    CMatrixInput in{model,
                    ff,
                    ConstVectorView::of(coefficients, static_cast<int>(coefficients.size())),
                    model.columnCount,
                    SCALF,
                    diagonal.empty() ? nullptr : &diagonal};
    buildCMatrix(C->view(), model.ics.internalCount, p, NBTYP, in, print).writeTo(report.writer);
  }

  // Non-zero elements of the lower triangle of order n as (i, j, value).
  struct Element {
    int i, j;
    double v;
  };
  std::vector<Element> nonZero(int n) const {
    std::vector<Element> out;
    for (int j = 1; j <= n; ++j) {
      for (int i = j; i <= n; ++i) {
        if ((*C)(i, j) != 0.0) out.push_back({i, j, (*C)(i, j)});
      }
    }
    return out;
  }

 private:
  int internal = 0;
  bool pendingHidden = false;
};

}  // namespace tarvek::testing
