/*
 * Runs the play command from its checks to a running game handed to the exit watcher. play checks
 * the profile id and holds the launch permit for the whole launch. Under the permit,
 * launch_with_permit refuses when an update is required, gets a fresh access token, then fetches
 * the manifest and launch parameters and syncs the files. It then reads the profile settings,
 * starts the game, sets up its log and output readers, and passes the child to the exit watcher.
 * Each mutex of the shared state is held only for its own short step, and the token copy is wiped
 * however the launch ends.
 */
#include "launch/play.h"

#include "api/api_base.h"
#include "app/app_state.h"
#include "app/task_runner.h"
#include "app/window_host.h"
#include "gamelog/exit_watcher.h"
#include "gamelog/log_setup.h"
#include "launch/fetch.h"
#include "launch/game_process.h"
#include "launch/play_rules.h"
#include "platform/free_memory.h"
#include "session/establish.h"
#include "storage/storage.h"
#include "updater/downloads.h"
#include "updater/local_check.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quillmor {

namespace {

std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock before the epoch counts as 0.
  return seconds < 0 ? 0 : seconds;
}

// The access token for this launch: renewed under the session lock when it expires within five
// minutes, then copied so that later steps do not depend on the session.
Result<std::string> fresh_access_token(AppState& state, const PlayHooks& hooks) {
  // Held through the renewal, so the session's tokens are read and replaced together.
  std::lock_guard lock(state.sessionMutex);
  if (!state.session) return new_command_error("unauthorized", "Сначала войдите.");
  Session& session = *state.session;
  const std::int64_t now = hooks.now ? hooks.now() : unix_now();
  // Renews when expiry minus now is at most 300 seconds: exp = now + 300 renews, now + 301 does
  // not.
  if (token_needs_renewal(session.exp, now)) {
    auto renewed = refresh_session(*state.api, *state.deviceKey, *state.hardware, session.refreshToken,
                                   session.remember);
    if (!renewed) return std::move(renewed).error();
    adopt_renewed_tokens(session, std::move(renewed).value());
  }
  return session.token;
}

// Copies the verified launch parameters; the client files come from the manifest's client area,
// with its hash as the SHA-256.
GameStartInput game_start_input(const LaunchParams& params, const Manifest& manifest, std::uint32_t memory,
                                 const ProfileSettings& profile) {
  GameStartInput input;
  input.username = params.username;
  input.uuid = params.uuid;
  input.version = params.version;
  input.dir = params.dir;
  input.asset_dir = params.assetDir;
  input.java_dir = manifest.java.dir;
  input.main_class = params.mainClass;
  input.class_path = params.classPath;
  input.jvm_args = params.jvmArgs;
  input.client_args = params.clientArgs;
  input.legacy_natives = params.legacyNatives;
  input.properties = params.properties;
  input.servers = params.servers;
  for (const auto& file : manifest.client.files) input.client_files.push_back({file.path, file.size, file.hash});
  input.memory_mib = memory;
  input.fullscreen = profile.fullscreen;
  input.auto_enter = profile.autoEnter;
  return input;
}

LaunchReport launch_report(const LaunchParams& params, const SyncSummary& sync, const GameProcess& game,
                           const ProfileSettings& profile, std::uint32_t memory, std::uint64_t total_mib,
                           bool debug) {
  LaunchReport report;
  report.dir = params.dir;
  report.version = params.version;
  report.mainClass = params.mainClass;
  report.clientArgs = params.clientArgs;
  report.servers = params.servers;
  // Only the values go in, in ascending key order; the keys are left out.
  for (const auto& [key, value] : params.properties) report.propertyValues.push_back(value);
  report.checked = sync.checked;
  report.downloaded = sync.downloaded;
  report.downloadedBytes = sync.downloaded_bytes;
  report.javaPath = game.java_path;
  report.jvmArgs = game.jvm_args;
  report.classPathCount = game.class_path_count;
  report.ram = profile.ram;
  report.gameMemory = memory;
  report.totalMemoryMib = total_mib;
  report.fullscreen = profile.fullscreen;
  report.autoEnter = profile.autoEnter;
  report.debug = debug;
  return report;
}

// The game as the exit watcher waits for it.
class ChildWaiter : public GameWaiter {
 public:
  explicit ChildWaiter(ChildProcess child) : child_(std::move(child)) {}
  int wait() override { return child_.wait(); }
  // A zero wait polls the child without blocking.
  std::optional<int> try_wait() override { return child_.wait_for(std::chrono::milliseconds(0)); }

 private:
  ChildProcess child_;
};

// Everything of "play" after the permit is taken; what it builds is gone when it returns.
Status launch_with_permit(AppState& state, WindowHost& host, std::string_view profile_uuid, const PlayHooks& hooks) {
  {
    // A required launcher update refuses the launch before any network step.
    std::lock_guard lock(state.updateMutex);
    if (state.update && state.update->required) {
      return new_command_error("update_required", "Эта версия лаунчера устарела. Обновите его, чтобы играть.");
    }
  }
  emit_launch_stage(host, LaunchStage::checking(0, 0));
  select_api_base(*state.api);

  // The Wipe below is declared after the token, so it is destroyed first and wipes the text before
  // the string is freed, on every return path.
  auto token = fresh_access_token(state, hooks);
  if (!token) return std::move(token).error();
  // Wiped on every way out: the copy lives as long as the launch's start.
  struct Wipe {
    std::string& text;
    ~Wipe() { wipe_string(text); }
  } wipe_token{token.value()};
  const std::string& access_token = token.value();

  // The manifest comes first: the launch parameters are checked against it, and the sync uses it.
  auto manifest = fetch_manifest(*state.api, profile_uuid, access_token);
  if (!manifest) return std::move(manifest).error();
  auto params = fetch_launch_params(*state.api, profile_uuid, access_token, *manifest);
  if (!params) return std::move(params).error();
  auto sync = sync_game_files(host, *state.api, profile_uuid, access_token, *manifest);
  if (!sync) return std::move(sync).error();
  emit_launch_stage(host, LaunchStage{LaunchStage::Phase::starting});

  ProfileSettings profile;
  bool hide = false;
  bool debug = false;
  {
    std::lock_guard lock(state.settingsMutex);
    state.settings.lastProfile = std::string(profile_uuid);
    (void)save_settings(state.settings);
    // Without saved settings for this profile, its defaults are used.
    if (auto it = state.settings.profiles.find(std::string(profile_uuid)); it != state.settings.profiles.end()) {
      profile = it->second;
    }
    hide = state.settings.hideOnLaunch;
    debug = state.settings.debug;
  }

  const std::uint64_t total_bytes =
      state.hardware && state.hardware->totalMemory > 0 ? static_cast<std::uint64_t>(state.hardware->totalMemory) : 0;
  // The cap is the total minus 2048 MiB, rounded down to a multiple of 512, and at least 2048.
  // With 8192 MiB total the cap is 6144, so a ram of 8000 becomes 6144; an unknown total (0) gives
  // a cap of 2048.
  const std::uint32_t memory = game_memory_mib(profile.ram, total_bytes);
  auto game = start_game_process(game_start_input(*params, *manifest, memory, profile), access_token);
  if (!game) return std::move(game).error();

  // Set only once the game has started.
  state.gameDir.set(updates_dir() / params->dir);

  const std::uint64_t total_mib = total_bytes / 1'048'576;
  auto log = set_up_game_log(launch_report(*params, *sync, *game, profile, memory, total_mib, debug), access_token,
                             &host, game_logs_dir(), std::time(nullptr));
  // What the game wrote while its parameter block was being written comes first.
  OutputReaders readers =
      start_output_readers(log.log, {game->stdout_pipe.release(), game->stderr_pipe.release()}, start_detached_thread,
                           {std::move(game->early_output.out), std::move(game->early_output.err)});
  state.gameLogPath->set(log.path);

  state.runningGames->fetch_add(1, std::memory_order_acq_rel);
  emit_launch_stage(host, LaunchStage{LaunchStage::Phase::running});
  // Debug mode keeps the window shown.
  if (hide && !debug) host.hide_main();

  GameWatch watch;
  watch.game = std::make_unique<ChildWaiter>(std::move(game->child));
  watch.log = log.log;
  watch.readers = std::move(readers);
  watch.logPath = log.path;
  watch.runningGames = state.runningGames;
  watch.gameLogPath = state.gameLogPath;
  watch.host = &host;
  // Returns as soon as the watcher is started; the game keeps running, and its end is reported
  // later.
  start_exit_watcher(std::move(watch), hooks.start_job);
  return {};
}

}  // namespace

Status play(AppState& state, WindowHost& host, std::string_view profile_uuid, const PlayHooks& hooks) {
  // The profile id must be 36 characters: hexadecimal digits with dashes at 8, 13, 18 and 23.
  if (!is_profile_uuid(profile_uuid)) return new_command_error("profile_not_found", "Сервер не найден.");
  // The permit is held until play returns, so a second press meanwhile gets "busy".
  LaunchPermit::Held permit = state.launchPermit.try_take();
  if (!permit) return new_command_error("busy", "Запуск уже идёт.");
  Status done = launch_with_permit(state, host, profile_uuid, hooks);
  // The manifest and the records of the check and the downloads are freed by now, but the
  // allocator would keep their pages for the whole game, when the player needs them most.
  release_free_memory();
  return done;
}

CommandReply cmd_play(const CommandEnv& env, const Json& args) {
  CommandArgs reader("play", args);
  std::string profile;
  if (!reader.get("profileUuid", profile)) return CommandReply::invalid_argument(reader.failure());
  PlayHooks hooks;
  // Left empty when the environment has no task runner.
  if (env.tasks != nullptr) {
    hooks.start_job = [tasks = env.tasks](std::function<void()> job) { return tasks->spawn(std::move(job)); };
  }
  auto done = play(*env.state, *env.host, profile, hooks);
  if (!done) return CommandReply::failed(done.error());
  return CommandReply::ok(nullptr);
}

}  // namespace quillmor
