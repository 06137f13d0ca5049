/*
 * Builds requests against the current API base, sends them on the shared client and turns the
 * server's refusals into command errors with fixed user-facing messages. send_in_place decides
 * where each reply body goes: an accepted body streams into a capped local buffer or into the
 * caller's own sink, while a refused body is buffered by the client and handed to map_api_error.
 * That function reads the {"error": code} member and looks the code up in kServerErrors. After
 * sending, send_api_request and send_json_request wipe the bearer header and the request body.
 * request_tokens parses AuthResponse and wipes the raw reply, and AuthResponse wipes its tokens on
 * assignment and destruction.
 */
#include "api/api_request.h"

#include "app/utf8.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <utility>

namespace quillmor {

namespace {

// Overwrites the whole buffer, also the bytes of an earlier, longer content, then empties it.
void wipe(std::string& text) {
  // Resizing to the capacity first means the cleanse covers the whole allocation, including bytes
  // left past the current size by a longer earlier content; clear then keeps the capacity.
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

struct KnownError {
  std::string_view code;
  std::string_view message;
};

// Codes are matched exactly, first match wins; several codes share one message, and a code not
// listed gets the generic message in server_error.
constexpr std::array<KnownError, 11> kServerErrors{{
    {"banned", "Аккаунт заблокирован."},
    {"unauthorized", "Сессия истекла, войдите снова."},
    {"invalid_token", "Сессия истекла, войдите снова."},
    {"invalid_refresh_token", "Сессия истекла, войдите снова."},
    {"hardware_banned", "Ваше устройство заблокировано."},
    {"device_required", "Устройство не подтверждено, войдите снова."},
    {"email_unverified", "Подтвердите почту на сайте, затем войдите снова."},
    {"too_many_requests", "Слишком много попыток. Подождите пару минут."},
    {"profile_not_found", "Сервер недоступен для вашего аккаунта."},
    {"invalid_credentials", "Неверный логин или пароль."},
    {"token_bound_elsewhere", "Сессия привязана к другому устройству, войдите снова."},
}};

// 304 counts as accepted, so a not-modified reply reaches the caller unchanged instead of being
// mapped as a refusal.
bool accepted(long status) { return status == 304 || (status >= 200 && status <= 299); }

struct ErrorBody {
  std::optional<std::string> error;
};

// Only "error" is read, as optional; when it is absent map_api_error falls back to http_error.
ReadError read_json_value(const Json& j, ErrorBody& out) {
  RecordReader r(j, "struct ErrorBody", {"error"});
  r.optional(0, out.error);
  return r.error();
}

}  // namespace

CommandError network_error(std::string_view detail) {
  // The detail may quote the reply (a JSON reader's fault text already holds only an excerpt).
  return new_command_error("network", "Нет связи с сервером. Проверьте интернет. (" +
                                          excerpt(detail, 2 * kExcerptBytes) + ")");
}

CommandError server_error(long status, std::string_view code) {
  // For example, status 403 with code "banned" gets that row's message, while status 429 with code
  // "quota" gets "Ошибка сервера (429: quota)." and keeps "quota" whole as the error's code.
  for (const auto& known : kServerErrors) {
    if (known.code == code) return new_command_error(code, known.message);
  }
  return new_command_error(code, "Ошибка сервера (" + std::to_string(status) + ": " + excerpt(code) + ").");
}

CommandError http_error(long status) {
  return new_command_error("http_error", "Ошибка сервера (" + std::to_string(status) + ": http_error).");
}

HttpRequest build_api_request(const ApiClient& api, std::string method, std::string_view path,
                              std::optional<std::string_view> token) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = api.base();
  request.url += path;
  if (token) {
    // The client refuses a value with a control byte, so a bad token fails when sent.
    std::string value = "Bearer ";
    value += *token;
    request.headers.emplace_back("Authorization", std::move(value));
  }
  return request;
}

Result<HttpResponse, CommandError> map_api_error(HttpResponse reply) {
  if (accepted(reply.status)) return reply;
  // The client cuts a refused body at kMaxErrorBody + 1 bytes and flags it, so a body of exactly
  // 65,536 bytes is parsed, but a longer one is never parsed.
  if (reply.body_too_large || reply.body.size() > kMaxErrorBody) return http_error(reply.status);
  auto body = read_json_text<ErrorBody>(reply.body, kJsonReplyLimits);
  if (!body || !body->error) return http_error(reply.status);
  return server_error(reply.status, *body->error);
}

namespace {

// Sends `request`, leaving it without its callbacks (they point into this frame).
Result<HttpResponse, CommandError> send_in_place(const ApiClient& api, HttpRequest& request) {
  // A refusal's body is kept by the client (up to kMaxErrorBody) for its error code, never
  // streamed. A request that keeps an accepted body whole is streamed here too, so that its own
  // cap applies while the body arrives.
  struct Kept {
    std::string body;
    bool too_large = false;
  } kept;
  // Without a caller sink, the accepted body is kept in `kept` up to accepted_cap; a caller's sink
  // applies its own limit instead.
  const bool own_sink = !request.body_sink;
  const std::size_t accepted_cap = request.max_body.value_or(kMaxJsonReply);
  if (own_sink) {
    request.body_sink = [&kept, accepted_cap](std::string_view piece) {
      if (append_within(kept.body, piece, accepted_cap)) return true;
      kept.too_large = true;
      return false;
    };
    // Only accepted heads stream; for a refusal stream_if answers false and the client buffers the
    // body itself under max_body.
    request.stream_if = [](const HttpResponse& head) { return accepted(head.status); };
  } else {
    // The caller's stream_if is asked only for accepted heads, so a refusal never reaches the
    // caller's sink.
    request.stream_if = [inner = std::move(request.stream_if)](const HttpResponse& head) {
      return accepted(head.status) && (!inner || inner(head));
    };
  }
  // From here max_body bounds only buffered bodies. The extra byte lets map_api_error tell a body
  // of exactly kMaxErrorBody bytes from a longer one that was cut.
  request.max_body = kMaxErrorBody + 1;

  auto reply = api.client().send(request);
  // Both callbacks capture this frame, so they are cleared before returning; the caller's own
  // callbacks are dropped with them.
  request.body_sink = nullptr;
  request.stream_if = nullptr;
  if (!reply) {
    // Our sink refused because the accepted body passed accepted_cap; this is reported as a
    // malformed reply, not as the client's abort text.
    if (kept.too_large) {
      return network_error("error decoding response body: longer than " + std::to_string(accepted_cap) + " bytes");
    }
    // The refusal had come; only its body could not be read.
    if (const long status = reply.error().status; status != 0 && !accepted(status)) return http_error(status);
    return network_error(reply.error().text);
  }
  if (!accepted(reply->status)) return map_api_error(std::move(reply).value());
  // The accepted body was streamed into kept.body, so the reply's own body is empty until it is
  // moved in here.
  if (own_sink) reply->body = std::move(kept.body);
  return std::move(reply).value();
}

// The bearer token and a body with a password or refresh token are secrets.
void wipe_secrets(HttpRequest& request) {
  // Every Authorization value is wiped; the body is wiped whether or not it held a secret.
  for (auto& [name, value] : request.headers) {
    if (name == "Authorization") wipe(value);
  }
  wipe(request.body);
}

}  // namespace

Result<HttpResponse, CommandError> send_api_request(const ApiClient& api, HttpRequest request) {
  auto reply = send_in_place(api, request);
  // The request is owned here, so the wipe reaches the copy that was actually sent.
  wipe_secrets(request);
  return reply;
}

Result<HttpResponse, CommandError> send_json_request(const ApiClient& api, std::string method, std::string_view path,
                                                     std::optional<std::string_view> token,
                                                     const std::optional<nlohmann::json>& body) {
  HttpRequest request = build_api_request(api, std::move(method), path, token);
  request.timeout = kJsonExchangeTimeout;
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = json_to_text(*body);
  }
  auto reply = send_in_place(api, request);
  wipe_secrets(request);
  return reply;
}

// The old tokens are wiped before being overwritten, because assignment may reuse or free their
// buffers without clearing them.
AuthResponse& AuthResponse::operator=(const AuthResponse& other) {
  if (this != &other) {
    wipe(token);
    wipe(refreshToken);
    token = other.token;
    refreshToken = other.refreshToken;
    username = other.username;
    uuid = other.uuid;
  }
  return *this;
}

AuthResponse& AuthResponse::operator=(AuthResponse&& other) noexcept {
  if (this != &other) {
    wipe(token);
    wipe(refreshToken);
    token = std::move(other.token);
    refreshToken = std::move(other.refreshToken);
    username = std::move(other.username);
    uuid = std::move(other.uuid);
  }
  return *this;
}

// Only the two tokens are wiped; username and uuid are left as they are.
AuthResponse::~AuthResponse() {
  wipe(token);
  wipe(refreshToken);
}

// token, refreshToken and username must be present; uuid may be missing.
ReadError read_json_value(const Json& j, AuthResponse& out) {
  RecordReader r(j, "struct AuthResponse", {"token", "refreshToken", "username", "uuid"});
  r.require_all_elements();
  r.required(0, out.token);
  r.required(1, out.refreshToken);
  r.required(2, out.username);
  r.optional(3, out.uuid);
  return r.error();
}

Result<AuthResponse, CommandError> request_tokens(const ApiClient& api, std::string method, std::string_view path,
                                                  std::optional<std::string_view> token,
                                                  const std::optional<nlohmann::json>& body) {
  auto reply = send_json_request(api, std::move(method), path, token, body);
  if (!reply) return std::move(reply).error();
  auto parsed = read_json_text<AuthResponse>(reply->body, kJsonReplyLimits);
  // The raw body holds both tokens as text, so it is wiped whether or not parsing succeeded.
  wipe(reply->body);
  // A body that is not an AuthResponse is reported as a network failure carrying the reader's
  // fault text.
  if (!parsed) return network_error("error decoding response body: " + parsed.error().text);
  return std::move(parsed).value();
}

}  // namespace quillmor
