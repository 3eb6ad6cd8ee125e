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
// Every other file is copied into the working directory before the run.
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

bool compare(const std::string& what, const std::vector<std::string>& want,
             const std::vector<std::string>& got) {
  if (want == got) return true;
  std::cerr << what << " differs:\n";
  std::size_t n = std::max(want.size(), got.size());
  int shown = 0;
  for (std::size_t i = 0; i < n && shown < 25; ++i) {
    const std::string* w = i < want.size() ? &want[i] : nullptr;
    const std::string* g = i < got.size() ? &got[i] : nullptr;
    if (w && g && *w == *g) continue;
    ++shown;
    std::cerr << "  line " << (i + 1) << "\n    expected: " << (w ? "[" + *w + "]" : "(none)")
              << "\n    produced: " << (g ? "[" + *g + "]" : "(none)") << "\n";
  }
  std::cerr << "  (" << want.size() << " lines expected, " << got.size() << " produced)\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: deck_runner TARVEK CASE_DIR\n";
    return 2;
  }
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
    if (control.count(name) || name.rfind("expected.", 0) == 0) continue;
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
  if (fs::exists(dir / "status")) wantStatus = std::atoi(readFile(dir / "status").c_str());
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
  std::vector<std::string> want, got;
  for (const auto& l : lines(readFile(dir / "expected"))) want.push_back(maskReport(l));
  for (const auto& l : lines(readFile(work / "report"))) got.push_back(maskReport(l));
  ok = compare("report", want, got) && ok;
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
    ok = compare(produced, lines(readFile(entry.path())), lines(readFile(work / produced))) && ok;
  }
  if (fs::exists(dir / "logfile")) {
    std::vector<std::string> wl, gl;
    for (const auto& l : lines(readFile(dir / "logfile"))) wl.push_back(maskLog(l));
    for (const auto& l : lines(readFile(work / "logfile"))) gl.push_back(maskLog(l));
    ok = compare("run log", wl, gl) && ok;
  }
  if (ok) {
    fs::remove_all(work);
  } else {
    std::cerr << "work directory kept: " << work << "\n";
  }
  return ok ? 0 : 1;
}
