#include "app/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>

namespace quillmor {
namespace {

TEST(TaskRunner, FiftyConcurrentBlockedJobsAllRun) {
  // Every job waits until all fifty have started: a pool with fewer threads would deadlock.
  TaskRunner runner;
  std::latch all_started(50);
  std::atomic<int> finished{0};
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(runner.spawn([&] {
      all_started.arrive_and_wait();
      finished.fetch_add(1);
    }));
  }
  all_started.wait();
  while (finished.load() < 50) std::this_thread::yield();
  EXPECT_GE(runner.worker_count(), 50u);
}

TEST(TaskRunner, ReusesAnIdleWorker) {
  TaskRunner runner;
  for (int i = 0; i < 20; ++i) {
    std::latch done(1);
    runner.spawn([&] { done.count_down(); });
    done.wait();
    // Once the worker waits again, the next job must go to it rather than to a new thread.
    while (runner.idle_count() != runner.worker_count()) std::this_thread::yield();
  }
  EXPECT_EQ(runner.worker_count(), 1u);
}

}  // namespace
}  // namespace quillmor
