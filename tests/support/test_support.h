// Helpers shared by the unit tests: in-memory decks and reports, temporary
// working directories.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/deck.h"
#include "base/matrix.h"
#include "base/report.h"
#include "text_files.h"

namespace tarvek::testing {

// A deck line from text (padded to 80 columns).
DeckLine line(const std::string& text, int number = 1);

// Whole files and the lines of a text or a file (without terminators).
using text::readFile;
using text::readLines;
using text::splitLines;

// The fenced block (between lines "```") that follows `marker` in a guide's
// text, with its last line end; empty when there is none.
std::string fencedBlockAfter(const std::string& text, const std::string& marker);

// A small matrix given by its rows, in column-major storage for views.
struct RowMatrix {
  std::vector<double> data;
  int rows = 0, cols = 0;
  ConstMatrixView view() const { return ConstMatrixView(data.data(), rows, rows, cols); }
};
RowMatrix matrixOf(const std::vector<std::vector<double>>& rows);

// A line source over in-memory text.
std::unique_ptr<LineSource> source(const std::string& text, const std::string& name = "deck");

// A report writer that collects its output.
struct CapturedReport {
  std::ostringstream out;
  ReportWriter writer{out};
  std::string text() const { return out.str(); }
  std::vector<std::string> lines() const { return splitLines(out.str()); }
};

// A fresh empty temporary directory that becomes the working directory for
// the lifetime of the object (the previous one is restored afterwards).
class TempWorkDir {
 public:
  TempWorkDir();
  ~TempWorkDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace tarvek::testing
