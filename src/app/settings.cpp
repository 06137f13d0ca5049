/*
 * Converts the settings records to and from JSON and loads or saves them as settings.json in the
 * launcher folder. Each reader fills a fresh default record through RecordReader, reading every
 * listed key with optional, and copies it to the output only when no key failed, so a partial
 * parse never overwrites the caller's value. read_settings_file falls back to a default Settings
 * on any read or parse failure, and save_settings writes the pretty-printed to_json result
 * atomically.
 */
#include "app/settings.h"

#include "storage/storage.h"

#include <string_view>

namespace quillmor {

ReadError read_json_value(const Json& j, ProfileSettings& out) {
  // The index passed to each optional call below is that key's position in this list.
  RecordReader r(j, "struct ProfileSettings", {"ram", "fullscreen", "autoEnter"});
  ProfileSettings s;
  r.optional(0, s.ram);
  r.optional(1, s.fullscreen);
  r.optional(2, s.autoEnter);
  if (!r.failed()) out = s;
  return r.error();
}

ReadError read_json_value(const Json& j, Settings& out) {
  RecordReader r(j, "struct Settings", {"profiles", "hideOnLaunch", "preferDgpu", "lastProfile", "remember", "debug"});
  Settings s;
  r.optional(0, s.profiles);
  r.optional(1, s.hideOnLaunch);
  r.optional(2, s.preferDgpu);
  r.optional(3, s.lastProfile);
  r.optional(4, s.remember);
  r.optional(5, s.debug);
  if (!r.failed()) out = std::move(s);
  return r.error();
}

Json to_json(const ProfileSettings& settings) {
  Json j = Json::object();
  j["ram"] = settings.ram;
  j["fullscreen"] = settings.fullscreen;
  j["autoEnter"] = settings.autoEnter;
  return j;
}

Json to_json(const Settings& settings) {
  Json profiles = Json::object();
  // Each profile object is stored under its uuid key, in the unordered_map's iteration order.
  for (const auto& [uuid, profile] : settings.profiles) profiles[uuid] = to_json(profile);
  Json j = Json::object();
  j["profiles"] = std::move(profiles);
  j["hideOnLaunch"] = settings.hideOnLaunch;
  j["preferDgpu"] = settings.preferDgpu;
  // An unset lastProfile is written as JSON null rather than left out, so the key is always
  // present.
  j["lastProfile"] = settings.lastProfile ? Json(*settings.lastProfile) : Json(nullptr);
  j["remember"] = settings.remember;
  j["debug"] = settings.debug;
  return j;
}

namespace {
std::filesystem::path settings_path() { return launcher_dir() / "settings.json"; }
}  // namespace

Settings read_settings_file() {
  // Any read failure (absent, a folder, an I/O error) gives the defaults.
  const auto bytes = read_file_bytes(settings_path(), kSmallFileCap);
  if (!bytes) return Settings{};
  // The bytes are viewed as characters in place, without a copy.
  auto parsed = read_json_text<Settings>(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  // A bad file is never reported: defaults apply and the file stays until the next save.
  return parsed ? std::move(parsed).value() : Settings{};
}

Status save_settings(const Settings& settings) {
  return write_file_atomic(settings_path(), json_to_pretty_text(to_json(settings)));
}

}  // namespace quillmor
