// "get_settings", "set_debug", "set_hide_on_launch", "save_profile_settings", "total_memory_mb".
#include "app/app_state.h"
#include "app/commands.h"
#include "app/uuid.h"

#include <algorithm>

namespace quillmor {
namespace {

// Maps a save result to the reply: null on success, the save's own error otherwise.
CommandReply null_or(const Status& status) {
  return status ? CommandReply::ok(nullptr) : CommandReply::failed(status.error());
}

// Sets one boolean member and saves; a failed save keeps the new value in memory.
CommandReply set_flag(const CommandEnv& env, const Json& args, std::string_view command, std::string_view key,
                      bool Settings::*member) {
  CommandArgs a(command, args);
  bool value = false;
  // An argument that cannot be read as a bool is rejected before the lock is taken, so the
  // settings stay untouched.
  if (!a.get(key, value)) return CommandReply::invalid_argument(a.failure());
  AppState& state = *env.state;
  std::lock_guard lock(state.settingsMutex);
  // member points at a bool member of Settings, so one helper serves both set_debug and
  // set_hide_on_launch.
  state.settings.*member = value;
  return null_or(save_settings(state.settings));
}

}  // namespace

CommandReply cmd_get_settings(const CommandEnv& env, const Json&) {
  Settings copy;
  {
    std::lock_guard lock(env.state->settingsMutex);
    // The copy is taken under the lock and serialized after it is released, so building the JSON
    // does not hold settingsMutex.
    copy = env.state->settings;
  }
  return CommandReply::ok(to_json(copy));
}

CommandReply cmd_set_debug(const CommandEnv& env, const Json& args) {
  return set_flag(env, args, "set_debug", "on", &Settings::debug);
}

CommandReply cmd_set_hide_on_launch(const CommandEnv& env, const Json& args) {
  return set_flag(env, args, "set_hide_on_launch", "hide", &Settings::hideOnLaunch);
}

CommandReply cmd_save_profile_settings(const CommandEnv& env, const Json& args) {
  CommandArgs a("save_profile_settings", args);
  std::string uuid;
  ProfileSettings profile;
  if (!a.get("profileUuid", uuid) || !a.get("settings", profile)) return CommandReply::invalid_argument(a.failure());
  // Text that is not in uuid form gets profile_not_found; no lookup among known profiles happens
  // here.
  if (!is_uuid_text(uuid)) return CommandReply::failed(new_command_error("profile_not_found", "Сервер не найден."));
  AppState& state = *env.state;
  std::lock_guard lock(state.settingsMutex);
  // An existing entry for this uuid is replaced whole, and a new uuid adds one; a failed save
  // still keeps the change in memory.
  state.settings.profiles.insert_or_assign(std::move(uuid), profile);
  return null_or(save_settings(state.settings));
}

CommandReply cmd_total_memory_mb(const CommandEnv& env, const Json&) {
  const std::int64_t bytes = env.state->hardware ? env.state->hardware->totalMemory : 0;
  // Whole MiB rounded down, with no survey or a non-positive total giving 0; e.g. 17179869184
  // bytes gives 16384.
  const std::uint64_t mib = bytes > 0 ? static_cast<std::uint64_t>(bytes) / 1048576u : 0u;
  // Saturates rather than wrapping on a (theoretical) machine beyond 4 PiB.
  return CommandReply::ok(static_cast<std::uint32_t>(std::min<std::uint64_t>(mib, UINT32_MAX)));
}

}  // namespace quillmor
