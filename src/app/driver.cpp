#include "app/driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "app/version.h"
#include "base/errors.h"
#include "base/scan.h"
#include "model/manifest.h"
#include "model/records.h"
#include "model/timing.h"
#include "molfit/molfit.h"
#include "molfit/results.h"
#include "molin/molin.h"
#include "ped/ped.h"

namespace tarvek {

namespace {

constexpr std::string_view kEndMessage = "(//33X,A)";
constexpr std::string_view kFourEmptyLines = "(///)";
constexpr std::string_view kBanner =
    "(///19X,42('*')/19X,'*',40X,'*'/19X,'*  T A R V E K  - -     Version ',A3,'  - - *'/19X,"
    "'*',40X,'*'/19X,'*  ',A3,', ',A4,I3,',',I5,10X,A8,'  *'/19X,'*',40X,'*'/19X,42('*')///)";
constexpr std::string_view kTitleFrame = "(///80('#')/A80/80('#'),10(/))";
constexpr std::string_view kOptionUnknown = "(41X,'* OPTION ',A6,' NOT RECOGNIZED *')";
constexpr std::string_view kOptionValueCount =
    "(41X,'* INCONSISTENT NR OF PARAMETERS FOR OPTION ',A6,' *'/)";
// Our own line, not one of the fixed report lines: the next job's title line
// came before the ";" that closes the list.
constexpr std::string_view kOptionListUnclosed =
    "(41X,'* NO ; CLOSES THE OPTION LIST: THE NEXT JOB STARTS IN LINE',I6,' *')";
constexpr std::string_view kControlHeading =
    "(/22X,'C O N T R O L   P A R A M E T E R S :'/22X,37('-')///)";
constexpr std::string_view kControlTable = "(10X,4(A6,' : ',I3,3X))";
constexpr std::string_view kInhibited = "(////10X,'* ',I2,' errors -- Execution inhibited *')";
constexpr std::string_view kNoErrors = "(////10X,'* NO ERRORS -- EXECUTION CONTINUES *')";
constexpr std::string_view kFileError = "(//5X,'* File error ',I2,' -- Execution inhibited *')";

constexpr std::string_view kWeekdays = "SunMonTueWedThuFriSat";
constexpr std::string_view kMonths = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec ";

bool isSeparator(char c) { return c == ',' || c == '=' || c == ';'; }

// Looks an option up by the first three characters of its name; 0 when unknown.
int findOption(const std::string& name) {
  for (int k = 0; k < ControlParameters::kCount; ++k)
    if (kOptionNames[k].compare(0, 3, name, 0, 3) == 0) return k + 1;
  return 0;
}

// Parses the option list into run.control; returns the number of errors.
int parseOptions(RunContext& run) {
  int errors = 0;
  // A list that runs into the next job's title line ends there with an
  // error (the job is inhibited); the title stays for the next job.
  auto unclosed = [&](const DeckLine& read) {
    if (!run.deck.atJobTitle()) return false;
    ++errors;
    run.report.write(kOptionListUnclosed, {read.number()});
    return true;
  };
  DeckLine line = run.deck.require("the option list");
  if (unclosed(line)) return errors;
  int col = 1;
  double values[kNumbersPerLine + 1];
  for (;;) {
    if (col > kDeckColumns) {
      line = run.deck.require("the option list");
      if (unclosed(line)) return errors;
      col = 1;
    }
    int sep = 0;
    for (int c = col; c <= kDeckColumns; ++c)
      if (isSeparator(line[c])) {
        sep = c;
        break;
      }
    int fieldEnd = sep ? sep - 1 : kDeckColumns;
    std::string name = squeezeField(6, line, col, fieldEnd);
    char sepChar = sep ? line[sep] : ' ';
    if (name == "      " && sepChar != '=') {
      // A blank field: the rest of the line is empty (the list goes on on the
      // next line), or an empty field stands before a separator. Such a field
      // does not make the list skip what follows it: a ";" after it (as in
      // 'NMOLE=1, ;' or a line holding only ";") still closes the list, and
      // the options after ",," on the same line are still read, where moving
      // on to the next line would drop them and read the job's data as
      // options.
      if (sepChar == ';') return errors;
      if (sepChar == ',') {
        col = sep + 1;
        continue;
      }
      line = run.deck.require("the option list");
      if (unclosed(line)) return errors;
      col = 1;
      continue;
    }
    // A value without a name ('=3') matches no option: it is reported as an
    // unknown (blank) option and its value skipped, rather than dropping the
    // rest of the line.
    int option = findOption(name);
    if (option == 0) {
      ++errors;
      run.report.write(kOptionUnknown, {name});
      if (sepChar == ';') return errors;
      if (sepChar == '=') {
        // Skip the value field up to the next separator.
        int next = 0;
        for (int c = sep + 1; c <= kDeckColumns; ++c)
          if (isSeparator(line[c])) {
            next = c;
            break;
          }
        if (next == 0) {
          col = kDeckColumns + 1;
          continue;
        }
        if (line[next] == ';') return errors;
        col = next + 1;
        continue;
      }
      col = sep ? sep + 1 : kDeckColumns + 1;
      continue;
    }
    if (sepChar != '=') {
      run.control.at(option) = 1;
      if (sepChar == ';') return errors;
      col = sep ? sep + 1 : kDeckColumns + 1;
      continue;
    }
    int numCol = sep + 1;
    int count = readNumbers(values, line, numCol, run.report);
    if (count == 1) {
      run.control.at(option) = roundToInt(values[0]);
    } else {
      ++errors;
      run.report.write(kOptionValueCount, {name});
    }
    if (line[numCol] == ';') return errors;
    col = numCol + 1;
  }
}

void writeBanner(RunContext& run) {
  const DateParts& d = run.date;
  std::string version = run.version.substr(1, 3);
  std::string weekday(kWeekdays.substr(static_cast<std::size_t>(d.weekday - 1) * 3, 3));
  std::string month(kMonths.substr(static_cast<std::size_t>(d.month - 1) * 4, 4));
  run.report.write(kBanner, {version, weekday, month, d.day, d.year, d.time});
}

void writeControlTable(RunContext& run) {
  run.report.write(kControlHeading);
  FieldList items;
  items.reserve(2 * ControlParameters::kCount);
  for (int k = 1; k <= ControlParameters::kCount; ++k) {
    items.emplace_back(kOptionNames[k - 1]);
    items.emplace_back(run.control.at(k));
  }
  run.report.write(kControlTable, items);
}

constexpr std::string_view kMismatch = "(/5X,'* WARNING: ',A,' *')";

std::string currentJobId(RunContext& run) {
  const DateParts& d = run.date;
  return jobId(d.year * 10000 + d.month * 100 + d.day, d.time, run.platform.processId(),
               run.jobNumber);
}

std::string trimmedTitle(const std::string& title) {
  const auto first = title.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return title.substr(first, title.find_last_not_of(' ') - first + 1);
}

// Which work files, and whether the results file, took their name since the
// last look.
struct WrittenFiles {
  bool cmatrix, bmatrix, vibpot, umatrix, results;
};

WrittenFiles takeWritten(RunContext& run) {
  const bool results = run.resultsPublished;
  run.resultsPublished = false;
  return {run.cmatrix.takePublished(), run.bmatrix.takePublished(), run.vibpot.takePublished(),
          run.umatrix.takePublished(), results};
}

// Enters the work files that took their name since the last call into the
// manifest, as written by this job. `newMolecules`: the files come from this
// job's molecule stage; otherwise they keep the molecules of "cmatrix".
// `unsavedModes`: the new "umatrix" holds modes of values not saved in
// "vibpot". A first manifest also lists the work files found in place.
void recordWorkFiles(RunContext& run, const WrittenFiles& w, bool newMolecules,
                     bool unsavedModes = false) {
  // The results file is listed like a work file; it is marked as "umatrix"
  // is when it describes values that were not saved.
  const std::string files[] = {run.cmatrix.name(), run.bmatrix.name(), run.vibpot.name(),
                               run.umatrix.name(), kResultsFile};
  const bool written[5] = {w.cmatrix, w.bmatrix, w.vibpot, w.umatrix, w.results};
  const bool modeFiles[5] = {false, false, false, true, true};
  if (!(w.cmatrix || w.bmatrix || w.vibpot || w.umatrix || w.results || newMolecules)) return;
  std::optional<Manifest> old = readManifest();
  const bool first = !old;
  Manifest m = old.value_or(Manifest{});
  const std::string job = currentJobId(run);
  std::string stage = "unknown";
  if (newMolecules)
    stage = job;
  else if (const ManifestEntry* c = m.find("cmatrix"))
    stage = c->moleculeStage;
  for (int k = 0; k < 5; ++k) {
    const std::string& name = files[k];
    const ManifestEntry* known = m.find(name);
    const bool rejoins = known && newMolecules && name == run.vibpot.name();
    // A file this call leaves as the manifest has it is not read again.
    if (!written[k] && !rejoins && !(!known && first)) continue;
    ManifestEntry e;
    e.file = name;
    if (!describeFile(name, e.size, e.checksum)) continue;
    if (written[k]) {
      e.moleculeStage = stage;
      e.writer = job;
      e.title = trimmedTitle(run.title);
      e.unsavedValues = modeFiles[k] && unsavedModes;
    } else if (rejoins) {
      // A "vibpot" reused by the molecule stage (NEWPAR) joins the new molecules.
      e = *known;
      e.moleculeStage = stage;
    } else if (!known && first) {
      e.moleculeStage = "unknown";
      e.writer = "unknown";
    } else {
      continue;
    }
    m.set(std::move(e));
  }
  m.dropMissing();
  writeManifest(m);
}

// Whether the parameter values in memory (those the last modes were computed
// with) are the ones "vibpot" holds.
bool valuesSavedInVibpot(RunContext& run) {
  ForceField saved;
  run.vibpot.rewind();
  RecordReader probe;
  const bool written = run.vibpot.read(probe);
  run.vibpot.rewind();
  if (written) readVibpot(run.vibpot, saved);
  run.vibpot.rewind();
  const ForceField& now = run.forceField;
  if (saved.parameterCount() != now.parameterCount()) return false;
  for (int p = 1; p <= now.parameterCount(); ++p)
    if (std::memcmp(&saved.parameter(p).value, &now.parameter(p).value, sizeof(double)) != 0)
      return false;
  return true;
}

// One report line for each way the files about to be read do not match.
void reportMismatches(RunContext& run, const std::vector<std::string>& files, bool modesUsed) {
  const std::optional<Manifest> m = readManifest();
  if (!m) return;
  for (const std::string& text : manifestMismatches(*m, files, modesUsed))
    run.report.write(kMismatch, {text});
}

void openOld(WorkFile& file) {
  int status = file.openExisting();
  if (status != 0) throw FileErrorExit{status};
}

// Opens the files of the molecule stage: "vibpot" of an earlier job for a
// reload, "cartfc" for scale factors, and creates the new work files.
void openMoleculeStageFiles(RunContext& run, const ControlParameters& cp) {
  // A reload of the force field reads the "vibpot" of an earlier job:
  // open it first, so that a missing one creates nothing.
  if (cp.NEWPAR > 0) {
    openOld(run.vibpot);
    reportMismatches(run, {"vibpot"}, false);
  }
  // "cartfc" too is opened before the work files are created: a missing
  // one ends the job with its file error and leaves no empty "cmatrix",
  // "bmatrix" and "vibpot" behind, which would stop the next run that
  // creates them.
  run.cartfcOpenedThisJob = false;
  if (cp.SCALF > 0 && !run.cartfc) {
    int fd = ::open("cartfc", O_RDONLY);
    if (fd < 0) throw FileErrorExit{errno};
    ::close(fd);
    auto in = std::make_unique<std::ifstream>("cartfc", std::ios::binary);
    if (!*in) throw FileErrorExit{2};
    run.cartfc = std::make_unique<FreeFormatReader>(std::move(in), "cartfc");
    run.cartfcOpenedThisJob = true;
  }
  // All files of the set are checked before the first is created: a run
  // stopped by an existing "bmatrix" must not leave an empty "cmatrix"
  // behind, which would stop the next run in its turn.
  run.cmatrix.requireAbsent();
  run.bmatrix.requireAbsent();
  if (cp.NEWPAR <= 0) run.vibpot.requireAbsent();
  run.cmatrix.createNew();
  run.bmatrix.createNew();
  if (cp.NEWPAR <= 0) run.vibpot.createNew();
}

// The stages of one job and the opening and closing of their files.
void runStages(RunContext& run) {
  ControlParameters& cp = run.control;
  const bool runMolfit = cp.NRCALC > 0;
  const bool runMolin = cp.NMOLE > 0;
  const bool runPed = cp.pedOption > 0;

  if (runMolin) {
    if (cp.UNITS < 1) cp.UNITS = 1;
    openMoleculeStageFiles(run, cp);
    cp.DATFIL = runMoleculeStage(run, cp);
    // The molecule stage's files are complete: they take their names now
    // (a run stopped inside the stage leaves none of them behind).
    run.cmatrix.publish();
    run.bmatrix.publish();
    run.vibpot.publish();
    recordWorkFiles(run, takeWritten(run), true);
    markTime(run, ClockReading::kStageEnd, "MOLIN ");
  }
  if (runMolfit || runPed) {
    if (!(runMolfit && runMolin)) {
      if (!runMolin) {
        openOld(run.cmatrix);
        openOld(run.bmatrix);
        openOld(run.vibpot);
      }
      if (!runMolfit) openOld(run.umatrix);
      if (!runMolin) {
        std::vector<std::string> reading = {"cmatrix", "bmatrix", "vibpot"};
        if (!runMolfit) reading.push_back("umatrix");
        reportMismatches(run, reading, !runMolfit);
      }
    }
    if (runMolfit) {
      int status = run.umatrix.openOrCreate();
      if (status != 0) throw FileErrorExit{status};
      // The iteration scratch file stays open over all calls: a later call of
      // the job may refine even when NRITER was not positive at the start.
      run.stageScratch.openScratch();
      if (cp.MARQ == 1) run.methodCode = 0;
      if (cp.MMARQ == 1) run.methodCode = 1;
      if (cp.GAUSS == 1) run.methodCode = 3;
      if (cp.MGAUSS == 1) run.methodCode = 2;
      for (int call = 1; call <= cp.NRCALC; ++call) {
        cp.NRITER = runFrequencyStage(run, cp, run.methodCode);
        // Modes of values that the call did not save in "vibpot" (a fit
        // whose values were not kept, changed values) are marked as such.
        const WrittenFiles written = takeWritten(run);
        recordWorkFiles(run, written, false,
                        (written.umatrix || written.results) && !valuesSavedInVibpot(run));
      }
      run.stageScratch.close();
      markTime(run, ClockReading::kStageEnd, "MOLFIT");
    }
    if (runPed) {
      run.stageScratch.openScratch();
      runPedStage(run, cp);
      run.stageScratch.close();
      markTime(run, ClockReading::kStageEnd, "PED   ");
    }
  }
  run.cmatrix.close();
  run.bmatrix.close();
  if (runMolfit) run.umatrix.close();
  run.vibpot.close();
  recordWorkFiles(run, takeWritten(run), false);
}

void runJob(RunContext& run, const DeckLine& titleLine) {
  run.title = titleLine.text();
  run.title[0] = ' ';
  ++run.jobNumber;
  markTime(run, ClockReading::kJobStart, "      ");
  run.report.write(kFourEmptyLines);
  run.date = readDate(run.platform);
  writeBanner(run);
  run.control = ControlParameters{};
  run.parametersInMemory = false;
  run.cartfcOpenedThisJob = false;
  run.report.write(kTitleFrame, {run.title});
  int errors = parseOptions(run);
  writeControlTable(run);
  if (errors > 0) {
    run.report.write(kInhibited, {errors});
    run.errors.note();
  } else {
    run.report.write(kNoErrors);
    run.report.write(kFourEmptyLines);
    try {
      runStages(run);
    } catch (const FileErrorExit& e) {
      run.report.write(kFileError, {e.status});
      run.errors.note();
    }
  }
  markTime(run, ClockReading::kJobEnd, "TARVEK");
  appendRunLogRecord(run, run.control);
  run.finishJobFiles();
}

double computeMachineEpsilon() {
  // Halve e until 1 + e, rounded to double precision, no longer exceeds 1.
  double e = 1.0;
  for (;;) {
    volatile double sum = 1.0 + e;
    if (!(sum > 1.0)) break;
    e /= 2.0;
  }
  return e;
}

}  // namespace

void runDeck(RunContext& run) {
  run.version = std::string(kProgramVersion);
  run.summaryFileNotOpened = true;
  run.scratch1.openScratch();
  run.scratch2.openScratch();
  run.machineEpsilon = computeMachineEpsilon();
  run.methodCode = 0;
  run.deck.stopAtJobTitles();
  DeckLine line;
  while (run.deck.next(line)) {
    if (line[1] != '%') continue;
    runJob(run, line);
    run.report.flush();
  }
  run.report.write(kEndMessage, {"*** End of TARVEK execution **"});
  run.closeRunFiles();
}

}  // namespace tarvek
