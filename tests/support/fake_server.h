// The in-process HTTPS server every integration test talks to: 127.0.0.1 on a free port, the
// test CA's certificate, replies scripted per test and a log of what it received.
//
//   FakeServer server;
//   server.on("POST", "/api/auth", Reply::json(200, R"({"token":"t",...})"));
//   server.on("GET", "/api/launcher/profiles", Reply::json(401, R"({"error":"invalid_token"})"));
//   server.on_prefix("GET", "/api/launcher/file/", [](const ReceivedRequest& r) { ... });
//   DevHostsEnvironment env(server);   // the real host names now reach this server
//   auto client = make_http_client();  // ... run the code under test ...
//   EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer t");
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmor::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 200;
  Headers headers;  // Content-Type among them when wanted; Content-Length is set by the server
  std::string body;
  bool gzip = false;                       // send the body gzip-encoded (Content-Encoding: gzip)
  std::chrono::milliseconds delay{0};      // wait before sending anything
  std::optional<std::size_t> stall_after;  // send this many body bytes, wait `stall`, go on
  std::chrono::milliseconds stall{0};
  std::optional<std::size_t> drop_after;   // send this many body bytes, then close the connection
  bool drop = false;                       // close the connection without any reply
  bool chunked = false;                    // no Content-Length: chunked transfer coding
  // When set, the body is `body` followed by `fill` bytes up to this length, made as it is sent
  // (never held whole), in writes of at most 64 KiB; gzip does not apply.
  std::optional<std::size_t> generated_length;
  char fill = 'a';
  // Called (on a server thread) once the connection has taken the last byte of a non-empty
  // body; never when the body breaks off.
  std::function<void()> sent;

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply bytes(std::string body);  // 200, application/octet-stream
  static Reply redirect(int status, std::string location);
  static Reply dropped();
  // `status`, application/json, Content-Length `length`: `head` and then `fill` bytes up to
  // `length`, e.g. {"token":" followed by 256 MiB of a.
  static Reply generated(int status, std::string head, std::size_t length, char fill = 'a');

  Reply with_header(std::string name, std::string value) &&;
  Reply gzipped() &&;
  Reply delayed(std::chrono::milliseconds wait) &&;
  Reply stalled(std::size_t after_bytes, std::chrono::milliseconds wait) &&;
  Reply dropped_after(std::size_t after_bytes) &&;
  Reply without_length() &&;  // chunked, in pieces of at most 4 KiB
  Reply when_sent(std::function<void()> done) &&;
};

struct ReceivedRequest {
  std::string method;
  std::string target;  // as sent: path and query, percent-encoding kept
  std::string path;    // target without the query
  Headers headers;
  std::string body;
  int client_port = 0;  // tells connections apart

  // First value of the header (ASCII case-insensitive), or "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

using ReplyFunction = std::function<Reply(const ReceivedRequest&)>;

class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const;
  // "https://127.0.0.1:<port>" + path.
  std::string url(std::string_view path = "") const;

  // Routes. A method of "*" matches any. An exact path (compared with the target's path as
  // sent, without the query) wins over prefixes; the longest prefix wins among those. Replies
  // given to one route are served in turn, and the last one keeps answering. Requests that
  // match nothing get 404 {"error":"not_found"}.
  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, std::vector<Reply> replies);
  void on(std::string method, std::string path, ReplyFunction reply);
  void on_prefix(std::string method, std::string prefix, Reply reply);
  void on_prefix(std::string method, std::string prefix, ReplyFunction reply);
  // Routes for one host only (the request's Host header without its port, ASCII
  // case-insensitive); among routes of the same path a host route wins over one for any host.
  void on_host(std::string host, std::string method, std::string path, Reply reply);
  void on_host(std::string host, std::string method, std::string path, ReplyFunction reply);
  void clear_routes();

  // What arrived, in the order the requests were complete (scripted or not).
  std::vector<ReceivedRequest> requests() const;
  std::size_t request_count() const;
  // Distinct client connections that carried at least one request.
  std::size_t connection_count() const;
  void clear_log();

  // Body bytes of all replies so far that the connection accepted (written to the socket).
  // Wait for the replies first: a client that stops reading ends a reply's writing a little
  // after it has returned.
  std::uint64_t body_bytes_sent() const;
  // Blocks until no reply body is being written.
  void wait_for_replies() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Points the program's development overrides at `server` for its lifetime: QUILLMOR_DEV_CA_FILE
// = the test CA, QUILLMOR_DEV_CONNECT_TO = both API hosts and kOtherTestHost (test_ca.h) on
// port 443 to the server's port, and
// proxies off (NO_PROXY=*). Restores the previous environment when destroyed. Set it up before
// building the client, which reads the variables once.
class DevHostsEnvironment {
 public:
  explicit DevHostsEnvironment(const FakeServer& server);
  ~DevHostsEnvironment();
  DevHostsEnvironment(const DevHostsEnvironment&) = delete;
  DevHostsEnvironment& operator=(const DevHostsEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// gzip form of `data`.
std::string gzip_compress(std::string_view data);

}  // namespace quillmor::test
