// A small fixed pool of worker threads for the numeric kernels.
//
// A kernel hands the pool a range of independent items (columns, rows,
// parameters) and a function that does one contiguous chunk of them; the
// calling thread works on chunks too and returns when every item is done.
// Which thread does which chunk varies from call to call, so a kernel may only
// split work whose every result is computed entirely inside one item, by the
// same operations in the same order whatever the split: then the results are
// the same bits for every thread count.
//
// An exception thrown by fn on any thread (a failed allocation, say) comes out
// of the call on the calling thread, once every item has run; the first one
// thrown is kept.
//
// Workers wait for work by spinning briefly and then sleeping on an atomic,
// so that the short parallel loops of the eigensolver (hundreds per
// eigenproblem) cost microseconds to start, not a system call each.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvek {

class ThreadPool {
 public:
  // Problems of a smaller order (matrix order, row or column count) run on the
  // calling thread alone: sharing them out would cost more than it saves.
  static constexpr int kSmallOrder = 64;

  // The pool for a problem of order n: `threads` when there is one and n is
  // not small, else `serial` (a pool of one).
  static ThreadPool& forOrder(ThreadPool* threads, int n, ThreadPool& serial) {
    return threads && n >= kSmallOrder ? *threads : serial;
  }

  // A pool of `threads` threads in all: the caller and threads - 1 workers,
  // started by the first call that has work for more than one thread (a small
  // job never starts them).
  explicit ThreadPool(int threads) : threads_(std::max(threads, 1)) {}
  ~ThreadPool() {
    stop_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread& w : workers_) w.join();
  }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return threads_; }

  // Calls fn(begin, end) on chunks [begin, end) that cover 0..count-1, each
  // item in exactly one chunk, chunks of `grain` items (the last one may be
  // shorter). With one thread, or when there is only one chunk, fn is called
  // once for all items on the calling thread. The caller takes chunks too and returns when all are
  // done; a worker that is slow to wake simply finds nothing left. Not
  // reentrant: fn must not use the pool.
  template <class Fn>
  void forChunks(int count, int grain, Fn&& fn) {
    if (count <= 0) return;
    grain = std::max(grain, 1);
    if (count / grain >= kMaxChunks) grain = count / (kMaxChunks - 1) + 1;
    const int chunks = (count + grain - 1) / grain;
    if (threads_ == 1 || chunks == 1) {
      fn(0, count);
      return;
    }
    startWorkers();
    using F = std::remove_reference_t<Fn>;
    job_ = Job{&fn, [](void* f, int b, int e) { (*static_cast<F*>(f))(b, e); }, count, grain};
    done_.store(0, std::memory_order_relaxed);
    ++serial_;
    // Sequentially consistent with the sleeper count: either a worker about to
    // sleep sees the new ticket, or this thread sees the sleeper and wakes it.
    ticket_.store((serial_ << 40) | (static_cast<std::uint64_t>(chunks) << 20));
    if (sleepers_.load() > 0) {
      generation_.fetch_add(1, std::memory_order_release);
      generation_.notify_all();
    }
    int mine = 0;
    while (claimAndRun()) ++mine;
    while (done_.load(std::memory_order_acquire) != chunks - mine) spinPause();
    rethrowKept();
  }

  // Calls fn(part, parts) for part = 0..parts-1, parts = size(): part 0 on
  // the calling thread and part t on worker t as a rule, for loops that come
  // back to the same data step after step, so that each thread finds its
  // share still in its own cache. A thread that is done takes the parts not
  // yet started (a worker the system has not scheduled holds up no one).
  // Returns when all parts are done.
  template <class Fn>
  void forEachThread(Fn&& fn) {
    if (threads_ == 1) {
      fn(0, 1);
      return;
    }
    startWorkers();
    using F = std::remove_reference_t<Fn>;
    job_ = Job{&fn, [](void* f, int b, int e) { (*static_cast<F*>(f))(b, e); }, threads_, 1};
    done_.store(0, std::memory_order_relaxed);
    ++serial_;
    staticSerial_.store(serial_);
    generation_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load() > 0) generation_.notify_all();
    int mine = 0;
    for (int q = 0; q < threads_; ++q)
      if (claimPart(q, serial_)) {
        runKeeping(job_, q, threads_);
        ++mine;
      }
    while (done_.load(std::memory_order_acquire) != threads_ - mine) spinPause();
    rethrowKept();
  }

  // As forChunks, with chunks sized so that every thread gets about
  // `perThread` of them (at least `minGrain` items each).
  template <class Fn>
  void forRange(int count, int minGrain, Fn&& fn, int perThread = 1) {
    const int parts = threads_ * std::max(perThread, 1);
    const int grain = std::max(minGrain, (count + parts - 1) / parts);
    forChunks(count, grain, std::forward<Fn>(fn));
  }

 private:
  struct Job {
    void* fn = nullptr;
    void (*call)(void*, int, int) = nullptr;
    int count = 0;
    int grain = 1;
  };

  // The ticket holds the job's serial number (bits 40..63), its chunk count
  // (bits 20..39) and the next chunk to take (bits 0..19); a chunk is taken by
  // advancing the ticket, so a stale view of an older job can take nothing.
  static constexpr int kMaxChunks = 1 << 20;
  static constexpr std::uint64_t kField = (1u << 20) - 1;

  static void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  // Takes one chunk of the current job and runs it; false when none is left.
  // The job stays in place until all its chunks are done, and a taken chunk
  // is not done before it has run, so reading job_ after taking is safe.
  bool claimAndRun() {
    std::uint64_t t = ticket_.load(std::memory_order_acquire);
    for (;;) {
      const std::uint64_t next = t & kField;
      const std::uint64_t chunks = (t >> 20) & kField;
      if (next >= chunks) return false;
      if (ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel,
                                        std::memory_order_acquire))
        break;
    }
    const Job job = job_;
    const int b = static_cast<int>(t & kField) * job.grain;
    runKeeping(job, b, std::min(b + job.grain, job.count));
    return true;
  }

  // Runs one chunk or part; an exception it throws is kept for the caller.
  void runKeeping(const Job& job, int b, int e) {
    try {
      job.call(job.fn, b, e);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(errorMutex_);
      if (!error_) error_ = std::current_exception();
    }
  }

  // After a job: the exception kept from it, if any, thrown here.
  void rethrowKept() {
    std::exception_ptr e;
    {
      const std::lock_guard<std::mutex> lock(errorMutex_);
      e = std::exchange(error_, nullptr);
    }
    if (e) std::rethrow_exception(e);
  }

  void startWorkers() {
    if (!workers_.empty()) return;
    claimed_ = std::vector<Claim>(static_cast<std::size_t>(threads_));
    workers_.reserve(static_cast<std::size_t>(threads_ - 1));
    for (int t = 1; t < threads_; ++t) workers_.emplace_back([this, t] { workerLoop(t); });
  }

  // Takes part q of the forEachThread job `serial`; false when another thread
  // has it.
  bool claimPart(int q, std::uint64_t serial) {
    std::atomic<std::uint64_t>& c = claimed_[static_cast<std::size_t>(q)].serial;
    std::uint64_t old = c.load(std::memory_order_relaxed);
    while (old < serial)
      if (c.compare_exchange_weak(old, serial, std::memory_order_acq_rel)) return true;
    return false;
  }

  // Runs the parts of a waiting forEachThread job that are still free, this
  // worker's own first; false when there was no new job. The job is read only
  // after a part of it has been taken: until that part is done the job stays
  // in place (a late look at an older job takes nothing).
  bool runOwnPart(int index, std::uint64_t& seen) {
    const std::uint64_t serial = staticSerial_.load(std::memory_order_acquire);
    if (serial == seen) return false;
    seen = serial;
    for (int k = 0; k < threads_; ++k) {
      const int q = (index + k) % threads_;
      if (!claimPart(q, serial)) continue;
      const Job job = job_;
      runKeeping(job, q, threads_);
      done_.fetch_add(1, std::memory_order_release);
    }
    return true;
  }

  bool workAvailable(std::uint64_t seen) const {
    const std::uint64_t t = ticket_.load();
    return (t & kField) < ((t >> 20) & kField) || staticSerial_.load() != seen;
  }

  void workerLoop(int index) {
    std::uint64_t seen = 0;  // serial of the last forEachThread job run here
    for (;;) {
      if (stop_.load(std::memory_order_acquire)) return;
      if (runOwnPart(index, seen)) continue;
      if (claimAndRun()) {
        done_.fetch_add(1, std::memory_order_release);
        continue;
      }
      int spin = 0;
      while (!workAvailable(seen) && !stop_.load(std::memory_order_acquire) && spin < kSpins) {
        spinPause();
        ++spin;
      }
      if (spin < kSpins) continue;
      const std::uint64_t g = generation_.load(std::memory_order_acquire);
      sleepers_.fetch_add(1);
      if (!workAvailable(seen) && !stop_.load(std::memory_order_acquire))
        generation_.wait(g, std::memory_order_acquire);
      sleepers_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }

  static constexpr int kSpins = 20000;  // some tens of microseconds

  // The counters that different threads write are kept in cache lines of
  // their own: the workers waiting for work read the ticket and the serial
  // while the others count their parts done, and each claims its own part.
  static constexpr std::size_t kLine = 64;
  struct alignas(kLine) Claim {
    std::atomic<std::uint64_t> serial{0};  // serial of the job that took the part
  };

  const int threads_;
  std::vector<std::thread> workers_;
  Job job_;
  std::uint64_t serial_ = 0;
  alignas(kLine) std::atomic<std::uint64_t> ticket_{0};
  std::atomic<std::uint64_t> staticSerial_{0};  // serial of the last forEachThread job
  alignas(kLine) std::atomic<int> done_{0};
  std::vector<Claim> claimed_;  // per part
  alignas(kLine) std::atomic<std::uint64_t> generation_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> stop_{false};
  std::mutex errorMutex_;
  std::exception_ptr error_;  // the first exception of the current job
};

}  // namespace tarvek
