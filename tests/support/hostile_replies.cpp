/*
 * Builds the table of hostile replies. Each route pairs a request call with the JSON text around
 * one member where a hostile value is placed. `hostile_body` splices in a value generated to fill
 * the route's cap minus that surrounding text. Each route's `run` goes through an `AppState` that
 * must already hold an api client, a device key and a hardware record, which `hostile_route_state`
 * supplies. `arrange` stubs any sibling route the request also calls. `generous_profile_list`
 * builds a large, ordinary profile list of 500 profiles.
 */
#include "support/hostile_replies.h"

#include "api/api_request.h"
#include "api/http_client.h"
#include "selfupdate/update_check.h"
#include "session/establish.h"
#include "session/profiles.h"

#include <array>

namespace quillmor::test {

namespace {

// Reduces any `Result` to its error alone, so every route's `run` returns one type whatever its
// request yields.
template <class T>
std::optional<CommandError> error_of(const Result<T>& result) {
  if (result.ok()) return std::nullopt;
  return result.error();
}

// Fixed tokens that the device routes pass to `establish_session`.
AuthResponse some_tokens() {
  AuthResponse auth;
  auth.token = "t";
  auth.refreshToken = "r";
  auth.username = "u";
  return auth;
}

// Shared as the `run` of both device routes, so either route's reply is read through the full
// session setup.
std::optional<CommandError> establish(AppState& s) {
  return error_of(establish_session(*s.api, *s.deviceKey, *s.hardware, some_tokens(), false));
}

// The plain head ends in an "extra" member the record skips. The kept head ends in "token", so a
// hostile string placed there is a value the record copies out.
const std::string kTokensHead = R"({"token":"t","refreshToken":"r","username":"u","uuid":null,"extra":)";
const std::string kTokenKeptHead = R"({"refreshToken":"r","username":"u","uuid":null,"token":)";

}  // namespace

const std::vector<HostileRoute>& hostile_routes() {
  // `DeviceRegistration` has empty heads and tails, so its whole reply body is the hostile value
  // itself.
  static const std::vector<HostileRoute> routes{
      {"SignIn", "POST", "/api/auth", kMaxJsonReply, kTokensHead, "}", kTokenKeptHead, "}", true,
       [](AppState& s) {
         return error_of(request_tokens(*s.api, "POST", "/api/auth", std::nullopt,
                                        nlohmann::json{{"username", "u"}, {"password", "p"}}));
       }},
      {"Renewal", "POST", "/api/refresh", kMaxJsonReply, kTokensHead, "}", kTokenKeptHead, "}", true,
       [](AppState& s) {
         return error_of(
             request_tokens(*s.api, "POST", "/api/refresh", std::nullopt, nlohmann::json{{"refreshToken", "r"}}));
       }},
      {"DeviceChallenge", "POST", "/api/launcher/challenge", kMaxJsonReply, R"({"nonce":"n","extra":)", "}",
       R"({"nonce":)", "}", true, establish, [](FakeServer& server) { server.on("POST", "/api/launcher/device", Reply::json(200, "{}")); }},
      {"DeviceRegistration", "POST", "/api/launcher/device", kMaxJsonReply, "", "", "", "", false, establish,
       [](FakeServer& server) { server.on("POST", "/api/launcher/challenge", Reply::json(200, R"({"nonce":"n"})")); }},
      {"ProfileList", "GET", "/api/launcher/profiles", kMaxProfilesReply,
       R"({"user":{"username":"u","uuid":"x"},"profiles":[],"extra":)", "}",
       R"({"user":{"username":"u","uuid":"x"},"profiles":[{"uuid":"p","title":"t","version":"v","servers":[],"info":)",
       "}]}", true,
       [](AppState& s) {
         // `fetch_profiles` reads the token from the session, so a fresh session with only a token
         // is enough.
         s.session = Session{};
         s.session->token = "t";
         return error_of(fetch_profiles(s));
       }},
      {"UpdateCheck", "GET", "/api/launcher/meta", kMaxJsonReply, R"({"release":null,"minVersion":null,"extra":)", "}",
       R"({"release":null,"minVersion":)", "}", true, [](AppState& s) { return error_of(fetch_update(*s.api)); }}};
  return routes;
}

// The loop adds a unit only while a comma, that unit and the closing bracket still fit. For unit
// "[]" and size 10 it gives "[[],[],[]]", which is exactly 10 bytes.
std::string repeated_json(std::string_view unit, std::size_t size) {
  std::string out = "[";
  out.reserve(size);
  out += unit;
  while (out.size() + unit.size() + 2 <= size) {
    out += ',';
    out += unit;
  }
  out += ']';
  return out;
}

// `long_string` puts n−2 letters between the quotes, so the value is n bytes long; it needs n of
// at least 2.
const std::vector<HostileValue>& hostile_values() {
  const auto long_string = [](std::size_t n) { return '"' + std::string(n - 2, 'a') + '"'; };
  // `DeepNesting` uses n/2 brackets on each side, so an odd n yields n−1 bytes. `LongKeptString`
  // sets `kept`, which makes `hostile_body` use the kept head and tail.
  static const std::vector<HostileValue> values{
      {"EmptyArrays", [](std::size_t n) { return repeated_json("[]", n); }, true, false},
      {"EmptyObjects", [](std::size_t n) { return repeated_json("{}", n); }, true, false},
      {"Zeros", [](std::size_t n) { return repeated_json("0", n); }, true, false},
      {"DeepNesting", [](std::size_t n) { return std::string(n / 2, '[') + std::string(n / 2, ']'); }, false, true},
      {"LongString", long_string, false, false},
      {"LongKeptString", long_string, false, false, true}};
  return values;
}

std::string hostile_body(const HostileRoute& route, const HostileValue& value) {
  const std::string& head = value.kept ? route.kept_head : route.head;
  const std::string& tail = value.kept ? route.kept_tail : route.tail;
  // The value gets whatever the cap leaves after the head and tail. For example, a cap of 1000
  // with a 60-byte head and a 1-byte tail asks `make` for 939 bytes, making the body exactly 1000
  // bytes. The cap must exceed head plus tail, because the subtraction is unsigned.
  return head + value.make(route.cap - head.size() - tail.size()) + tail;
}

std::string generous_profile_list() {
  nlohmann::ordered_json profiles = nlohmann::ordered_json::array();
  std::string info;
  while (info.size() < 8000) info += "Описание сервера: моды, приключения и события для всех игроков. ";
  info.resize(8000);
  for (int p = 0; p < 500; ++p) {
    nlohmann::ordered_json servers = nlohmann::ordered_json::array();
    for (int s = 0; s < 10; ++s) {
      servers.push_back({{"name", "Сервер " + std::to_string(s)}, {"online", 123}, {"max", 500}, {"up", true}});
    }
    // Adding `100000000000` keeps the numeric suffix at twelve digits for every p from 0 to 499.
    profiles.push_back({{"uuid", "9b2f3c1e-5d4a-4e8b-a1c2-" + std::to_string(100000000000 + p)},
                        {"title", "Очень длинное название сервера с модами номер " + std::to_string(p)},
                        {"info", info},
                        {"version", "1.20.1"},
                        {"servers", std::move(servers)}});
  }
  const nlohmann::ordered_json reply{{"user", {{"username", "Steve"}, {"uuid", "u"}}}, {"profiles", std::move(profiles)}};
  // `ordered_json` keeps the keys in insertion order, so the dumped text matches the layout built
  // above.
  return reply.dump();
}

// The device key comes from a seed of all sevens, so it is the same on every run.
std::shared_ptr<AppState> hostile_route_state() {
  auto state = std::make_shared<AppState>();
  state->api = std::make_shared<ApiClient>(make_http_client().value(), api_base_urls().back());
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  state->deviceKey = DeviceKey::from_seed(seed).value();
  state->hardware = std::make_shared<const HardwareInfo>();
  return state;
}

}  // namespace quillmor::test
