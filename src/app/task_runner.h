// Runs command bodies and blocking jobs on worker threads. A job never waits for a free worker:
// when every worker is busy a new one is started, so fifty simultaneous calls all make progress.
// A worker left without a job for a while ends, so the thread count falls back after a peak.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmor {

struct TaskRunnerOptions {
  // How long a worker waits for a job before it ends.
  std::chrono::milliseconds idle_exit{30000};
  // Starts a worker thread; tests replace it to play a system that is out of threads.
  std::function<std::thread(std::function<void()>)> start_thread;
};

class TaskRunner {
 public:
  explicit TaskRunner(TaskRunnerOptions options = {});
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  // Stops taking jobs, lets running jobs finish and joins every worker. Queued jobs that no
  // worker has started are destroyed without running.
  ~TaskRunner();

  // Queues the job and never throws. Returns false (and destroys the job) once the runner is
  // shutting down, or when no worker exists and none can be started; with the thread limit
  // reached but a worker alive, the job waits for that worker. A job that throws is ended
  // there: the exception goes no further.
  bool spawn(std::function<void()> job) noexcept;

  // Live workers, and those waiting for a job (for tests and benchmarks).
  std::size_t worker_count() const;
  std::size_t idle_count() const;

 private:
  void worker_loop();
  void join_exited();

  TaskRunnerOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> workers_;
  std::vector<std::thread> exited_;  // ended workers, joined by the next spawn or the destructor
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace quillmor
