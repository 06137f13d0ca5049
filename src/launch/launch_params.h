// The server's signed instructions for starting one profile's game.
#pragma once

#include "app/command_error.h"
#include "app/json.h"
#include "launch/server_entry.h"
#include "updater/manifest.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

// Signed ahead of "<profile uuid>\n<body>" by the server (19 bytes).
inline constexpr std::string_view kLaunchSigningContext = "quillmor-launch-v1\n";

struct LaunchParams {
  std::string username;
  std::string uuid;
  std::string version;
  std::string dir;       // the client area's folder: the game folder
  std::string assetDir;  // the assets area's folder
  std::string mainClass;
  std::vector<std::string> classPath;  // "/"-separated, relative to the game folder
  std::vector<std::string> jvmArgs;
  std::vector<std::string> clientArgs;
  bool legacyNatives = false;
  std::map<std::string, std::string> properties;  // sorted by key
  std::vector<std::string> verify;
  std::vector<std::string> exclusions;
  std::vector<ServerEntry> servers;
};

ReadError read_json_value(const Json& j, ServerEntry& out);
ReadError read_json_value(const Json& j, LaunchParams& out);

// True when `text` holds anything but ASCII letters, digits, "$", "." and "_".
bool has_bad_class_name_char(std::string_view text);

// Signature over context line + profile + LF + body, then the record, then its folders against
// the manifest, its class path and its main class. Pure.
Result<LaunchParams> verify_launch_params(std::string_view body, std::string_view signature_b64,
                                          std::string_view profile, const Manifest& manifest);

}  // namespace quillmor
