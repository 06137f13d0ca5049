/*
 * Tests how send_api_request treats replies and unsendable requests, and how request_tokens sends
 * its body and reads tokens. A refusal is mapped from a JSON "error" member, or from a one-element
 * array, to a code and a message. When no code can be read, the code is "http_error" with a
 * generic text, and accepted statuses pass without their body being read. Body caps, the freezing
 * of base and token when a request is built, and strict token parsing are each pinned by a test.
 * The suite is skipped unless the build enables dev overrides.
 */
#include "api/api_request.h"

#include "app/utf8.h"

#include "build_config.h"
#include "support/fake_server.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillmor {
namespace {

using namespace std::chrono_literals;
using test::DevHostsEnvironment;
using test::FakeServer;
using test::Reply;

const std::string kApiBase = std::string("https://") + QUILLMOR_API_HOST;

class ApiRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QUILLMOR_DEV_OVERRIDES) GTEST_SKIP() << "needs a build with QUILLMOR_DEV_OVERRIDES";
    auto client = make_http_client();
    ASSERT_TRUE(client.ok());
    // The client is built on the API base, where the fake server answers.
    api_ = std::make_shared<ApiClient>(client.value(), kApiBase);
  }

  FakeServer server_;
  // Declared after server_, so it is built from a server that already exists.
  DevHostsEnvironment env_{server_};
  std::shared_ptr<ApiClient> api_;
};

// One refusal: the reply's status and body, and the code and message the resulting error must
// carry.
struct RefusalCase {
  const char* name;
  int status;
  std::string body;
  std::string code;
  std::string message;
};

class RefusalTest : public ApiRequestTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, MapsTheBody) {
  const auto& c = GetParam();
  server_.on("GET", "/api/x", Reply::json(c.status, c.body));
  auto reply = send_api_request(*api_, build_api_request(*api_, "GET", "/api/x"));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, c.code);
  EXPECT_EQ(reply.error().message, c.message);
}

// Expected whenever no code can be read from a 500 body; the code then becomes "http_error", and
// this message shows the status with it.
const std::string kGeneric500 = "Ошибка сервера (500: http_error).";

// Known codes get fixed messages and are matched case-sensitively, while an unknown code is kept
// and quoted with its status, as in "(409: slot_taken)". Only a string code counts, either in a
// one-member array or in an object whose other members are skipped. Null, a number, trailing text,
// a repeated member, a longer array or a bare null all fall back to the generic text.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RefusalTest,
    ::testing::Values(
        RefusalCase{"Banned", 403, R"({"error":"banned"})", "banned", "Аккаунт заблокирован."},
        RefusalCase{"BannedArrayForm", 403, R"(["banned"])", "banned", "Аккаунт заблокирован."},
        RefusalCase{"OtherMembersSkipped", 401, R"({"detail":1,"error":"invalid_token"})", "invalid_token",
                    "Сессия истекла, войдите снова."},
        RefusalCase{"Credentials", 401, R"({"error":"invalid_credentials"})", "invalid_credentials",
                    "Неверный логин или пароль."},
        RefusalCase{"EmailUnverified", 403, R"({"error":"email_unverified"})", "email_unverified",
                    "Подтвердите почту на сайте, затем войдите снова."},
        RefusalCase{"UnknownCodeKept", 409, R"({"error":"slot_taken"})", "slot_taken",
                    "Ошибка сервера (409: slot_taken)."},
        RefusalCase{"CaseDiffersFromTable", 403, R"({"error":"Banned"})", "Banned", "Ошибка сервера (403: Banned)."},
        RefusalCase{"EmptyBody", 500, "", "http_error", kGeneric500},
        RefusalCase{"Html", 500, "<html><body>oops</body></html>", "http_error", kGeneric500},
        RefusalCase{"NullCode", 500, R"({"error":null})", "http_error", kGeneric500},
        RefusalCase{"NoCode", 500, R"({"message":"x"})", "http_error", kGeneric500},
        RefusalCase{"NumberCode", 500, R"({"error":5})", "http_error", kGeneric500},
        RefusalCase{"TrailingText", 500, R"({"error":"banned"} x)", "http_error", kGeneric500},
        RefusalCase{"DuplicateMember", 500, R"({"error":"banned","error":"banned"})", "http_error", kGeneric500},
        RefusalCase{"ArrayTooLong", 500, R"(["banned",1])", "http_error", kGeneric500},
        RefusalCase{"JsonNull", 500, "null", "http_error", kGeneric500},
        // An unknown code is kept whole, but the message quotes only an excerpt of it.
        RefusalCase{"LongUnknownCode", 409, R"({"error":")" + std::string(5000, 'x') + "\"}",
                    std::string(5000, 'x'), "Ошибка сервера (409: " + std::string(kExcerptBytes, 'x') + "…)."},
        // A hostile server cannot make the launcher read an endless refusal.
        RefusalCase{"OverTheCap", 500, R"({"error":"banned","pad":")" + std::string(70'000, 'x') + "\"}",
                    "http_error", kGeneric500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiRequestTest, AcceptedStatusesPassUnread) {
  // Statuses from 200 through 299 and 304 are accepted even when the body holds an "error" member;
  // 204 and 304 are given no body.
  for (int status : {200, 204, 299, 304}) {
    server_.clear_routes();
    server_.on("GET", "/api/x", Reply::json(status, status == 204 || status == 304 ? "" : R"({"error":"banned"})"));
    auto reply = send_api_request(*api_, build_api_request(*api_, "GET", "/api/x"));
    ASSERT_TRUE(reply.ok()) << status;
    EXPECT_EQ(reply->status, status);
  }
}

TEST_F(ApiRequestTest, BearerTokenAndBaseCopiedWhenBuilt) {
  server_.on("GET", "/api/launcher/profiles", Reply::json(200, "{}"));
  auto request = build_api_request(*api_, "GET", "/api/launcher/profiles", "tok.en");
  api_->set_base("https://elsewhere.invalid");  // a later change does not move a built request
  auto reply = send_api_request(*api_, std::move(request));
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  // Exactly one request reached the fake server, so it went to the base the request was built
  // with.
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(server_.requests()[0].header("authorization"), "Bearer tok.en");
}

TEST_F(ApiRequestTest, UnsendableRequestsAreNetworkFailures) {
  struct Case {
    const char* name;
    std::string base;
    std::string token;
  };
  // Each case fails while sending: a control character in the token, a plain http base, or a NUL
  // inside the URL, kept there by std::string("\0x", 2).
  for (const auto& c : {Case{"line feed in token", kApiBase, "a\nb"}, Case{"DEL in token", kApiBase, "a\x7f"},
                        Case{"plain http", "http://" + std::string(QUILLMOR_API_HOST), "t"},
                        Case{"NUL in URL", kApiBase + std::string("\0x", 2), "t"}}) {
    api_->set_base(c.base);
    auto reply = send_api_request(*api_, build_api_request(*api_, "GET", "/api/x", c.token));
    ASSERT_FALSE(reply.ok()) << c.name;
    EXPECT_EQ(reply.error().code, "network") << c.name;
    EXPECT_TRUE(reply.error().message.starts_with("Нет связи с сервером. Проверьте интернет. (")) << c.name;
  }
  // None of these requests reached the server.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ApiRequestTest, StreamingRefusalIsMappedNotStreamed) {
  server_.on("GET", "/f", Reply::json(401, R"({"error":"invalid_token"})"));
  server_.on("GET", "/g", Reply::bytes("payload"));
  std::string streamed;
  auto request = build_api_request(*api_, "GET", "/f");
  request.body_sink = [&](std::string_view piece) {
    streamed.append(piece);
    return true;
  };
  auto refused = send_api_request(*api_, request);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "invalid_token");
  // The refusal body was read for its code and was never handed to the sink.
  EXPECT_EQ(streamed, "");

  request.url = kApiBase + "/g";
  // The same request, sink included, is reused for an accepted reply, and this time the body is
  // streamed.
  auto served = send_api_request(*api_, request);
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(streamed, "payload");
}

TEST_F(ApiRequestTest, AcceptedBodyOverItsCapIsMalformed) {
  server_.on("GET", "/small", Reply::bytes("1234567890"));
  server_.on("GET", "/large", Reply::bytes("12345678901"));
  auto request = build_api_request(*api_, "GET", "/small");
  // With a cap of 10 bytes, the 10-byte body passes and the 11-byte body fails with the text
  // below.
  request.max_body = 10;
  auto small = send_api_request(*api_, request);
  ASSERT_TRUE(small.ok()) << small.error().message;
  EXPECT_EQ(small->body, "1234567890");

  request.url = kApiBase + "/large";
  auto large = send_api_request(*api_, request);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error(), network_error("error decoding response body: longer than 10 bytes"));
}

// Without a cap of its own a JSON reply may be as long as kMaxJsonReply.
TEST_F(ApiRequestTest, TokenReplyCappedByDefault) {
  const std::string reply = R"({"token":"a","refreshToken":"b","username":"u","pad":""})";
  for (std::size_t size : {kMaxJsonReply, kMaxJsonReply + 1}) {
    std::string body = reply;
    // Inserts before the closing quote and brace, inside the "pad" value, so the body is exactly
    // `size` bytes: reply.size() + (size - reply.size()).
    body.insert(body.size() - 2, size - reply.size(), 'p');
    server_.on("POST", "/api/auth", Reply::json(200, body));
    auto tokens = request_tokens(*api_, "POST", "/api/auth", std::nullopt, nlohmann::json::object());
    // Only the body of exactly kMaxJsonReply bytes is accepted; one byte more fails.
    EXPECT_EQ(tokens.ok(), size == kMaxJsonReply) << size;
    server_.clear_routes();
  }
}

TEST_F(ApiRequestTest, RedirectThatCannotBeFollowedIsNoRefusal) {
  // A redirect to plain http is not followed, and the 302 counts as a network failure rather than
  // a refusal.
  server_.on("GET", "/api/x", Reply::redirect(302, "http://" + std::string(QUILLMOR_API_HOST) + "/api/y"));
  auto reply = send_api_request(*api_, build_api_request(*api_, "GET", "/api/x"));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, "network") << reply.error().message;
}

TEST_F(ApiRequestTest, LoginBodyCompactWithSortedNames) {
  server_.on("POST", "/api/auth", Reply::json(200, R"({"token":"a","refreshToken":"b","username":"Steve"})"));
  nlohmann::json body;
  body["username"] = "Steve";
  body["password"] = "pw";
  auto tokens = request_tokens(*api_, "POST", "/api/auth", std::nullopt, body);
  ASSERT_TRUE(tokens.ok()) << tokens.error().message;
  EXPECT_EQ(tokens->token, "a");
  // A reply with no uuid member leaves uuid empty.
  EXPECT_FALSE(tokens->uuid.has_value());
  auto sent = server_.requests().at(0);
  // The body goes out compact with member names sorted, so "password" precedes "username" even
  // though it was set second; without a token, no authorization header is sent.
  EXPECT_EQ(sent.body, R"({"password":"pw","username":"Steve"})");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_FALSE(sent.has_header("authorization"));
}

struct AuthCase {
  const char* name;
  std::string body;
  bool ok;
};

class AuthBodyTest : public ApiRequestTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(AuthBodyTest, ReadsStrictly) {
  server_.on("POST", "/api/refresh", Reply::json(200, GetParam().body));
  auto tokens = request_tokens(*api_, "POST", "/api/refresh", std::nullopt, nlohmann::json{{"refreshToken", "r"}});
  EXPECT_EQ(tokens.ok(), GetParam().ok);
  // Every unreadable token body is reported with the code "network".
  if (!tokens.ok()) {
    EXPECT_EQ(tokens.error().code, "network");
  }
}

// The object form needs token, refreshToken and username as strings, with uuid absent, a string or
// null. The array form needs exactly four values.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AuthBodyTest,
    ::testing::Values(AuthCase{"Full", R"({"token":"a","refreshToken":"b","username":"u","uuid":"x"})", true},
                      AuthCase{"UuidNull", R"({"token":"a","refreshToken":"b","username":"u","uuid":null})", true},
                      AuthCase{"ArrayForm", R"(["a","b","u",null])", true},
                      AuthCase{"ArrayMissingUuid", R"(["a","b","u"])", false},
                      AuthCase{"ArrayTooLong", R"(["a","b","u",null,1])", false},
                      AuthCase{"NoRefreshToken", R"({"token":"a","username":"u"})", false},
                      AuthCase{"UuidNumber", R"({"token":"a","refreshToken":"b","username":"u","uuid":7})", false},
                      AuthCase{"TokenNull", R"({"token":null,"refreshToken":"b","username":"u"})", false},
                      AuthCase{"TrailingText", R"({"token":"a","refreshToken":"b","username":"u"}x)", false},
                      AuthCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiRequestTest, ServerErrorBeatsBodyShape) {
  // The 403 refusal is mapped to its code before any token field is looked for.
  server_.on("POST", "/api/auth", Reply::json(403, R"({"error":"banned"})"));
  auto tokens = request_tokens(*api_, "POST", "/api/auth", std::nullopt, nlohmann::json::object());
  ASSERT_FALSE(tokens.ok());
  EXPECT_EQ(tokens.error().code, "banned");
}

TEST_F(ApiRequestTest, BodyStillArrivingAtTheLimitIsNetwork) {
  const std::string body = R"({"token":"a","refreshToken":"b","username":"u"})";
  // The body stalls past the request's time limit, which counts as a network failure.
  server_.on("POST", "/api/auth", Reply::json(200, body).stalled(5, 31s));
  auto tokens = request_tokens(*api_, "POST", "/api/auth", std::nullopt, nlohmann::json::object());
  ASSERT_FALSE(tokens.ok());
  EXPECT_EQ(tokens.error().code, "network");
}

}  // namespace
}  // namespace quillmor
