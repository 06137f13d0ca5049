// The user's settings and settings.json.
#pragma once

#include "app/command_error.h"
#include "app/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace quillmor {

struct ProfileSettings {
  std::uint32_t ram = 0;  // MiB; 0 = automatic
  bool fullscreen = false;
  bool autoEnter = false;

  bool operator==(const ProfileSettings&) const = default;
};

struct Settings {
  // Keys exactly as received; written and answered in the map's own order.
  std::unordered_map<std::string, ProfileSettings> profiles;
  bool hideOnLaunch = true;
  bool preferDgpu = true;
  std::optional<std::string> lastProfile;
  bool remember = true;
  bool debug = false;

  bool operator==(const Settings&) const = default;
};

ReadError read_json_value(const Json& j, ProfileSettings& out);
ReadError read_json_value(const Json& j, Settings& out);
Json to_json(const ProfileSettings& settings);
Json to_json(const Settings& settings);

// settings.json in the launcher folder; all defaults when absent, unreadable or malformed.
Settings read_settings_file();
// Indented by two spaces, written atomically. Callers hold the settings lock.
Status save_settings(const Settings& settings);

}  // namespace quillmor
