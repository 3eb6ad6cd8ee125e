// The thread count of a run and the pool that shares out kernel loops.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/platform.h"
#include "base/thread_pool.h"

namespace tarvek {
namespace {

TEST(ThreadCount, TakesTheVariableOrTheAvailableCores) {
  FixedPlatform p;
  p.cores = 6;
  EXPECT_EQ(threadCount(p), 6);
  p.cores = 1000;
  EXPECT_EQ(threadCount(p), kMaxThreads);
  for (const auto& [text, n] :
       std::vector<std::pair<std::string, int>>{{"1", 1}, {"7", 7}, {"256", 256}, {"007", 7}}) {
    p.threads = text;
    EXPECT_EQ(threadCount(p), n) << text;
  }
}

TEST(ThreadCount, RejectsWhatIsNoThreadCountNamingIt) {
  FixedPlatform p;
  for (const char* text : {"", "0", "257", "-2", "4 ", "two", "1e3", "99999"}) {
    p.threads = text;
    try {
      threadCount(p);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("TARVEK_THREADS=") + text +
                                           ": the thread count must be a whole number from 1 "
                                           "to 256");
    }
  }
}

TEST(ThreadCount, SystemPlatformHasAtLeastOneCore) {
  SystemPlatform p;
  EXPECT_GE(p.availableCores(), 1);
}

// Every item is done exactly once, for any pool size, item count and grain,
// also when calls follow each other quickly (workers still waking from the
// previous call must take nothing of the next).
TEST(ThreadPool, CoversEveryItemOnceInEveryCall) {
  for (int threads : {1, 2, 7}) {
    ThreadPool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    for (int round = 0; round < 300; ++round) {
      const int count = round % 37;
      const int grain = 1 + round % 5;
      std::vector<std::atomic<int>> hits(static_cast<std::size_t>(count));
      pool.forChunks(count, grain, [&](int b, int e) {
        if (threads > 1) {
          EXPECT_LE(e - b, grain);  // one thread: one call for all
        }
        for (int i = b; i < e; ++i) hits[i].fetch_add(1);
      });
      for (int i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << threads << " " << round;
    }
  }
}

// Each part of a per-thread call runs once, also between shared-out loops
// in quick succession (a worker that looks late at an older call of either
// kind must take nothing of the next one).
TEST(ThreadPool, RunsEveryPartOnceBetweenOtherCalls) {
  for (int threads : {1, 2, 7}) {
    ThreadPool pool(threads);
    for (int round = 0; round < 500; ++round) {
      std::vector<std::atomic<int>> parts(static_cast<std::size_t>(threads));
      pool.forEachThread([&](int part, int count) {
        EXPECT_EQ(count, threads);
        parts[part].fetch_add(1);
      });
      for (int q = 0; q < threads; ++q) ASSERT_EQ(parts[q].load(), 1) << threads << " " << round;
      const int count = 40 + round % 9;
      std::vector<std::atomic<int>> hits(static_cast<std::size_t>(count));
      pool.forChunks(count, 1 + round % 3, [&](int b, int e) {
        for (int i = b; i < e; ++i) hits[i].fetch_add(1);
      });
      for (int i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << threads << " " << round;
    }
  }
}

// An exception thrown on any thread (here: by every part, so that workers
// throw too) comes out on the calling thread after all items have run, and
// the pool goes on serving later calls.
TEST(ThreadPool, AnExceptionOfAnyThreadComesOutOfTheCall) {
  for (int threads : {1, 2, 7}) {
    ThreadPool pool(threads);
    for (int round = 0; round < 50; ++round) {
      std::atomic<int> ran{0};
      EXPECT_THROW(pool.forEachThread([&](int, int) {
        ran.fetch_add(1);
        throw std::runtime_error("part");
      }),
                   std::runtime_error);
      EXPECT_EQ(ran.load(), threads);
      std::vector<std::atomic<int>> hits(40);
      EXPECT_THROW(pool.forChunks(40, 1,
                                  [&](int b, int e) {
                                    for (int i = b; i < e; ++i) hits[i].fetch_add(1);
                                    throw std::bad_alloc();
                                  }),
                   std::bad_alloc);
      for (int i = 0; i < 40; ++i) ASSERT_EQ(hits[i].load(), 1) << threads << " " << round;
      std::atomic<int> after{0};
      pool.forChunks(40, 1, [&](int b, int e) { after.fetch_add(e - b); });
      EXPECT_EQ(after.load(), 40);
    }
  }
}

}  // namespace
}  // namespace tarvek
