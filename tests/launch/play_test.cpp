// The play command from the press of the button to the game's end, against the API world with
// the fake game running in the real JVM through the bootstrap.
#include "launch/play.h"

#include "session/session_world.h"
#include "storage/storage.h"
#include "support/game_world.h"
#include "support/java_fixtures.h"
#include "support/recording_host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using test::ApiWorld;
using test::GameData;
using test::RecordingHost;

// The launch parameters of the fake game: its jar under "libs", the action as the last argument.
std::string fake_game_params(const GameData& data, const std::string& action,
                             const std::vector<std::string>& jvm_args = {}) {
  // The property value is a marker the log test later proves is never written to the game log.
  nlohmann::ordered_json j{{"username", ApiWorld::kDefaultUser},
                           {"uuid", ApiWorld::kDefaultUuid},
                           {"version", "1.20.1"},
                           {"dir", data.client.dir},
                           {"assetDir", data.assets.dir},
                           {"mainClass", "fakegame.Game"},
                           {"classPath", {"libs"}},
                           {"jvmArgs", jvm_args},
                           {"clientArgs", {action}},
                           {"legacyNatives", false},
                           {"properties", {{"guard.key", "property-secret-value"}}},
                           {"verify", nlohmann::ordered_json::array()},
                           {"exclusions", nlohmann::ordered_json::array()},
                           {"servers", {{{"address", "play.example.test"}, {"port", 25565}, {"is_default", true}}}}};
  return j.dump();
}

// Runs the whole play command against the session world's API server, with the fake game served as
// client files.
class PlayTest : public test::SessionWorldTest {
 protected:
  // The base setup may skip the test, in which case nothing else is set up.
  void SetUp() override {
    SessionWorldTest::SetUp();
    if (IsSkipped()) return;
    // SIGPIPE is ignored so that writing to a game that has already exited gives an error instead
    // of killing the test process.
    test::ignore_sigpipe();
    // The parameters are signed for the world's first profile, the one the signed-in user plays.
    data_.profile = world_.profiles().front().uuid;
    data_.client.files["libs/game.jar"] = test::read_text(test::fake_game_jar());
    data_.assets.files["objects/ab/abcdef"] = "asset bytes";
    // A runtime whose launcher is a script: it arrives without execute bits and must get them.
    data_.java.files["bin/java"] = "#!/bin/sh\nexec '" + test::system_java().native() + "' \"$@\"\n";
    // The server now serves the client, asset and Java files from data_, and later serves the
    // signed launch parameters set by serve_action.
    game_ = test::attach_game_routes(world_.server(), data_);
    // Hiding on launch is what produces the hide, show and focus window operations checked below.
    state_->settings.hideOnLaunch = true;
  }

  void sign_in() {
    auto reply = call("login", login_args());
    ASSERT_EQ(reply.kind, CommandReply::Kind::Ok) << reply.value.dump() << reply.text;
  }

  // Each call replaces the parameters the server will send, signed for the current profile.
  void serve_action(const std::string& action, const std::vector<std::string>& jvm_args = {}) {
    const std::string body = fake_game_params(data_, action, jvm_args);
    game_->set_launch(body, test::launch_params_signature(data_.profile, body));
  }

  // play returns once the launch job is handed over; the game's end is only seen through host
  // events, hence wait_exit.
  Status run_play(const std::string& profile) {
    PlayHooks hooks;
    hooks.start_job = [this](std::function<void()> job) { return tasks_.spawn(std::move(job)); };
    return play(*state_, host_, profile, hooks);
  }

  // Returns the last exit payload, or a null Json if none arrived within 60 seconds (the
  // expectation failure is recorded too).
  Json wait_exit() {
    EXPECT_TRUE(host_.wait_for("launch:exit", std::chrono::seconds(60)));
    auto exits = host_.payloads("launch:exit");
    return exits.empty() ? Json() : exits.back();
  }

  // Repeated stage events of the same phase, as progress updates, are collapsed so the test sees
  // the sequence of distinct phases.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& payload : host_.payloads("launch:stage")) {
      const std::string phase = payload.at("phase");
      if (out.empty() || out.back() != phase) out.push_back(phase);
    }
    return out;
  }

  GameData data_;
  std::shared_ptr<test::GameRoutes> game_;
  RecordingHost host_;
};

TEST_F(PlayTest, RunsTheGameToItsEnd) {
  sign_in();
  serve_action("exit:0");
  const std::string token = state_->session->token;

  ASSERT_TRUE(run_play(data_.profile).ok());
  const Json exit = wait_exit();
  // A clean exit carries code 0, no cause and no hint, and reports that a log exists.
  EXPECT_EQ(exit.dump(), R"({"code":0,"cause":null,"hint":null,"hasLog":true})");

  const auto stages = host_.payloads("launch:stage");
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front().dump(), R"({"phase":"checking","doneFiles":0,"totalFiles":0})");
  const auto seen = phases();
  ASSERT_GE(seen.size(), 3u);
  // Whatever download phases occur in between, the last two must be starting and then running.
  EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()), (std::vector<std::string>{"starting", "running"}));
  EXPECT_EQ(host_.events().back().name, "launch:exit");
  EXPECT_EQ(host_.window_ops(), (std::vector<std::string>{"hide", "show", "focus"}));
  // The running-game counter returns to 0 once the exit is reported.
  EXPECT_EQ(state_->runningGames->load(), 0u);

  // The files and the runtime arrived, the launcher became executable.
  const fs::path java = updates_dir() / "jre-64" / "bin" / "java";
  // The Java launcher was served as a plain file; it must now carry the owner's execute bit.
  struct stat st {};
  ASSERT_EQ(::stat(java.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  EXPECT_EQ(state_->gameDir.get(), updates_dir() / "client");
  EXPECT_EQ(state_->settings.lastProfile, data_.profile);

  // The log: report lines, the exit line, no token.
  const auto log_path = state_->gameLogPath->get();
  ASSERT_TRUE(log_path.has_value());
  const std::string log = test::read_text(*log_path);
  // The launcher's report lines use CRLF endings and carry a fixed prefix.
  EXPECT_TRUE(log.starts_with("[лаунчер] Quillmor Launcher 2.2.1\r\n")) << log;
  EXPECT_NE(log.find("[лаунчер] Сервер: play.example.test:25565\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[лаунчер] Игра закрылась, код выхода 0"), std::string::npos) << log;
  // Neither the session token nor a property value may appear in the log.
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find("property-secret-value"), std::string::npos);
}

// Each case sets the fake game's action and JVM options and expects an exit code, whether a cause
// is reported, and a hint ("oom" for a heap exhausted at -Xmx32m, "heap" when the JVM refuses the
// heap option).
TEST_F(PlayTest, HowTheGameEnded) {
  struct Case {
    const char* name;
    std::string action;
    std::vector<std::string> jvm_args;
    int code;
    bool has_cause;
    Json hint;
  };
  const Case cases[] = {
      {"exit code", "exit:7", {}, 7, false, nullptr},
      {"exception with a cause", "throw", {}, 1, true, nullptr},
      {"out of memory", "oom", {"-Xmx32m"}, 1, true, "oom"},
      {"heap option refused", "exit:0", {"-Xmx99999999999999g"}, 1, false, "heap"},
      {"main returns", "return", {}, 1, false, nullptr},
  };
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Events from the previous case are cleared so wait_exit and the checks see only this run.
    host_.clear();
    serve_action(c.action, c.jvm_args);
    ASSERT_TRUE(run_play(data_.profile).ok());
    const Json exit = wait_exit();
    EXPECT_EQ(exit.at("code"), c.code);
    EXPECT_EQ(exit.at("cause").is_string(), c.has_cause) << exit.dump();
    EXPECT_EQ(exit.at("hint"), c.hint) << exit.dump();
  }
}

TEST_F(PlayTest, KilledGameIsReported) {
  sign_in();
  serve_action("sleep");
  ASSERT_TRUE(run_play(data_.profile).ok());
  // The counter is already 1 when play returns, before the game has exited.
  EXPECT_EQ(state_->runningGames->load(), 1u);
  // The game's java is the only child of this process that sleeps: find it through /proc.
  pid_t game = 0;
  // Up to 600 polls of 50 ms, about 30 seconds, for the java process to appear.
  for (int i = 0; i < 600 && game == 0; ++i) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      // Only the numeric entries of /proc are processes.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string pid, comm, st, ppid;
      // The first four fields of /proc/<pid>/stat are pid, command in parentheses, state and
      // parent pid.
      stat >> pid >> comm >> st >> ppid;
      if (ppid == std::to_string(::getpid()) && comm == "(java)") game = std::stoi(pid);
    }
    if (game == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(game, 0);
  ::kill(game, SIGKILL);
  const Json exit = wait_exit();
  // A game killed by a signal is reported as 128 plus the signal, here 137.
  EXPECT_EQ(exit.at("code"), 128 + SIGKILL);
  EXPECT_EQ(state_->runningGames->load(), 0u);
}

// Each refusal must happen before any launch work and must give the launch permit back.
TEST_F(PlayTest, RefusalsBeforeAnythingRuns) {
  struct Case {
    const char* name;
    std::string profile;
    std::function<void(AppState&)> arrange;
    std::string code;
  };
  // Mixed-case hex still has the identifier's shape, so these cases fail for other reasons.
  const std::string good = "6F1B2c3d-0000-4000-8000-00000000ABCD";
  const Case cases[] = {
      {"not an identifier", "6f1b2c3d-0000-4000-8000-00000000abcG", nullptr, "profile_not_found"},
      {"braced identifier", "{6f1b2c3d-0000-4000-8000-00000000abcd}", nullptr, "profile_not_found"},
      {"signed out", good, nullptr, "unauthorized"},
      {"mandatory update", good,
       [](AppState& s) {
         s.update = UpdateSlot{CheckedRelease{"9.0.0", "https://x", std::string(64, 'a'), 1}, true};
       },
       "update_required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs on a fresh state with nobody signed in, swapped in and swapped back
    // afterwards so the fixture's state is restored.
    auto state = make_state();
    std::swap(state_, state);
    if (c.arrange) c.arrange(*state_);
    host_.clear();
    auto done = run_play(c.profile);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().code, c.code);
    // The permit is free again.
    EXPECT_TRUE(state_->launchPermit.try_take());
    std::swap(state_, state);
  }
}

// The test holds the permit itself, so play sees a launch already in progress and emits no events
// at all.
TEST_F(PlayTest, SecondLaunchWhileStartingIsBusy) {
  sign_in();
  serve_action("exit:0");
  auto permit = state_->launchPermit.try_take();
  auto done = run_play(data_.profile);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code, "busy");
  EXPECT_TRUE(host_.events().empty());
}

// A 300-second lifetime is inside the renewal window, so the token is refreshed once before
// launching while the user stays the same.
TEST_F(PlayTest, ExpiringTokenIsRenewedFirst) {
  world_.set_token_lifetime(std::chrono::seconds(300));
  sign_in();
  serve_action("exit:0");
  const std::string old_token = state_->session->token;
  ASSERT_TRUE(run_play(data_.profile).ok());
  wait_exit();
  EXPECT_NE(state_->session->token, old_token);
  EXPECT_EQ(state_->session->username, ApiWorld::kDefaultUser);
  EXPECT_EQ(world_.requests_to("/api/refresh").size(), 1u);
}

// With the refresh token revoked, the renewal fails and its error code is returned; only the first
// checking event was emitted and the permit is free.
TEST_F(PlayTest, FailedRenewalEndsTheLaunch) {
  world_.set_token_lifetime(std::chrono::seconds(10));
  sign_in();
  world_.revoke_refresh_tokens(ApiWorld::kDefaultUser);
  auto done = run_play(data_.profile);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code, "invalid_refresh_token");
  ASSERT_EQ(host_.events().size(), 1u);  // "checking" 0 of 0 only
  EXPECT_TRUE(state_->launchPermit.try_take());
}

}  // namespace
}  // namespace quillmor
