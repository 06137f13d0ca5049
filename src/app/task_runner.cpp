#include "app/task_runner.h"

#include <algorithm>
#include <exception>

namespace quillmor {

TaskRunner::TaskRunner(TaskRunnerOptions options) : options_(std::move(options)) {
  if (!options_.start_thread) {
    options_.start_thread = [](std::function<void()> body) { return std::thread(std::move(body)); };
  }
}

TaskRunner::~TaskRunner() {
  std::list<std::thread> workers;
  std::vector<std::thread> exited;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    workers.swap(workers_);
    exited.swap(exited_);
  }
  wake_.notify_all();
  dropped.clear();  // outside the lock: a job's destructor may answer its caller
  for (auto& worker : workers) worker.join();
  for (auto& worker : exited) worker.join();
}

bool TaskRunner::spawn(std::function<void()> job) noexcept {
  join_exited();
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    job = nullptr;
    return false;
  }
  try {
    jobs_.push_back(std::move(job));
  } catch (...) {
    lock.unlock();
    job = nullptr;
    return false;
  }
  if (jobs_.size() <= idle_) {
    wake_.notify_one();
    return true;
  }
  try {
    workers_.push_back(options_.start_thread([this] { worker_loop(); }));
  } catch (...) {
    // Out of threads (or memory). A live worker takes the job once it is free; with none at
    // all, nothing ever would: hand the job back so that its destructor answers the caller.
    if (!workers_.empty()) return true;
    std::function<void()> refused = std::move(jobs_.back());
    jobs_.pop_back();
    lock.unlock();
    refused = nullptr;
    return false;
  }
  return true;
}

void TaskRunner::join_exited() {
  std::vector<std::thread> exited;
  {
    std::lock_guard lock(mutex_);
    exited.swap(exited_);
  }
  for (auto& worker : exited) worker.join();
}

std::size_t TaskRunner::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

std::size_t TaskRunner::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

void TaskRunner::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = wake_.wait_for(lock, options_.idle_exit, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (stopping_) return;
    if (!woken) {
      // Idle for long enough: leave the list of live workers to be joined later.
      const auto self = std::find_if(workers_.begin(), workers_.end(),
                                     [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
      if (self != workers_.end()) {
        exited_.push_back(std::move(*self));
        workers_.erase(self);
      }
      return;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job reports its own failures; one that throws must not take the process with it.
    }
    job = nullptr;
    lock.lock();
  }
}

}  // namespace quillmor
