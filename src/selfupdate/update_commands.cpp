/*
 * Binds the two self-update commands to their implementations: the check always answers ok with
 * the offer or null, while apply passes the state, host, remembered executable path and a swap
 * lambda to apply_update and turns its Status into a failed reply or null.
 */
#include "selfupdate/update_commands.h"

#include "app/app_state.h"
#include "platform/executable_path.h"
#include "selfupdate/executable_swap.h"
#include "selfupdate/update_apply.h"
#include "selfupdate/update_check.h"

namespace quillmor {

CommandReply cmd_check_update(const CommandEnv& env, const Json&) { return CommandReply::ok(run_update_check(*env.state)); }

CommandReply cmd_apply_update(const CommandEnv& env, const Json&) {
  // The lambda adapts swap_launcher_executable to the SwapFunction that apply_update takes.
  const Status applied = apply_update(*env.state, env.host, remembered_executable_path(),
                                      [](const std::filesystem::path& executable, const std::filesystem::path& file) {
                                        return swap_launcher_executable(executable, file);
                                      });
  if (!applied) return CommandReply::failed(applied.error());
  return CommandReply::ok(Json(nullptr));
}

}  // namespace quillmor
