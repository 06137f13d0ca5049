// Every call of the core to the project's API: request building, the server's refusals as
// command errors, and the JSON exchanges of sign-in and token renewal.
#pragma once

#include "api/api_client.h"
#include "api/http_client.h"
#include "app/command_error.h"
#include "app/json.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmor {

// Caps of reply bodies, each far above any real reply of its kind: a longer body is not read on.
// The longest refusal body read for its error code; a longer one is an "http_error".
inline constexpr std::size_t kMaxErrorBody = 64 * 1024;
// An accepted JSON reply read whole (sign-in, renewal, device challenge and registration, the
// update check) unless its request names another cap in max_body.
inline constexpr std::size_t kMaxJsonReply = 1024 * 1024;
// Values such a reply, or a refusal's body, may hold: real ones hold about a dozen. Reading builds
// a tree of some 100 bytes a value, so a body within its cap made of tiny values would cost many
// times the cap; one of more values is malformed, as one that breaks the record's rules.
inline constexpr JsonLimits kJsonReplyLimits{10'000};
// Limit of one JSON exchange, from the start until the reply's body is read.
inline constexpr std::chrono::milliseconds kJsonExchangeTimeout{30'000};

// code "network": the server cannot be reached, or its reply cannot be read. The detail is
// quoted as an excerpt.
CommandError network_error(std::string_view detail);
// code "http_error": a refusal without a usable error code.
CommandError http_error(long status);
// The refusal for a server error code: the table's message, or the generic one with the status
// and an excerpt of the code (the code itself is kept whole).
CommandError server_error(long status, std::string_view code);

// A request to the current API base followed by `path` (which begins with "/"); with a token,
// the header Authorization "Bearer <token>". Never fails by itself: a URL or token the client
// cannot send fails when the request is sent. Callers set their own time limit.
HttpRequest build_api_request(const ApiClient& api, std::string method, std::string_view path,
                              std::optional<std::string_view> token = std::nullopt);

// 2xx and 304 pass unchanged; any other status becomes the server's CommandError, read from the
// reply's {"error": code} body (at most kMaxErrorBody bytes of it), or http_error(status).
Result<HttpResponse, CommandError> map_api_error(HttpResponse reply);

// Sends on the shared client: a transport failure is a network_error with the client's own
// description; the reply then goes through map_api_error. A refusal whose head has come keeps
// its status: when its body then cannot be read (cut off, undecodable, out of time) the answer
// is http_error(status).
// An accepted body is read whole into the reply, at most request.max_body bytes of it
// (kMaxJsonReply when unset): a longer one stops the transfer as soon as it passes the cap and is
// a network_error, as a malformed reply. A streaming request (body_sink) applies its own limit;
// it keeps a refusal's body (capped) for the mapping instead of streaming it.
Result<HttpResponse, CommandError> send_api_request(const ApiClient& api, HttpRequest request);

// The generic JSON exchange: 30 s limit, the body (when given) sent compactly with its member
// names in ascending byte order as application/json, failures mapped as send_api_request maps
// them, the reply's body capped at kMaxJsonReply. The body is left for the caller to read with
// its own record.
Result<HttpResponse, CommandError> send_json_request(const ApiClient& api, std::string method, std::string_view path,
                                                     std::optional<std::string_view> token,
                                                     const std::optional<nlohmann::json>& body);

// The reply of sign-in and token renewal. The tokens are wiped when it goes.
struct AuthResponse {
  std::string token;
  std::string refreshToken;
  std::string username;
  std::optional<std::string> uuid;

  AuthResponse() = default;
  AuthResponse(const AuthResponse&) = default;
  AuthResponse(AuthResponse&&) noexcept = default;
  AuthResponse& operator=(const AuthResponse& other);
  AuthResponse& operator=(AuthResponse&& other) noexcept;
  ~AuthResponse();
};

ReadError read_json_value(const Json& j, AuthResponse& out);

// POST "/api/auth" or "/api/refresh": the JSON exchange read as AuthResponse; a body that is not
// one is a network failure.
Result<AuthResponse, CommandError> request_tokens(const ApiClient& api, std::string method, std::string_view path,
                                                  std::optional<std::string_view> token,
                                                  const std::optional<nlohmann::json>& body);

}  // namespace quillmor
