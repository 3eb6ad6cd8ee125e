// tarvek-plot: pictures of a finished job, one file per matrix.
#pragma once

#include <iosfwd>
#include <string>

namespace tarvek::plot {

enum class What { kSpectrum, kPed, kFit };
enum class Format { kSvg, kPng, kPdf };

struct PlotOptions {
  What what = What::kSpectrum;
  Format format = Format::kSvg;
  int matrix = 0;           // 0: every matrix
  std::string output;       // -o NAME; empty: WHAT-N.FORMAT
  double bandWidth = 10.0;  // --width, cm-1
};

const char* whatName(What w);      // "spectrum", "ped", "fit"
const char* formatName(Format f);  // "svg", "png", "pdf"

// The file of matrix `number`: without a name WHAT-N.FORMAT; with a name,
// the name itself when the job has one matrix (`single`), else the name with
// "-N" before its extension ("out.svg" -> "out-2.svg").
std::string outputName(const PlotOptions& o, int number, bool single);

// The whole tool in the working directory. One line on `out` per file
// written or matrix skipped, one line on `err` for an error. Returns 0 when
// every picture asked for was written, 1 when some matrix was skipped or
// nothing was written, 2 for bad input or files (then nothing is written).
int runPlot(const PlotOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tarvek::plot
