// `tarvek SUB ARGS` through the real executables, copied into a temporary
// directory: tarvek runs the tarvek-SUB that stands beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/test_support.h"

namespace tarvek {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using testing::readFile;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs a shell command line in the working directory, capturing both streams.
Outcome run(const std::string& command) {
  const int raw = std::system((command + " > out.txt 2> err.txt").c_str());
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return {status, readFile("out.txt"), readFile("err.txt")};
}

void install(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A working directory "work" and beside it "bin" holding tarvek and
// tarvek-modes; tarvek-check is a script that lists its arguments.
class Subcommands : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = fs::path(dir_.path()) / "bin";
    fs::create_directory(bin_);
    install(TARVEK_EXE, bin_ / "tarvek");
    install(TARVEK_MODES_EXE, bin_ / "tarvek-modes");
    {
      std::ofstream(bin_ / "tarvek-check")
          << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\n";
    }
    fs::permissions(bin_ / "tarvek-check", fs::perms::owner_all);
    fs::create_directory("work");
    fs::current_path("work");
  }
  std::string tarvek() const { return (bin_ / "tarvek").string(); }

  testing::TempWorkDir dir_;
  fs::path bin_;
};

TEST_F(Subcommands, ModesRunsTarvekModes) {
  // No work files here: both say so in the same words, with the same status.
  const Outcome direct = run((bin_ / "tarvek-modes").string());
  const Outcome through = run(tarvek() + " modes");
  EXPECT_EQ(direct.status, 2);
  EXPECT_THAT(direct.err, HasSubstr("tarvek-modes: cmatrix"));
  EXPECT_EQ(through.status, direct.status);
  EXPECT_EQ(through.out, direct.out);
  EXPECT_EQ(through.err, direct.err);

  const Outcome help = run(tarvek() + " modes --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: tarvek-modes"));
  const Outcome extra = run(tarvek() + " modes extra");
  EXPECT_EQ(extra.status, 2);
  EXPECT_THAT(extra.err, HasSubstr("tarvek-modes: The following argument was not expected: extra"));
}

TEST_F(Subcommands, ArgumentsArriveAsGivenWithoutAShell) {
  const Outcome o = run(tarvek() + " check 'a b' '$(touch pwned)' ';rm -f x' -- --help ''");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "[a b]\n[$(touch pwned)]\n[;rm -f x]\n[--]\n[--help]\n[]\n");
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(Subcommands, APathNamedLikeASubcommandIsADeck) {
  { std::ofstream("check") << "% TITLE\nPRINT=-1;\n"; }
  const Outcome o = run(tarvek() + " ./check");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("*** End of TARVEK execution **"));
  EXPECT_THAT(o.out, Not(HasSubstr("[")));
}

TEST_F(Subcommands, MissingOrUnrunnableSubcommands) {
  const std::string where = fs::canonical(bin_).string();
  const Outcome missing = run(tarvek() + " prep x.log");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "tarvek: tarvek-prep is not installed beside tarvek (in " + where + ")\n");

  { std::ofstream(bin_ / "tarvek-plot") << "#!/bin/sh\necho ran\n"; }
  fs::permissions(bin_ / "tarvek-plot", fs::perms::owner_read | fs::perms::owner_write);
  const Outcome unrunnable = run(tarvek() + " plot");
  EXPECT_EQ(unrunnable.status, 2);
  EXPECT_EQ(unrunnable.err, "tarvek: cannot run " + where + "/tarvek-plot: Permission denied\n");
}

// The subcommands are looked for where the executable is, not where a link to
// it or the working directory is.
TEST_F(Subcommands, FoundBesideTheExecutableItself) {
  fs::create_directory("links");
  fs::create_symlink(bin_ / "tarvek", "links/tarvek");
  const Outcome o = run("links/tarvek check ok");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "[ok]\n");
}

}  // namespace
}  // namespace tarvek
