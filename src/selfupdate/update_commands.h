// The two self-update commands behind the dispatcher's table (both run as tasks).
#pragma once

#include "app/dispatcher.h"

namespace quillmor {

// Answers the UpdateOffer or null; never a CommandError.
CommandReply cmd_check_update(const CommandEnv& env, const Json& args);
// Answers null once the new copy runs and the exit has been asked for, or a CommandError.
CommandReply cmd_apply_update(const CommandEnv& env, const Json& args);

}  // namespace quillmor
