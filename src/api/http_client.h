// The program's one HTTP client: HTTPS only, a pool of live connections shared by every thread.
#pragma once

#include "app/command_error.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmor {

// Header fields in the order they were sent or received; names keep their spelling.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first field called `name` (ASCII case-insensitive), or null.
const std::string* find_header(const HttpHeaders& headers, std::string_view name);

// A value the client can send in a header field: bytes from 0x20 up, tab and bytes from 0x80;
// never CR, LF, another control byte or DEL.
bool is_http_field_value(std::string_view value);

// Appends `piece` to a body buffer that may hold at most `limit` bytes, growing its storage
// never beyond `limit`. False, the buffer unchanged, when the piece does not fit.
bool append_within(std::string& buffer, std::string_view piece, std::size_t limit);

struct HttpResponse {
  long status = 0;
  // Fields of the final reply only (those of redirects and interim replies are dropped).
  HttpHeaders headers;
  std::string body;
  // Where the request ended after redirects.
  std::string url;
  // The body passed the request's max_body: the transfer was stopped and `body` holds only its
  // first max_body bytes. Status and headers are those of the reply.
  bool body_too_large = false;

  const std::string* header(std::string_view name) const { return find_header(headers, name); }
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given. A name that is not an HTTP token, or a value holding a control byte other
  // than tab (CR and LF included), fails the request before anything is sent.
  HttpHeaders headers;
  // Sent when not empty (or always for POST, PUT and PATCH). No content type is added: callers
  // that send one say which.
  std::string body;
  // Limit for the whole exchange, from the start until the body has been read; none when
  // empty. The client's connect and no-data limits apply as well.
  std::optional<std::chrono::milliseconds> timeout;
  // Streaming: when set, the final reply's body goes here piece by piece instead of into
  // HttpResponse::body; returning false stops the transfer (HttpErrorKind::aborted).
  std::function<bool(std::string_view piece)> body_sink;
  // With body_sink: sees the reply's head (status, headers, URL; body empty) before its first
  // piece and returns false to keep that body in HttpResponse::body instead, e.g. for a
  // refusal whose error body is read afterwards.
  std::function<bool(const HttpResponse& head)> stream_if;
  // At most this many body bytes are kept in HttpResponse::body (streamed pieces do not count);
  // a longer body stops the transfer and the reply comes back with body_too_large set.
  std::optional<std::size_t> max_body;
};

enum class HttpErrorKind {
  invalid_request,  // not sendable: bad URL (a NUL byte included), scheme other than https, bad header or method
  connect,          // name not resolved, connection refused or not made in time
  tls,              // handshake or certificate failure
  timeout,          // the request's total limit or the no-data limit
  aborted,          // body_sink returned false
  transfer,         // anything else once connected: broken reply, refused redirect, ...
};

// A failure to get a reply. `text` is the transport's own description, in English.
struct HttpError {
  HttpErrorKind kind = HttpErrorKind::transfer;
  std::string text;
  // The status of the final reply when its whole head had arrived before the failure (its body
  // broke off, could not be decoded, ran out of time or was refused by the sink); 0 when the
  // failure came earlier or the last head was a redirect being followed.
  long status = 0;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // Longest wait for further data once connected: a reply (or an upload) that makes no
  // progress for this long fails.
  std::chrono::milliseconds read_timeout{60'000};
};

class HttpClient {
 public:
  struct State;
  explicit HttpClient(std::unique_ptr<State> state);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Blocks until the reply's body has been read. Any status is a reply, not an error.
  // Safe to call from many threads at once.
  Result<HttpResponse, HttpError> send(const HttpRequest& request) const;

  const HttpClientOptions& options() const;

 private:
  std::unique_ptr<State> state_;
};

// Builds the client: User-Agent "Quillmor-Launcher/<version>", curl's Accept "*/*", TLS 1.2 or
// later checked against the system's trusted roots, redirects followed (https only), proxies
// from the environment, gzip offered and decoded, at most 32 idle connections kept.
// Fails only when the transport library cannot be set up; the text says why.
//
// Development builds (QUILLMOR_DEV_OVERRIDES) also read, once, here:
//   QUILLMOR_DEV_CA_FILE     PEM file of the CA to trust instead of the system's roots;
//   QUILLMOR_DEV_CONNECT_TO  comma-separated HOST:PORT:CONNECT-HOST:CONNECT-PORT entries that
//                            send connections for HOST:PORT elsewhere while names and
//                            certificates stay those of HOST, e.g.
//                            "quillmor.test:443:127.0.0.1:40123,api.quillmor.test:443:127.0.0.1:40123".
// Release builds have neither.
Result<std::shared_ptr<HttpClient>, std::string> make_http_client(HttpClientOptions options = {});

}  // namespace quillmor
