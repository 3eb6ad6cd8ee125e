/*
 * Gathers what a frequency fit leaves behind into one FrequencyResults record and turns that
 * record into text lines that each begin with a keyword. The parameters and counts are collected
 * once, while each matrix is appended by its own call, which also forms the derivatives of its
 * observed modes again from the C-matrix list. The job, title, iteration count and chi-square
 * figures are not set here, so the caller has to fill them before the text is formed. Formatting
 * only reads the record, and writing comes last.
 */
#include "molfit/results.h"

#include <cmath>
#include <cstdio>

#include "base/capacities.h"
#include "model/staged_file.h"

namespace tarvek {

namespace {

// Strips the blank character only, so tabs stay. An all-blank string becomes empty, and
// formatResults leaves an empty title off its line.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// A name field of the file: the name without blanks, "-" for a blank name.
std::string nameField(const std::string& name) {
  // Fields are separated by a blank, so one inside a name would shift every field after it: "C 1"
  // is written as "C1".
  std::string out;
  for (char c : name)
    if (c != ' ') out.push_back(c);
  return out.empty() ? "-" : out;
}

// Numbers in full precision: read back, they give the same double.
std::string number(double v) {
  // The longest finite value takes 24 characters (sign, 17 digits, point, exponent such as e-308),
  // so 40 leave room for the closing null.
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

void add(std::string& line, double v) {
  line += ' ';
  line += number(v);
}

void add(std::string& line, int v) {
  line += ' ';
  line += std::to_string(v);
}

void add(std::string& line, const std::string& word) {
  line += ' ';
  line += word;
}

}  // namespace

// Two index bases meet here: initialValues and initialRanges are read at the parameter number, so
// they need NPARM + 1 entries, while errors starts at 0 and follows the order of the varied list.
void collectParameters(FrequencyResults& results, const ForceField& ff, const FitState& fit,
                       const std::vector<double>& initialValues,
                       const std::vector<double>& initialRanges,
                       const std::vector<double>& errors) {
  const int NPARM = ff.parameterCount();
  // Inverse of the varied list, 0 meaning held fixed. With varied = {4, 2}, position[4] is 1 and
  // position[2] is 2. Numbers outside 1..NPARM are passed over.
  std::vector<int> position(static_cast<std::size_t>(NPARM) + 1, 0);
  for (int a = 1; a <= fit.variedCount(); ++a) {
    const int p = fit.varied[static_cast<std::size_t>(a - 1)];
    if (p >= 1 && p <= NPARM) position[static_cast<std::size_t>(p)] = a;
  }
  // A second call replaces the parameters; the matrices already collected stay.
  results.parameters.clear();
  for (int p = 1; p <= NPARM; ++p) {
    const ForceFieldParameter& par = ff.parameter(p);
    ResultsParameter r;
    r.number = p;
    const int a = position[static_cast<std::size_t>(p)];
    r.varied = a > 0;
    r.initialValue = initialValues[static_cast<std::size_t>(p)];
    r.initialRange = initialRanges[static_cast<std::size_t>(p)];
    r.finalValue = par.value;
    // An empty or short error list leaves the error at its default of 0.
    if (a > 0 && static_cast<std::size_t>(a) <= errors.size())
      r.error = errors[static_cast<std::size_t>(a - 1)];
    // A parameter without a valid first term keeps empty names, which are later written as "-".
    if (par.firstTerm >= 1 && par.firstTerm <= ff.termCount()) {
      r.name1 = ff.term(par.firstTerm).name1;
      r.name2 = ff.term(par.firstTerm).name2;
    }
    results.parameters.push_back(std::move(r));
  }
  results.observations = fit.observationCount();
  results.varied = fit.variedCount();
}

// Appends one matrix per call, so the file lists the blocks in the order of the calls.
void collectMatrix(FrequencyResults& results, int block, const std::string& title,
                   ConstVectorView eigenvalues, ConstVectorView wavenumbers, ConstMatrixView U,
                   const CMatrixList& list, const ForceField& ff, const FitState& fit,
                   const std::vector<ObservedFrequency>& given, int SCALF,
                   const std::vector<double>* ir, const std::vector<double>* raman,
                   const std::vector<double>* depolarisation) {
  const int n = U.cols();
  ResultsMatrix m;
  m.number = block;
  m.dimension = n;
  m.title = trimmed(title);
  for (int i = 1; i <= n; ++i) {
    m.eigenvalues.push_back(eigenvalues(i));
    m.wavenumbers.push_back(wavenumbers(i));
  }
  // The intensity vectors may be longer than this block has modes; at most the first n entries are
  // copied.
  const auto firstModes = [n](const std::vector<double>& v) {
    return std::vector<double>(v.begin(), v.begin() + std::min<std::size_t>(n, v.size()));
  };
  if (ir) {
    m.haveIr = true;
    m.ir = firstModes(*ir);
  }
  if (raman && depolarisation) {
    m.haveRaman = true;
    m.raman = firstModes(*raman);
    m.depolarisation = firstModes(*depolarisation);
  }

  // The eigenvalue derivatives J(c, kv) of every mode at the final values,
  // as the refinement forms them.
  const int NV = fit.variedCount();
  const int NPARM = ff.parameterCount();
  std::vector<int> position(static_cast<std::size_t>(NPARM) + 1, 0);
  for (int a = 1; a <= NV; ++a) {
    const int p = fit.varied[static_cast<std::size_t>(a - 1)];
    if (p >= 1 && p <= NPARM) position[static_cast<std::size_t>(p)] = a;
  }
  // Stored with n entries per varied parameter. The max keeps the array from being empty when
  // nothing is varied.
  std::vector<double> J(static_cast<std::size_t>(n) * std::max(NV, 1), 0.0);
  bool haveJ = false;
  const double factorSquared = kWavenumberFactor * kWavenumberFactor;
  for (int k = 1; k <= fit.observationCount(); ++k) {
    const ObservedFrequency& o = fit.observations[static_cast<std::size_t>(k - 1)];
    // k runs over the observations of all blocks, so the index stored below can have gaps within
    // one matrix.
    if (o.blockNumber != block || o.modeNumber < 1 || o.modeNumber > n) continue;
    // Formed once, at the first observation that belongs to this block; a block without
    // observations avoids the cost. With NV = 0 the derivative lists stay empty.
    if (!haveJ && NV > 0) {
      // Transposed copy of the modes: the n components of one coordinate lie next to each other,
      // the layout handed to blockJacobian.
      std::vector<double> Ut(static_cast<std::size_t>(n) * n);
      const MatrixView byCoordinate(Ut.data(), n, n, n);  // column i: U(i, .)
      for (int c = 1; c <= n; ++c)
        for (int i = 1; i <= n; ++i) byCoordinate(c, i) = U(i, c);
      blockJacobian(list, Ut.data(), n, n, position, ff, SCALF, NV, J.data(), n);
      haveJ = true;
    }
    ResultsObservation r;
    r.index = k;
    r.matrix = block;
    r.mode = o.modeNumber;
    // Paired by position in the list, so the given list must keep the order of the fit's
    // observations. Past its end the current mode number stands in.
    r.givenMode = static_cast<std::size_t>(k) <= given.size()
                      ? given[static_cast<std::size_t>(k - 1)].modeNumber
                      : o.modeNumber;
    r.wavenumber = kWavenumberFactor * std::sqrt(o.targetEigenvalue);
    r.weight = o.fitWeight;
    r.printedWeight = 4.0 * o.targetEigenvalue * o.fitWeight;
    const double w = std::fabs(wavenumbers(o.modeNumber));
    // d w / d p = WavenumberFactor^2 / (2 |w|) d e / d p; a mode of
    // wavenumber 0 has no such derivative and gets 0, with weight 0.
    const double toWavenumber = w > 0.0 ? factorSquared / (2.0 * w) : 0.0;
    // The inverse of the factor above. With WavenumberFactor = 2 and w = 4, toWavenumber is 4 / 8
    // = 0.5 and toEigenvalue is 8 / 4 = 2; a fitWeight of 3 then gives a wavenumber weight of 3 *
    // 2 * 2 = 12. Weight times squared derivative is thus the same in both scales.
    const double toEigenvalue = 2.0 * w / factorSquared;
    r.wavenumberWeight = w > 0.0 ? o.fitWeight * toEigenvalue * toEigenvalue : 0.0;
    const ConstMatrixView jacobian(J.data(), n, n, std::max(NV, 1));
    for (int a = 1; a <= NV; ++a) r.derivatives.push_back(toWavenumber * jacobian(o.modeNumber, a));
    m.observations.push_back(std::move(r));
  }
  results.matrices.push_back(std::move(m));
}

std::string formatResults(const FrequencyResults& results) {
  std::string text = "tarvek-results " + std::to_string(kResultsVersion) + "\n";
  std::string line = "job";
  add(line, results.job);
  // Titles may hold blanks, so they stand last on their line, where they cannot shift other
  // fields.
  if (!results.title.empty()) add(line, results.title);
  text += line + "\n";
  line = "fit";
  add(line, results.observations);
  add(line, results.varied);
  add(line, results.iterations);
  add(line, results.limitReached ? 1 : 0);
  add(line, results.saved ? 1 : 0);
  add(line, results.chiSquare);
  add(line, results.sigma);
  add(line, results.rmsError);
  text += line + "\n";
  for (const ResultsParameter& p : results.parameters) {
    line = "parameter";
    add(line, p.number);
    add(line, p.varied ? 1 : 0);
    add(line, p.initialValue);
    add(line, p.initialRange);
    add(line, p.finalValue);
    add(line, p.error);
    add(line, nameField(p.name1));
    add(line, nameField(p.name2));
    text += line + "\n";
  }
  for (const ResultsMatrix& m : results.matrices) {
    line = "matrix";
    add(line, m.number);
    add(line, m.dimension);
    if (!m.title.empty()) add(line, m.title);
    text += line + "\n";
    for (int i = 1; i <= m.dimension; ++i) {
      const std::size_t k = static_cast<std::size_t>(i - 1);
      line = "mode";
      add(line, i);
      add(line, m.wavenumbers[k]);
      add(line, m.eigenvalues[k]);
      text += line + "\n";
      // Intensity lines follow their mode line and repeat its number; a mode beyond the end of the
      // vector gets none.
      if (m.haveIr && k < m.ir.size()) {
        line = "ir";
        add(line, i);
        add(line, m.ir[k]);
        text += line + "\n";
      }
      if (m.haveRaman && k < m.raman.size()) {
        line = "raman";
        add(line, i);
        add(line, m.raman[k]);
        add(line, m.depolarisation[k]);
        text += line + "\n";
      }
    }
    for (const ResultsObservation& o : m.observations) {
      line = "observed";
      add(line, o.index);
      add(line, o.matrix);
      add(line, o.mode);
      add(line, o.givenMode);
      add(line, o.wavenumber);
      add(line, o.weight);
      add(line, o.printedWeight);
      text += line + "\n";
      // Carries the same index as the observed line before it. The derivatives have no count of
      // their own: there is one per varied parameter, the second number of the fit line.
      line = "jacobian";
      add(line, o.index);
      add(line, o.wavenumberWeight);
      for (double d : o.derivatives) add(line, d);
      text += line + "\n";
    }
  }
  // Closes every text, even one without matrices, so a text that lacks it is incomplete.
  text += "end\n";
  return text;
}

void writeResultsFile(const FrequencyResults& results) {
  // The whole text is formed before the file is touched.
  const std::string text = formatResults(results);
  replaceFileWithText(kResultsFile, text);
}

}  // namespace tarvek
