// tarvek-plot: reads a finished job and writes its pictures.
#include "plot/plot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "model/manifest.h"
#include "model/run_lock.h"
#include "plot/charts.h"
#include "plot/job.h"
#include "plot/picture.h"
#include "plot/results.h"

namespace tarvek::plot {

// Turns a finished job into picture files in a fixed order of stages. runPlot first makes sure
// that no other run holds the directory and that the work files match a manifest if there is one,
// then reads the job and checks the options against it. Next it lists the wanted matrices with a
// skip reason or a file name, and only after the whole list has passed does it draw and write. SVG
// files are written by a helper here, while PNG and PDF go to renderWithCairo.
const char* whatName(What w) {
  switch (w) {
    case What::kPed:
      return "ped";
    case What::kFit:
      return "fit";
    default:
      return "spectrum";
  }
}

const char* formatName(Format f) {
  switch (f) {
    case Format::kPng:
      return "png";
    case Format::kPdf:
      return "pdf";
    default:
      return "svg";
  }
}

std::string outputName(const PlotOptions& o, int number, bool single) {
  const std::string n = std::to_string(number);
  if (o.output.empty()) return std::string(whatName(o.what)) + "-" + n + "." + formatName(o.format);
  if (single) return o.output;
  // "-N" goes before the extension of the last path component.
  const std::size_t slash = o.output.find_last_of('/');
  // A dot starts an extension only past the first character of the last path component: run.1/out
  // and dir/.plot have none and become run.1/out-2 and dir/.plot-2.
  const std::size_t dot = o.output.find_last_of('.');
  const bool hasExtension =
      dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
  if (!hasExtension) return o.output + "-" + n;
  return o.output.substr(0, dot) + "-" + n + o.output.substr(dot);
}

namespace {

// Why the picture of matrix m cannot be drawn, or an empty text.
std::string skipReason(const PlotOptions& o, const MatrixData& m) {
  if (m.vibrations().empty()) return "it has no vibrational mode (every eigenvalue is below 1e-6)";
  switch (o.what) {
    case What::kPed:
      if (m.geometry.internalCount < 1) return "it has no internal coordinates";
      if (m.geometry.equivalentCount > 0)
        return "it is a symmetry block of a molecule built from subunits, whose coordinates "
               "are not independent within the block (the report's P.E.D. gives its shares)";
      break;
    case What::kFit:
      if (m.observations.empty()) return "no observed wavenumber belongs to it";
      break;
    case What::kSpectrum:
      break;
  }
  return {};
}

Picture drawPicture(const PlotOptions& o, const MatrixData& m, const JobData& job,
                    const PedTable& ped) {
  switch (o.what) {
    case What::kPed:
      return pedPicture(m, ped);
    case What::kFit:
      // runPlot refuses a fit without a results file before it gets here, so on that path the RMS
      // of the report is passed.
      return fitPicture(m, job.haveResults ? job.reportRms : -1.0);
    default:
      return spectrumPicture(m, o.bandWidth);
  }
}

// Writes the SVG text of the picture to a new file; an empty text or the reason.
std::string writeSvgFile(const Picture& pic, const std::string& path) {
  std::ostringstream text;
  writeSvg(text, pic);
  const std::string content = text.str();
  std::FILE* fp = std::fopen(path.c_str(), "wbx");
  if (fp == nullptr) return std::string("cannot create the file (") + std::strerror(errno) + ")";
  const bool ok = std::fwrite(content.data(), 1, content.size(), fp) == content.size();
  // Saved at once, because fclose may change errno.
  const int writeErrno = errno;
  // The file is closed even after a failed write, and a failed close counts as a failure, since
  // buffered data may be written only then.
  const bool closed = std::fclose(fp) == 0;
  if (ok && closed) return {};
  std::remove(path.c_str());
  return std::string("write error (") + std::strerror(ok ? errno : writeErrno) + ")";
}

}  // namespace

int runPlot(const PlotOptions& options, std::ostream& out, std::ostream& err) {
  // A run in this directory may be rewriting the files just now.
  if (const int pid = runLockHolder(); pid != 0) {
    err << "tarvek-plot: " << runLockHeldMessage(pid) << '\n';
    return 2;
  }
  // Files that do not belong together would give pictures of no job; the
  // P.E.D. also needs the force field the modes were computed with.
  if (const std::optional<Manifest> manifest = readManifest()) {
    std::vector<std::string> files = {"cmatrix", "bmatrix", "umatrix"};
    const bool ped = options.what == What::kPed;
    if (ped) files.push_back("vibpot");
    std::error_code ec;
    // The results file is compared only when it is there, so its absence alone is no mismatch. The
    // error_code form does not throw; a failed lookup counts as absent.
    if (std::filesystem::exists(kResultsFile, ec)) files.push_back(kResultsFile);
    std::string text;
    for (const std::string& s : manifestMismatches(*manifest, files, ped))
      text += (text.empty() ? "" : "; ") + s;
    if (!text.empty()) {
      err << "tarvek-plot: the work files do not match: " << text << "; nothing is written\n";
      return 2;
    }
  }
  JobData job;
  try {
    // Only FatalError is turned into exit code 2 here; a different std::exception passes on to
    // main, which returns 3.
    job = readJob(options.what == What::kPed);
  } catch (const FatalError& e) {
    err << "tarvek-plot: " << e.what() << '\n';
    return 2;
  }
  if (job.matrices.empty()) {
    err << "tarvek-plot: cmatrix holds no matrices (a job without force-field parameters has no "
           "modes); nothing is written\n";
    return 1;
  }
  if (options.what == What::kFit && !job.haveResults) {
    err << "tarvek-plot: " << kResultsFile
        << ": no such file; the fit needs the observed wavenumbers that the frequency stage "
           "leaves there (run the job again with this version); nothing is written\n";
    return 2;
  }
  const int count = static_cast<int>(job.matrices.size());
  if (options.matrix != 0 && (options.matrix < 1 || options.matrix > count)) {
    err << "tarvek-plot: there is no matrix " << options.matrix << " (the work files hold "
        << (count == 1 ? std::string("matrix 1 only") : "matrices 1 to " + std::to_string(count))
        << "); nothing is written\n";
    return 2;
  }

  // The matrices to draw and the names of their files; nothing is
  // overwritten, so every name is checked before the first file is written.
  struct Job {
    // Points into job.matrices, which must not grow or move while the list is in use.
    const MatrixData* m;
    std::string reason, file;
    PedTable ped;
  };
  std::vector<Job> todo;
  // Asking for one matrix by number also counts as single, so a given name is used without a
  // number even in a job of several.
  const bool single = count == 1 || options.matrix != 0;
  for (const MatrixData& m : job.matrices) {
    if (options.matrix != 0 && m.number != options.matrix) continue;
    Job j{&m, skipReason(options, m), outputName(options, m.number, single), {}};
    // Computed only for a matrix that will be drawn; skipReason has ruled out those without
    // internal coordinates or with dependent ones.
    if (j.reason.empty() && options.what == What::kPed) j.ped = pedTable(m, job.forceField);
    if (j.reason.empty()) {
      std::error_code ec;
      // symlink_status does not follow links, so even a link to a missing file counts as a taken
      // name. Skipped matrices are not checked, as they write nothing.
      if (std::filesystem::exists(std::filesystem::symlink_status(j.file, ec))) {
        err << "tarvek-plot: " << j.file
            << " exists already; nothing is written (remove or rename it first)\n";
        return 2;
      }
    }
    todo.push_back(std::move(j));
  }

  int written = 0, skipped = 0;
  for (const Job& j : todo) {
    if (!j.reason.empty()) {
      out << "tarvek-plot: matrix " << j.m->number << " skipped: " << j.reason << '\n';
      ++skipped;
      continue;
    }
    const Picture pic = drawPicture(options, *j.m, job, j.ped);
    std::string failure;
    // The names were free when the list was built; both writers still create exclusively, so a
    // file that appeared since then makes the write fail instead of being replaced.
    switch (options.format) {
      case Format::kSvg:
        failure = writeSvgFile(pic, j.file);
        break;
      case Format::kPng:
        failure = renderWithCairo(pic, CairoFormat::kPng, j.file);
        break;
      case Format::kPdf:
        failure = renderWithCairo(pic, CairoFormat::kPdf, j.file);
        break;
    }
    if (!failure.empty()) {
      err << "tarvek-plot: " << j.file << ": " << failure << '\n';
      return 2;
    }
    out << j.file << ": matrix " << j.m->number << ", " << whatName(options.what) << ", "
        << j.m->vibrations().size() << " modes\n";
    ++written;
  }
  // Two files written and one matrix skipped gives 1, as does a run with nothing but skips.
  return written > 0 && skipped == 0 ? 0 : 1;
}

}  // namespace tarvek::plot
