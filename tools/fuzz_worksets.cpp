// fuzz_worksets: a deterministic driver that puts together sets of work files
// that do not belong together and runs the later jobs and the companion
// commands on them.
//
// It first runs each source deck in a directory of its own and keeps the
// files it leaves (a complete set: "cmatrix", "bmatrix", "vibpot", "umatrix",
// "tarvek.results" and "tarvek.manifest"). From each it also derives two sets
// by running more jobs in the same directory: one whose "umatrix" holds the
// modes of changed values that were not saved, and one whose "umatrix" is
// left from the first deck after the molecule stage of another deck made
// new molecules. Each execution then takes one of these sets, changes it
// (a work file taken from another set, emptied, cut short or with bytes
// changed; the manifest removed, damaged or taken from another set; a work
// file removed) and runs one of: a P.E.D. job on the files, a refit, a refit
// with P.E.D., tarvek-modes, tarvek-check, tarvek-plot.
//
// A run is a fault when it ends by a signal, exceeds the time limit, ends
// with a status other than 0, 1 (companion commands only) or 2, ends with 2
// without one clear "PROGRAM: ..." line on the error stream, prints a
// sanitizer report; or, when the manifest is the one of the set, every file
// the command reads is there and one of them is not the file the manifest
// describes (or the set's "umatrix" belongs to unsaved values or to other
// molecules), its output carries no mismatch sentence naming that file
// ("silent mismatch"); or it carries one although the files are those of the
// set ("false mismatch"). The expectation comes from how the set was made,
// not from the manifest's checksums. Each fault's directory is kept.
//
//   fuzz_worksets BIN_DIR OUT_DIR RUNS SOURCE_DECK...
//
// BIN_DIR holds tarvek and, where they are built, tarvek-modes, tarvek-check
// and tarvek-plot. TARVEK_FUZZ_SEED selects the sequence (default 20261225).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "text_files.h"

namespace fs = std::filesystem;

namespace {

using tarvek::text::readFile;
using tarvek::text::splitLines;
using tarvek::text::writeFile;

constexpr int kTimeLimitSeconds = 20;
const char* const kManifest = "tarvek.manifest";
const char* const kResults = "tarvek.results";
const std::vector<std::string> kWorkFiles = {"cmatrix", "bmatrix", "vibpot", "umatrix", kResults};

// How the set's own files relate to each other.
enum class SetKind { kComplete, kUnsavedModes, kStaleModes };

struct WorkSet {
  std::string name;
  SetKind kind = SetKind::kComplete;
  std::map<std::string, std::string> files;  // work files and the manifest
};

struct Outcome {
  int status = 0;  // exit status, or 128 + signal
  bool timedOut = false;
  std::string out, errors;
};

// Runs `exe` with `args` in `dir`, standard input from `input` (a file in
// dir, or none), standard output to "out" and error to "errors".
Outcome runIn(const fs::path& dir, const fs::path& exe, const std::vector<std::string>& args,
              const std::string& input) {
  Outcome o;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);  // a child must not write out the parent's buffers again
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (!freopen(input.empty() ? "/dev/null" : input.c_str(), "r", stdin) ||
        !freopen("out", "w", stdout) || !freopen("errors", "w", stderr))
      _exit(121);
    setenv("logfile", (dir / "logfile").c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0:exitcode=86", 1);
    setenv("UBSAN_OPTIONS", "print_stacktrace=1:exitcode=86", 1);
    alarm(kTimeLimitSeconds);
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(122);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  if (WIFEXITED(raw)) {
    o.status = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    o.status = 128 + WTERMSIG(raw);
    o.timedOut = WTERMSIG(raw) == SIGALRM;
  }
  o.out = readFile(dir / "out");
  o.errors = readFile(dir / "errors");
  return o;
}

void clearDir(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
}

std::map<std::string, std::string> takeFiles(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& name : kWorkFiles)
    if (fs::exists(dir / name)) files[name] = readFile(dir / name);
  if (fs::exists(dir / kManifest)) files[kManifest] = readFile(dir / kManifest);
  return files;
}

// Runs a deck text as a job in `dir`; false (with a message) when it fails.
bool runDeck(const fs::path& dir, const fs::path& tarvek, const std::string& deck,
             const std::string& what) {
  writeFile(dir / "deck", deck);
  Outcome o = runIn(dir, tarvek, {}, "deck");
  if (o.status != 0) {
    std::cerr << "fuzz_worksets: " << what << " ended with status " << o.status << ":\n"
              << o.errors;
    return false;
  }
  return true;
}

// The deck with its frequency and P.E.D. stages switched off (the molecule
// stage alone), for the set whose modes belong to other molecules.
std::string moleculeStageOnly(std::string deck) {
  std::string first = deck.substr(0, deck.find('\n', deck.find('\n') + 1));
  for (const char* key : {"NRCALC=", "PED="}) {
    std::size_t at = first.find(key);
    if (at == std::string::npos) continue;
    std::size_t v = at + std::string(key).size();
    std::size_t e = v;
    while (e < first.size() && std::isdigit(static_cast<unsigned char>(first[e]))) ++e;
    first.replace(v, e - v, "0");
  }
  return first + deck.substr(first.size());
}

class Mixer {
 public:
  explicit Mixer(std::uint64_t seed) : rng_(seed) {}
  int pick(int n) { return n <= 0 ? 0 : static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  template <class T>
  const T& oneOf(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(pick(static_cast<int>(v.size())))];
  }

  // Bytes changed, cut short, or a record length made awkward.
  std::string damage(std::string data) {
    if (data.empty()) return std::string(static_cast<std::size_t>(1 + pick(16)), '\0');
    switch (pick(3)) {
      case 0:
        data.resize(static_cast<std::size_t>(pick(static_cast<int>(data.size()))));
        break;
      case 1:
        for (int k = 0, n = 1 + pick(4); k < n; ++k)
          data[static_cast<std::size_t>(pick(static_cast<int>(data.size())))] =
              static_cast<char>(pick(256));
        break;
      default: {
        std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(data.size())));
        static const unsigned char kAwkward[][4] = {
            {0xff, 0xff, 0xff, 0x7f}, {0, 0, 0, 0x80}, {0, 0, 0, 0}, {0xff, 0xff, 0xff, 0xff}};
        const unsigned char* w = kAwkward[pick(4)];
        for (int k = 0; k < 4 && at + k < data.size(); ++k) data[at + k] = static_cast<char>(w[k]);
      }
    }
    return data;
  }

  // A manifest line dropped, duplicated, a field changed, or the head changed.
  std::string damageManifest(const std::string& text) {
    auto lines = splitLines(text);
    if (lines.empty()) return "x\n";
    std::size_t i = static_cast<std::size_t>(pick(static_cast<int>(lines.size())));
    switch (pick(5)) {
      case 0:
        lines.erase(lines.begin() + static_cast<long>(i));
        break;
      case 1:
        lines.insert(lines.begin() + static_cast<long>(i), lines[i]);
        break;
      case 2: {  // a field of one line replaced
        std::istringstream in(lines[i]);
        std::vector<std::string> w;
        for (std::string s; in >> s;) w.push_back(s);
        if (w.empty()) break;
        static const std::vector<std::string> kFields = {
            "-1", "0", "99999999999999999999", "zz", "unknown", "unsaved", "saved", "", "umatrix"};
        w[static_cast<std::size_t>(pick(static_cast<int>(w.size())))] = oneOf(kFields);
        std::string l;
        for (const auto& s : w) l += (l.empty() ? "" : " ") + s;
        lines[i] = l;
        break;
      }
      case 3:
        lines[i].resize(static_cast<std::size_t>(pick(static_cast<int>(lines[i].size()) + 1)));
        break;
      default:
        lines[0] = oneOf(std::vector<std::string>{"tarvek-manifest 2", "tarvek-manifest", "",
                                                  "tarvek-manifest 1 extra"});
    }
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

struct Target {
  std::string name;
  std::string program;  // file name in BIN_DIR
  std::vector<std::string> args;
  std::string deck;                // for tarvek
  std::vector<std::string> reads;  // the work files whose match it checks
  bool modesWithValues = false;    // reads modes together with "vibpot"
  bool resultsIfPresent = false;   // reads tarvek.results when it is there
};

std::vector<Target> targets(const fs::path& bin) {
  std::vector<Target> t = {
      {"ped",
       "tarvek",
       {},
       "% P.E.D. OF THE FILES\nPED=2;\n",
       {"cmatrix", "bmatrix", "vibpot", "umatrix"},
       true,
       false},
      {"refit",
       "tarvek",
       {},
       "% REFIT OF THE FILES\nNRCALC=1;\n",
       {"cmatrix", "bmatrix", "vibpot"},
       false,
       false},
      {"refit-ped",
       "tarvek",
       {},
       "% REFIT AND P.E.D.\nNRCALC=1, PED=2;\n",
       {"cmatrix", "bmatrix", "vibpot"},
       false,
       false},
      {"modes", "tarvek-modes", {}, "", {"cmatrix", "bmatrix", "umatrix"}, false, false},
      {"check", "tarvek-check", {}, "", {"bmatrix", "cmatrix", "umatrix", "vibpot"}, true, false},
      {"plot-spectrum",
       "tarvek-plot",
       {"--what", "spectrum"},
       "",
       {"cmatrix", "bmatrix", "umatrix"},
       false,
       true},
      {"plot-ped",
       "tarvek-plot",
       {"--what", "ped"},
       "",
       {"cmatrix", "bmatrix", "umatrix", "vibpot"},
       true,
       true},
  };
  std::vector<Target> built;
  for (auto& x : t)
    if (fs::exists(bin / x.program)) built.push_back(std::move(x));
  return built;
}

bool sanitizerReport(const std::string& s) {
  return s.find("AddressSanitizer") != std::string::npos ||
         s.find("LeakSanitizer") != std::string::npos ||
         s.find("runtime error:") != std::string::npos;
}

// Whether the output carries a mismatch sentence that names `file`.
bool namesMismatch(const std::string& output, const std::string& file) {
  for (const auto& l : splitLines(output)) {
    bool mismatch =
        l.find(" was changed or copied in after ") != std::string::npos ||
        l.find(" is not in tarvek.manifest") != std::string::npos ||
        l.find(" belongs to the molecules of job ") != std::string::npos ||
        l.find(" holds the modes of parameter values that were not saved") != std::string::npos;
    if (!mismatch) continue;
    std::size_t at = 0;
    while ((at = l.find(file, at)) != std::string::npos) {
      bool startsWord = at == 0 || !std::isalnum(static_cast<unsigned char>(l[at - 1]));
      bool endsWord = at + file.size() >= l.size() ||
                      !std::isalnum(static_cast<unsigned char>(l[at + file.size()]));
      if (startsWord && endsWord) return true;
      at += file.size();
    }
  }
  return false;
}

bool anyMismatch(const std::string& output) {
  for (const auto& f : kWorkFiles)
    if (namesMismatch(output, f)) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: fuzz_worksets BIN_DIR OUT_DIR RUNS SOURCE_DECK...\n";
    return 2;
  }
  fs::path bin = fs::absolute(argv[1]);
  fs::path out = fs::absolute(argv[2]);
  long runs = 0;
  if (!(std::istringstream(argv[3]) >> runs) || runs <= 0) {
    std::cerr << "fuzz_worksets: RUNS must be a positive whole number, not " << argv[3] << "\n";
    return 2;
  }
  std::string templ = (fs::temp_directory_path() / "tarvek-worksets-XXXXXX").string();
  if (!mkdtemp(templ.data())) return 2;
  fs::path work = templ;
  // Private copies, so that rebuilding the programs does not disturb a run.
  fs::path own = work / "bin";
  fs::create_directories(own);
  for (const char* p : {"tarvek", "tarvek-modes", "tarvek-check", "tarvek-plot"})
    if (fs::exists(bin / p)) fs::copy_file(bin / p, own / p);
  fs::path dir = work / "run";
  fs::create_directories(dir);
  const fs::path tarvek = own / "tarvek";
  if (!fs::exists(tarvek)) {
    std::cerr << "fuzz_worksets: no tarvek in " << bin << "\n";
    return 2;
  }

  // The sets: each deck complete, with modes of unsaved values, and (from
  // the second deck on) with the modes of the previous deck's molecules.
  std::vector<std::string> decks;
  std::vector<std::string> deckNames;
  for (int a = 4; a < argc; ++a) {
    decks.push_back(readFile(argv[a]));
    deckNames.push_back(fs::path(argv[a]).parent_path().filename().string() + "/" +
                        fs::path(argv[a]).filename().string());
  }
  std::vector<WorkSet> sets;
  for (std::size_t d = 0; d < decks.size(); ++d) {
    clearDir(dir);
    if (!runDeck(dir, tarvek, decks[d], deckNames[d])) return 2;
    const std::size_t complete = sets.size();
    sets.push_back({deckNames[d], SetKind::kComplete, takeFiles(dir)});
    if (runDeck(dir, tarvek,
                "% CHANGED VALUES, NOT SAVED\nNRCALC=1, NEWPAR=1, NRITER=0;\n1 0.5 0.0\n;\n",
                deckNames[d] + " with changed values"))
      sets.push_back({deckNames[d] + " unsaved", SetKind::kUnsavedModes, takeFiles(dir)});
    std::size_t other = (d + 1) % decks.size();
    if (other == d) continue;
    clearDir(dir);
    for (const auto& [name, text] : sets[complete].files) writeFile(dir / name, text);
    for (const char* f : {"cmatrix", "bmatrix", "vibpot"}) fs::remove(dir / f);
    if (runDeck(dir, tarvek, moleculeStageOnly(decks[other]),
                deckNames[other] + " (molecule stage) over " + deckNames[d]))
      sets.push_back({deckNames[d] + " modes, " + deckNames[other] + " molecules",
                      SetKind::kStaleModes, takeFiles(dir)});
  }
  for (const auto& s : sets) std::cout << "set: " << s.name << "\n";

  const std::vector<Target> all = targets(own);
  const char* seedText = std::getenv("TARVEK_FUZZ_SEED");
  const std::uint64_t seed = seedText ? std::strtoull(seedText, nullptr, 10) : 20261225u;
  Mixer m(seed);
  fs::create_directories(out);
  long faults = 0, mismatched = 0, told = 0;
  std::map<std::string, long> kinds, perTarget, statuses, fatals;
  for (long run = 1; run <= runs; ++run) {
    const WorkSet& base = m.oneOf(sets);
    std::map<std::string, std::string> files = base.files;
    std::string changes;
    bool manifestKept = true;
    for (int k = 0, n = 1 + m.pick(3); k < n; ++k) {
      const std::string& f = m.oneOf(kWorkFiles);
      switch (m.pick(10)) {
        case 0:
        case 1:
        case 2: {  // a file of another set
          const WorkSet& donor = m.oneOf(sets);
          if (donor.files.count(f)) {
            files[f] = donor.files.at(f);
            changes += f + " from " + donor.name + "; ";
          }
          break;
        }
        case 3:  // emptied
          files[f] = "";
          changes += f + " emptied; ";
          break;
        case 4:  // damaged
          if (files.count(f)) {
            files[f] = m.damage(files[f]);
            changes += f + " damaged; ";
          }
          break;
        case 5:  // removed
          files.erase(f);
          changes += f + " removed; ";
          break;
        case 6:  // no manifest
          files.erase(kManifest);
          manifestKept = false;
          changes += "manifest removed; ";
          break;
        case 7:  // a damaged manifest
          if (files.count(kManifest)) {
            files[kManifest] = m.damageManifest(files[kManifest]);
            manifestKept = false;
            changes += "manifest damaged; ";
          }
          break;
        case 8: {  // the manifest of another set
          const WorkSet& donor = m.oneOf(sets);
          if (donor.files.count(kManifest) && &donor != &base) {
            files[kManifest] = donor.files.at(kManifest);
            manifestKept = false;
            changes += "manifest from " + donor.name + "; ";
          }
          break;
        }
        default:  // unchanged: the set as it is
          break;
      }
    }
    const Target& target = m.oneOf(all);
    ++perTarget[target.name];

    clearDir(dir);
    for (const auto& [name, text] : files) writeFile(dir / name, text);
    if (!target.deck.empty()) writeFile(dir / "deck", target.deck);
    Outcome o = runIn(dir, own / target.program, target.args, target.deck.empty() ? "" : "deck");
    ++statuses[target.name + " " + std::to_string(o.status)];
    if (o.status == 2) {
      // The fatal line with its figures and job ids masked, for the summary.
      std::string line = o.errors.substr(0, o.errors.find('\n')), masked;
      for (char c : line)
        if (!std::isdigit(static_cast<unsigned char>(c)))
          masked += c;
        else if (masked.empty() || masked.back() != '#')
          masked += '#';
      ++fatals[masked.substr(0, 110)];
    }

    // Which files the command reads that are not those the manifest describes.
    std::vector<std::string> expected;
    bool allPresent = true;
    std::vector<std::string> reads = target.reads;
    if (target.resultsIfPresent && files.count(kResults)) reads.push_back(kResults);
    for (const auto& f : reads) {
      if (!files.count(f)) {
        allPresent = false;
        continue;
      }
      const auto known = base.files.find(f);
      if (known == base.files.end() || known->second != files[f]) expected.push_back(f);
    }
    if (manifestKept && allPresent) {
      const bool setUmatrix = files.count("umatrix") && base.files.count("umatrix") &&
                              files["umatrix"] == base.files.at("umatrix");
      if (base.kind == SetKind::kUnsavedModes && setUmatrix && target.modesWithValues)
        expected.push_back("umatrix");
      // Modes of other molecules show against a file of the new molecules
      // that is still the set's own.
      bool newMoleculesIntact = false;
      for (const char* f : {"cmatrix", "bmatrix", "vibpot"})
        if (std::find(reads.begin(), reads.end(), f) != reads.end() &&
            std::find(expected.begin(), expected.end(), f) == expected.end())
          newMoleculesIntact = true;
      if (base.kind == SetKind::kStaleModes && setUmatrix && newMoleculesIntact &&
          std::find(reads.begin(), reads.end(), "umatrix") != reads.end())
        expected.push_back("umatrix");
    }
    const std::string said = o.out + o.errors;

    std::string kind;
    const std::string prefix = target.program + ": ";
    if (o.timedOut)
      kind = "hang";
    else if (o.status == 86 || sanitizerReport(o.errors))
      kind = "sanitizer report";
    else if (o.status >= 128)
      kind = "signal " + std::to_string(o.status - 128);
    else if (o.status != 0 && o.status != 2 && !(o.status == 1 && target.program != "tarvek"))
      kind = "status " + std::to_string(o.status);
    else if (o.status == 2 && o.errors.find(prefix) == std::string::npos)
      kind = "fatal without message";
    if (kind.empty() && manifestKept && allPresent) {
      if (!expected.empty()) ++mismatched;
      std::string silent;
      for (const auto& f : expected)
        if (!namesMismatch(said, f) && silent.find(f) == std::string::npos)
          silent += (silent.empty() ? "" : " ") + f;
      if (!silent.empty())
        kind = std::string(o.status == 0 ? "silent mismatch" : "silent mismatch, nothing made") +
               " (" + silent + ")";
      if (kind.empty() && !expected.empty()) ++told;
      if (kind.empty() && expected.empty() && anyMismatch(said)) kind = "false mismatch";
    }
    if (kind.empty()) continue;
    ++faults;
    ++kinds[kind + " in " + target.name];
    fs::path keep = out / ("fault-" + std::to_string(faults));
    fs::create_directories(keep);
    for (const auto& [name, text] : files) writeFile(keep / name, text);
    if (!target.deck.empty()) writeFile(keep / "deck", target.deck);
    std::string command = target.program;
    for (const auto& a : target.args) command += " " + a;
    writeFile(keep / "what", kind + "\nrun " + std::to_string(run) + " of seed " +
                                 std::to_string(seed) + "\nset: " + base.name +
                                 "\nchanges: " + changes + "\ncommand: " + command +
                                 "\nstatus: " + std::to_string(o.status) + "\n--- output\n" +
                                 o.out + "--- errors\n" + o.errors);
    std::cerr << "fault " << faults << " (" << kind << ", " << target.name << ") kept in " << keep
              << "\n";
  }
  fs::remove_all(work);
  std::cout << runs << " runs (seed " << seed << "), " << mismatched
            << " on mismatched sets the manifest knows, " << told << " of them told, " << faults
            << " faults\n";
  for (const auto& [t, n] : perTarget) {
    std::cout << "  " << t << ": " << n << " runs, by status:";
    for (const auto& [s, k] : statuses)
      if (s.rfind(t + " ", 0) == 0) std::cout << " " << s.substr(t.size() + 1) << " x" << k;
    std::cout << "\n";
  }
  std::cout << "fatal lines (status 2):\n";
  for (const auto& [k, n] : fatals) std::cout << "  " << n << " x " << k << "\n";
  std::cout << "faults:\n";
  for (const auto& [k, n] : kinds) std::cout << "  " << k << ": " << n << "\n";
  return faults == 0 ? 0 : 1;
}
