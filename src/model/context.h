// Run-wide and per-job data, passed by reference to every stage.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "base/deck.h"
#include "base/free_read.h"
#include "base/pending_lines.h"
#include "base/platform.h"
#include "base/report.h"
#include "base/thread_pool.h"
#include "model/model.h"
#include "model/options.h"
#include "model/staged_file.h"
#include "model/workfile.h"

namespace tarvek {

// Processor-time readings of the current job, in seconds.
struct JobClock {
  double jobStart = 0.0;
  double lastStage = 0.0;
  double latest = 0.0;
};

// Date and time of the current job's start.
struct DateParts {
  int day = 1, month = 1, year = 2000;
  int weekday = 7;  // 1 = Sunday .. 7 = Saturday
  std::string time = "00:00:00";
};

// The errors of a run that `tarvek --strict` answers with exit status 1: jobs
// inhibited (option and file errors) and the error lines of the stages (the
// dimension error, coordinate-input and coordinate errors, selection errors,
// symmetry-coordinate errors, eigensolver failures, and every line that ends
// a stage early). Warnings do not count.
struct ErrorTally {
  int count = 0;
  void note() { ++count; }
};

// Statistics of the last fit of the run, kept for the run log.
struct FitStatistics {
  int iterations = 0;
  double degreesOfFreedom = 0.0;
  double sigma = 0.0;
  double rmsError = 0.0;
};

struct RunContext {
  RunContext(Platform& platform, LineSource& deck, ReportWriter& report)
      : platform(platform), deck(deck), report(report) {
    deck.setWarnings(&warnings);
  }

  Platform& platform;
  LineSource& deck;      // standard input
  ReportWriter& report;  // standard output
  // Warnings about the input for standard error (main gives the stream);
  // the deck and the molecule data files hand theirs to it.
  WarningSink warnings;
  ErrorTally errors;

  // Threads of the numeric kernels; one until the command sets the run's
  // thread count (threadCount of the platform, read once at the start).
  std::unique_ptr<ThreadPool> threads = std::make_unique<ThreadPool>(1);

  std::string version = "V8.0";
  double machineEpsilon = 0.0;
  bool summaryFileNotOpened = true;  // SummaryFileFlag: "pedout" not created yet
  int methodCode = 0;                // kept from job to job

  // Data of the current job.
  int jobNumber = 0;  // 1, 2, ... in the run
  ControlParameters control;
  std::string title = blankName(80);  // the job title, column 1 blanked
  JobClock clock;
  DateParts date;
  FitStatistics fit;

  MoleculeModel model;
  ForceField forceField;
  bool parametersInMemory = false;  // force field left by a stage of this job
  // The frequency stage replaced the results file since the manifest last
  // recorded it.
  bool resultsPublished = false;

  // Work files (names as opened in the working directory) and scratch files.
  WorkFile cmatrix{"cmatrix"};
  WorkFile bmatrix{"bmatrix"};
  WorkFile vibpot{"vibpot"};
  WorkFile umatrix{"umatrix"};
  WorkFile scratch1{"run scratch file 1"};
  WorkFile scratch2{"run scratch file 2"};
  WorkFile stageScratch{"stage scratch file"};

  // "cartfc": open across jobs once opened; `cartfcOpenedThisJob` tells
  // whether the current job opened it itself.
  std::unique_ptr<FreeFormatReader> cartfc;
  bool cartfcOpenedThisJob = false;
  // The line after the dipole derivatives of "cartfc" ("POLAR..." switches the
  // Raman part on); kept over the run for isotopic blocks that reuse the data.
  std::string intensityMarker;

  // Molecule data streams "fort.N" (DATFIL not 0 or 5), each opened once and
  // read on across the molecules and jobs of the run.
  std::map<int, std::unique_ptr<LineSource>> moleculeFiles;
  // The molecule data stream for the DATFIL value (5: the deck). Opens
  // "fort.N" the first time; a missing file is a FatalError.
  LineSource& moleculeStream(int datfil);

  // "pedout": created once per run, appended to by later jobs. It takes its
  // name at the end of the job that created it (a run stopped before leaves
  // none); an existing "pedout" is never overwritten.
  std::unique_ptr<FileOutput> pedoutFile;
  std::unique_ptr<std::ostream> pedoutStream;
  std::unique_ptr<ReportWriter> pedout;
  StagedFile pedoutStaged;
  // Creates "pedout" the first time (an existing file is a FatalError) and
  // returns its writer.
  ReportWriter& summaryFile();

  // Writes the lines a kernel found and counts its error lines.
  void writeLines(const PendingLines& lines) {
    lines.writeTo(report);
    for (int k = lines.errorCount(); k > 0; --k) errors.note();
  }

  // End of a job: writes out "pedout" and gives a new one its name. Checked.
  void finishJobFiles();
  // End of the run: closes "pedout" and the scratch files, checked.
  void closeRunFiles();
};

}  // namespace tarvek
