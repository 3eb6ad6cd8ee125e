/*
 * Forms the Gram matrix of the weighted, column-scaled Jacobian and reads from its eigenvalues how
 * firmly a fit fixes its parameters. The eigenvalues give the singular values and the condition
 * number; the eigenvectors of the small ones are carried back to the parameters' own units and
 * normalised. Such a combination is then applied to the full mode Jacobian to find unobserved
 * modes that respond to it. The step back divides by the same column scales that were applied at
 * the start, so the two must stay consistent.
 */
#include "analysis/fitspace.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "analysis/vibspace.h"

namespace tarvek::analysis {

FitDeterminacy analyzeFitDeterminacy(ConstMatrixView modeDerivatives,
                                     const std::vector<int>& observedRows,
                                     const std::vector<double>& weights) {
  FitDeterminacy out;
  const int nm = modeDerivatives.rows();
  const int nv = modeDerivatives.cols();
  const int no = static_cast<int>(observedRows.size());
  out.varied = nv;
  out.observations = no;
  // With nothing varied the singular values stay empty and the condition number 0. Past this point
  // nv is at least 1, which front() and back() below rely on.
  if (nv == 0) return out;

  // J: the weighted observed rows; its columns scaled to unit length (a
  // parameter no observation depends on keeps the scale 1 and gives 0).
  auto idx = [](int i, int j, int ld) {
    return static_cast<std::size_t>(i) + static_cast<std::size_t>(ld) * j;
  };
  std::vector<double> J(static_cast<std::size_t>(no) * nv);
  for (int o = 0; o < no; ++o) {
    // A negative weight counts as 0, since its root would be NaN. Such a row still counts in
    // out.observations.
    const double w = std::sqrt(std::max(weights[static_cast<std::size_t>(o)], 0.0));
    for (int p = 0; p < nv; ++p)
      J[idx(o, p, no)] = w * modeDerivatives(observedRows[static_cast<std::size_t>(o)] + 1, p + 1);
  }
  std::vector<double> scale(static_cast<std::size_t>(nv), 1.0);
  for (int p = 0; p < nv; ++p) {
    double s = 0.0;
    for (int o = 0; o < no; ++o) s += J[idx(o, p, no)] * J[idx(o, p, no)];
    if (s > 0.0) scale[static_cast<std::size_t>(p)] = std::sqrt(s);
    for (int o = 0; o < no; ++o) J[idx(o, p, no)] /= scale[static_cast<std::size_t>(p)];
  }
  // S^T S and its eigenvalues: the squared singular values, ascending.
  std::vector<double> n(static_cast<std::size_t>(nv) * nv, 0.0);
  // The lower triangle is enough for symmetricEigen, which overwrites n with the eigenvectors;
  // column k belongs to mu[k].
  for (int b = 0; b < nv; ++b)
    for (int a = b; a < nv; ++a) {
      double s = 0.0;
      for (int o = 0; o < no; ++o) s += J[idx(o, a, no)] * J[idx(o, b, no)];
      n[idx(a, b, nv)] = s;
    }
  const std::vector<double> mu = symmetricEigen(n, nv);
  for (int k = nv - 1; k >= 0; --k)
    out.singularValues.push_back(std::sqrt(std::max(mu[static_cast<std::size_t>(k)], 0.0)));
  const double largest = out.singularValues.front();
  const double smallest = out.singularValues.back();
  out.conditionNumber =
      smallest > 0.0 ? largest / smallest : std::numeric_limits<double>::infinity();

  std::vector<bool> observed(static_cast<std::size_t>(nm), false);
  for (int r : observedRows)
    if (r >= 0 && r < nm) observed[static_cast<std::size_t>(r)] = true;
  for (int k = 0; k < nv; ++k) {
    const double sv = std::sqrt(std::max(mu[static_cast<std::size_t>(k)], 0.0));
    const double relative = largest > 0.0 ? sv / largest : 0.0;
    // mu ascends, so the first well determined direction ends the search.
    if (relative > kPoorlyDetermined) break;
    WeakCombination c;
    c.undetermined = relative <= kUndetermined;
    c.singularValue = relative;
    // Back to the parameters' own units: dp = D^-1 u.
    c.parameters.resize(static_cast<std::size_t>(nv));
    double big = 0.0;
    for (int p = 0; p < nv; ++p) {
      c.parameters[static_cast<std::size_t>(p)] =
          n[idx(p, k, nv)] / scale[static_cast<std::size_t>(p)];
      big = std::max(big, std::fabs(c.parameters[static_cast<std::size_t>(p)]));
    }
    // The sign of an eigenvector is arbitrary, so it is fixed here. For (0.001, -2, 1) the limit
    // is 0.01: 0.001 is passed over, -2 decides, and the result is (-0.0005, 1, -0.5).
    double sign = 1.0;
    for (double x : c.parameters)
      if (std::fabs(x) >= 0.005 * big) {
        sign = x > 0.0 ? 1.0 : -1.0;
        break;
      }
    if (big > 0.0)
      for (double& x : c.parameters) x *= sign / big;
    // How much every mode moves along it.
    std::vector<double> change(static_cast<std::size_t>(nm), 0.0);
    double most = 0.0, scaleOfAll = 0.0;
    for (int m = 0; m < nm; ++m) {
      // s is the net change of the mode and t the same sum without cancellation. Terms 1 and -1
      // give s = 0 and t = 2, which shows that a tiny s is only rounding.
      double s = 0.0, t = 0.0;
      for (int p = 0; p < nv; ++p) {
        s += modeDerivatives(m + 1, p + 1) * c.parameters[static_cast<std::size_t>(p)];
        t += std::fabs(modeDerivatives(m + 1, p + 1) * c.parameters[static_cast<std::size_t>(p)]);
      }
      change[static_cast<std::size_t>(m)] = std::fabs(s);
      most = std::max(most, std::fabs(s));
      scaleOfAll = std::max(scaleOfAll, t);
    }
    // Changes that are only rounding of cancelling terms name no mode.
    if (most > kUndetermined * scaleOfAll) {
      std::vector<int> order;
      for (int m = 0; m < nm; ++m)
        if (!observed[static_cast<std::size_t>(m)] &&
            change[static_cast<std::size_t>(m)] >= kCandidateShare * most)
          order.push_back(m);
      std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return change[static_cast<std::size_t>(a)] > change[static_cast<std::size_t>(b)];
      });
      if (static_cast<int>(order.size()) > kMaxCandidates) order.resize(kMaxCandidates);
      c.candidates = std::move(order);
    }
    out.weak.push_back(std::move(c));
  }
  return out;
}

}  // namespace tarvek::analysis
