#include "app/task_runner.h"

namespace quillmor {

TaskRunner::~TaskRunner() {
  std::vector<std::thread> workers;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    workers.swap(workers_);
  }
  wake_.notify_all();
  dropped.clear();  // outside the lock: a job's destructor may answer its caller
  for (auto& worker : workers) worker.join();
}

bool TaskRunner::spawn(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    job = nullptr;
    return false;
  }
  jobs_.push_back(std::move(job));
  if (jobs_.size() > idle_) {
    workers_.emplace_back([this] { worker_loop(); });
  } else {
    wake_.notify_one();
  }
  return true;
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
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

}  // namespace quillmor
