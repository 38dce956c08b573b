/*
 * Checks how a Pool shares its workers among jobs and what its destructor does with those still
 * queued. The jobs block in a Gate, so a test can hold a known number of workers, look at the pool
 * in that state, then open the gate and let them go.
 */
#include "base/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fixtures/pids.h"

namespace orvix {
namespace {

// Holds every job that reaches it until opened, counting who got in.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mu_);
    ++inside_;
    peak_ = std::max(peak_, inside_);
    entered_.notify_all();
    // The wait gives up the mutex, so other jobs can enter while this one is held. Once open, the
    // gate stays open and later jobs pass straight through.
    open_.wait(lock, [this] { return opened_; });
    --inside_;
    ++done_;
    entered_.notify_all();
  }
  void open() {
    std::lock_guard lock(mu_);
    opened_ = true;
    open_.notify_all();
  }
  // Waits until n jobs are inside at once; false when that never comes.
  bool inside(int n) {
    std::unique_lock lock(mu_);
    return entered_.wait_for(lock, std::chrono::seconds(10), [&] { return inside_ >= n; });
  }
  bool done(int n) {
    std::unique_lock lock(mu_);
    return entered_.wait_for(lock, std::chrono::seconds(10), [&] { return done_ >= n; });
  }
  int peak() {
    std::lock_guard lock(mu_);
    return peak_;
  }
  int doneCount() {
    std::lock_guard lock(mu_);
    return done_;
  }

 private:
  std::mutex mu_;
  std::condition_variable open_, entered_;
  bool opened_ = false;
  int inside_ = 0, peak_ = 0, done_ = 0;
};

TEST(Pool, HeldJobsNeverTakeMoreThanTheWorkersAndTheRestWaitTheirTurn) {
  Gate gate;
  // Counted before the pool exists, so that its four threads show up as the difference and their
  // end can be checked after the block.
  int before = test::threadCount();
  {
    Pool pool(4);
    for (int i = 0; i < 100; ++i) pool.submit([&] { gate.pass(); });
    ASSERT_TRUE(gate.inside(4));
    EXPECT_EQ(test::threadCount(), before + 4);
    EXPECT_EQ(gate.doneCount(), 0);
    gate.open();
    EXPECT_TRUE(gate.done(100));
  }
  EXPECT_EQ(gate.peak(), 4);
  EXPECT_EQ(test::threadCount(), before);
}

TEST(Pool, AJobBesideHeldOnesRunsOnAFreeWorker) {
  Gate gate;
  Pool pool(3);
  pool.submit([&] { gate.pass(); });
  pool.submit([&] { gate.pass(); });
  ASSERT_TRUE(gate.inside(2));
  std::promise<void> ran;
  pool.submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  gate.open();
}

TEST(Pool, TheEndLetsRunningJobsFinishAndDropsTheWaitingOnes) {
  Gate gate;
  std::atomic<int> waited{0};
  auto pool = std::make_unique<Pool>(1);
  pool->submit([&] { gate.pass(); });
  ASSERT_TRUE(gate.inside(1));
  auto held = std::make_shared<int>(0);  // by each waiting job
  for (int i = 0; i < 5; ++i) pool->submit([&waited, held] { ++waited; });
  // The reset blocks until the running job ends, and this thread must still open the gate for it,
  // so it needs a thread of its own.
  std::thread ender([&] { pool.reset(); });
  // The waiting jobs are gone before the running one may end.
  for (int i = 0; i < 1000 && held.use_count() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Five waiting jobs held a copy each, making six owners with this one; a count of 1 means those
  // jobs were destroyed.
  EXPECT_EQ(held.use_count(), 1);
  gate.open();
  ender.join();
  EXPECT_EQ(gate.doneCount(), 1);
  EXPECT_EQ(waited.load(), 0);
}

}  // namespace
}  // namespace orvix
