// The play command: from the press of the play button to a running game handed to the exit
// watcher.
#pragma once

#include "app/command_error.h"
#include "app/dispatcher.h"

#include <ctime>
#include <functional>
#include <string_view>

namespace quillmor {

struct AppState;
class WindowHost;
class TaskRunner;

// What the play command may be given apart from the state, so tests can reach every step.
struct PlayHooks {
  // The current time in Unix seconds, for the token renewal rule.
  std::function<std::int64_t()> now;
  // Queues a blocking job (the exit watcher); false when refused.
  std::function<bool(std::function<void()>)> start_job;
};

// Runs the launch of one profile; answers once the game runs (its end comes as "launch:exit").
Status play(AppState& state, WindowHost& host, std::string_view profile_uuid, const PlayHooks& hooks);

// The command "play" {"profileUuid": string}.
CommandReply cmd_play(const CommandEnv& env, const Json& args);

}  // namespace quillmor
