// The demo world: the tests' scripted API world filled with what a newcomer should see — an
// account demo/demo (and a banned and an email-unverified one), three server profiles, signed
// manifests and launch parameters whose files are the demo game, generated assets and a real
// Java runtime, and the launcher's release record (no update unless asked for, and none once
// the release has been downloaded whole).
#pragma once

#include "support/api_world.h"
#include "support/game_world.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quillmor::demo {

struct DemoOptions {
  std::filesystem::path game_jar;     // the demo game
  std::filesystem::path runtime_dir;  // a Java runtime made with jlink: the "java" area
  // Offer this file as a newer launcher release (a copy of the launcher's own executable)
  // until it has been downloaded whole.
  std::optional<std::filesystem::path> update_executable;
  std::string update_version = "2.3.0";
  // Megabytes of generated asset files per world (shared by the profiles).
  std::uint32_t asset_megabytes = 40;
  // Each game file is answered after this many milliseconds per MiB of its size, so that the
  // download progress can be watched on loopback (0: at once).
  std::uint32_t ms_per_mib = 0;
};

// What the file route serves for one area: area-relative path -> content (shared between the
// profiles that use the same folder).
using DemoFiles = std::map<std::string, std::shared_ptr<const std::string>>;

struct DemoProfile {
  std::string uuid;
  std::map<std::string, DemoFiles, std::less<>> areas;  // "client", "assets", "java"
  std::string manifest;            // signed body
  std::string manifest_signature;
  nlohmann::ordered_json launch;   // launch parameters without "username" and "uuid"
};

class DemoWorld {
 public:
  static constexpr const char* kUser = "demo";
  static constexpr const char* kPassword = "demo";

  // Reads the game and the runtime, builds the world and starts serving. Throws
  // std::runtime_error when a file cannot be read.
  explicit DemoWorld(const DemoOptions& options);
  ~DemoWorld();

  test::ApiWorld& api() { return api_; }
  test::FakeServer& server() { return api_.server(); }

  // QUILLMOR_DEV_CONNECT_TO for the launcher: both API hosts on port 443 to this server.
  std::string connect_to();

 private:
  void add_accounts();
  void add_profiles();
  void add_game_routes(std::uint32_t ms_per_mib);
  void add_meta_route(const DemoOptions& options);

  test::ApiWorld api_;
  std::vector<DemoProfile> profiles_;
};

}  // namespace quillmor::demo
