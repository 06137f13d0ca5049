/*
 * Tests the account commands (boot, login, auto_login, refresh_servers and logout) by sending them
 * through the dispatcher against the simulated API world, then checking four things: the reply,
 * the requests the world logged, the protected session file on disk and the settings. The fixture
 * adds helpers that read the session file and, under sessionMutex, the in-memory session slot.
 * Several tests replace state_ with make_state() to stand in for a restart, so that anything
 * carried over must come from disk. Two parameter tables cover login failures and the outcomes of
 * resuming a saved session.
 */
#include "session/session_commands.h"

#include "api/api_base.h"
#include "app/settings.h"
#include "platform/data_protection.h"
#include "session/establish.h"
#include "session_world.h"
#include "storage/storage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using test::ApiWorld;
using test::Reply;

using Kind = CommandReply::Kind;

// Helpers shared by every test here and by the table cases, which reach them through the fixture
// reference.
class AccountCommandsTest : public test::SessionWorldTest {
 public:
  // Reads session.bin through read_protected_file and parses it with read_saved. Gives nullopt
  // when the file is missing or cannot be unprotected.
  std::optional<Saved> saved_on_disk() {
    auto plaintext = read_protected_file("session.bin");
    if (!plaintext) return std::nullopt;
    return read_saved(*plaintext);
  }

  // Takes the same sessionMutex the commands use, so it can be called while a command runs on
  // another thread.
  bool signed_in() {
    std::lock_guard lock(state_->sessionMutex);
    return state_->session.has_value();
  }

  // Gives an empty string when no one is signed in, so tests can compare tokens without first
  // checking for a session.
  std::string session_token() {
    std::lock_guard lock(state_->sessionMutex);
    return state_->session ? state_->session->token : std::string();
  }

  // A saved session the world honours, as an earlier run with remember on leaves it.
  void save_session_of(const std::string& user) { ASSERT_TRUE(store_saved_session(world_.issue_refresh_token(user), user)); }

  // An ASSERT inside this void helper only returns from the helper, so the calling test goes on
  // after a wrong kind has been reported.
  void expect_failure(const CommandReply& reply, const std::string& code) {
    ASSERT_EQ(reply.kind, Kind::Failed) << reply.value.dump();
    EXPECT_EQ(reply.value["code"], code) << reply.value.dump();
  }
};

// --- the whole road ----------------------------------------------------------------------------

TEST_F(AccountCommandsTest, SignInListRestartResumeSignOut) {
  // On a fresh state with no session file, savedUsername is null and remember defaults to true.
  auto boot = call("boot");
  ASSERT_EQ(boot.kind, Kind::Ok);
  // The comparison is on exact text, so key order and spacing in the reply's JSON are part of what
  // is checked.
  EXPECT_EQ(json_to_text(boot.value), std::string(R"({"version":")") + QUILLMOR_VERSION +
                                          R"(","savedUsername":null,"remember":true,"siteUrl":"https://)" +
                                          QUILLMOR_SITE_HOST + R"("})");

  // Default arguments are Steve, the default password and remember on, so this login also writes
  // session.bin.
  auto login = call("login", login_args());
  ASSERT_EQ(login.kind, Kind::Ok) << login.value.dump();
  EXPECT_EQ(json_to_text(login.value),
            std::string(R"({"user":{"username":"Steve","uuid":")") + ApiWorld::kDefaultUuid +
                R"("},"profiles":[{"uuid":"1c0e7f3a-2b4d-4c6e-8f10-a2b3c4d5e6f7","title":"Вертоград","info":"Выживание с друзьями","version":"1.20.1","servers":[{"name":"Main","online":12,"max":100,"up":true}]},)"
                R"({"uuid":"7d8e9f00-1a2b-4c3d-9e4f-5a6b7c8d9e0f","title":"Кузня","info":"","version":"1.12.2","servers":[]}],"lastProfile":null})");
  // Exactly one device registration, with no refusals, for the login.
  EXPECT_EQ(world_.device_refusals(), std::vector<std::string>{});
  ASSERT_EQ(world_.devices().size(), 1u);

  // The next start of the program.
  state_ = make_state();
  // Set before boot on the new state, so auto_login can report it back as lastProfile.
  state_->settings.lastProfile = "1c0e7f3a-2b4d-4c6e-8f10-a2b3c4d5e6f7";
  boot = call("boot");
  EXPECT_EQ(boot.value["savedUsername"], "Steve");
  // Resumes from the session.bin the login wrote, which registers the device a second time (two
  // devices in total).
  auto resumed = call("auto_login");
  ASSERT_EQ(resumed.kind, Kind::Ok) << resumed.value.dump();
  EXPECT_EQ(resumed.value["user"]["username"], "Steve");
  EXPECT_EQ(resumed.value["profiles"].size(), 2u);
  EXPECT_EQ(resumed.value["lastProfile"], "1c0e7f3a-2b4d-4c6e-8f10-a2b3c4d5e6f7");
  EXPECT_EQ(world_.devices().size(), 2u);
  EXPECT_EQ(world_.device_refusals(), std::vector<std::string>{});

  auto servers = call("refresh_servers");
  ASSERT_EQ(servers.kind, Kind::Ok);
  // refresh_servers answers with the same profile array that auto_login returned.
  EXPECT_EQ(json_to_text(servers.value), json_to_text(resumed.value["profiles"]));

  // Logout answers null, empties the session slot and deletes the file. After that refresh_servers
  // fails with unauthorized and boot finds no saved name.
  EXPECT_EQ(call("logout").value, nullptr);
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(fs::exists(session_file()));
  expect_failure(call("refresh_servers"), "unauthorized");
  EXPECT_EQ(call("boot").value["savedUsername"], nullptr);
}

// --- boot --------------------------------------------------------------------------------------

TEST_F(AccountCommandsTest, BootTwiceAnswersTheSameAndProbesOnce) {
  // Boot is called twice on the same state. The probe request is counted below to show that only
  // one was sent.
  save_session_of("Steve");
  auto first = call("boot");
  auto second = call("boot");
  EXPECT_EQ(json_to_text(first.value), json_to_text(second.value));
  EXPECT_EQ(first.value["savedUsername"], "Steve");
  select_api_base(*state_->api);  // waits for the probe that boot started
  // Once the probe has finished, the client's base is the API host rather than the site host that
  // make_state started from.
  EXPECT_EQ(state_->api->base(), std::string("https://") + QUILLMOR_API_HOST);
  EXPECT_EQ(world_.requests_to("/api/launcher/probe").size(), 1u);
}

// Each file here cannot be used, but boot only reports no saved name and leaves the file in place.
TEST_F(AccountCommandsTest, BootLeavesABadSessionFileAlone) {
  fs::create_directories(session_file().parent_path());
  std::ofstream(session_file()) << "not protected";
  EXPECT_EQ(call("boot").value["savedUsername"], nullptr);
  EXPECT_TRUE(fs::exists(session_file()));

  // The content is protected correctly, but it is a JSON array rather than a saved session.
  SecretBytes malformed{'[', '1', ']'};
  ASSERT_TRUE(write_protected_file("session.bin", malformed));
  EXPECT_EQ(call("boot").value["savedUsername"], nullptr);
  EXPECT_TRUE(fs::exists(session_file()));
}

// The gate holds the probe open, so the login runs while the base is still undecided. Every
// non-probe request must then carry the site host in its Host header.
TEST_F(AccountCommandsTest, SignInDuringTheProbeUsesTheSiteHost) {
  auto gate = world_.gate("/api/launcher/probe");
  call("boot");
  gate->wait_arrived();
  ASSERT_EQ(call("login", login_args()).kind, Kind::Ok);
  for (const auto& request : world_.server().requests()) {
    if (request.path != "/api/launcher/probe") {
      EXPECT_EQ(request.header("host"), QUILLMOR_SITE_HOST) << request.path;
    }
  }
  // Releases the held probe. TearDown also opens any gates left shut.
  gate->open();
}

// --- login -------------------------------------------------------------------------------------

TEST_F(AccountCommandsTest, LoginTrimsTheNameButNotThePassword) {
  // The password begins and ends with white space, so a login only succeeds if the password is
  // sent untouched.
  world_.add_account("Alex", " spaced pw\t");
  // The name is wrapped in a tab, a no-break space, an ideographic space and a newline, and all of
  // them must be trimmed.
  auto reply = call("login", login_args("\t \u00A0Alex\u3000\n", " spaced pw\t"));
  ASSERT_EQ(reply.kind, Kind::Ok) << reply.value.dump();
  const auto auth = world_.requests_to("/api/auth");
  ASSERT_EQ(auth.size(), 1u);
  // The body is compared as text: keys in alphabetical order, the name trimmed, the password byte
  // for byte.
  EXPECT_EQ(auth[0].body, R"({"password":" spaced pw\t","username":"Alex"})");
  EXPECT_EQ(auth[0].header("content-type"), "application/json");
  // The credential request must go out without an authorization header.
  EXPECT_FALSE(auth[0].has_header("authorization"));
}

// ASCII white space and Unicode spaces (em space, line separator, medium mathematical space,
// no-break space, ogham space) are trimmed from both ends. Inner spaces and non-Latin letters are
// kept.
TEST(TrimUnicodeSpace, Table) {
  EXPECT_EQ(trim_unicode_space(" \t\n\r\v\f a b \u2003\u2028\u205F"), "a b");
  EXPECT_EQ(trim_unicode_space("\u200Bx\u200B"), "\u200Bx\u200B");  // zero width space is no white space
  EXPECT_EQ(trim_unicode_space("\u00A0\u1680"), "");
  EXPECT_EQ(trim_unicode_space("Имя"), "Имя");
}

// One failing-login case. When auth_reply is set it replaces the world's /api/auth route;
// otherwise the world answers from its own accounts.
struct LoginFailure {
  const char* name;
  Json args;
  std::optional<Reply> auth_reply;
  const char* code;
  const char* message;  // null: not checked
};

class LoginFailureTest : public AccountCommandsTest, public ::testing::WithParamInterface<LoginFailure> {};

// Remember is set to false first, so any write of the login's remember=true would show. A failed
// login must leave no session, keep remember false and never reach the challenge route.
TEST_P(LoginFailureTest, ChangesNothingShared) {
  world_.add_account("Banned", "pw").banned = true;
  world_.add_account("Unverified", "pw").email_unverified = true;
  if (GetParam().auth_reply) world_.server().on("POST", "/api/auth", *GetParam().auth_reply);
  state_->settings.remember = false;
  const auto reply = call("login", GetParam().args);
  expect_failure(reply, GetParam().code);
  if (GetParam().message) {
    EXPECT_EQ(reply.value["message"], GetParam().message);
  }
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(state_->settings.remember);
  EXPECT_TRUE(world_.requests_to("/api/launcher/challenge").empty());
}

// Each case is named by its name field. A reply with no refresh token, a numeric uuid, a dropped
// connection or a token holding a line feed all map to network.
INSTANTIATE_TEST_SUITE_P(
    Replies, LoginFailureTest,
    ::testing::Values(
        LoginFailure{"WrongPassword", AccountCommandsTest::login_args("Steve", "nope"), std::nullopt,
                     "invalid_credentials", "Неверный логин или пароль."},
        LoginFailure{"UnknownUser", AccountCommandsTest::login_args("Nobody", "pw"), std::nullopt,
                     "invalid_credentials", nullptr},
        LoginFailure{"Banned", AccountCommandsTest::login_args("Banned", "pw"), std::nullopt, "banned",
                     "Аккаунт заблокирован."},
        LoginFailure{"EmailUnverified", AccountCommandsTest::login_args("Unverified", "pw"), std::nullopt,
                     "email_unverified", "Подтвердите почту на сайте, затем войдите снова."},
        LoginFailure{"NoRefreshToken", AccountCommandsTest::login_args(),
                     Reply::json(200, R"({"token":"a.b.c","username":"Steve","uuid":null})"), "network", nullptr},
        LoginFailure{"UuidANumber", AccountCommandsTest::login_args(),
                     Reply::json(200, R"({"token":"a.b.c","refreshToken":"r","username":"Steve","uuid":7})"),
                     "network", nullptr},
        LoginFailure{"ConnectionDropped", AccountCommandsTest::login_args(), Reply::dropped(), "network", nullptr},
        LoginFailure{"TokenHoldingALineFeed", AccountCommandsTest::login_args(),
                     Reply::json(200, R"({"token":"a.b\nX-Evil: 1","refreshToken":"r","username":"Steve"})"),
                     "network", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A file left by an earlier run is deleted when login has remember off. The choice lands in the
// settings file, so the next start reports remember false and no saved name.
TEST_F(AccountCommandsTest, LoginWithoutRememberRemovesTheFileAndSavesTheChoice) {
  save_session_of("Steve");
  ASSERT_EQ(call("login", login_args("Steve", ApiWorld::kDefaultPassword, false)).kind, Kind::Ok);
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_FALSE(read_settings_file().remember);
  state_ = make_state();
  auto boot = call("boot");
  EXPECT_EQ(boot.value["savedUsername"], nullptr);
  EXPECT_EQ(boot.value["remember"], false);
}

// The second login is refused at the device route. The in-memory session still holds the first
// token, but with remember on, session.bin already holds the second login's refresh token.
TEST_F(AccountCommandsTest, RefusedDeviceKeepsThePreviousSessionButTheNewFile) {
  ASSERT_EQ(call("login", login_args()).kind, Kind::Ok);
  const std::string previous = session_token();
  world_.server().on("POST", "/api/launcher/device", Reply::json(403, R"({"error":"device_required"})"));
  auto reply = call("login", login_args());
  expect_failure(reply, "device_required");
  EXPECT_EQ(reply.value["message"], "Устройство не подтверждено, войдите снова.");
  EXPECT_EQ(session_token(), previous);
  // With remember on the file already holds the new refresh token.
  auto saved = saved_on_disk();
  ASSERT_TRUE(saved);
  // That stored token is also refused with device_required. The single /api/refresh request is
  // this direct call, so login itself never hit the refresh route.
  auto again = refresh_session(*state_->api, *state_->deviceKey, *state_->hardware, saved->refresh, false);
  EXPECT_EQ(again.ok() ? std::string() : again.error().code, "device_required");
  EXPECT_EQ(world_.requests_to("/api/refresh").size(), 1u);
}

// The profile list fails with 429 after the session is set up. The session stays, and
// remember=true is already both in memory and in the settings file.
TEST_F(AccountCommandsTest, FailedProfileListKeepsTheNewSessionAndSettings) {
  world_.server().on("GET", "/api/launcher/profiles", Reply::json(429, R"({"error":"too_many_requests"})"));
  state_->settings.remember = false;
  auto reply = call("login", login_args());
  expect_failure(reply, "too_many_requests");
  EXPECT_TRUE(signed_in());
  EXPECT_TRUE(state_->settings.remember);
  EXPECT_TRUE(read_settings_file().remember);
}

// A directory in place of settings.json makes the settings write fail, and the login is still
// answered Ok.
TEST_F(AccountCommandsTest, UnsavableSettingsDoNotStopTheSignIn) {
  fs::create_directories(temp_.appdata() / "Quillmor-Project" / "launcher" / "settings.json");
  auto reply = call("login", login_args("Steve", ApiWorld::kDefaultPassword, false));
  EXPECT_EQ(reply.kind, Kind::Ok) << reply.value.dump();
}

// A missing remember, or a password that is not a string, is rejected as InvalidArgument before
// any request is sent.
TEST_F(AccountCommandsTest, LoginArgumentsAreChecked) {
  EXPECT_EQ(call("login", Json{{"username", "Steve"}, {"password", "x"}}).kind, Kind::InvalidArgument);
  EXPECT_EQ(call("login", Json{{"username", "Steve"}, {"password", 5}, {"remember", true}}).kind, Kind::InvalidArgument);
  EXPECT_EQ(world_.server().request_count(), 0u);
}

// --- auto_login --------------------------------------------------------------------------------

enum class FileAfter { kept, removed };

// One auto_login case: arrange prepares disk and world, code is the expected failure code, and
// file says whether session.bin must still exist afterwards.
struct AutoLoginCase {
  const char* name;
  std::function<void(AccountCommandsTest&)> arrange;
  std::optional<std::string> code;  // nothing: an answer, not an error
  bool signs_in;                    // the answer is a LoginResult (else null)
  FileAfter file;
};

class AutoLoginTest : public AccountCommandsTest, public ::testing::WithParamInterface<AutoLoginCase> {};

// A saved session of "Steve", then one route of the world answering `reply`.
std::function<void(AccountCommandsTest&)> saved_then(std::string method, std::string path, Reply reply) {
  // The arguments are moved into the closure, and the route is installed after the session is
  // saved, so the issued refresh token stays valid for the world.
  return [method = std::move(method), path = std::move(path), reply = std::move(reply)](AccountCommandsTest& t) {
    t.save_session_of("Steve");
    t.world_.server().on(method, path, reply);
  };
}

// The log is cleared so that arrange's requests are not counted with auto_login's.
TEST_P(AutoLoginTest, Outcome) {
  GetParam().arrange(*this);
  world_.server().clear_log();
  const auto reply = call("auto_login");
  if (GetParam().code) {
    expect_failure(reply, *GetParam().code);
  } else {
    ASSERT_EQ(reply.kind, Kind::Ok) << reply.value.dump();
    EXPECT_EQ(reply.value.is_object(), GetParam().signs_in) << reply.value.dump();
    EXPECT_EQ(reply.value.is_null(), !GetParam().signs_in) << reply.value.dump();
  }
  EXPECT_EQ(signed_in(), GetParam().signs_in);
  EXPECT_EQ(fs::exists(session_file()), GetParam().file == FileAfter::kept);
  // Resuming never touches the settings.
  EXPECT_FALSE(fs::exists(session_file().parent_path() / "settings.json"));
}

// Unreadable files (not protected, truncated, tampered, other key file) give null and are kept. A
// missing file, bad content, a revoked token or any refusal of /api/refresh give null and delete
// the file. Transport failures give network and keep the file. A device refusal gives null and
// keeps it. A refused profile list fails but leaves the user signed in.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoLoginTest,
    ::testing::Values(
        AutoLoginCase{"Valid", [](AccountCommandsTest& t) { t.save_session_of("Steve"); }, std::nullopt, true,
                      FileAfter::kept},
        AutoLoginCase{"NoFile",
                      [](AccountCommandsTest&) {},
                      std::nullopt, false, FileAfter::removed},
        AutoLoginCase{"NotProtected",
                      [](AccountCommandsTest& t) {
                        fs::create_directories(t.session_file().parent_path());
                        std::ofstream(t.session_file()) << "from another key file";
                      },
                      std::nullopt, false, FileAfter::kept},
        AutoLoginCase{"Truncated",
                      [](AccountCommandsTest& t) {
                        t.save_session_of("Steve");
                        // One byte is cut from the end, so the protected content no longer opens.
                        fs::resize_file(t.session_file(), fs::file_size(t.session_file()) - 1);
                      },
                      std::nullopt, false, FileAfter::kept},
        AutoLoginCase{"Tampered",
                      [](AccountCommandsTest& t) {
                        t.save_session_of("Steve");
                        std::fstream file(t.session_file(), std::ios::in | std::ios::out | std::ios::binary);
                        // Overwrites the single byte at offset 20 of the protected file.
                        file.seekp(20);
                        file.put('\x5A');
                      },
                      std::nullopt, false, FileAfter::kept},
        AutoLoginCase{"FromAnotherKeyFile",
                      [](AccountCommandsTest& t) {
                        t.save_session_of("Steve");
                        // Removes the data folder together with its key file. The next protected
                        // write then creates a new key file, which cannot open the old
                        // session.bin.
                        fs::remove_all(t.temp_.xdg_data_home());
                        SecretBytes other{'x'};
                        ASSERT_TRUE(write_protected_file("other.bin", other));  // a new key file
                      },
                      std::nullopt, false, FileAfter::kept},
        AutoLoginCase{"Malformed",
                      [](AccountCommandsTest&) {
                        SecretBytes bad{'{', '}'};
                        ASSERT_TRUE(write_protected_file("session.bin", bad));
                      },
                      std::nullopt, false, FileAfter::removed},
        AutoLoginCase{"Revoked",
                      [](AccountCommandsTest& t) {
                        t.save_session_of("Steve");
                        t.world_.revoke_refresh_tokens("Steve");
                      },
                      std::nullopt, false, FileAfter::removed},
        AutoLoginCase{"RefreshRefusedWithoutCode",
                      saved_then("POST", "/api/refresh", Reply::text(500, "")),
                      std::nullopt, false, FileAfter::removed},
        // A refusal whose body then cannot be read is still a refusal: the dead token goes.
        AutoLoginCase{"RefreshRefusalCutShort",
                      saved_then("POST", "/api/refresh",
                                 Reply::json(401, R"({"error":"invalid_refresh_token"})").dropped_after(5)),
                      std::nullopt, false, FileAfter::removed},
        AutoLoginCase{"RefreshRefusalNotReallyGzip",
                      saved_then("POST", "/api/refresh",
                                 Reply::json(401, R"({"error":"invalid_refresh_token"})")
                                     .with_header("Content-Encoding", "gzip")),
                      std::nullopt, false, FileAfter::removed},
        AutoLoginCase{"Offline",
                      saved_then("POST", "/api/refresh", Reply::dropped()),
                      "network", false, FileAfter::kept},
        AutoLoginCase{"RefreshReplyCutShort",
                      saved_then("POST", "/api/refresh",
                                 Reply::json(200, R"({"token":"a","refreshToken":"b","username":"u"})").dropped_after(5)),
                      "network", false, FileAfter::kept},
        AutoLoginCase{"RefreshReplyMalformed",
                      saved_then("POST", "/api/refresh", Reply::json(200, "[]")),
                      "network", false, FileAfter::kept},
        AutoLoginCase{"DeviceRefused",
                      saved_then("POST", "/api/launcher/device", Reply::json(403, R"({"error":"hardware_banned"})")),
                      std::nullopt, false, FileAfter::kept},
        AutoLoginCase{"DeviceUnreachable",
                      saved_then("POST", "/api/launcher/device", Reply::dropped()),
                      "network", false, FileAfter::kept},
        AutoLoginCase{"ProfileListRefused",
                      saved_then("GET", "/api/launcher/profiles", Reply::json(503, R"({"error":"maintenance"})")),
                      "maintenance", true, FileAfter::kept}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a session file, auto_login answers null and sends no request at all.
TEST_F(AccountCommandsTest, AutoLoginWithoutAFileSendsNothing) {
  EXPECT_EQ(call("auto_login").value, nullptr);
  EXPECT_EQ(world_.server().request_count(), 0u);
}

// Resuming stores the newly issued refresh token in both the file and the session, and marks the
// session as remembered.
TEST_F(AccountCommandsTest, AutoLoginRewritesTheFileWithTheNewRefreshToken) {
  save_session_of("Steve");
  const std::string old = saved_on_disk()->refresh;
  ASSERT_EQ(call("auto_login").kind, Kind::Ok);
  // Held while the session is read. saved_on_disk takes no lock, so calling it here does not
  // deadlock.
  std::lock_guard lock(state_->sessionMutex);
  EXPECT_NE(saved_on_disk()->refresh, old);
  EXPECT_EQ(saved_on_disk()->refresh, state_->session->refreshToken);
  EXPECT_TRUE(state_->session->remember);
}

// --- logout ------------------------------------------------------------------------------------

TEST_F(AccountCommandsTest, LogoutWithoutASessionKeepsTheFile) {
  // With nothing in memory, logout neither deletes the file from an earlier run nor sends a
  // request.
  save_session_of("Steve");
  EXPECT_EQ(call("logout").value, nullptr);
  EXPECT_TRUE(fs::exists(session_file()));
  EXPECT_EQ(world_.server().request_count(), 0u);
}

// "logout" issued while a profile request is held by the server waits for it to end.
TEST_F(AccountCommandsTest, ConcurrentLogoutWaitsForASlowProfileRequest) {
  // The gate holds the profile request on the server. The try_lock check confirms that
  // refresh_servers keeps sessionMutex locked while waiting.
  ASSERT_EQ(call("login", login_args()).kind, Kind::Ok);
  auto gate = world_.gate("/api/launcher/profiles");
  std::optional<CommandReply> listed;
  std::thread refresh([&] { listed = call("refresh_servers"); });
  gate->wait_arrived();
  // The request is under way and holds the session lock.
  if (state_->sessionMutex.try_lock()) {
    state_->sessionMutex.unlock();
    ADD_FAILURE() << "the session lock is free during the profile request";
  }
  std::optional<CommandReply> logged_out;
  // Logout starts while the lock is held, so it can only clear the session after the listing has
  // ended. That is why the listing still returns both profiles.
  std::thread logout([&] { logged_out = call("logout"); });
  gate->open();
  refresh.join();
  logout.join();
  ASSERT_TRUE(listed && logged_out);
  EXPECT_EQ(listed->kind, Kind::Ok) << listed->value.dump();
  EXPECT_EQ(listed->value.size(), 2u);
  EXPECT_EQ(logged_out->value, nullptr);
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(fs::exists(session_file()));
}

}  // namespace
}  // namespace quillmor
