// The command line of tarvek, read in-process: batch run, deck file, help,
// version, subcommands and usage errors; and the batch run over a deck file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/front.h"
#include "base/platform.h"
#include "support/test_support.h"

namespace tarvek {
namespace {

using Action = CommandLine::Action;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Takes the arguments by value, so putting the program name in front changes only this copy; the
// tests still read the first entry of their own list for failure messages.
CommandLine parse(std::vector<const char*> args) {
  args.insert(args.begin(), "tarvek");
  // No null pointer follows the last element, as one does in the argv of main, so the parser has
  // to stop at the count.
  return parseCommandLine(static_cast<int>(args.size()), args.data());
}

// Each row states all four results, so a deck row also checks that no subcommand was set, and a
// subcommand row that the deck path stayed empty.
TEST(CommandLine, DeckOrSubcommand) {
  struct Case {
    std::vector<const char*> args;
    Action action;
    std::string deck;
    std::string subcommand;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {{}, Action::kBatch, "", "", {}},
      {{"water.deck"}, Action::kBatch, "water.deck", "", {}},
      // A subcommand name wins; a path that only looks like one is a deck.
      {{"check"}, Action::kSubcommand, "", "check", {}},
      {{"./check"}, Action::kBatch, "./check", "", {}},
      {{"--", "modes"}, Action::kBatch, "modes", "", {}},
      // Everything after the name goes to the subcommand as it stands, its
      // --help and a "--" too.
      {{"modes", "--help", "-x", "a;b", "--", "$(id)"},
       Action::kSubcommand,
       "",
       "modes",
       {"--help", "-x", "a;b", "--", "$(id)"}},
      {{"plot", "modes"}, Action::kSubcommand, "", "plot", {"modes"}},
  };
  for (const Case& c : cases) {
    const CommandLine line = parse(c.args);
    // The first row has no arguments, and front() of an empty vector is undefined.
    const std::string what = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(line.action, c.action) << what << ": " << line.text;
    EXPECT_EQ(line.deckPath, c.deck) << what;
    EXPECT_EQ(line.subcommand, c.subcommand) << what;
    EXPECT_EQ(line.arguments, c.arguments) << what;
  }
}

TEST(CommandLine, UsageErrors) {
  // In the last entry a subcommand name after a deck counts as a second operand and is refused,
  // whereas "plot modes" is accepted because the subcommand comes first.
  const std::vector<std::vector<const char*>> cases = {
      {"one.deck", "two.deck"}, {"--frobnicate"}, {"-x"}, {"water.deck", "modes"}};
  for (const auto& args : cases) {
    const CommandLine line = parse(args);
    EXPECT_EQ(line.action, Action::kUsageError) << args.front();
    EXPECT_THAT(line.text, HasSubstr("tarvek --help")) << args.front();
    // An error text carries no line end of its own, unlike the version text, which must end with
    // one.
    EXPECT_EQ(line.text.find('\n'), std::string::npos) << "one line: " << line.text;
  }
}

TEST(CommandLine, HelpNamesTheDeckAndEverySubcommand) {
  for (const char* flag : {"--help", "-h"}) {
    const CommandLine line = parse({flag});
    ASSERT_EQ(line.action, Action::kHelp) << flag;
    EXPECT_THAT(line.text, HasSubstr("Usage: tarvek"));
    EXPECT_THAT(line.text, HasSubstr("DECK"));
    EXPECT_THAT(line.text, HasSubstr("--version"));
    // Walking the table covers a new subcommand without a change here: its name and summary must
    // both turn up in the help.
    for (const Subcommand& sub : kSubcommands) {
      EXPECT_THAT(line.text, HasSubstr(std::string(sub.name)));
      EXPECT_THAT(line.text, HasSubstr(std::string(sub.summary)));
    }
  }
}

TEST(CommandLine, VersionIsTheBannerVersionAndTheBuild) {
  const CommandLine line = parse({"--version"});
  ASSERT_EQ(line.action, Action::kVersion);
  EXPECT_THAT(line.text, StartsWith("tarvek V8.0 (build "));
  EXPECT_EQ(line.text.back(), '\n');
  // The first newline is also the last character, so the text is exactly one line.
  EXPECT_EQ(line.text.find('\n'), line.text.size() - 1);
}

// The batch run over a deck file and over the same text on a stream.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Every run gets a fresh platform with the same clock, so a printed time cannot make two reports
// differ.
FixedPlatform fixedPlatform() {
  FixedPlatform p;
  p.time = LocalTime{2026, 12, 22, 10, 0, 0};
  return p;
}

Outcome fromFile(const std::string& path) {
  FixedPlatform platform = fixedPlatform();
  std::ostringstream out, err;
  const int status = runDeckFile(path, platform, out, err);
  return {status, out.str(), err.str()};
}

Outcome fromStream(const std::string& text) {
  FixedPlatform platform = fixedPlatform();
  std::istringstream in(text);
  std::ostringstream out, err;
  // The caller compares only the report of this run, so the name given here need not match the
  // path of the file run.
  const int status = runBatch(in, "deck", platform, out, err);
  return {status, out.str(), err.str()};
}

TEST(DeckFile, ReadsAsStandardInputDoes) {
  testing::TempWorkDir dir;
  // Two jobs: an unknown option inhibits the first, the second lists options.
  const std::string deck = "% FIRST\nFOO=1;\n% SECOND\nPRINT=-1, WEIGHT=2;\n";
  { std::ofstream("job.deck") << deck; }
  const Outcome file = fromFile("job.deck");
  const Outcome stream = fromStream(deck);
  // An inhibited job does not make the run fail: the status stays 0 although FOO was rejected.
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.err, "");
  EXPECT_THAT(file.out, HasSubstr("* OPTION FOO    NOT RECOGNIZED *"));
  EXPECT_THAT(file.out, HasSubstr("*** End of TARVEK execution **"));
  EXPECT_EQ(file.out, stream.out);
}

TEST(DeckFile, RunErrorsNameTheFile) {
  testing::TempWorkDir dir;
  { std::ofstream("short.deck") << "% TITLE\nPRINT=1,\n"; }
  const Outcome o = fromFile("short.deck");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "tarvek: short.deck line 3: end of input while reading the option list\n");
}

TEST(DeckFile, OneLineWithTheReasonWhenItCannotBeOpened) {
  testing::TempWorkDir dir;
  // On Linux a directory can be opened for reading and fails only at the first read, so this case
  // differs from a missing file.
  std::filesystem::create_directory("adir");
  const struct {
    const char* path;
    const char* line;
  } cases[] = {
      {"missing.deck", "tarvek: cannot open the deck missing.deck: No such file or directory\n"},
      {"adir", "tarvek: cannot open the deck adir: Is a directory\n"},
      {"missing/x.deck",
       "tarvek: cannot open the deck missing/x.deck: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = fromFile(c.path);
    EXPECT_EQ(o.status, 2) << c.path;
    EXPECT_EQ(o.err, c.line);
    // The failure has to be noticed before anything is written to the report.
    EXPECT_EQ(o.out, "") << "no report for " << c.path;
  }
}

}  // namespace
}  // namespace tarvek
