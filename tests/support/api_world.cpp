/*
 * Fake launcher API for tests. A shared State holds accounts, profiles, issued access and refresh
 * tokens, challenge nonces and device registrations behind one mutex, and dispatch routes each
 * request from the embedded server to a handler by method and path. The token path runs from auth
 * or refresh, to a bearer access token, to a nonce bound to that token, to a signed device
 * registration that marks the token. The profiles route checks that mark while device_required is
 * set. ApiWorld's setters change State under the same mutex. Gates let a test park requests to a
 * path until it opens them.
 */
#include "support/api_world.h"

#include "api/base64.h"
#include "api/signature.h"
#include "app/json.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>

namespace quillmor::test {

namespace {

// Aborts the process, so a broken helper or an unknown account fails loudly instead of returning
// bad data.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "api world: %s\n", what.c_str());
  std::abort();
}

// The random bytes are encoded as base64url without padding; 32 bytes give 43 characters.
std::string random_text(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) die("RAND_bytes");
  return base64url(raw);
}

// Writes the high nibble first, giving 64 lowercase hex characters for the 32-byte digest.
std::string sha256_hex(std::string_view data) {
  unsigned char digest[32];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) die("EVP_Digest");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The reply body is the JSON object {"error": code}.
Reply error_reply(int status, const std::string& code) {
  return Reply::json(status, nlohmann::json{{"error", code}}.dump());
}

// The body of a JSON request as an object, or nothing.
std::optional<nlohmann::json> json_body(const ReceivedRequest& request) {
  // The content type must match exactly, so a value with extra parameters is treated as no JSON
  // body.
  if (request.header("content-type") != "application/json") return std::nullopt;
  // Parsing runs with exceptions off; malformed input comes back as a discarded value and is
  // rejected below.
  auto parsed = nlohmann::json::parse(request.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  // A member that is present but not a string counts as absent.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The names are in byte order. The device route compares the hardware member list to this vector
// exactly, so the order matters as much as the set.
const std::vector<std::string> kHardwareNames = {
    "baseboardSerialNumber", "battery", "bitness", "displayId", "graphicCard",
    "hwDiskId", "logicalProcessors", "physicalProcessors", "processorMaxFreq", "totalMemory"};

}  // namespace

// --- helpers -----------------------------------------------------------------------------------

void Gate::wait_arrived(std::size_t count) {
  std::unique_lock lock(mutex_);
  // Blocks the test until at least count requests are parked in pass.
  changed_.wait(lock, [&] { return arrived_ >= count; });
}

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the lock before the notify, so a waiter cannot check the predicate
    // between the two and miss the opening.
    open_ = true;
  }
  changed_.notify_all();
}

std::size_t Gate::arrived() const {
  std::lock_guard lock(mutex_);
  return arrived_;
}

// Counts the arrival and wakes wait_arrived, then blocks until the gate opens. open_ is never
// reset, so once open, later requests pass straight through.
void Gate::pass() {
  std::unique_lock lock(mutex_);
  ++arrived_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return open_; });
}

std::string make_skin_png(std::uint32_t width, std::uint32_t height, std::size_t total) {
  // Builds only the PNG signature and the start of an IHDR chunk carrying the width and height,
  // then pads with zero bytes.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += std::string("\0\0\0\x0dIHDR", 8);
  for (std::uint32_t v : {width, height}) {
    // Each dimension is written as four big-endian bytes; 64 becomes the bytes 0, 0, 0, 64.
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((v >> shift) & 0xFF);
  }
  png += std::string("\x08\x06\0\0\0", 5);  // depth 8, RGBA, no interlace
  // A total smaller than the header does not truncate it; the header is always kept whole.
  if (png.size() < total) png.resize(total, '\0');
  return png;
}

// Maps standard Base64 to the URL alphabet and strips the '=' padding; "ab" encodes to "YWI=" and
// comes out as "YWI".
std::string base64url(std::string_view bytes) {
  std::string text = base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string make_jwt(const nlohmann::json& payload) {
  // The third part is random text, not a signature computed over the header and payload.
  return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(payload.dump()) + "." + random_text(32);
}

// --- the world ---------------------------------------------------------------------------------

struct ApiWorld::State {
  // Server-side record of an access token; live_access checks this record, never the claims inside
  // the JWT.
  struct Access {
    std::string username;
    std::int64_t exp = 0;
    bool revoked = false;
    bool device = false;  // a device registration was accepted with it
  };
  struct Refresh {
    std::string username;
    bool revoked = false;
  };

  mutable std::mutex mutex;
  std::map<std::string, WorldAccount, std::less<>> accounts;
  std::vector<WorldProfile> profiles;
  // Issued tokens live 3600 seconds unless set_token_lifetime changes that.
  std::chrono::seconds lifetime{3600};
  // When set, this JSON is used verbatim as the claims of every token, replacing the default sub,
  // exp and jti.
  std::optional<nlohmann::json> payload;
  // Queued nonces are handed out first, in first-in first-out order, before any random ones.
  std::deque<std::string> queued_nonces;
  bool device_required = true;
  std::optional<nlohmann::json> expected_hardware;
  std::map<std::string, std::shared_ptr<Gate>> gates;

  std::map<std::string, Access> access;
  std::map<std::string, Refresh> refresh;
  std::map<std::string, std::string> nonces;  // nonce -> the token it was issued for (unused ones)
  std::vector<DeviceRecord> devices;
  std::vector<std::string> refusals;
  // Feeds the jti claim, so default claims differ from token to token.
  std::uint64_t next_id = 1;

  // Callers hold the mutex.
  nlohmann::json issue_tokens(const WorldAccount& account) {
    // The expiry is stored in the access record even when a custom payload leaves exp out of the
    // claims, and it is the stored value that is checked.
    const std::int64_t exp = now_seconds() + lifetime.count();
    nlohmann::json claims = payload ? *payload : nlohmann::json{{"sub", account.username}, {"exp", exp}, {"jti", next_id++}};
    std::string token = make_jwt(claims);
    std::string refresh_token = random_text(32);
    // A freshly issued token never carries the device mark, so tokens obtained by refresh need a
    // new registration.
    access[token] = {account.username, exp, false, false};
    refresh[refresh_token] = {account.username, false};
    return {{"token", token},
            {"refreshToken", refresh_token},
            {"username", account.username},
            {"uuid", account.uuid ? nlohmann::json(*account.uuid) : nlohmann::json(nullptr)}};
  }

  // Strips the 7 characters of "Bearer ". A token expires when exp <= now, so a lifetime of zero
  // makes it dead at once.
  const Access* live_access(const ReceivedRequest& request) const {
    const std::string header = request.header("authorization");
    if (!header.starts_with("Bearer ")) return nullptr;
    auto it = access.find(header.substr(7));
    if (it == access.end() || it->second.revoked || it->second.exp <= now_seconds()) return nullptr;
    return &it->second;
  }

  Reply auth(const ReceivedRequest& request) {
    auto body = json_body(request);
    auto username = body ? string_member(*body, "username") : std::nullopt;
    auto password = body ? string_member(*body, "password") : std::nullopt;
    // Missing or non-string credentials get a 400 before the mutex is taken.
    if (!username || !password) return error_reply(400, "bad_request");
    std::lock_guard lock(mutex);
    auto it = accounts.find(*username);
    // An unknown user and a wrong password give the same 401. The ban and verification checks run
    // only after the password matches.
    if (it == accounts.end() || it->second.password != *password) return error_reply(401, "invalid_credentials");
    if (it->second.banned) return error_reply(403, "banned");
    if (it->second.email_unverified) return error_reply(403, "email_unverified");
    return Reply::json(200, issue_tokens(it->second).dump());
  }

  Reply refresh_route(const ReceivedRequest& request) {
    auto body = json_body(request);
    auto token = body ? string_member(*body, "refreshToken") : std::nullopt;
    if (!token) return error_reply(400, "bad_request");
    std::lock_guard lock(mutex);
    auto it = refresh.find(*token);
    if (it == refresh.end() || it->second.revoked) return error_reply(401, "invalid_refresh_token");
    auto account = accounts.find(it->second.username);
    if (account == accounts.end()) return error_reply(401, "invalid_refresh_token");
    if (account->second.banned) return error_reply(403, "banned");
    // The token is revoked only after all checks pass, so a refresh refused because of a ban
    // leaves the token usable.
    it->second.revoked = true;  // refresh tokens are used once
    return Reply::json(200, issue_tokens(account->second).dump());
  }

  Reply challenge(const ReceivedRequest& request) {
    std::lock_guard lock(mutex);
    if (live_access(request) == nullptr) return error_reply(401, "invalid_token");
    std::string nonce;
    if (!queued_nonces.empty()) {
      nonce = std::move(queued_nonces.front());
      queued_nonces.pop_front();
    } else {
      nonce = random_text(24);
    }
    // The nonce is bound to the bearer token. Earlier unused nonces stay valid alongside it.
    nonces[nonce] = request.header("authorization").substr(7);
    return Reply::json(200, nlohmann::json{{"nonce", nonce}}.dump());
  }

  Reply device(const ReceivedRequest& request) {
    std::lock_guard lock(mutex);
    const Access* holder = live_access(request);
    if (holder == nullptr) return error_reply(401, "invalid_token");
    const std::string token = request.header("authorization").substr(7);
    // Every refusal records its reason for device_refusals but returns the same 403
    // device_required to the client.
    auto refuse = [&](std::string why) {
      refusals.push_back(std::move(why));
      return error_reply(403, "device_required");
    };
    if (request.header("content-type") != "application/json") return refuse("content type is not application/json");
    auto parsed = parse_json(request.body);
    if (!parsed) return refuse("body is not JSON: " + parsed.error().text);
    const Json& body = *parsed;
    if (!body.is_object()) return refuse("body is not an object");
    // Serialising the parsed body again and comparing it with the raw text requires compact JSON
    // exactly as json_to_text emits it.
    if (json_to_text(body) != request.body) return refuse("body is not compact JSON: " + request.body);
    std::vector<std::string> names;
    for (const auto& [name, value] : body.items()) names.push_back(name);
    if (names != std::vector<std::string>{"hardware", "nonce", "publicKey", "signature"})
      return refuse("members are not hardware, nonce, publicKey, signature in that order");
    if (!body["nonce"].is_string() || !body["publicKey"].is_string() || !body["signature"].is_string())
      return refuse("nonce, publicKey and signature must be strings");
    const std::string nonce = body["nonce"].get<std::string>();
    const std::string public_key = body["publicKey"].get<std::string>();
    const std::string signature = body["signature"].get<std::string>();

    auto issued = nonces.find(nonce);
    if (issued == nonces.end() || issued->second != token) return refuse("nonce was not issued for this token");
    // The nonce is erased before the key and signature checks, so a failed attempt still uses it
    // up.
    nonces.erase(issued);  // one use only

    auto key = base64_decode_strict(public_key);
    if (!key || key->size() != 32) return refuse("publicKey is not 32 bytes of Base64");
    // The signed message is kDeviceContext, the nonce, a newline, then the hex SHA-256 of the
    // access token.
    const std::string message = std::string(kDeviceContext) + nonce + "\n" + sha256_hex(token);
    auto verified = verify_signature_with_key(
        public_key, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()), signature);
    // Both a verification error and a false result are refused.
    if (!verified || !*verified) return refuse("signature does not hold for the device proof");

    const Json& hardware = body["hardware"];
    if (!hardware.is_object()) return refuse("hardware is not an object");
    std::vector<std::string> hardware_names;
    for (const auto& [name, value] : hardware.items()) hardware_names.push_back(name);
    if (hardware_names != kHardwareNames) return refuse("hardware members are not the ten names in byte order");
    // Converted through text into nlohmann::json so it can be compared with expected_hardware and
    // stored in the DeviceRecord.
    nlohmann::json hardware_plain = nlohmann::json::parse(json_to_text(hardware));
    if (expected_hardware && hardware_plain != *expected_hardware)
      return refuse("hardware differs: " + hardware_plain.dump() + " instead of " + expected_hardware->dump());

    // Only this access token gets the device mark.
    access[token].device = true;
    devices.push_back({token, nonce, public_key, std::move(hardware_plain)});
    return Reply::json(200, "{}");
  }

  Reply profiles_route(const ReceivedRequest& request) {
    std::lock_guard lock(mutex);
    const Access* holder = live_access(request);
    if (holder == nullptr) return error_reply(401, "invalid_token");
    if (device_required && !holder->device) return error_reply(403, "device_required");
    const WorldAccount& account = accounts.at(holder->username);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& profile : profiles) {
      nlohmann::ordered_json servers = nlohmann::ordered_json::array();
      for (const auto& server : profile.servers) {
        servers.push_back({{"name", server.name}, {"online", server.online}, {"max", server.max}, {"up", server.up}});
      }
      list.push_back({{"uuid", profile.uuid},
                      {"title", profile.title},
                      {"info", profile.info},
                      {"version", profile.version},
                      {"servers", std::move(servers)}});
    }
    // A missing uuid is sent here as an empty string, while issue_tokens sends null.
    nlohmann::ordered_json reply = {{"user", {{"username", account.username}, {"uuid", account.uuid.value_or("")}}},
                                    {"profiles", std::move(list)}};
    return Reply::json(200, reply.dump());
  }

  Reply skin(const ReceivedRequest& request) {
    constexpr std::string_view prefix = "/skins/";
    constexpr std::string_view suffix = ".png";
    std::string_view path = request.path;
    // Only the suffix is checked; dispatch sends a path here only when it starts with "/skins/".
    if (!path.ends_with(suffix)) return error_reply(404, "not_found");
    // Drops the prefix and the suffix; "/skins/steve.png" gives "steve".
    const std::string name(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
    std::lock_guard lock(mutex);
    auto it = accounts.find(name);
    if (it == accounts.end() || !it->second.skin) return error_reply(404, "not_found");
    return Reply::text(200, *it->second.skin, "image/png");
  }

  Reply dispatch(const ReceivedRequest& request) {
    // The gate is looked up under the mutex but passed outside it, so a held request does not
    // block other requests or the setters.
    std::shared_ptr<Gate> held;
    {
      std::lock_guard lock(mutex);
      if (auto it = gates.find(request.path); it != gates.end()) held = it->second;
    }
    if (held) held->pass();
    const std::string& m = request.method;
    const std::string& p = request.path;
    if (m == "GET" && p == "/api/launcher/probe") return probe_pass();
    if (m == "POST" && p == "/api/auth") return auth(request);
    if (m == "POST" && p == "/api/refresh") return refresh_route(request);
    if (m == "POST" && p == "/api/launcher/challenge") return challenge(request);
    if (m == "POST" && p == "/api/launcher/device") return device(request);
    if (m == "GET" && p == "/api/launcher/profiles") return profiles_route(request);
    if (m == "GET" && p.starts_with("/skins/")) return skin(request);
    return error_reply(404, "not_found");
  }
};

// The default account gets a fixed uuid and a 300-byte 64x64 skin, and two profiles are preset.
ApiWorld::ApiWorld() : state_(std::make_shared<State>()) {
  WorldAccount& steve = add_account(kDefaultUser, kDefaultPassword);
  steve.uuid = kDefaultUuid;
  steve.skin = make_skin_png(64, 64, 300);
  state_->profiles = {
      {"1c0e7f3a-2b4d-4c6e-8f10-a2b3c4d5e6f7", "Вертоград", "Выживание с друзьями", "1.20.1", {WorldServer{}}},
      {"7d8e9f00-1a2b-4c3d-9e4f-5a6b7c8d9e0f", "Кузня", "", "1.12.2", {}},
  };
  // The handler captures the shared State, so State outlives ApiWorld while a request is still
  // being handled.
  server_.on_prefix("*", "/", [state = state_](const ReceivedRequest& request) { return state->dispatch(request); });
}

// Held requests must end before the server can stop.
ApiWorld::~ApiWorld() { open_gates(); }

// Each Gate has its own mutex, so opening gates while holding the State mutex only orders the two
// locks.
void ApiWorld::open_gates() {
  std::lock_guard lock(state_->mutex);
  for (auto& [path, gate] : state_->gates) gate->open();
}

// insert_or_assign replaces any account with the same name. The returned reference stays valid
// across later inserts into the std::map.
WorldAccount& ApiWorld::add_account(std::string username, std::string password) {
  std::lock_guard lock(state_->mutex);
  WorldAccount account;
  account.username = username;
  account.password = std::move(password);
  return state_->accounts.insert_or_assign(std::move(username), std::move(account)).first->second;
}

// The reference is returned after the lock is released, so callers change the account without
// holding the mutex.
WorldAccount& ApiWorld::account(std::string_view username) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->accounts.find(username);
  if (it == state_->accounts.end()) die("no account " + std::string(username));
  return it->second;
}

std::vector<WorldProfile>& ApiWorld::profiles() { return state_->profiles; }

void ApiWorld::set_token_lifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(state_->mutex);
  state_->lifetime = lifetime;
}

void ApiWorld::set_token_payload(std::optional<nlohmann::json> payload) {
  std::lock_guard lock(state_->mutex);
  state_->payload = std::move(payload);
}

void ApiWorld::queue_nonce(std::string nonce) {
  std::lock_guard lock(state_->mutex);
  state_->queued_nonces.push_back(std::move(nonce));
}

void ApiWorld::set_device_required(bool required) {
  std::lock_guard lock(state_->mutex);
  state_->device_required = required;
}

void ApiWorld::expect_hardware(nlohmann::json hardware) {
  std::lock_guard lock(state_->mutex);
  state_->expected_hardware = std::move(hardware);
}

// The body is kProbeSize bytes of 'q'.
Reply ApiWorld::probe_pass() { return Reply::bytes(std::string(kProbeSize, 'q')); }

void ApiWorld::set_probe(const std::string& host, Reply reply) {
  // Registers a host-specific probe reply with the server.
  server_.on_host(host, "GET", "/api/launcher/probe", std::move(reply));
}

void ApiWorld::fail_probe(const std::string& host) { set_probe(host, error_reply(503, "down")); }

// dispatch only holds paths that already have a gate, so the gate must be created before the
// request arrives.
std::shared_ptr<Gate> ApiWorld::gate(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  auto& gate = state_->gates[path];
  if (!gate) gate = std::make_shared<Gate>();
  return gate;
}

std::string ApiWorld::issue_refresh_token(const std::string& username) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->accounts.find(username);
  if (it == state_->accounts.end()) die("no account " + username);
  // This also issues and records an access token, which is discarded; only the refresh token is
  // returned.
  return state_->issue_tokens(it->second)["refreshToken"].get<std::string>();
}

void ApiWorld::revoke_refresh_tokens(const std::string& username) {
  std::lock_guard lock(state_->mutex);
  for (auto& [token, entry] : state_->refresh) {
    if (entry.username == username) entry.revoked = true;
  }
}

void ApiWorld::revoke_access_tokens(const std::string& username) {
  std::lock_guard lock(state_->mutex);
  for (auto& [token, entry] : state_->access) {
    if (entry.username == username) entry.revoked = true;
  }
}

std::optional<std::string> ApiWorld::check_bearer(const ReceivedRequest& request) const {
  std::lock_guard lock(state_->mutex);
  const State::Access* holder = state_->live_access(request);
  if (holder == nullptr) return std::nullopt;
  return holder->username;
}

std::vector<DeviceRecord> ApiWorld::devices() const {
  std::lock_guard lock(state_->mutex);
  return state_->devices;
}

std::vector<std::string> ApiWorld::device_refusals() const {
  std::lock_guard lock(state_->mutex);
  return state_->refusals;
}

// Keeps only the requests whose path matches exactly.
std::vector<ReceivedRequest> ApiWorld::requests_to(std::string_view path) const {
  std::vector<ReceivedRequest> found;
  for (auto& request : server_.requests()) {
    if (request.path == path) found.push_back(std::move(request));
  }
  return found;
}

}  // namespace quillmor::test
