/*
 * Tests command dispatch: exact name matching, argument type checks that refuse a call before its
 * body runs, how failures and thrown exceptions reach the page, settings changes kept in memory
 * and in the settings file, and concurrent calls. RecordingPage plays the page: its responder
 * stores each reply, and a test can block until enough replies have arrived, since bodies may
 * answer from TaskRunner threads. DispatcherTest wires an AppState, a TaskRunner and a temporary
 * environment into a CommandEnv. The machinery tests run their own command table through
 * detail::dispatch_with.
 */
#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/task_runner.h"
#include "storage/storage.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>

namespace quillmor {
namespace {

// Stands in for the page: keeps every reply and lets a test wait for a number of them.
class RecordingPage {
 public:
  // The callable captures this, so the page must outlive every reply sent through it; each reply
  // is stored under the mutex and wakes all waiters.
  Responder responder() {
    return [this](CommandReply reply) {
      std::lock_guard lock(mutex_);
      replies_.push_back(std::move(reply));
      changed_.notify_all();
    };
  }
  // Blocks until at least count replies exist and returns a copy of all of them; there is no
  // timeout, so a reply that never comes hangs the test.
  std::vector<CommandReply> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return replies_.size() >= count; });
    return replies_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return replies_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CommandReply> replies_;
};

class DispatcherTest : public testing::Test {
 protected:
  // Waits for the reply before returning, so the local page is still alive when the responder
  // runs.
  CommandReply call(std::string name, Json args) {
    RecordingPage page;
    EXPECT_TRUE(dispatch_command(env_, CommandCall{std::move(name), std::move(args), page.responder()}));
    auto replies = page.wait_for(1);
    return replies.front();
  }

  // Supplies the appdata folder that the settings-file checks look in; members are built in
  // declaration order, so it is set up before the state and the runner.
  test::TempEnv temp_env_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  TaskRunner tasks_;
  CommandEnv env_{state_, nullptr, nullptr, &tasks_};
};

TEST_F(DispatcherTest, MatchesNamesExactly) {
  struct Case {
    std::string name;
    bool recognised;
  };
  // The last name is "open_site" followed by a NUL, 10 characters, so a match must compare the
  // full length instead of stopping at the NUL.
  const Case cases[] = {{"boot", true},       {"Boot", false},          {"boot ", false},
                        {"", false},          {"bo", false},            {"get_settings", true},
                        {"GET_SETTINGS", false}, {"save_profile_settings", true},
                        {"save_profile_settings_", false}, {std::string("open_site\0", 10), false}};
  for (const auto& c : cases) {
    RecordingPage page;
    const bool handled = dispatch_command(env_, CommandCall{c.name, Json::object(), page.responder()});
    EXPECT_EQ(handled, c.recognised) << c.name;
    // A recognised call is waited on so its reply cannot reach a destroyed page; an unrecognised
    // one returns false and the page stays empty.
    if (handled) page.wait_for(1);
    else EXPECT_EQ(page.count(), 0u) << "an unrecognised call must not be answered by the core: " << c.name;
  }
}

TEST_F(DispatcherTest, WrongArgumentTypesNeverRunTheBody) {
  struct Case {
    std::string command;
    Json args;
  };
  const Case cases[] = {
      {"set_debug", Json::parse(R"({"on": 1})")},
      {"set_debug", Json::parse(R"({"on": "true"})")},
      {"set_debug", Json::object()},
      {"set_hide_on_launch", Json::parse(R"({"hide": null})")},
      {"save_profile_settings", Json::parse(R"({"profileUuid": "3F2504E0-4F89-11D3-9A0C-0305E82C3301"})")},
      {"save_profile_settings", Json::parse(R"({"profileUuid": 5, "settings": {}})")},
      {"save_profile_settings",
       Json::parse(R"({"profileUuid": "3F2504E0-4F89-11D3-9A0C-0305E82C3301", "settings": {"ram": -1}})")},
  };
  for (const auto& c : cases) {
    const auto reply = call(c.command, c.args);
    EXPECT_EQ(reply.kind, CommandReply::Kind::InvalidArgument) << c.command << " " << c.args.dump();
  }
  // No refused call may touch the settings: memory stays at the defaults and no file is written.
  EXPECT_EQ(state_->settings, Settings{});
  EXPECT_FALSE(std::filesystem::exists(temp_env_.appdata() / "Quillmor-Project" / "launcher" / "settings.json"));
}

TEST_F(DispatcherTest, InvalidArgumentTextNamesKeyCommandAndRecord) {
  const auto reply = call("save_profile_settings",
                          Json::parse(R"({"profileUuid": "3F2504E0-4F89-11D3-9A0C-0305E82C3301", "settings": 3})"));
  ASSERT_EQ(reply.kind, CommandReply::Kind::InvalidArgument);
  EXPECT_NE(reply.text.find("settings"), std::string::npos) << reply.text;
  EXPECT_NE(reply.text.find("save_profile_settings"), std::string::npos) << reply.text;
  // The text must name the key, the command and the target type.
  EXPECT_NE(reply.text.find("struct ProfileSettings"), std::string::npos) << reply.text;
}

TEST_F(DispatcherTest, CommandErrorReachesThePageAsCodeThenMessage) {
  const auto reply = call("save_profile_settings",
                          Json::parse(R"({"profileUuid": "not-a-uuid", "settings": {}})"));
  ASSERT_EQ(reply.kind, CommandReply::Kind::Failed);
  // A failed reply carries code before message, in that key order.
  EXPECT_EQ(reply.value.dump(), R"({"code":"profile_not_found","message":"Сервер не найден."})");
}

TEST_F(DispatcherTest, SettingsCommandsChangeMemoryAndFile) {
  EXPECT_EQ(call("set_debug", Json::parse(R"({"on": true})")).value, nullptr);
  EXPECT_EQ(call("set_hide_on_launch", Json::parse(R"({"hide": false})")).value, nullptr);
  const auto saved = call("save_profile_settings", Json::parse(R"({
      "profileUuid": "3F2504E0-4F89-11D3-9A0C-0305E82C3301",
      "settings": {"ram": 4096, "fullscreen": true, "autoEnter": false, "extra": 1}})"));
  EXPECT_EQ(saved.kind, CommandReply::Kind::Ok);

  const auto got = call("get_settings", Json::object());
  ASSERT_EQ(got.kind, CommandReply::Kind::Ok);
  // The unknown key "extra" is dropped and the fields never set keep their defaults.
  EXPECT_EQ(json_to_text(got.value),
            R"({"profiles":{"3F2504E0-4F89-11D3-9A0C-0305E82C3301":{"ram":4096,"fullscreen":true,"autoEnter":false}},)"
            R"("hideOnLaunch":false,"preferDgpu":true,"lastProfile":null,"remember":true,"debug":true})");
  EXPECT_EQ(read_settings_file(), state_->settings) << "every change is saved at once";
}

TEST_F(DispatcherTest, ProfileUuidMustHaveTheUuidForm) {
  const std::string bad[] = {"3F2504E0-4F89-11D3-9A0C-0305E82C330",    // 35 characters
                             "3F2504E04-F89-11D3-9A0C-0305E82C3301",   // dash moved
                             "3F2504E0-4F89-11D3-9A0C-0305E82C330G",   // not hexadecimal
                             " 3F2504E0-4F89-11D3-9A0C-0305E82C3301"};
  for (const auto& uuid : bad) {
    Json args = Json::object();
    args["profileUuid"] = uuid;
    args["settings"] = Json::object();
    const auto reply = call("save_profile_settings", args);
    ASSERT_EQ(reply.kind, CommandReply::Kind::Failed) << uuid;
    EXPECT_EQ(reply.value["code"], "profile_not_found");
    EXPECT_EQ(reply.value["message"], "Сервер не найден.");
  }
  EXPECT_TRUE(state_->settings.profiles.empty());
}

TEST_F(DispatcherTest, FailedSaveKeepsTheNewValueInMemory) {
  std::filesystem::create_directories(launcher_dir() / "settings.json");  // a folder blocks the move
  const auto reply = call("set_debug", Json::parse(R"({"on": true})"));
  ASSERT_EQ(reply.kind, CommandReply::Kind::Failed);
  EXPECT_EQ(reply.value["code"], "internal");
  // Memory keeps debug = true even though the save failed and the reply is the internal error.
  EXPECT_TRUE(state_->settings.debug);
}

TEST_F(DispatcherTest, TotalMemoryInMebibytes) {
  struct Case {
    std::int64_t bytes;
    std::uint32_t mib;
  };
  // Whole mebibytes, rounded down: 3221225471 bytes is one byte short of 3072 MiB, so 3071;
  // anything below 1 MiB, zero or negative gives 0.
  for (const auto& c : {Case{17179869184, 16384}, Case{1048575, 0}, Case{0, 0}, Case{-5, 0}, Case{3221225471, 3071}}) {
    HardwareInfo info;
    info.totalMemory = c.bytes;
    // Hardware info is held through a pointer to const, so each case swaps in a fresh object.
    state_->hardware = std::make_shared<const HardwareInfo>(info);
    EXPECT_EQ(call("total_memory_mb", Json::object()).value, c.mib) << c.bytes;
  }
}

TEST_F(DispatcherTest, TwoConcurrentGetSettingsAreBothAnswered) {
  RecordingPage page;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(dispatch_command(env_, CommandCall{"get_settings", Json::object(), page.responder()}));
  }
  // Both calls share one page; the replies may come in either order.
  for (const auto& reply : page.wait_for(2)) EXPECT_EQ(reply.kind, CommandReply::Kind::Ok);
}

// Answering machinery with bodies of the test's own.
CommandReply throwing_body(const CommandEnv&, const Json&) { throw std::runtime_error("boom"); }
CommandReply echo_body(const CommandEnv&, const Json& args) { return CommandReply::ok(args); }
// gated_body can reach the latch only through this pointer; it is set before dispatching and
// cleared after.
std::latch* g_gate = nullptr;
CommandReply gated_body(const CommandEnv&, const Json&) {
  // Each body blocks until all 50 have arrived, so the test finishes only if the runner runs all
  // 50 bodies at once.
  g_gate->arrive_and_wait();
  return CommandReply::ok(true);
}

// "throw" and "throw_main" differ only in the Runs value, so a throwing body is checked under both
// ways of running.
const detail::CommandEntry kTestTable[] = {
    {"throw", detail::Runs::Task, throwing_body},
    {"throw_main", detail::Runs::Main, throwing_body},
    {"echo", detail::Runs::Task, echo_body},
    {"gate", detail::Runs::Task, gated_body},
};

TEST(DispatcherMachinery, ABodyThatThrowsIsAnsweredOnceAsInternal) {
  for (const char* name : {"throw", "throw_main"}) {
    TaskRunner tasks;
    RecordingPage page;
    // No state is given, since none of the table's bodies reads the env.
    CommandEnv env{nullptr, nullptr, nullptr, &tasks};
    ASSERT_TRUE(detail::dispatch_with(kTestTable, env, CommandCall{name, Json::object(), page.responder()}));
    const auto replies = page.wait_for(1);
    ASSERT_EQ(replies.front().kind, CommandReply::Kind::Failed);
    EXPECT_EQ(replies.front().value["code"], "internal");
    // The exception's text follows the internal-error prefix and "task failed: " under both run
    // modes.
    EXPECT_EQ(replies.front().value["message"], "Внутренняя ошибка: task failed: boom");
  }
}

TEST(DispatcherMachinery, FiftyConcurrentCallsAreAllAnswered) {
  std::latch gate(50);
  g_gate = &gate;
  TaskRunner tasks;
  RecordingPage page;
  CommandEnv env{nullptr, nullptr, nullptr, &tasks};
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(detail::dispatch_with(kTestTable, env, CommandCall{"gate", Json::object(), page.responder()}));
  }
  const auto replies = page.wait_for(50);
  EXPECT_EQ(replies.size(), 50u);
  // Cleared so that no later code reads a pointer to the destroyed latch.
  g_gate = nullptr;
}

}  // namespace
}  // namespace quillmor
