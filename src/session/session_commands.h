// The account commands of the page: "boot", "login", "auto_login", "logout",
// "refresh_servers" and "player_skin", with the two records they answer.
#pragma once

#include "app/dispatcher.h"
#include "session/profiles.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

// The answer of "boot", members in this order.
struct BootInfo {
  std::string version;
  std::optional<std::string> savedUsername;
  bool remember = true;
  std::string siteUrl;
};
Json boot_info_json(const BootInfo& info);

// The answer of "login" and "auto_login", members in this order.
struct LoginResult {
  ApiUser user;
  std::vector<ApiProfile> profiles;
  std::optional<std::string> lastProfile;
};
Json login_result_json(const LoginResult& result);
// The compact JSON text of login_result_json.
void write_login_result(const LoginResult& result, std::string& out);

// The user name as "login" sends it: Unicode white space removed from both ends.
std::string trim_unicode_space(std::string_view text);

CommandReply cmd_boot(const CommandEnv& env, const Json& args);
CommandReply cmd_login(const CommandEnv& env, const Json& args);
CommandReply cmd_auto_login(const CommandEnv& env, const Json& args);
CommandReply cmd_logout(const CommandEnv& env, const Json& args);
CommandReply cmd_refresh_servers(const CommandEnv& env, const Json& args);
CommandReply cmd_player_skin(const CommandEnv& env, const Json& args);

}  // namespace quillmor
