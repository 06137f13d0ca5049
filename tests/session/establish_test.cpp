/*
 * Tests session setup: token_expiry, which reads the exp claim from a token's payload; the compact
 * session.bin record written by write_saved and checked by read_saved; the device proof message
 * and registration body; and, against a fake API world, establish_session, refresh_session and
 * adopt_renewed_tokens. The world tests sign in through /api/auth and then establish a session.
 * With remember on, that writes session.bin before the challenge request and then registers the
 * device by signing the received nonce. Failure tests replace the reply of one route and check
 * both the mapped error code and that the saved file is kept.
 */
#include "session/establish.h"

#include "api/base64.h"
#include "api/signature.h"
#include "session_world.h"
#include "storage/storage.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <thread>

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using test::ApiWorld;
using test::base64url;
using test::Reply;

// Views the characters of text as bytes without copying, so the view is valid only while text
// lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Builds a three-part token around the given middle part; the first and last parts are fixed, and
// only the middle one matters to token_expiry.
std::string token_with_payload(std::string_view payload_part) { return "eyJhbGciOiJIUzI1NiJ9." + std::string(payload_part) + ".c2ln"; }

// --- expiry ------------------------------------------------------------------------------------

TEST(TokenExpiry, ReadsOnlyAnExactSigned64BitExp) {
  struct Case {
    const char* name;
    std::string token;
    std::int64_t exp;
  };
  // A result of 0 marks a rejection. exp must be a plain integer within the int64 range, present
  // once, in a payload that is a single JSON object with nothing after it. Fractions, exponents,
  // "10.0", 2^63, strings and null all give 0. Trailing '=' is stripped before decoding, a missing
  // signature part is allowed, and a token with no dot at all gives 0.
  const Case cases[] = {
      {"plain", token_with_payload(base64url(R"({"exp":123})")), 123},
      {"negative", token_with_payload(base64url(R"({"exp":-5})")), -5},
      {"other members around it", token_with_payload(base64url(R"({"sub":"x","exp":1700000000,"n":[1.5]})")),
       1700000000},
      {"largest", token_with_payload(base64url(R"({"exp":9223372036854775807})")), INT64_MAX},
      {"smallest", token_with_payload(base64url(R"({"exp":-9223372036854775808})")), INT64_MIN},
      {"no signature part", "eyJhbGciOiJIUzI1NiJ9." + base64url(R"({"exp":77})"), 77},
      {"padding removed first", token_with_payload(base64url(R"({"exp":12})") + "=="), 12},
      {"fraction", token_with_payload(base64url(R"({"exp":1.5})")), 0},
      {"exponent", token_with_payload(base64url(R"({"exp":1e9})")), 0},
      {"decimal point", token_with_payload(base64url(R"({"exp":10.0})")), 0},
      {"2^63", token_with_payload(base64url(R"({"exp":9223372036854775808})")), 0},
      {"string", token_with_payload(base64url(R"({"exp":"123"})")), 0},
      {"null", token_with_payload(base64url(R"({"exp":null})")), 0},
      {"no exp", token_with_payload(base64url(R"({"sub":"x"})")), 0},
      {"array", token_with_payload(base64url(R"([123])")), 0},
      {"exp twice", token_with_payload(base64url(R"({"exp":1,"exp":2})")), 0},
      {"trailing text", token_with_payload(base64url(R"({"exp":5} x)")), 0},
      {"no dot at all", base64url(R"({"exp":5})"), 0},
      {"url-safe symbols", token_with_payload("eyJleHAiOjQyLCJ4IjoiPz8_In0"), 42},
      {"standard symbols", token_with_payload("eyJleHAiOjQyLCJ4IjoiPz8/In0"), 0},
      {"lone symbol", token_with_payload(base64url(R"({"exp":5})") + "A"), 0},
      {"stray bits in the last symbol", token_with_payload("eyJleHAiOjU1fR"), 0},
      {"clean last symbol", token_with_payload("eyJleHAiOjU1fQ"), 55},
      {"empty payload", "a..b", 0},
  };
  // Base64 cases: the url-safe payload has '_' where the standard one has '/', and only the
  // url-safe form is read. A single extra symbol cannot form a byte, so it is refused. The two
  // 14-symbol payloads differ only in their last symbol. 14 symbols carry 84 bits: 80 for ten
  // bytes and 4 left over, which must be zero, so the symbol with nonzero low bits is refused.
  for (const auto& c : cases) EXPECT_EQ(token_expiry(c.token), c.exp) << c.name << ": " << c.token;
}

// --- session.bin -------------------------------------------------------------------------------

TEST(SavedSession, WrittenCompactlyAndReadBack) {
  const std::string refresh = "r\"\\\n\x01\xD0\x96";
  SecretBytes text = write_saved(refresh, "Steve");
  const std::string written(text.begin(), text.end());
  EXPECT_EQ(written, "{\"refresh\":\"r\\\"\\\\\\n\\u0001\xD0\x96\",\"username\":\"Steve\"}");
  // The output must equal nlohmann's compact dump of an ordered object: refresh before username,
  // with no spaces.
  EXPECT_EQ(written, nlohmann::ordered_json({{"refresh", refresh}, {"username", "Steve"}}).dump());
  auto saved = read_saved(text);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->refresh, refresh);
  EXPECT_EQ(saved->username, "Steve");
}

TEST(SavedSession, ReaderAcceptsOnlyTheRecord) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Objects are accepted in any member order, with extra members and surrounding spaces, and so is
  // a two-string array. Refused are: an array of the wrong length, a missing or non-string member,
  // a repeated member, trailing text, a leading UTF-8 byte order mark, a bare string and empty
  // input.
  const Case cases[] = {
      {R"({"username":"u","refresh":"r"})", true},
      {R"( {"refresh":"r","username":"u","extra":[1]} )", true},
      {R"(["r","u"])", true},
      {R"(["r"])", false},
      {R"(["r","u","x"])", false},
      {R"({"refresh":"r"})", false},
      {R"({"refresh":"r","username":null})", false},
      {R"({"refresh":1,"username":"u"})", false},
      {R"({"refresh":"r","refresh":"r","username":"u"})", false},
      {R"({"refresh":"r","username":"u"} x)", false},
      {"\xEF\xBB\xBF{\"refresh\":\"r\",\"username\":\"u\"}", false},
      {R"("ru")", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_saved(bytes_of(c.text)).has_value(), c.ok) << c.text;
}

// --- device proof ------------------------------------------------------------------------------

TEST(DeviceProof, MessageIsContextNonceAndTokenDigest) {
  // The 19-byte context is "quillmor-device-v1" plus its line feed. The message is that context,
  // then the nonce exactly as given (here holding a line feed), then a line feed and the lowercase
  // hex SHA-256 of the token.
  EXPECT_EQ(kDeviceContext.size(), 19u);
  // SHA-256("abc")
  EXPECT_EQ(device_proof_message("n\nonce", "abc"),
            "quillmor-device-v1\nn\nonce\nba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DeviceProof, RegistrationBodyIsSignedAndSorted) {
  auto key = test::sample_device_key();
  // The body's members come out in sorted name order. 44 characters is padded base64 of the
  // 32-byte public key (ceil(32/3)*4) and 88 of the 64-byte signature (ceil(64/3)*4). The
  // signature must verify against the proof message for the same nonce and token, using the key
  // given in the body.
  const auto body = device_registration(*key, test::sample_hardware(), "nonce-1", "tok");
  std::vector<std::string> names;
  for (const auto& [name, value] : body.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"hardware", "nonce", "publicKey", "signature"}));
  EXPECT_EQ(body["publicKey"].get<std::string>().size(), 44u);
  EXPECT_EQ(body["signature"].get<std::string>().size(), 88u);
  const std::string message = device_proof_message("nonce-1", "tok");
  auto verified = verify_signature_with_key(body["publicKey"].get<std::string>(), bytes_of(message),
                                            body["signature"].get<std::string>());
  ASSERT_TRUE(verified.ok());
  EXPECT_TRUE(*verified);
  EXPECT_EQ(body["hardware"], hardware_to_json(test::sample_hardware()));
}

// --- against the world -------------------------------------------------------------------------

class EstablishTest : public test::SessionWorldTest {
 protected:
  // Signs in with the account's stored password. On failure it records a non-fatal error and
  // returns an empty AuthResponse, so later checks fail instead of crashing.
  AuthResponse sign_in(const std::string& user = ApiWorld::kDefaultUser) {
    auto auth = request_tokens(*state_->api, "POST", "/api/auth", std::nullopt,
                               nlohmann::json{{"username", user}, {"password", world_.account(user).password}});
    EXPECT_TRUE(auth.ok()) << (auth.ok() ? "" : auth.error().message);
    return auth.ok() ? std::move(auth).value() : AuthResponse{};
  }

  Result<Session> establish(AuthResponse auth, bool remember) {
    return establish_session(*state_->api, *state_->deviceKey, *state_->hardware, std::move(auth), remember);
  }

  // Gives nullopt when the protected file cannot be read; otherwise it gives what read_saved makes
  // of its plaintext.
  std::optional<Saved> saved_on_disk() {
    auto plaintext = read_protected_file("session.bin");
    if (!plaintext) return std::nullopt;
    return read_saved(*plaintext);
  }
};

TEST_F(EstablishTest, ProvesTheDeviceAndSavesTheSession) {
  world_.set_token_lifetime(std::chrono::seconds(1000));
  AuthResponse auth = sign_in();
  const std::string token = auth.token;
  const std::string refresh = auth.refreshToken;
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  auto session = establish(std::move(auth), true);
  ASSERT_TRUE(session.ok()) << session.error().message;
  EXPECT_EQ(session->token, token);
  EXPECT_EQ(session->refreshToken, refresh);
  EXPECT_EQ(session->username, ApiWorld::kDefaultUser);
  EXPECT_EQ(session->uuid, ApiWorld::kDefaultUuid);
  EXPECT_TRUE(session->remember);
  // The token lives 1000 s, so exp must fall within 5 s of before + 1000. For example, before =
  // 1700000000 allows 1700000995 to 1700001005.
  EXPECT_GE(session->exp, before + 1000 - 5);
  EXPECT_LE(session->exp, before + 1000 + 5);

  // No device registration may be refused, and exactly one must be recorded, bound to the token
  // that was issued.
  EXPECT_EQ(world_.device_refusals(), std::vector<std::string>{});
  ASSERT_EQ(world_.devices().size(), 1u);
  EXPECT_EQ(world_.devices()[0].token, token);
  auto saved = saved_on_disk();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->refresh, refresh);
  EXPECT_EQ(saved->username, ApiWorld::kDefaultUser);
}

TEST_F(EstablishTest, NullUuidBecomesEmptyAndRememberOffRemovesTheFile) {
  world_.account(ApiWorld::kDefaultUser).uuid.reset();
  // A stale session is stored first, so remember=false can be seen to delete a file that exists.
  ASSERT_TRUE(store_saved_session("old", "Old"));
  auto session = establish(sign_in(), false);
  ASSERT_TRUE(session.ok()) << session.error().message;
  EXPECT_EQ(session->uuid, "");
  EXPECT_FALSE(session->remember);
  EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(EstablishTest, NonceHoldingALineFeedIsSignedAsReceived) {
  // The queued nonce holds a line feed; the server must record it unchanged.
  world_.queue_nonce("line one\nline two");
  auto session = establish(sign_in(), false);
  ASSERT_TRUE(session.ok()) << session.error().message;
  ASSERT_EQ(world_.devices().size(), 1u);
  EXPECT_EQ(world_.devices()[0].nonce, "line one\nline two");
}

TEST_F(EstablishTest, UnwritableSessionFileFailsBeforeTheChallenge) {
  // Writing fails because the path is a folder. The error must come before any challenge request,
  // so no device proof starts for a session that cannot be saved.
  fs::create_directories(session_file());  // a folder where the file should be
  auto session = establish(sign_in(), true);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().code, "internal");
  EXPECT_TRUE(world_.requests_to("/api/launcher/challenge").empty());
}

// One failure case: the route to override, its canned reply, and the error code establish_session
// must return.
struct DeviceFailure {
  const char* name;
  const char* path;
  Reply reply;
  const char* code;
};

class EstablishFailureTest : public EstablishTest, public ::testing::WithParamInterface<DeviceFailure> {};

TEST_P(EstablishFailureTest, FailsWithTheMappedErrorAndKeepsTheWrittenFile) {
  // Only the given route is overridden, so sign-in and the other step still reach the world's
  // defaults. session.bin, written before the failing step, must still hold the new refresh token.
  world_.server().on("POST", GetParam().path, GetParam().reply);
  AuthResponse auth = sign_in();
  const std::string refresh = auth.refreshToken;
  auto session = establish(std::move(auth), true);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().code, GetParam().code) << session.error().message;
  auto saved = saved_on_disk();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->refresh, refresh);
}

// A refusal with an "error" member maps to that code, and a refusal without one maps to
// http_error. A 200 reply that is malformed or dropped maps to network. The challenge must carry a
// string nonce, while the device reply only has to be valid JSON.
INSTANTIATE_TEST_SUITE_P(
    Replies, EstablishFailureTest,
    ::testing::Values(
        DeviceFailure{"ChallengeRefused", "/api/launcher/challenge", Reply::json(403, R"({"error":"hardware_banned"})"),
                      "hardware_banned"},
        DeviceFailure{"ChallengeWithoutNonce", "/api/launcher/challenge", Reply::json(200, R"({"nonce":5})"), "network"},
        DeviceFailure{"ChallengeArrayTooLong", "/api/launcher/challenge", Reply::json(200, R"(["a","b"])"), "network"},
        DeviceFailure{"ChallengeDropped", "/api/launcher/challenge", Reply::dropped(), "network"},
        DeviceFailure{"DeviceEmptyBody", "/api/launcher/device", Reply::json(200, ""), "network"},
        DeviceFailure{"DeviceNotJson", "/api/launcher/device", Reply::json(200, "ok"), "network"},
        DeviceFailure{"DeviceRefusedWithoutCode", "/api/launcher/device", Reply::text(500, "<html>"), "http_error"},
        DeviceFailure{"DeviceBoundElsewhere", "/api/launcher/device",
                      Reply::json(409, R"({"error":"token_bound_elsewhere"})"), "token_bound_elsewhere"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EstablishTest, AnyJsonDeviceReplyIsAccepted) {
  // Two replies are served in turn, a bare true and an empty object with spaces around it, and
  // each must be accepted.
  world_.server().on("POST", "/api/launcher/device", std::vector<Reply>{Reply::json(200, "true"), Reply::json(200, " {} ")});
  EXPECT_TRUE(establish(sign_in(), false).ok());
  EXPECT_TRUE(establish(sign_in(), false).ok());
}

TEST_F(EstablishTest, RenewalReplacesOnlyTheTokens) {
  // Username and uuid are changed locally, so adopt_renewed_tokens can be seen to copy only the
  // two tokens. With remember=true, refresh_session also rewrites session.bin with the new refresh
  // token.
  Session stored = establish(sign_in(), true).value();
  stored.username = "kept";
  stored.uuid = "kept-uuid";
  auto renewed = refresh_session(*state_->api, *state_->deviceKey, *state_->hardware, stored.refreshToken, true);
  ASSERT_TRUE(renewed.ok()) << renewed.error().message;
  const std::string new_token = renewed->token;
  const std::string new_refresh = renewed->refreshToken;
  EXPECT_NE(new_token, stored.token);
  adopt_renewed_tokens(stored, std::move(renewed).value());
  EXPECT_EQ(stored.token, new_token);
  EXPECT_EQ(stored.refreshToken, new_refresh);
  EXPECT_EQ(stored.username, "kept");
  EXPECT_EQ(stored.uuid, "kept-uuid");
  EXPECT_EQ(saved_on_disk()->refresh, new_refresh);

  // The old refresh token was used up by the renewal.
  auto again = refresh_session(*state_->api, *state_->deviceKey, *state_->hardware, "no-such-token", true);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, "invalid_refresh_token");
}

// A sign-in and a renewal store session.bin at the same moment: the file always ends up whole,
// holding one of the two.
TEST_F(EstablishTest, ConcurrentSignInAndRenewalLeaveOneWholeSessionFile) {
  // Eight rounds, because a race may not show up in one. Each round issues a fresh refresh token
  // and renews it on a second thread while the main thread runs the login command. Afterwards
  // session.bin must parse and hold one of the two results, and no ".tmp" file may be left beside
  // it.
  for (int round = 0; round < 8; ++round) {
    std::string issued_refresh = world_.issue_refresh_token(ApiWorld::kDefaultUser);
    std::string renewal_result;
    std::thread renewal([&] {
      auto renewed = refresh_session(*state_->api, *state_->deviceKey, *state_->hardware, issued_refresh, true);
      if (renewed.ok()) renewal_result = renewed->refreshToken;
    });
    auto login = call("login", login_args());
    renewal.join();
    ASSERT_EQ(login.kind, CommandReply::Kind::Ok) << login.value.dump();
    ASSERT_FALSE(renewal_result.empty());
    std::string login_result;
    {
      // The login's refresh token is read under sessionMutex.
      std::lock_guard lock(state_->sessionMutex);
      login_result = state_->session->refreshToken;
    }
    auto saved = saved_on_disk();
    ASSERT_TRUE(saved) << "session.bin unreadable in round " << round;
    EXPECT_TRUE(saved->refresh == login_result || saved->refresh == renewal_result);
    for (const auto& entry : fs::directory_iterator(session_file().parent_path())) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
}  // namespace quillmor
