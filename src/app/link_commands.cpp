// "open_site", "open_social", "open_game_log", "open_game_dir": run at once on the main thread,
// hand one address or path to the desktop and always answer null.
#include "app/app_state.h"
#include "app/commands.h"
#include "platform/link_opener.h"
#include "storage/storage.h"

#include "build_config.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmor {
namespace {

constexpr std::string_view kSiteBase = "https://" QUILLMOR_SITE_HOST;

void open_target(const CommandEnv& env, std::string_view target) {
  if (env.opener != nullptr) env.opener->open(target);
}

// Paths go to the opener as their own bytes; it makes a file URI of them, so no character has
// to be replaced on the way. A relative data root (APPDATA set to a relative folder) is resolved
// against the working folder first: only an absolute path makes a file URI.
void open_path(const CommandEnv& env, const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  open_target(env, ec ? path.native() : absolute.native());
}

}  // namespace

CommandReply cmd_open_site(const CommandEnv& env, const Json& args) {
  CommandArgs reader("open_site", args);
  std::string url;
  if (!reader.get("url", url)) return CommandReply::invalid_argument(reader.failure());
  // Byte-for-byte prefix test, no parsing: the site itself or a page under it.
  const bool allowed = url == kSiteBase || (url.size() > kSiteBase.size() && url.starts_with(kSiteBase) &&
                                            url[kSiteBase.size()] == '/');
  if (allowed) open_target(env, url);
  return CommandReply::ok(nullptr);
}

CommandReply cmd_open_social(const CommandEnv& env, const Json& args) {
  CommandArgs reader("open_social", args);
  std::string which;
  if (!reader.get("which", which)) return CommandReply::invalid_argument(reader.failure());
  if (which == "vk") {
    open_target(env, QUILLMOR_VK_URL);
  } else if (which == "discord") {
    open_target(env, QUILLMOR_DISCORD_URL);
  }
  return CommandReply::ok(nullptr);
}

CommandReply cmd_open_game_log(const CommandEnv& env, const Json&) {
  std::optional<std::filesystem::path> recorded;
  if (env.state && env.state->gameLogPath) recorded = env.state->gameLogPath->get();
  std::error_code ec;
  if (recorded && std::filesystem::is_regular_file(*recorded, ec)) {
    open_path(env, *recorded);
  } else {
    open_path(env, launcher_dir() / "logs");
  }
  return CommandReply::ok(nullptr);
}

CommandReply cmd_open_game_dir(const CommandEnv& env, const Json&) {
  std::optional<std::filesystem::path> recorded;
  if (env.state) recorded = env.state->gameDir.get();
  open_path(env, recorded ? *recorded : updates_dir());
  return CommandReply::ok(nullptr);
}

}  // namespace quillmor
