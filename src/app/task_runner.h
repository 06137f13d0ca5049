// Runs command bodies and blocking jobs on worker threads. A job never waits for a free worker:
// when every worker is busy a new one is started, so fifty simultaneous calls all make progress.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmor {

class TaskRunner {
 public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  // Stops taking jobs, lets running jobs finish and joins every worker. Queued jobs that no
  // worker has started are destroyed without running.
  ~TaskRunner();

  // Queues the job; returns false (and destroys the job) once the runner is shutting down.
  bool spawn(std::function<void()> job);

  // Workers started so far, and those waiting for a job (for tests and benchmarks).
  std::size_t worker_count() const;
  std::size_t idle_count() const;

 private:
  void worker_loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace quillmor
