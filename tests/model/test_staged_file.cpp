// New and rewritten work files take their name only when complete; the run
// lock lets one run at a time use a directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/errors.h"
#include "model/run_lock.h"
#include "model/workfile.h"
#include "support/test_support.h"

namespace tarvek {
namespace {

using ::testing::HasSubstr;

std::vector<std::string> entries() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using testing::readFile;

RecordBuilder intRecord(int v) {
  RecordBuilder r;
  r.putInt(v);
  return r;
}

int readInt(WorkFile& f) { return f.require("the test record").getInt(); }

// Every case runs with an unnamed new file (where the system has one) and
// with a named temporary beside the real name.
class StagedWorkFile : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { StagedFile::allowUnnamed(GetParam()); }
  void TearDown() override { StagedFile::allowUnnamed(true); }
};

TEST_P(StagedWorkFile, ANewFileTakesItsNameWhenPublishedAndOnlyThen) {
  testing::TempWorkDir dir;
  {
    WorkFile f("cmatrix");
    f.createNew();
    f.write(intRecord(7));
    f.rewind();
    EXPECT_FALSE(std::filesystem::exists("cmatrix"));
    EXPECT_EQ(readInt(f), 7);  // readable through the handle before
    f.publish();
    EXPECT_TRUE(std::filesystem::exists("cmatrix"));
    f.write(intRecord(8));  // the handle is the published file
    f.close();
  }
  WorkFile back("cmatrix");
  ASSERT_EQ(back.openExisting(), 0);
  EXPECT_EQ(readInt(back), 7);
  EXPECT_EQ(readInt(back), 8);
  EXPECT_EQ(entries(), std::vector<std::string>{"cmatrix"});
}

TEST_P(StagedWorkFile, AnUnpublishedFileLeavesNothingBehind) {
  testing::TempWorkDir dir;
  {
    WorkFile f("bmatrix");
    f.createNew();
    f.write(intRecord(1));
    WorkFile u("umatrix");
    ASSERT_EQ(u.openOrCreate(), 0);  // missing: started new
    u.write(intRecord(2));
  }  // a run ended by an error
  EXPECT_TRUE(entries().empty());
}

TEST_P(StagedWorkFile, ACreatorThatComesFirstIsNeverOverwritten) {
  testing::TempWorkDir dir;
  WorkFile f("vibpot");
  f.createNew();
  f.write(intRecord(1));
  { std::ofstream("vibpot") << "other run"; }
  try {
    f.publish();
    ADD_FAILURE() << "published over an existing file";
  } catch (const FatalError& e) {
    EXPECT_THAT(e.what(), HasSubstr("vibpot: the work file already exists"));
  }
  EXPECT_EQ(readFile("vibpot"), "other run");
}

TEST_P(StagedWorkFile, ARewriteReplacesTheOldFileOnlyWhenCommitted) {
  testing::TempWorkDir dir;
  {
    WorkFile f("umatrix");
    f.createNew();
    f.write(intRecord(1));
    f.close();
  }
  const std::string old = readFile("umatrix");
  WorkFile f("umatrix");
  ASSERT_EQ(f.openExisting(), 0);
  f.beginReplace();
  f.write(intRecord(2));
  f.write(intRecord(3));
  f.rewind();
  EXPECT_EQ(readFile("umatrix"), old);
  f.commitReplace();
  EXPECT_NE(readFile("umatrix"), old);
  // The handle reads the new file from its start.
  EXPECT_EQ(readInt(f), 2);
  EXPECT_EQ(readInt(f), 3);
  // A rewrite that is never committed leaves the last complete file.
  const std::string complete = readFile("umatrix");
  {
    WorkFile g("umatrix");
    ASSERT_EQ(g.openExisting(), 0);
    g.beginReplace();
    g.write(intRecord(4));
  }
  EXPECT_EQ(readFile("umatrix"), complete);
  EXPECT_EQ(entries(), std::vector<std::string>{"umatrix"});
}

INSTANTIATE_TEST_SUITE_P(WorkFiles, StagedWorkFile, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Unnamed" : "NamedTemporary");
                         });

// Runs `body` in a child process and returns its exit status.
template <typename Body>
int inChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = body();
    } catch (...) {
    }
    std::_Exit(status);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(RunLock, ASecondRunIsRefusedNamingTheFirstAndTheLockEndsWithItsRun) {
  testing::TempWorkDir dir;
  EXPECT_EQ(runLockHolder(), 0);
  {
    RunLock lock;
    lock.acquire();
    EXPECT_EQ(readFile(kRunLockFile), std::to_string(::getpid()) + "\n");
    const int me = static_cast<int>(::getpid());
    // Locks are per process: the other runs are children.
    EXPECT_EQ(inChild([&] { return runLockHolder() == me ? 0 : 1; }), 0);
    EXPECT_EQ(inChild([&] {
                try {
                  RunLock second;
                  second.acquire();
                  return 1;
                } catch (const FatalError& e) {
                  return std::string(e.what()) == runLockHeldMessage(me) ? 0 : 2;
                }
              }),
              0);
    EXPECT_EQ(readFile(kRunLockFile), std::to_string(::getpid()) + "\n");  // untouched
  }
  EXPECT_FALSE(std::filesystem::exists(kRunLockFile));
  EXPECT_EQ(inChild([] {
              RunLock next;
              next.acquire();
              return next.held() ? 0 : 1;
            }),
            0);
}

TEST(RunLock, AStaleLockFileOfAKilledRunBlocksNothing) {
  testing::TempWorkDir dir;
  { std::ofstream(kRunLockFile) << "99999999\n"; }
  EXPECT_EQ(runLockHolder(), 0);
  RunLock lock;
  lock.acquire();
  EXPECT_EQ(readFile(kRunLockFile), std::to_string(::getpid()) + "\n");
}

TEST(RunLock, TheMessageNamesTheProcess) {
  EXPECT_EQ(runLockHeldMessage(4711),
            "the work files of this directory are in use by another run (process 4711); wait "
            "until it has ended (lock file tarvek.lock)");
}

}  // namespace
}  // namespace tarvek
