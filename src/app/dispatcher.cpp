/*
 * Looks up a named command call in a fixed table and runs its body, either at once on the calling
 * thread or as a job on the task runner. The responder is wrapped so that a call is answered at
 * most once, and a job dropped unrun still answers with an internal failure. An exception thrown
 * by a body becomes an internal failure reply. CommandReply's factories build the three reply
 * shapes, and CommandArgs looks up argument keys and records the message for a bad argument.
 */
#include "app/dispatcher.h"

#include "app/commands.h"
#include "app/task_runner.h"
#include "launch/play.h"
#include "selfupdate/update_commands.h"
#include "session/session_commands.h"

#include <array>
#include <atomic>
#include <exception>

namespace quillmor {

CommandReply CommandReply::ok(Json value) {
  CommandReply reply;
  reply.kind = Kind::Ok;
  reply.value = std::move(value);
  return reply;
}

CommandReply CommandReply::failed(const CommandError& error) {
  CommandReply reply;
  reply.kind = Kind::Failed;
  reply.value = command_error_to_json(error);
  return reply;
}

CommandReply CommandReply::invalid_argument(std::string text) {
  CommandReply reply;
  reply.kind = Kind::InvalidArgument;
  reply.text = std::move(text);
  return reply;
}

// A linear scan of the object's members. A missing key and arguments that are not an object both
// give null.
const Json* CommandArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  for (const auto& [name, value] : args_.items()) {
    if (name == key) return &value;
  }
  return nullptr;
}

// Only the latest failure is kept. For key "nick" in command "login" this gives "invalid args
// `nick` for command `login`: " followed by why.
void CommandArgs::fail(std::string_view key, const std::string& why) {
  failure_ = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + why;
}

namespace {

using detail::Runs;
using Command = detail::CommandEntry;

// Main entries always run on the caller's thread; Task entries go to the task runner when one
// exists.
constexpr std::array<Command, 18> kCommands{{
    {"boot", Runs::Task, cmd_boot},
    {"login", Runs::Task, cmd_login},
    {"auto_login", Runs::Task, cmd_auto_login},
    {"logout", Runs::Task, cmd_logout},
    {"refresh_servers", Runs::Task, cmd_refresh_servers},
    {"player_skin", Runs::Task, cmd_player_skin},
    {"play", Runs::Task, cmd_play},
    {"get_settings", Runs::Task, cmd_get_settings},
    {"total_memory_mb", Runs::Task, cmd_total_memory_mb},
    {"set_hide_on_launch", Runs::Task, cmd_set_hide_on_launch},
    {"set_debug", Runs::Task, cmd_set_debug},
    {"save_profile_settings", Runs::Task, cmd_save_profile_settings},
    {"open_site", Runs::Main, cmd_open_site},
    {"open_social", Runs::Main, cmd_open_social},
    {"open_game_log", Runs::Main, cmd_open_game_log},
    {"open_game_dir", Runs::Main, cmd_open_game_dir},
    {"check_update", Runs::Task, cmd_check_update},
    {"apply_update", Runs::Task, cmd_apply_update},
}};

const Command* find_command(std::span<const Command> table, std::string_view name) {
  // The bounds match the shortest names ("boot", "play", 4 bytes) and the longest
  // ("save_profile_settings", 21 bytes), so they must widen when a name outside them is added.
  if (name.size() < 4 || name.size() > 21) return nullptr;
  for (const auto& command : table) {
    if (command.name == name) return &command;  // exact, byte for byte
  }
  return nullptr;
}

// Guarantees one answer per call: a reply never sent by the time the call is dropped (a job
// destroyed by a runner that is shutting down) is sent as an internal failure.
class ReplyOnce {
 public:
  explicit ReplyOnce(Responder respond) : respond_(std::move(respond)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  // When a reply was already sent, the flag in send turns this into a no-op.
  ~ReplyOnce() { send(CommandReply::failed(internal_error("task cancelled"))); }

  void send(CommandReply reply) {
    // The exchange lets only the first sender through, even if a body's reply and the destructor
    // race.
    if (sent_.exchange(true)) return;
    if (respond_) respond_(std::move(reply));
  }

 private:
  Responder respond_;
  std::atomic<bool> sent_{false};
};

// Catching everything means a throwing body still produces a reply instead of escaping the task or
// the main thread.
CommandReply run_body(const Command& command, const CommandEnv& env, const Json& args) {
  try {
    return command.body(env, args);
  } catch (const std::exception& e) {
    return CommandReply::failed(internal_error(std::string("task failed: ") + e.what()));
  } catch (...) {
    return CommandReply::failed(internal_error("task failed"));
  }
}

}  // namespace

bool dispatch_command(const CommandEnv& env, CommandCall call) {
  return detail::dispatch_with(kCommands, env, std::move(call));
}

bool detail::dispatch_with(std::span<const Command> table, const CommandEnv& env, CommandCall call) {
  const Command* command = find_command(table, call.name);
  // An unknown name returns false without ever calling the call's responder.
  if (command == nullptr) return false;

  // The job captures this shared pointer; when the job is destroyed unrun, the last owner's
  // destructor sends "task cancelled".
  auto reply = std::make_shared<ReplyOnce>(std::move(call.respond));
  // With no task runner, Task commands also run inline, so every found command is still answered.
  if (command->runs == Runs::Main || env.tasks == nullptr) {
    reply->send(run_body(*command, env, call.args));
    return true;
  }
  // env and args are captured by value because the job outlives this call; command points into the
  // table, which must outlive the job.
  env.tasks->spawn([command, env, args = std::move(call.args), reply = std::move(reply)]() mutable {
    reply->send(run_body(*command, env, args));
  });
  return true;
}

}  // namespace quillmor
