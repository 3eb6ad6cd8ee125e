// Runs one end-to-end case: the deck of tests/decks/<case>/ through the
// tarvek executable in a fresh temporary working directory, and compares the
// report with the expected one. Volatile fields (the banner's date and time,
// the figures of the timing lines, the TIME column of the iteration table) are
// masked on both sides.
//
// A case directory holds:
//   deck       the input on standard input
//   expected   the exact report; a case without one is a robustness case
//              (a damaged deck kept from a fuzz run): it must end normally or
//              with a fatal message ("tarvek: ..."), never by a signal, a hang
//              or an internal error, and its report is not compared
//   status     optional: the expected exit status (default 0)
//   stderr     optional: text that the error stream must contain
//   files      optional: names that must exist afterwards, one per line
//   absent     optional: names that must not exist afterwards
//   logfile    optional: the expected run-log lines, masked like the report
//              (the process id, the user, the date and the seconds field)
//   env        optional: NAME=VALUE lines added to the environment
//   expected.NAME  optional: the exact contents of the file NAME afterwards
//              (e.g. expected.pedout)
// Every other file is copied into the working directory before the run. The
// binary work files among them are made by tools/make_workfiles.py from the
// table tests/data/workfiles/fixtures.txt.
//
// A failing comparison prints a unified diff of the masked lines. With
// TARVEK_UPDATE_EXPECTED=1 in the environment (refused when CI=true) a report
// or file that differs from its expected one is written over it instead, the
// diff printed, and the case passes if nothing else fails:
//   TARVEK_UPDATE_EXPECTED=1 ctest --test-dir build -R deck.NAME
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "text_files.h"

namespace fs = std::filesystem;

namespace {

using tarvek::text::readFile;

std::vector<std::string> lines(const std::string& text) { return tarvek::text::splitLines(text); }

std::string maskReport(const std::string& line) {
  static const std::regex banner(
      R"(^( {19}\*  )[A-Z][a-z][a-z], [A-Z][a-z][a-z] [ 0-9]{2}[0-9],[ 0-9]{4}[0-9] {10}[0-9]{2}:[0-9]{2}:[0-9]{2}(  \*)$)");
  static const std::regex stage(R"(( Time required for .{6} was )[ 0-9.*-]{10}( seconds))");
  static const std::regex total(
      R"(( Total time for .{6} calculation was )[ 0-9.*-]{10}( seconds))");
  static const std::regex iter(R"(^([ 0-9]{2}[0-9])[ 0-9.*-]{8}( *-?0?\.[0-9]{6}[E+-]))");
  std::string s = std::regex_replace(line, banner, "$1<date and time>$2");
  s = std::regex_replace(s, stage, "$1<seconds>$2");
  s = std::regex_replace(s, total, "$1<seconds>$2");
  s = std::regex_replace(s, iter, "$1<time>$2");
  return s;
}

// Run log: I9 pid, A8 user, A4 version, I9 date, F7.1 seconds, then the rest.
std::string maskLog(const std::string& line) {
  if (line.size() < 39 || line.rfind("<pid>", 0) == 0) return line;
  return "<pid> <user> " + line.substr(19, 4) + "<date><secs>" + line.substr(39);
}

std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// One line of an edit script from the expected lines to the produced ones.
struct Edit {
  char kind;         // ' ' kept, '-' only expected, '+' only produced
  std::size_t want;  // index in the expected lines (kept and '-')
  std::size_t got;   // index in the produced lines (kept and '+')
};

// A shortest edit script (Myers' O(ND) algorithm, D = number of differing
// lines), so that reports of thousands of lines with a few changes are cheap.
// Beyond kMaxDifferences differing lines the script is simply every expected
// line removed and every produced line added.
std::vector<Edit> editScript(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  constexpr long kMaxDifferences = 2000;
  const long n = static_cast<long>(a.size()), m = static_cast<long>(b.size());
  const long max = std::min(n + m, kMaxDifferences), offset = max + 1;
  std::vector<long> v(static_cast<std::size_t>(2 * max + 3), 0);
  // trace[d]: the frontier before step d, diagonals -d..d (index k + d).
  std::vector<std::vector<long>> trace;
  long found = -1;
  for (long d = 0; d <= max && found < 0; ++d) {
    trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    for (long k = -d; k <= d; k += 2) {
      long x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                   ? v[offset + k + 1]
                   : v[offset + k - 1] + 1;
      long y = x - k;
      while (x < n && y < m && a[x] == b[y]) ++x, ++y;
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  std::vector<Edit> edits;
  if (found < 0) {
    for (std::size_t i = 0; i < a.size(); ++i) edits.push_back({'-', i, 0});
    for (std::size_t j = 0; j < b.size(); ++j) edits.push_back({'+', a.size(), j});
    return edits;
  }
  // Walk back through the saved frontiers, last edit first.
  long x = n, y = m;
  for (long d = found; d > 0; --d) {
    const std::vector<long>& prev = trace[static_cast<std::size_t>(d)];
    const long k = x - y;
    const bool down = k == -d || (k != d && prev[k - 1 + d] < prev[k + 1 + d]);
    const long prevK = down ? k + 1 : k - 1;
    const long prevX = prev[prevK + d], prevY = prevX - prevK;
    while (x > prevX && y > prevY)
      --x, --y, edits.push_back({' ', static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
    edits.push_back(
        {down ? '+' : '-', static_cast<std::size_t>(prevX), static_cast<std::size_t>(prevY)});
    x = prevX;
    y = prevY;
  }
  while (x > 0 && y > 0)
    --x, --y, edits.push_back({' ', static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
  return {edits.rbegin(), edits.rend()};
}

// Prints a unified diff (three lines of context, at most kMaxLines lines)
// from the expected lines to the produced ones.
void printDiff(const std::string& what, const std::vector<std::string>& want,
               const std::vector<std::string>& got) {
  constexpr std::size_t kContext = 3, kMaxLines = 200;
  const std::vector<Edit> edits = editScript(want, got);
  std::cerr << "--- expected " << what << "\n+++ produced " << what << "\n";
  std::size_t printed = 0;
  std::size_t i = 0;
  while (i < edits.size()) {
    if (edits[i].kind == ' ') {
      ++i;
      continue;
    }
    // A hunk: from kContext lines before this change to kContext lines after
    // the last change that lies within 2 kContext kept lines of the previous.
    const std::size_t begin = i >= kContext ? i - kContext : 0;
    std::size_t end = i;
    std::size_t kept = 0;
    for (std::size_t j = i; j < edits.size(); ++j) {
      if (edits[j].kind != ' ') {
        end = j + 1;
        kept = 0;
      } else if (++kept > 2 * kContext) {
        break;
      }
    }
    end = std::min(edits.size(), end + kContext);
    std::size_t wantFrom = want.size(), gotFrom = got.size(), wantCount = 0, gotCount = 0;
    for (std::size_t j = begin; j < end; ++j) {
      if (edits[j].kind != '+') wantFrom = std::min(wantFrom, edits[j].want), ++wantCount;
      if (edits[j].kind != '-') gotFrom = std::min(gotFrom, edits[j].got), ++gotCount;
    }
    // Empty ranges name the line before them, as diff -u does.
    std::cerr << "@@ -" << (wantCount ? wantFrom + 1 : edits[begin].want) << "," << wantCount
              << " +" << (gotCount ? gotFrom + 1 : edits[begin].got) << "," << gotCount << " @@\n";
    for (std::size_t j = begin; j < end; ++j) {
      if (printed++ == kMaxLines) {
        std::cerr << "(diff cut after " << kMaxLines << " lines)\n";
        return;
      }
      const std::string& text = edits[j].kind == '+' ? got[edits[j].got] : want[edits[j].want];
      std::cerr << edits[j].kind << text << "\n";
    }
    i = end;
  }
}

bool compare(const std::string& what, const std::vector<std::string>& want,
             const std::vector<std::string>& got) {
  if (want == got) return true;
  std::cerr << what << " differs (" << want.size() << " lines expected, " << got.size()
            << " produced):\n";
  printDiff(what, want, got);
  return false;
}

// Whether this run may write over expected files; exits when it is asked
// for under CI.
bool updateRequested() {
  const char* update = std::getenv("TARVEK_UPDATE_EXPECTED");
  if (update == nullptr || std::string(update).empty() || std::string(update) == "0") return false;
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true") {
    std::cerr << "deck_runner: TARVEK_UPDATE_EXPECTED is refused when CI=true\n";
    std::exit(2);
  }
  return true;
}

// Compares the masked lines of an expected file with those produced; on a
// difference under update, writes the produced file over the expected one.
bool compareOrUpdate(const std::string& what, const fs::path& expected, const fs::path& produced,
                     std::string (*mask)(const std::string&), bool update) {
  std::vector<std::string> want, got;
  for (const auto& l : lines(readFile(expected))) want.push_back(mask ? mask(l) : l);
  for (const auto& l : lines(readFile(produced))) got.push_back(mask ? mask(l) : l);
  if (compare(what, want, got)) return true;
  if (!update || !fs::exists(produced)) return false;
  fs::copy_file(produced, expected, fs::copy_options::overwrite_existing);
  std::cerr << "updated " << expected.string() << "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: deck_runner TARVEK CASE_DIR\n";
    return 2;
  }
  const bool update = updateRequested();
  fs::path exe = fs::absolute(argv[1]);
  fs::path dir = fs::absolute(argv[2]);
  std::string templ = (fs::temp_directory_path() / "tarvek-deck-XXXXXX").string();
  if (!mkdtemp(templ.data())) {
    std::cerr << "cannot make a temporary directory\n";
    return 2;
  }
  fs::path work = templ;
  static const std::set<std::string> control = {"deck",   "expected", "status", "stderr",   "files",
                                                "absent", "logfile",  "env",    "README.md"};
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (control.contains(name) || name.rfind("expected.", 0) == 0) continue;
    fs::copy(entry.path(), work / name, fs::copy_options::recursive);
  }
  std::string envs = "logfile=" + shellQuote((work / "logfile").string()) + " USER=tester ";
  if (fs::exists(dir / "env"))
    for (const auto& l : lines(readFile(dir / "env")))
      if (!l.empty()) envs += shellQuote(l) + " ";
  std::string cmd = "cd " + shellQuote(work.string()) + " && env " + envs +
                    shellQuote(exe.string()) + " < " + shellQuote((dir / "deck").string()) +
                    " > report 2> errors";
  int raw = std::system(cmd.c_str());
  int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);

  bool ok = true;
  std::string errors = readFile(work / "errors");
  if (!fs::exists(dir / "expected")) {
    bool sound = status == 0 || (status == 2 && errors.rfind("tarvek: ", 0) == 0);
    if (!sound) {
      std::cerr << "robustness case ended with status " << status << "; error stream:\n" << errors;
      std::cerr << "work directory kept: " << work << "\n";
      return 1;
    }
    fs::remove_all(work);
    return 0;
  }
  int wantStatus = 0;
  if (fs::exists(dir / "status") && !(std::istringstream(readFile(dir / "status")) >> wantStatus)) {
    std::cerr << "the status file of the case holds no number\n";
    return 2;
  }
  if (status != wantStatus) {
    std::cerr << "exit status " << status << ", expected " << wantStatus << "\n";
    if (!errors.empty()) std::cerr << "error stream:\n" << errors;
    ok = false;
  }
  if (fs::exists(dir / "stderr")) {
    for (const auto& l : lines(readFile(dir / "stderr")))
      if (!l.empty() && errors.find(l) == std::string::npos) {
        std::cerr << "error stream lacks [" << l << "]; it holds:\n" << errors;
        ok = false;
      }
  } else if (wantStatus == 0 && !errors.empty()) {
    std::cerr << "unexpected output on the error stream:\n" << errors;
    ok = false;
  }
  ok = compareOrUpdate("report", dir / "expected", work / "report", maskReport, update) && ok;
  if (fs::exists(dir / "files"))
    for (const auto& l : lines(readFile(dir / "files")))
      if (!l.empty() && !fs::exists(work / l)) {
        std::cerr << "missing file " << l << "\n";
        ok = false;
      }
  if (fs::exists(dir / "absent"))
    for (const auto& l : lines(readFile(dir / "absent")))
      if (!l.empty() && fs::exists(work / l)) {
        std::cerr << "file " << l << " should not exist\n";
        ok = false;
      }
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("expected.", 0) != 0) continue;
    std::string produced = name.substr(9);
    if (!fs::exists(work / produced)) {
      std::cerr << "missing file " << produced << "\n";
      ok = false;
      continue;
    }
    ok = compareOrUpdate(produced, entry.path(), work / produced, nullptr, update) && ok;
  }
  if (fs::exists(dir / "logfile"))
    ok = compareOrUpdate("run log", dir / "logfile", work / "logfile", maskLog, update) && ok;
  if (ok) {
    fs::remove_all(work);
  } else {
    std::cerr << "work directory kept: " << work << "\n";
  }
  return ok ? 0 : 1;
}
