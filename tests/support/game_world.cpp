/*
 * Builds the fake game service for tests. GameData's three areas become a manifest body listing
 * each file's path, size and SHA-256, and the launch parameters become a second body; both are
 * signed with the test key. GameRoutes serves these bodies and the files through FakeServer
 * routes, and its handlers run on server threads. One mutex guards the replaceable bodies, faults,
 * hold sets and request log. One condition variable wakes both held file replies and tests waiting
 * for arrivals.
 */
#include "support/game_world.h"

#include "support/test_signer.h"
#include "updater/sha256.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quillmor::test {
namespace {

constexpr std::string_view kManifestPrefix = "/api/launcher/manifest/";
constexpr std::string_view kLaunchPrefix = "/api/launcher/launch/";
constexpr std::string_view kFilePrefix = "/api/launcher/file/";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape is decoded only when both following characters are hex digits, e.g. "%4A" becomes
    // 'J' (4*16+10 = 74), while "%zz" or a trailing "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

nlohmann::ordered_json area_json(const GameArea& area) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  // Each file becomes a [path, size, hex SHA-256] array in the map's sorted path order;
  // ordered_json keeps the object keys in the order written.
  for (const auto& [path, content] : area.files) files.push_back({path, content.size(), sha256_hex(content)});
  return {{"dir", area.dir}, {"verify", area.verify}, {"exclusions", area.exclusions}, {"files", files}};
}

// Joins the area and the decoded path into the key shared by faults_, held_, released_ and the
// request log, e.g. "client/libraries/a.jar".
std::string key_of(std::string_view area, std::string_view path) { return std::string(area) + "/" + std::string(path); }

}  // namespace

GameArea& GameData::area(std::string_view name) {
  return const_cast<GameArea&>(static_cast<const GameData*>(this)->area(name));
}

const GameArea& GameData::area(std::string_view name) const {
  if (name == "client") return client;
  if (name == "assets") return assets;
  if (name == "java") return java;
  throw std::invalid_argument("no such area");
}

std::string sha256_hex(std::string_view data) {
  Sha256 sha;
  sha.update(data);
  return sha.hex_digest();
}

std::array<std::uint8_t, 32> sha256_bytes(std::string_view data) {
  Sha256 sha;
  sha.update(data);
  return sha.digest();
}

Manifest manifest_of(const GameData& data) {
  // Parses the generated body with the program's own JSON reader and throws with the reader's
  // error text if that fails.
  auto manifest = read_json_text<Manifest>(manifest_body(data));
  if (!manifest) throw std::runtime_error(manifest.error().text);
  return std::move(manifest).value();
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string manifest_body(const GameData& data) {
  nlohmann::ordered_json j{{"profile", data.profile},
                           {"client", area_json(data.client)},
                           {"assets", area_json(data.assets)},
                           {"java", area_json(data.java)}};
  return j.dump();
}

std::string manifest_signature(std::string_view body) { return sign_with_test_key(body); }

std::string launch_params_body(const GameData& data) {
  nlohmann::ordered_json j{{"username", "Steve"},
                           {"uuid", "0f0e0d0c-0000-4000-8000-000000000001"},
                           {"version", "1.20.1"},
                           {"dir", data.client.dir},
                           {"assetDir", data.assets.dir},
                           {"mainClass", "net.example.client.Main"},
                           {"classPath", {"libraries", "client.jar"}},
                           {"jvmArgs", {"-Xss2m"}},
                           {"clientArgs", nlohmann::ordered_json::array()},
                           {"legacyNatives", false},
                           {"properties", {{"guard.key", "abc"}}},
                           {"verify", {"mods"}},
                           {"exclusions", {"options.txt"}},
                           {"servers", {{{"address", "play.example.test"}, {"port", 25565}, {"is_default", true}}}}};
  return j.dump();
}

std::string launch_params_signature(std::string_view profile, std::string_view body) {
  // The signed text is a fixed tag line, the profile and the body joined by newlines, so the same
  // body signs differently for each profile.
  return sign_with_test_key("quillmor-launch-v1\n" + std::string(profile) + "\n" + std::string(body));
}

GameRoutes::GameRoutes(GameData data) : data_(std::move(data)) {
  manifest_body_ = manifest_body(data_);
  manifest_signature_ = manifest_signature(manifest_body_);
  // Entity tags are quoted strings, so the quotes are part of the value that If-None-Match must
  // equal.
  etag_ = "\"m1\"";
  launch_body_ = launch_params_body(data_);
  launch_signature_ = launch_params_signature(data_.profile, launch_body_);
}

void GameRoutes::set_manifest(std::string body, std::optional<std::string> signature) {
  std::lock_guard lock(mutex_);
  manifest_body_ = std::move(body);
  manifest_signature_ = std::move(signature);
}

void GameRoutes::set_etag(std::optional<std::string> etag) {
  std::lock_guard lock(mutex_);
  etag_ = std::move(etag);
}

void GameRoutes::set_launch(std::string body, std::optional<std::string> signature) {
  std::lock_guard lock(mutex_);
  launch_body_ = std::move(body);
  launch_signature_ = std::move(signature);
}

void GameRoutes::set_fault(std::string_view area, std::string_view path, FileFault fault) {
  std::lock_guard lock(mutex_);
  faults_[key_of(area, path)] = fault;
}

void GameRoutes::hold(std::string_view area, std::string_view path) {
  std::lock_guard lock(mutex_);
  held_.insert(key_of(area, path));
  // Taking the key out of released_ lets a file released by name be held again; held() checks
  // released_ before anything else.
  released_.erase(key_of(area, path));
}

void GameRoutes::hold_all() {
  std::lock_guard lock(mutex_);
  hold_all_ = true;
}

void GameRoutes::release(std::string_view area, std::string_view path) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(key_of(area, path));
    // A file released by name goes even while everything else stays held.
    released_.insert(key_of(area, path));
  }
  changed_.notify_all();
}

void GameRoutes::release_all() {
  {
    std::lock_guard lock(mutex_);
    // released_ is left as it is, so files released by name stay exempt from a later hold_all
    // until hold names them again.
    held_.clear();
    hold_all_ = false;
  }
  changed_.notify_all();
}

std::vector<std::string> GameRoutes::file_requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t GameRoutes::arrivals() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t GameRoutes::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

std::size_t GameRoutes::max_in_flight() const {
  std::lock_guard lock(mutex_);
  return max_in_flight_;
}

bool GameRoutes::wait_for_arrivals(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // Gives up after 30 seconds and returns false; file_reply notifies on every arrival.
  return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return requests_.size() >= count; });
}

bool GameRoutes::held(const std::string& key) const {
  // Called only with mutex_ held, from file_reply's wait predicate; a named release beats both a
  // named hold and hold_all.
  if (released_.contains(key)) return false;
  return hold_all_ || held_.contains(key);
}

Reply GameRoutes::manifest_reply(const ReceivedRequest& request) {
  std::lock_guard lock(mutex_);
  // The has_header test keeps a request without If-None-Match from matching an empty tag, since
  // header() gives "" when absent; the match is a plain string comparison.
  if (etag_ && request.has_header("if-none-match") && request.header("if-none-match") == *etag_) {
    return Reply::text(304, "");
  }
  Reply reply = Reply::json(200, manifest_body_);
  if (manifest_signature_) reply = std::move(reply).with_header("x-manifest-signature", *manifest_signature_);
  if (etag_) reply = std::move(reply).with_header("ETag", *etag_);
  return reply;
}

Reply GameRoutes::launch_reply(const ReceivedRequest&) {
  std::lock_guard lock(mutex_);
  Reply reply = Reply::json(200, launch_body_);
  if (launch_signature_) reply = std::move(reply).with_header("x-launch-signature", *launch_signature_);
  return reply;
}

Reply GameRoutes::file_reply(const ReceivedRequest& request) {
  // <profile>/<area>/<path>
  std::string_view rest = std::string_view(request.path).substr(kFilePrefix.size());
  // E.g. rest "<profile>/client/libraries/a%20b.jar": first ends the profile and second ends the
  // area, giving area "client" and path "libraries/a b.jar"; only the path part is
  // percent-decoded.
  const auto first = rest.find('/');
  const auto second = first == std::string_view::npos ? first : rest.find('/', first + 1);
  // A missing area segment or another profile gets 404 before anything is logged, so it counts as
  // no arrival.
  if (second == std::string_view::npos || rest.substr(0, first) != data_.profile) {
    return Reply::json(404, R"({"error":"not_found"})");
  }
  const std::string area(rest.substr(first + 1, second - first - 1));
  const std::string path = percent_decode(rest.substr(second + 1));
  const std::string key = key_of(area, path);

  // The request is logged and counted in flight before the wait, and the wait releases mutex_, so
  // several held replies can pile up and max_in_flight_ records how many waited at once.
  std::unique_lock lock(mutex_);
  requests_.push_back(key);
  ++in_flight_;
  max_in_flight_ = std::max(max_in_flight_, in_flight_);
  changed_.notify_all();
  changed_.wait(lock, [&] { return !held(key); });
  --in_flight_;
  changed_.notify_all();

  // An unknown area is rejected only after the log and the hold, so such requests still show as
  // arrivals.
  if (area != "client" && area != "assets" && area != "java") return Reply::json(404, R"({"error":"not_found"})");
  const auto& files = data_.area(area).files;
  const auto file = files.find(path);
  if (file == files.end()) return Reply::json(404, R"({"error":"not_found"})");
  const std::string& content = file->second;
  const auto fault = faults_.find(key);
  // Still under the lock. E.g. for content "abc", longer sends "abcx" and shorter sends "ab";
  // broken sends "abcabc" but closes after "abc", so the length promises 6 bytes and only 3
  // arrive.
  switch (fault == faults_.end() ? FileFault::none : fault->second) {
    case FileFault::none: return Reply::bytes(content);
    case FileFault::longer: return Reply::bytes(content + "x");
    // Empty content stays empty rather than underflowing the size.
    case FileFault::shorter: return Reply::bytes(content.substr(0, content.empty() ? 0 : content.size() - 1));
    case FileFault::broken: return Reply::bytes(content + content).dropped_after(content.size());
    case FileFault::not_modified: return Reply::text(304, "");
    case FileFault::no_content: return Reply::text(204, "");
    case FileFault::unauthorized: return Reply::json(401, R"({"error":"invalid_token"})");
  }
  return Reply::bytes(content);
}

std::shared_ptr<GameRoutes> attach_game_routes(FakeServer& server, GameData data) {
  const std::string profile = data.profile;
  auto routes = std::make_shared<GameRoutes>(std::move(data));
  // Each handler captures the shared_ptr, so GameRoutes lives as long as the server keeps these
  // routes; the returned pointer lets the test steer them.
  server.on("GET", std::string(kManifestPrefix) + profile,
            [routes](const ReceivedRequest& r) { return routes->manifest_reply(r); });
  server.on("POST", std::string(kLaunchPrefix) + profile,
            [routes](const ReceivedRequest& r) { return routes->launch_reply(r); });
  // The file route is a prefix without the profile, so file_reply checks the profile itself and
  // answers 404 for any other.
  server.on_prefix("GET", std::string(kFilePrefix), [routes](const ReceivedRequest& r) { return routes->file_reply(r); });
  return routes;
}

}  // namespace quillmor::test
