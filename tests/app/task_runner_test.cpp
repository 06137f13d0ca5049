#include "app/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace quillmor {
namespace {

using namespace std::chrono_literals;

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

// Counts how often a job ran and whether it was destroyed, as the dispatcher's one-answer guard
// does: a job destroyed without running answers the call as cancelled.
struct Outcome {
  std::atomic<int> runs{0};
  std::atomic<int> destroyed_unrun{0};
};

std::function<void()> counted_job(Outcome& outcome, std::function<void()> body = [] {}) {
  struct Guard {
    explicit Guard(Outcome* o) : outcome(o) {}
    Outcome* outcome;
    bool ran = false;
    ~Guard() {
      if (!ran) outcome->destroyed_unrun.fetch_add(1);
    }
  };
  auto guard = std::make_shared<Guard>(&outcome);
  return [guard, body = std::move(body)] {
    guard->ran = true;
    guard->outcome->runs.fetch_add(1);
    body();
  };
}

TaskRunnerOptions without_new_threads_after(int allowed, std::atomic<int>& started) {
  TaskRunnerOptions options;
  options.start_thread = [allowed, &started](std::function<void()> body) {
    if (started.fetch_add(1) >= allowed) throw std::system_error(EAGAIN, std::generic_category(), "thread limit");
    return std::thread(std::move(body));
  };
  return options;
}

TEST(TaskRunner, AtTheThreadLimitSpawnNeverThrowsAndEveryJobIsSettledOnce) {
  {
    // No worker at all: the job is refused and destroyed, so its caller is answered.
    std::atomic<int> started{0};
    TaskRunner runner(without_new_threads_after(0, started));
    Outcome outcome;
    bool accepted = true;
    EXPECT_NO_THROW(accepted = runner.spawn(counted_job(outcome)));
    EXPECT_FALSE(accepted);
    EXPECT_EQ(outcome.runs.load(), 0);
    EXPECT_EQ(outcome.destroyed_unrun.load(), 1);
  }
  {
    // One busy worker: the job waits for it and runs once.
    std::atomic<int> started{0};
    TaskRunner runner(without_new_threads_after(1, started));
    std::latch release(1);
    Outcome first, second;
    ASSERT_TRUE(runner.spawn(counted_job(first, [&] { release.wait(); })));
    bool accepted = false;
    EXPECT_NO_THROW(accepted = runner.spawn(counted_job(second)));
    EXPECT_TRUE(accepted);
    release.count_down();
    while (second.runs.load() == 0) std::this_thread::yield();
    EXPECT_EQ(first.runs.load(), 1);
    EXPECT_EQ(second.runs.load(), 1);
    EXPECT_EQ(second.destroyed_unrun.load(), 0);
  }
}

TEST(TaskRunner, AThrowingJobLeavesTheRunnerWorking) {
  TaskRunner runner;
  // Unguarded, either throw would end the test program.
  EXPECT_TRUE(runner.spawn([] { throw std::runtime_error("job failed"); }));
  EXPECT_TRUE(runner.spawn([] { throw 7; }));
  std::latch done(1);
  ASSERT_TRUE(runner.spawn([&] { done.count_down(); }));
  done.wait();
  EXPECT_GE(runner.worker_count(), 1u);
}

TEST(TaskRunner, ConcurrentIdleWorkersExitAndNewCallsStillRun) {
  TaskRunnerOptions options;
  options.idle_exit = 20ms;
  TaskRunner runner(options);
  for (int round = 0; round < 3; ++round) {
    std::latch all_started(10);
    std::atomic<int> finished{0};
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(runner.spawn([&] {
        all_started.arrive_and_wait();
        finished.fetch_add(1);
      }));
    }
    while (finished.load() < 10) std::this_thread::yield();
    // Every worker goes once it has waited long enough without a job.
    while (runner.worker_count() != 0) std::this_thread::sleep_for(5ms);
  }
}

}  // namespace
}  // namespace quillmor
