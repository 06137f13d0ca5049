// The one record of shared state, built by the setup step and handed to every command.
#pragma once

#include "api/api_client.h"
#include "app/settings.h"
#include "hwid/hardware_info.h"
#include "selfupdate/checked_release.h"
#include "session/device_key.h"
#include "session/session.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmor {

// A value behind a plain mutex, held only to copy or replace it.
template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// One permit that is only ever tried, never waited for.
class LaunchPermit {
 public:
  class Held {
   public:
    explicit Held(LaunchPermit* owner) : owner_(owner) {}
    Held(Held&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (owner_) owner_->taken_.store(false, std::memory_order_release);
    }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    LaunchPermit* owner_;
  };

  // An empty Held when the permit is already taken.
  Held try_take() {
    bool expected = false;
    if (taken_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return Held(this);
    return Held(nullptr);
  }

 private:
  std::atomic<bool> taken_{false};
};

struct AppState {
  std::shared_ptr<ApiClient> api;
  std::shared_ptr<const DeviceKey> deviceKey;
  std::shared_ptr<const HardwareInfo> hardware;
  std::shared_ptr<Guarded<std::optional<std::filesystem::path>>> gameLogPath =
      std::make_shared<Guarded<std::optional<std::filesystem::path>>>();
  std::shared_ptr<std::atomic<std::uint32_t>> runningGames = std::make_shared<std::atomic<std::uint32_t>>(0);

  // The session slot; the lock is held across a command's server requests where they say so.
  std::mutex sessionMutex;
  std::optional<Session> session;

  // The settings lock: every change of `settings` and every save_settings call happen under it.
  std::mutex settingsMutex;
  Settings settings;

  LaunchPermit launchPermit;
  Guarded<std::optional<std::filesystem::path>> gameDir;

  std::mutex updateMutex;
  std::optional<UpdateSlot> update;
};

}  // namespace quillmor
