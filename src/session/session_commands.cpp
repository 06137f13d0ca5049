/*
 * Handles the page's account commands on top of AppState. "login" gets tokens from a password and
 * "auto_login" from the refresh token in session.bin. Both turn the tokens into a Session with
 * establish_session, put it in the slot through store_session and end in finish_sign_in, which
 * fetches the profile list. "logout" empties the slot and removes the file. The slot is guarded by
 * sessionMutex and the settings by settingsMutex, and no function here holds both at once.
 */
#include "session/session_commands.h"

#include "api/api_base.h"
#include "api/api_request.h"
#include "app/app_state.h"
#include "app/task_runner.h"
#include "app/utf8.h"
#include "build_config.h"
#include "session/establish.h"
#include "session/skin.h"
#include "storage/storage.h"

#include <mutex>
#include <thread>

namespace quillmor {

namespace {

constexpr char kSessionFile[] = "session.bin";

// Puts `fresh` in the slot. The previous session is moved out first, so that its tokens leave
// through Session's destructor, which wipes them.
void store_session(AppState& state, Session fresh) {
  // Declared before the guard, so it is destroyed after the lock is released and the old tokens
  // are wiped outside the lock.
  std::optional<Session> previous;
  std::lock_guard lock(state.sessionMutex);
  previous = std::move(state.session);
  // Moving from an optional leaves it engaged with a moved-from Session, and reset destroys that
  // leftover before the new one is placed.
  state.session.reset();
  state.session.emplace(std::move(fresh));
}

std::optional<std::string> last_profile(AppState& state) {
  std::lock_guard lock(state.settingsMutex);
  return state.settings.lastProfile;
}

// The end shared by "login" and "auto_login": the profile list, then the answer.
CommandReply finish_sign_in(AppState& state) {
  auto listed = fetch_profiles(state);
  if (!listed) return CommandReply::failed(listed.error());
  // last_profile takes settingsMutex only after fetch_profiles has released sessionMutex.
  LoginResult result{std::move(listed->user), std::move(listed->profiles), last_profile(state)};
  return CommandReply::ok(login_result_json(result));
}

// The plaintext of session.bin read as Saved; the plaintext itself wipes itself when it goes.
struct SavedFile {
  // True when read_protected_file returned bytes; saved can still be empty then, which lets
  // auto_login tell a missing file (do nothing) from unreadable contents (remove it).
  bool present = false;
  std::optional<Saved> saved;
};

SavedFile read_saved_file() {
  SavedFile file;
  std::optional<SecretBytes> plaintext = read_protected_file(kSessionFile);
  if (!plaintext) return file;
  file.present = true;
  file.saved = read_saved(*plaintext);
  return file;
}

}  // namespace

Json boot_info_json(const BootInfo& info) {
  return Json{{"version", info.version},
              {"savedUsername", info.savedUsername ? Json(*info.savedUsername) : Json(nullptr)},
              {"remember", info.remember},
              {"siteUrl", info.siteUrl}};
}

Json login_result_json(const LoginResult& result) {
  return Json{{"user", api_user_to_json(result.user)},
              {"profiles", profile_list_json(result.profiles)},
              {"lastProfile", result.lastProfile ? Json(*result.lastProfile) : Json(nullptr)}};
}

void write_login_result(const LoginResult& result, std::string& out) { out += json_to_text(login_result_json(result)); }

// Walks the text one UTF-8 step at a time, with begin at the first non-space and end just past the
// last one. Invalid sequences count as text and are kept. Example: "  ab " gives begin 2 and end
// 4, so "ab"; empty or all-space input gives "".
std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  bool seen_text = false;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8_step(text, i);
    const bool space = step.valid && is_unicode_space(step.code_point);
    if (!space) {
      if (!seen_text) begin = i;
      seen_text = true;
      end = i + step.length;
    }
    i += step.length;
  }
  if (!seen_text) return {};
  return std::string(text.substr(begin, end - begin));
}

CommandReply cmd_boot(const CommandEnv& env, const Json&) {
  AppState& state = *env.state;
  // The probe goes first and runs on its own; nobody waits for it.
  std::shared_ptr<ApiClient> api = state.api;
  // The lambda holds its own shared_ptr, so the client outlives this call. With no task runner, or
  // when spawn refuses, a detached thread runs the probe instead.
  if (env.tasks == nullptr || !env.tasks->spawn([api] { probe_api_endpoint(api); })) {
    std::thread([api] { probe_api_endpoint(api); }).detach();
  }

  BootInfo info;
  info.version = QUILLMOR_VERSION;
  info.siteUrl = api_base_urls().back();
  {
    // The saved name comes from session.bin and remember from the settings, both read under this
    // lock; a missing or unreadable file leaves savedUsername null.
    std::lock_guard lock(state.settingsMutex);
    SavedFile file = read_saved_file();
    if (file.saved) info.savedUsername = file.saved->username;
    info.remember = state.settings.remember;
  }
  return CommandReply::ok(boot_info_json(info));
}

CommandReply cmd_login(const CommandEnv& env, const Json& args) {
  CommandArgs a("login", args);
  std::string username;
  std::string password;
  bool remember = false;
  // A later get can fail after password was already filled, so it is wiped on this path too.
  if (!a.get("username", username) || !a.get("password", password) || !a.get("remember", remember)) {
    wipe_string(password);
    return CommandReply::invalid_argument(a.failure());
  }
  AppState& state = *env.state;

  // Only the user name is trimmed. The body holds its own copy of the password, wiped after the
  // request whatever its outcome.
  std::optional<nlohmann::json> body = nlohmann::json{{"username", trim_unicode_space(username)}, {"password", password}};
  wipe_string(password);
  auto auth = request_tokens(*state.api, "POST", "/api/auth", std::nullopt, body);
  wipe_json_strings(*body);
  if (!auth) return CommandReply::failed(auth.error());

  auto session = establish_session(*state.api, *state.deviceKey, *state.hardware, std::move(auth).value(), remember);
  if (!session) return CommandReply::failed(session.error());
  store_session(state, std::move(session).value());

  {
    std::lock_guard lock(state.settingsMutex);
    // Stored only after a successful sign-in, so a failed login leaves the setting as it was.
    state.settings.remember = remember;
    (void)save_settings(state.settings);  // a settings file that cannot be written changes nothing here
  }
  return finish_sign_in(state);
}

CommandReply cmd_auto_login(const CommandEnv& env, const Json&) {
  AppState& state = *env.state;
  SavedFile file = read_saved_file();
  // No file: the answer is null and no request is made.
  if (!file.present) return CommandReply::ok(nullptr);
  if (!file.saved) {
    forget_saved_session();
    return CommandReply::ok(nullptr);
  }

  std::optional<nlohmann::json> body = nlohmann::json{{"refreshToken", file.saved->refresh}};
  // The Saved record and its refresh token are wiped as soon as the token has been copied into the
  // body.
  file.saved.reset();
  auto auth = request_tokens(*state.api, "POST", "/api/refresh", std::nullopt, body);
  wipe_json_strings(*body);
  if (!auth) {
    // Only "network" failures reach the page; any other refusal means the saved token is no longer
    // usable, so the file is dropped and the page gets null as if nothing had been saved.
    if (auth.error().code == "network") return CommandReply::failed(auth.error());
    forget_saved_session();
    return CommandReply::ok(nullptr);
  }

  // Passed as true because an automatic sign-in keeps session.bin. A non-network failure here
  // answers null but does not remove the file.
  auto session = establish_session(*state.api, *state.deviceKey, *state.hardware, std::move(auth).value(), true);
  if (!session) {
    if (session.error().code == "network") return CommandReply::failed(session.error());
    return CommandReply::ok(nullptr);
  }
  store_session(state, std::move(session).value());
  return finish_sign_in(state);
}

CommandReply cmd_logout(const CommandEnv& env, const Json&) {
  AppState& state = *env.state;
  std::lock_guard lock(state.sessionMutex);
  std::optional<Session> previous = std::move(state.session);
  state.session.reset();
  // A logout with no session leaves session.bin in place.
  if (previous) forget_saved_session();
  return CommandReply::ok(nullptr);
}

CommandReply cmd_refresh_servers(const CommandEnv& env, const Json&) {
  auto listed = fetch_profiles(*env.state);
  if (!listed) return CommandReply::failed(listed.error());
  return CommandReply::ok(profile_list_json(listed->profiles));
}

CommandReply cmd_player_skin(const CommandEnv& env, const Json&) {
  auto skin = fetch_player_skin(*env.state);
  // Every skin failure is an ok reply with null, never an error.
  return skin ? CommandReply::ok(std::move(*skin)) : CommandReply::ok(nullptr);
}

}  // namespace quillmor
