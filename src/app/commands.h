// The command bodies behind the dispatcher's table. Each reads its own arguments with
// CommandArgs and answers one CommandReply.
#pragma once

#include "app/dispatcher.h"

namespace quillmor {


// Settings commands (run as tasks).
CommandReply cmd_get_settings(const CommandEnv& env, const Json& args);
CommandReply cmd_total_memory_mb(const CommandEnv& env, const Json& args);
CommandReply cmd_set_hide_on_launch(const CommandEnv& env, const Json& args);
CommandReply cmd_set_debug(const CommandEnv& env, const Json& args);
CommandReply cmd_save_profile_settings(const CommandEnv& env, const Json& args);

// Link and folder commands (run at once on the main thread; always answer null).
CommandReply cmd_open_site(const CommandEnv& env, const Json& args);
CommandReply cmd_open_social(const CommandEnv& env, const Json& args);
CommandReply cmd_open_game_log(const CommandEnv& env, const Json& args);
CommandReply cmd_open_game_dir(const CommandEnv& env, const Json& args);

}  // namespace quillmor
