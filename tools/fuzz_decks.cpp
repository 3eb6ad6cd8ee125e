// fuzz_decks: a deterministic mutation driver that feeds damaged decks to the
// whole program. Each input runs the tarvek executable in a fresh temporary
// working directory (with the seed case's input files, also mutated), under a
// time limit. A run is a fault when it ends by a signal, exceeds the time
// limit, exits with a status other than 0 (normal end) or 2 (a fatal input
// error reported on the error stream), or writes a fatal message without
// naming anything. Faulting inputs are saved as case folders for the
// regression tests.
//
//   fuzz_decks TARVEK OUT_DIR SECONDS SEED_CASE_DIR...
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "text_files.h"

namespace fs = std::filesystem;

namespace {

struct Case {
  std::string deck;
  std::map<std::string, std::string> files;  // input files beside the deck
};

using tarvek::text::readFile;
using tarvek::text::splitLines;
using tarvek::text::writeFile;

std::string joinLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  std::string mutate(const std::string& text, const std::vector<std::string>& donorLines) {
    auto lines = splitLines(text);
    int rounds = 1 + pick(4);
    for (int r = 0; r < rounds; ++r) {
      if (lines.empty()) lines.push_back("");
      std::size_t i = pick(static_cast<int>(lines.size()));
      std::string& l = lines[i];
      switch (pick(14)) {
        case 0:  // change one character to a separator or digit
          if (!l.empty()) l[pick(static_cast<int>(l.size()))] = oneOf(":/-+,.;!()*=% 0123456789E");
          break;
        case 1:  // a random byte
          if (!l.empty()) l[pick(static_cast<int>(l.size()))] = static_cast<char>(pick(256));
          break;
        case 2:  // delete a line
          lines.erase(lines.begin() + static_cast<long>(i));
          break;
        case 3:  // duplicate a line
          lines.insert(lines.begin() + static_cast<long>(i), l);
          break;
        case 4:  // replace a number by an awkward one
          replaceNumber(l);
          break;
        case 5:  // truncate the deck here
          lines.resize(i);
          break;
        case 6:  // a line from another deck
          if (!donorLines.empty())
            lines.insert(lines.begin() + static_cast<long>(i),
                         donorLines[pick(static_cast<int>(donorLines.size()))]);
          break;
        case 7:  // cut the line short
          if (!l.empty()) l.resize(pick(static_cast<int>(l.size())));
          break;
        case 8:  // a very long line
          l += std::string(40 + pick(200), oneOf("1 ,-9"));
          break;
        case 9:  // CR-LF or TAB
          l += pick(2) ? "\r" : "\t";
          break;
        case 10:  // blank line
          lines.insert(lines.begin() + static_cast<long>(i), "");
          break;
        case 11:  // remove a character
          if (!l.empty()) l.erase(pick(static_cast<int>(l.size())), 1);
          break;
        case 12:  // insert a character
          l.insert(l.empty() ? 0 : pick(static_cast<int>(l.size())), 1, oneOf(";,:-/+.!( )"));
          break;
        default:  // swap two lines
          std::swap(l, lines[pick(static_cast<int>(lines.size()))]);
          break;
      }
    }
    return joinLines(lines);
  }

  int pick(int n) { return n <= 0 ? 0 : static_cast<int>(rng_() % static_cast<unsigned>(n)); }

 private:
  char oneOf(std::string_view s) { return s[pick(static_cast<int>(s.size()))]; }

  void replaceNumber(std::string& l) {
    static const char* awkward[] = {"0",   "-1",   "1E38", "1E-38", "999999999", "-0",     "601",
                                    "201", "1001", "3001", "2.5",   "1E39",      "1..2",   "--3",
                                    "0.0", "1E5",  "-600", "45",    "46",        "1000000"};
    // Find a run of digits and replace it.
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k < l.size(); ++k)
      if (l[k] >= '0' && l[k] <= '9' && (k == 0 || !(l[k - 1] >= '0' && l[k - 1] <= '9')))
        starts.push_back(k);
    if (starts.empty()) return;
    std::size_t s = starts[pick(static_cast<int>(starts.size()))];
    std::size_t e = s;
    while (e < l.size() && ((l[e] >= '0' && l[e] <= '9') || l[e] == '.')) ++e;
    l.replace(s, e - s, awkward[pick(static_cast<int>(std::size(awkward)))]);
  }

  std::mt19937_64 rng_;
};

struct Outcome {
  int status = 0;  // exit status, or 128 + signal
  bool timedOut = false;
  std::string errors;
};

Outcome runOnce(const fs::path& exe, const fs::path& work, int seconds) {
  Outcome o;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(work.c_str()) != 0) _exit(120);
    if (!freopen("deck", "r", stdin) || !freopen("report", "w", stdout) ||
        !freopen("errors", "w", stderr))
      _exit(121);
    setenv("logfile", (work / "logfile").c_str(), 1);
    alarm(static_cast<unsigned>(seconds));
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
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
  o.errors = readFile(work / "errors");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: fuzz_decks TARVEK OUT_DIR SECONDS SEED_CASE_DIR...\n";
    return 2;
  }
  fs::path exe = fs::absolute(argv[1]);
  fs::path out = fs::absolute(argv[2]);
  int seconds = 0;
  if (!(std::istringstream(argv[3]) >> seconds) || seconds <= 0) {
    std::cerr << "fuzz_decks: SECONDS must be a positive whole number, not " << argv[3] << "\n";
    return 2;
  }
  std::vector<Case> seeds;
  std::vector<std::string> donor;
  for (int a = 4; a < argc; ++a) {
    fs::path dir = argv[a];
    if (!fs::exists(dir / "deck")) continue;
    Case c;
    c.deck = readFile(dir / "deck");
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (n == "deck" || n == "expected" || n == "status" || n == "stderr" || n == "files" ||
          n == "absent" || n == "logfile" || n == "env" || n == "README.md" || !e.is_regular_file())
        continue;
      c.files[n] = readFile(e.path());
    }
    for (auto& l : splitLines(c.deck)) donor.push_back(l);
    seeds.push_back(std::move(c));
  }
  if (seeds.empty()) {
    std::cerr << "no seed cases\n";
    return 2;
  }
  fs::create_directories(out);
  std::string templ = (fs::temp_directory_path() / "tarvek-fuzz-XXXXXX").string();
  if (!mkdtemp(templ.data())) return 2;
  fs::path work = templ;
  // Run a private copy, so that rebuilding the program does not disturb a run.
  fs::path own = fs::path(templ + "-exe");
  fs::copy_file(exe, own, fs::copy_options::overwrite_existing);
  exe = own;

  // Runs with different seeds explore different mutations (TARVEK_FUZZ_SEED).
  const char* seedText = std::getenv("TARVEK_FUZZ_SEED");
  Mutator m(seedText ? std::strtoull(seedText, nullptr, 10) : 20261222u);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long executions = 0, faults = 0;
  std::map<std::string, long> kinds;
  while (std::chrono::steady_clock::now() < deadline) {
    const Case& seed = seeds[m.pick(static_cast<int>(seeds.size()))];
    Case c = seed;
    c.deck = m.mutate(seed.deck, donor);
    for (auto& [name, text] : c.files)
      if (m.pick(4) == 0) text = m.mutate(text, {});
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    writeFile(work / "deck", c.deck);
    for (const auto& [name, text] : c.files) writeFile(work / name, text);
    Outcome o = runOnce(exe, work, 10);
    ++executions;
    std::string kind;
    if (o.timedOut)
      kind = "hang";
    else if (o.status >= 128)
      kind = "signal " + std::to_string(o.status - 128);
    else if (o.status != 0 && o.status != 2)
      kind = "status " + std::to_string(o.status);
    else if (o.status == 2 && o.errors.find("tarvek: ") == std::string::npos)
      kind = "fatal without message";
    if (kind.empty()) continue;
    ++faults;
    ++kinds[kind];
    fs::path keep = out / ("fault-" + std::to_string(faults));
    fs::create_directories(keep);
    writeFile(keep / "deck", c.deck);
    for (const auto& [name, text] : c.files) writeFile(keep / name, text);
    writeFile(keep / "what", kind + "\n" + o.errors);
    std::cerr << "fault " << faults << " (" << kind << ") kept in " << keep << "\n";
  }
  fs::remove_all(work);
  fs::remove(own);
  std::cout << executions << " executions, " << faults << " faults\n";
  for (const auto& [k, n] : kinds) std::cout << "  " << k << ": " << n << "\n";
  return faults == 0 ? 0 : 1;
}
