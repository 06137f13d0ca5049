// What the "play" benchmarks share: launch parameters that run the fake game from the client's
// "libs" folder with the system Java, and a launcher state signed in to the API world.
#pragma once

#include "api/http_client.h"
#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/task_runner.h"
#include "storage/storage.h"
#include "support/api_world.h"
#include "support/game_world.h"
#include "support/java_fixtures.h"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace quillmor::bench {

// Gives `data` the system Java as its runtime.
inline void use_system_java(test::GameData& data) {
  data.java.files["bin/java"] = "#!/bin/sh\nexec '" + test::system_java().native() + "' \"$@\"\n";
}

// Gives `data` the system Java as its runtime, serves it, and serves signed launch parameters
// whose only game argument is `client_arg` (the fake game's action).
inline std::shared_ptr<test::GameRoutes> serve_fake_game(test::FakeServer& server, test::GameData& data,
                                                         const std::string& client_arg) {
  use_system_java(data);
  auto game = test::attach_game_routes(server, data);
  nlohmann::ordered_json params{{"username", test::ApiWorld::kDefaultUser},
                                {"uuid", test::ApiWorld::kDefaultUuid},
                                {"version", "1.20.1"},
                                {"dir", data.client.dir},
                                {"assetDir", data.assets.dir},
                                {"mainClass", "fakegame.Game"},
                                {"classPath", {"libs"}},
                                {"jvmArgs", nlohmann::ordered_json::array()},
                                {"clientArgs", {client_arg}},
                                {"legacyNatives", false},
                                {"properties", nlohmann::ordered_json::object()},
                                {"verify", nlohmann::ordered_json::array()},
                                {"exclusions", nlohmann::ordered_json::array()},
                                {"servers", nlohmann::ordered_json::array()}};
  const std::string body = params.dump();
  game->set_launch(body, test::launch_params_signature(data.profile, body));
  return game;
}

// A launcher state signed in as the API world's user (no session kept), or null when sign-in
// failed.
inline std::shared_ptr<AppState> signed_in_state(WindowHost& host, TaskRunner& tasks) {
  auto client = make_http_client();
  if (!client) return nullptr;
  auto state = std::make_shared<AppState>();
  state->api = std::make_shared<ApiClient>(client.value(), api_base_urls().back());
  std::array<std::uint8_t, 32> seed{};
  state->deviceKey = DeviceKey::from_seed(seed).value();
  state->hardware = std::make_shared<const HardwareInfo>();
  state->settings.hideOnLaunch = false;
  CommandEnv env{state, &host, nullptr, &tasks};
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  dispatch_command(env, CommandCall{"login",
                                    Json{{"username", test::ApiWorld::kDefaultUser},
                                         {"password", test::ApiWorld::kDefaultPassword},
                                         {"remember", false}},
                                    [&](CommandReply) {
                                      std::lock_guard lock(m);
                                      done = true;
                                      cv.notify_all();
                                    }});
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
  return state->session ? state : nullptr;
}

}  // namespace quillmor::bench
