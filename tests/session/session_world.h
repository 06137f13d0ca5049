// A launcher state wired to the API world: the data folders in a TempEnv, the client reaching
// the world through the development overrides, a fixed device key and hardware record that the
// world's device route insists on.
#pragma once

#include "api/http_client.h"
#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/task_runner.h"
#include "build_config.h"
#include "session/session_commands.h"
#include "support/api_world.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

namespace quillmor::test {

inline HardwareInfo sample_hardware() {
  HardwareInfo info;
  info.totalMemory = 17'179'869'184;
  info.logicalProcessors = 8;
  info.physicalProcessors = 4;
  info.processorMaxFreq = 4'200'000'000;
  info.hwDiskId = "WD-W123";
  info.baseboardSerialNumber = "unknown";
  info.graphicCard = "Radeon \"RX\" 6600\n";
  return info;
}

inline std::shared_ptr<const DeviceKey> sample_device_key() {
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return DeviceKey::from_seed(seed).value();
}

// Members are public so that table cases can arrange the world through the fixture.
class SessionWorldTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!QUILLMOR_DEV_OVERRIDES) GTEST_SKIP() << "needs a build with QUILLMOR_DEV_OVERRIDES";
    world_.expect_hardware(hardware_to_json(sample_hardware()));
    state_ = make_state();
  }

  void TearDown() override { world_.open_gates(); }

  // A fresh state, as a new start of the program makes it (session slot empty, settings read).
  std::shared_ptr<AppState> make_state() {
    auto client = make_http_client();
    EXPECT_TRUE(client.ok());
    auto state = std::make_shared<AppState>();
    state->api = std::make_shared<ApiClient>(client.value(), api_base_urls().back());
    state->deviceKey = sample_device_key();
    state->hardware = std::make_shared<const HardwareInfo>(sample_hardware());
    state->settings = read_settings_file();
    return state;
  }

  CommandEnv env() { return CommandEnv{state_, nullptr, nullptr, &tasks_}; }

  // Runs a command through the dispatcher, as the page calls it, and waits for its answer.
  CommandReply call(const std::string& name, Json args = Json::object()) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<CommandReply> answer;
    const bool known = dispatch_command(env(), CommandCall{name, std::move(args), [&](CommandReply reply) {
                                                             std::lock_guard lock(mutex);
                                                             answer = std::move(reply);
                                                             done.notify_all();
                                                           }});
    EXPECT_TRUE(known) << name;
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return answer.has_value(); });
    return *answer;
  }

  static Json login_args(std::string username = ApiWorld::kDefaultUser,
                         std::string password = ApiWorld::kDefaultPassword, bool remember = true) {
    return Json{{"username", std::move(username)}, {"password", std::move(password)}, {"remember", remember}};
  }

  std::filesystem::path session_file() const { return temp_.appdata() / "Quillmor-Project" / "launcher" / "session.bin"; }

  TempEnv temp_;
  ApiWorld world_;
  DevHostsEnvironment hosts_{world_.server()};
  TaskRunner tasks_;
  std::shared_ptr<AppState> state_;
};

}  // namespace quillmor::test
