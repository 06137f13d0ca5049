// Game data for tests: a signed manifest built from area → {path: content}, signed launch
// parameters, and the server routes that serve them and the files, with faults and gates.
//
//   GameData data;                                  // profile, client/assets/java areas
//   data.client.files["libraries/a.jar"] = "...";
//   auto game = attach_game_routes(server, data);   // manifest, launch and file routes
//   game->hold("client", "libraries/a.jar");        // that file's reply waits ...
//   game->wait_for_arrivals(1);                     // ... until
//   game->release_all();                            // released
#pragma once

#include "support/fake_server.h"
#include "updater/manifest.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmor::test {

struct GameArea {
  std::string dir;
  std::map<std::string, std::string> files;  // path → content
  std::vector<std::string> verify;
  std::vector<std::string> exclusions;
};

struct GameData {
  std::string profile = "6f1b2c3d-0000-4000-8000-00000000abcd";
  GameArea client{"client", {}, {}, {}};
  GameArea assets{"assets", {}, {}, {}};
  GameArea java{"jre-64", {}, {}, {}};

  GameArea& area(std::string_view name);
  const GameArea& area(std::string_view name) const;
};

std::string sha256_hex(std::string_view data);
std::array<std::uint8_t, 32> sha256_bytes(std::string_view data);
// The data's manifest as the program reads it (unsigned: for code that takes a verified one).
Manifest manifest_of(const GameData& data);
// Whole-file helpers for test set-up; write_text creates the parent folders.
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view content);
// The manifest body (object form, compact) and its signature.
std::string manifest_body(const GameData& data);
std::string manifest_signature(std::string_view body);
// A launch-parameter body that matches the data's folders, and its signature for `profile`.
std::string launch_params_body(const GameData& data);
std::string launch_params_signature(std::string_view profile, std::string_view body);

// How the file route answers one file.
enum class FileFault {
  none,
  longer,        // one byte more than the content
  shorter,       // one byte less
  broken,        // the connection closes halfway through the body
  not_modified,  // 304, no body
  no_content,    // 204, no body
  unauthorized,  // 401 {"error":"invalid_token"}
};

class GameRoutes {
 public:
  explicit GameRoutes(GameData data);

  // Manifest route: the body and signature header served (default: the data's), the entity
  // tag sent with a 200 (none: no tag) and answered with 304 when If-None-Match matches it.
  void set_manifest(std::string body, std::optional<std::string> signature);
  void set_etag(std::optional<std::string> etag);
  // Launch route: body and signature header (none: header absent).
  void set_launch(std::string body, std::optional<std::string> signature);

  void set_fault(std::string_view area, std::string_view path, FileFault fault);
  // File replies wait while their file is held (or all are held).
  void hold(std::string_view area, std::string_view path);
  void hold_all();
  void release(std::string_view area, std::string_view path);
  void release_all();

  // File requests that arrived (decoded "area/path"), and how many replies were held at once.
  std::vector<std::string> file_requests() const;
  std::size_t arrivals() const;
  std::size_t in_flight() const;
  std::size_t max_in_flight() const;
  bool wait_for_arrivals(std::size_t count) const;

  // Route handlers (used by attach_game_routes).
  Reply manifest_reply(const ReceivedRequest& request);
  Reply launch_reply(const ReceivedRequest& request);
  Reply file_reply(const ReceivedRequest& request);

 private:
  bool held(const std::string& key) const;

  GameData data_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string manifest_body_;
  std::optional<std::string> manifest_signature_;
  std::optional<std::string> etag_;
  std::string launch_body_;
  std::optional<std::string> launch_signature_;
  std::map<std::string, FileFault> faults_;
  std::set<std::string> held_;
  std::set<std::string> released_;
  bool hold_all_ = false;
  std::vector<std::string> requests_;
  std::size_t in_flight_ = 0;
  std::size_t max_in_flight_ = 0;
};

// Routes GET /api/launcher/manifest/<profile>, POST /api/launcher/launch/<profile> and
// GET /api/launcher/file/<profile>/<area>/<path> of `server` to the game data.
std::shared_ptr<GameRoutes> attach_game_routes(FakeServer& server, GameData data);

}  // namespace quillmor::test
