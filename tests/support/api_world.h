// A small scripted API server for integration tests: accounts with passwords, issued tokens
// shaped like real JSON Web Tokens (with an "exp"), revocable refresh tokens, one-time nonces, a
// device route that really checks the Ed25519 proof with the posted key, profiles with servers,
// skins and the probe. It runs on its own FakeServer; both API hosts (and kOtherTestHost) reach
// it through DevHostsEnvironment, and host routes let the two hosts answer differently.
//
//   ApiWorld world;                              // the default world (see kDefault* below)
//   world.account(ApiWorld::kDefaultUser).banned = true;   // state only what differs
//   world.fail_probe(QUILLMOR_API_HOST);
//   DevHostsEnvironment env(world.server());
//   ... run the code under test ...
//   EXPECT_EQ(world.devices().size(), 1u);
//
// The world answers through one catch-all route, so later features add their routes through
// server(): any route given there for an exact path or a prefix other than "/" wins over the
// world (also to replace one of its answers), and check_bearer tells whether a request carries
// a live access token of the world.
//
// The builder and inspection calls are thread-safe, except that the references account() and
// profiles() give are changed only while no request is being served. The world's routes run on
// the server's threads.
#pragma once

#include "support/fake_server.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor::test {

struct WorldServer {
  std::string name = "Main";
  std::uint32_t online = 12;
  std::uint32_t max = 100;
  bool up = true;
};

struct WorldProfile {
  std::string uuid;
  std::string title;
  std::string info;
  std::string version;
  std::vector<WorldServer> servers;
};

struct WorldAccount {
  std::string username;
  std::string password;
  std::optional<std::string> uuid;  // null on the wire when absent
  bool banned = false;              // /api/auth answers 403 "banned"
  bool email_unverified = false;    // /api/auth answers 403 "email_unverified"
  std::optional<std::string> skin;  // served at /skins/<username>.png; 404 when absent
};

// A device registration the world accepted.
struct DeviceRecord {
  std::string token;      // the bearer token it was made with
  std::string nonce;
  std::string publicKey;  // as posted (Base64)
  nlohmann::json hardware;
};

// Lets a test hold a route's requests until it says so: the request arrives, the route waits.
class Gate {
 public:
  // Blocks until `count` requests have reached the gate.
  void wait_arrived(std::size_t count = 1);
  // Lets every held and later request through.
  void open();
  std::size_t arrived() const;

  // Called by the route: counts the arrival and waits until the gate is open.
  void pass();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t arrived_ = 0;
  bool open_ = false;
};

// The smallest file the skin rule accepts: PNG signature, a 13-byte IHDR with this size, and
// `total` bytes in all (at least 33), padded with zeros.
std::string make_skin_png(std::uint32_t width = 64, std::uint32_t height = 64, std::size_t total = 64);

// base64url without padding, as tokens use it.
std::string base64url(std::string_view bytes);

// A token shaped like a JSON Web Token: base64url(header).base64url(payload).base64url(sig).
std::string make_jwt(const nlohmann::json& payload);

class ApiWorld {
 public:
  static constexpr const char* kDefaultUser = "Steve";
  static constexpr const char* kDefaultPassword = "correct horse";
  static constexpr const char* kDefaultUuid = "9b2f3c1e-5d4a-4e8b-a1c2-0f9e8d7c6b5a";
  static constexpr std::size_t kProbeSize = 131072;
  static constexpr const char* kDeviceContext = "quillmor-device-v1\n";

  // The default world: the account kDefaultUser/kDefaultPassword with a 64x64 skin, two
  // profiles (the first with one server, the second with none), tokens living an hour, the
  // probe passing on both hosts, devices required before the profile list.
  ApiWorld();
  ~ApiWorld();
  ApiWorld(const ApiWorld&) = delete;
  ApiWorld& operator=(const ApiWorld&) = delete;

  FakeServer& server() { return server_; }

  // --- builder ---------------------------------------------------------------------------------
  // Adds (or replaces) an account and returns it for further changes.
  WorldAccount& add_account(std::string username, std::string password);
  // An existing account; aborts the test program when there is none of that name.
  WorldAccount& account(std::string_view username);
  std::vector<WorldProfile>& profiles();
  // Lifetime of the access tokens issued from now on ("exp" = now + lifetime; may be negative).
  void set_token_lifetime(std::chrono::seconds lifetime);
  // The payload of every access token issued from now on, instead of {"sub", "exp", "jti"}
  // (for expiry tests); null goes back to the normal payload.
  void set_token_payload(std::optional<nlohmann::json> payload);
  // Nonces handed out by the challenge route, in turn (then random ones again).
  void queue_nonce(std::string nonce);
  // false: the profile list does not ask for a registered device.
  void set_device_required(bool required);
  // The hardware record every registration must carry; unset: any ten-member record.
  void expect_hardware(nlohmann::json hardware);
  // The probe on this host answers `reply` instead of the 131,072 bytes.
  void set_probe(const std::string& host, Reply reply);
  // The probe on this host answers 503.
  void fail_probe(const std::string& host);
  // The probe's passing reply: 200 with 131,072 bytes.
  static Reply probe_pass();
  // Requests to this exact path wait at the returned gate before they are answered.
  std::shared_ptr<Gate> gate(const std::string& path);
  // Opens every gate (a fixture's TearDown calls it, so that a failed test never leaves a
  // request held while the client side waits for it).
  void open_gates();

  // --- tokens ----------------------------------------------------------------------------------
  // A fresh refresh token of the account, as if it had signed in (for a saved session).
  std::string issue_refresh_token(const std::string& username);
  void revoke_refresh_tokens(const std::string& username);
  void revoke_access_tokens(const std::string& username);
  // The account name behind a live access token in the request's Authorization header.
  std::optional<std::string> check_bearer(const ReceivedRequest& request) const;

  // --- inspection ------------------------------------------------------------------------------
  std::vector<DeviceRecord> devices() const;
  // Why the device route refused, one line per refusal (empty while all passed).
  std::vector<std::string> device_refusals() const;
  // Requests with this path, in arrival order.
  std::vector<ReceivedRequest> requests_to(std::string_view path) const;

  struct State;

 private:
  FakeServer server_;
  std::shared_ptr<State> state_;
};

}  // namespace quillmor::test
