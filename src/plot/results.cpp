// Reading the results file of the frequency stage.
#include "plot/results.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "base/errors.h"

namespace tarvek::plot {

namespace {

// Parses the text of the results file into a Results value line by line, and throws FatalError
// with the line number when a needed word is missing or bad. parseResults wraps a line in a
// LineReader and picks the branch by its first word; the reader then takes the remaining words in
// order, so the calls in a branch must follow the layout of the line. A matrix line opens a
// section, and the intensity and observation lines after it go to that latest matrix.
struct LineReader {
  int number;
  std::istringstream words;

  [[noreturn]] void fail(const std::string& what) const {
    throw FatalError(std::string(kResultsFile) + ": line " + std::to_string(number) + ": " + what);
  }
  std::string word(const char* what) {
    std::string w;
    if (!(words >> w)) fail(std::string("no ") + what);
    return w;
  }
  double real(const char* what) {
    const std::string w = word(what);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(w.c_str(), &end);
    // The whole word has to be a number: 1.5x stops at x and is refused. errno is cleared
    // beforehand because strtod sets it only on a range error.
    if (end == w.c_str() || *end != '\0' || errno == ERANGE)
      fail(std::string("bad ") + what + " '" + w + "'");
    return v;
  }
  int integer(const char* what) {
    const std::string w = word(what);
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(w.c_str(), &end, 10);
    // The bounds of one million keep the cast to int from losing anything where long is wider.
    if (end == w.c_str() || *end != '\0' || errno == ERANGE || v < -1000000 || v > 1000000)
      fail(std::string("bad ") + what + " '" + w + "'");
    return static_cast<int>(v);
  }
};

}  // namespace

Results parseResults(const std::string& text) {
  Results r;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool ended = false;
  ResultsMatrix* matrix = nullptr;
  while (std::getline(in, line)) {
    ++number;
    LineReader l{number, std::istringstream(line)};
    std::string kind;
    if (!(l.words >> kind)) continue;
    if (number == 1) {
      if (kind != "tarvek-results") l.fail("not a results file of the frequency stage");
      const int version = l.integer("version");
      if (version != kResultsVersion)
        l.fail("layout version " + std::to_string(version) + ", this program reads version " +
               std::to_string(kResultsVersion));
      continue;
    }
    if (ended) break;
    if (kind == "fit") {
      r.observations = l.integer("observation count");
      r.varied = l.integer("varied count");
      r.iterations = l.integer("iteration count");
      // Read although unused: the words are positional, so the saved flag can be reached only past
      // this one, and a bad value is still reported.
      l.integer("convergence flag");
      r.saved = l.integer("saved flag") == 1;
      l.real("chi-square");
      l.real("sigma");
      r.rms = l.real("RMS error");
    } else if (kind == "parameter") {
      ResultsParameter p;
      p.number = l.integer("parameter number");
      // Numbers must run 1, 2, 3 without a gap, so parameter n is found at index n - 1.
      if (p.number != static_cast<int>(r.parameters.size()) + 1) l.fail("parameters out of order");
      p.varied = l.integer("varied flag") == 1;
      p.before = l.real("value before the fit");
      l.real("variation range");
      p.after = l.real("value after the fit");
      r.parameters.push_back(p);
    } else if (kind == "matrix") {
      ResultsMatrix m;
      m.number = l.integer("matrix number");
      m.dimension = l.integer("dimension");
      if (m.number < 1 || m.dimension < 1) l.fail("bad matrix number or dimension");
      r.matrices.push_back(m);
      // Taken afresh after push_back, which may move the elements and leave an older pointer
      // dangling.
      matrix = &r.matrices.back();
    } else if (kind == "ir" || kind == "raman") {
      if (matrix == nullptr) l.fail(kind + " before the first matrix");
      const int mode = l.integer("mode number");
      if (mode < 1 || mode > matrix->dimension)
        l.fail("mode " + std::to_string(mode) + " out of range");
      std::vector<double>& list = kind == "ir" ? matrix->ir : matrix->raman;
      // Allocated at the first intensity of its kind, so an empty list means none was given. With
      // dimension 3, a single line for mode 2 with 5.0 leaves 0, 5, 0.
      if (list.empty()) list.assign(static_cast<std::size_t>(matrix->dimension), 0.0);
      list[static_cast<std::size_t>(mode - 1)] =
          l.real(kind == "ir" ? "IR intensity" : "Raman activity");
    } else if (kind == "observed") {
      if (matrix == nullptr) l.fail("observed before the first matrix");
      ResultsObservation o;
      l.integer("observation number");
      if (l.integer("matrix number") != matrix->number) l.fail("observation of another matrix");
      o.mode = l.integer("mode number");
      o.givenMode = l.integer("mode number of the deck");
      o.wavenumber = l.real("observed wavenumber");
      if (o.mode < 1 || o.mode > matrix->dimension || o.givenMode < 1 ||
          o.givenMode > matrix->dimension)
        l.fail("mode out of range");
      matrix->observations.push_back(o);
    } else if (kind == "end") {
      ended = true;
    }
    // job, mode, jacobian and words of later layouts are not needed here.
  }
  if (number == 0) throw FatalError(std::string(kResultsFile) + ": the file is empty");
  // Without the end line the text counts as cut short, and the values read so far are not
  // returned.
  if (!ended)
    throw FatalError(std::string(kResultsFile) + ": the file ends before its end line (line " +
                     std::to_string(number) + ")");
  return r;
}

}  // namespace tarvek::plot
