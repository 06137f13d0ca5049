// A WindowHost for tests: records every event and window operation, from any thread, and lets a
// test wait for an event without sleeping.
#pragma once

#include "app/json.h"
#include "app/window_host.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor::test {

class RecordingHost : public WindowHost {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  void emit(std::string_view event, const Json& payload) override {
    record([&] { events_.push_back({std::string(event), payload}); });
  }
  void show_main() override { window_op("show"); }
  void hide_main() override { window_op("hide"); }
  void focus_main() override { window_op("focus"); }
  void exit(int code) override {
    record([&] { exit_code_ = code; });
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Payloads of one event, in order.
  std::vector<Json> payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  // "show", "hide", "focus" in the order they were asked for.
  std::vector<std::string> window_ops() const {
    std::lock_guard lock(mutex_);
    return window_ops_;
  }
  std::optional<int> exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }

  // Waits until an event called `name` has been emitted (true) or `timeout` has passed.
  bool wait_for(std::string_view name, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_) {
        if (e.name == name) return true;
      }
      return false;
    });
  }
  // Waits until `done` holds over the recorded events.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    window_ops_.clear();
    exit_code_.reset();
  }

 private:
  template <class F>
  void record(F&& change) {
    // Notified under the lock: a test that sees the change may destroy the host at once.
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }
  void window_op(const char* op) {
    record([&] { window_ops_.emplace_back(op); });
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::string> window_ops_;
  std::optional<int> exit_code_;
};

}  // namespace quillmor::test
