/*
 * Tests the HTTP client against a local fake server that the build's API and site hosts resolve
 * to. It needs a build with developer overrides and skips otherwise. Each test registers replies
 * on server_, builds a client with make_client, sends through it, and checks both the result and
 * the server's log of requests and connections. Tests that send several cases clear that log
 * first, so the counts refer to one case. The cases cover refused schemes and headers, default
 * headers, gzip, redirects, trust roots, both timeouts, cut connections, streaming into a sink,
 * and connection reuse across threads.
 */
#include "api/http_client.h"

#include "build_config.h"
#include "support/fake_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace quillmor {
namespace {

using namespace std::chrono_literals;
using test::DevHostsEnvironment;
using test::FakeServer;
using test::ReceivedRequest;
using test::Reply;

// Base URLs of the two configured hosts. Requests to either one reach server_ through the test
// environment.
const std::string kApiBase = std::string("https://") + QUILLMOR_API_HOST;
const std::string kSiteBase = std::string("https://") + QUILLMOR_SITE_HOST;

// A plain TCP listener on loopback that only records whether anybody connected.
class PlainListener {
 public:
  // The socket is non-blocking so that saw_connection returns at once instead of waiting. The
  // address is left with port 0, so the kernel picks a free port, and getsockname then reads that
  // port back.
  PlainListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(addr.sin_port);
  }
  ~PlainListener() { close(fd_); }

  int port() const { return port_; }
  // The kernel completes a connection into the backlog even though nobody accepts it, so any
  // connection attempt shows up here. With nothing pending, the non-blocking accept fails and the
  // answer is false. Each call takes at most one pending connection.
  bool saw_connection() const {
    int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return false;
    close(conn);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QUILLMOR_DEV_OVERRIDES) GTEST_SKIP() << "needs a build with QUILLMOR_DEV_OVERRIDES";
  }

  // On failure this records a non-fatal failure with the error text and returns null.
  std::shared_ptr<HttpClient> make_client(HttpClientOptions options = {}) {
    auto client = make_http_client(options);
    EXPECT_TRUE(client.ok()) << (client.ok() ? "" : client.error());
    return client.ok() ? client.value() : nullptr;
  }

  // Sets only the URL. The method keeps its default, which the GET routes in these tests are
  // matched against.
  static HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
  }

  // Must stay declared before env_: members are built in declaration order, and env_ is built from
  // server_.
  FakeServer server_;
  DevHostsEnvironment env_{server_};
};

// Plain http must be refused both as the first URL and as a redirect target. The listener must
// never see a connection. In the redirect case the server logs exactly one request, the one that
// answered with the redirect.
TEST_F(HttpClientTest, RefusesPlainHttpWithoutConnecting) {
  PlainListener plain;
  const std::string plain_url = "http://127.0.0.1:" + std::to_string(plain.port()) + "/api/x";
  server_.on("GET", "/to-plain", Reply::redirect(302, plain_url));
  auto client = make_client();

  struct Case {
    const char* name;
    std::string url;
    std::size_t server_requests;
  };
  const Case cases[] = {
      {"http URL", plain_url, 0},
      {"redirect to http", server_.url("/to-plain"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_log();
    auto result = client->send(get(c.url));
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().text.empty());
    EXPECT_EQ(server_.request_count(), c.server_requests);
    EXPECT_FALSE(plain.saw_connection());
  }
}

TEST_F(HttpClientTest, ReachesBothHostsWithItsDefaultHeaders) {
  server_.on("GET", "/api/hello", Reply::json(200, R"({"ok":true})"));
  auto client = make_client();
  for (const auto& base : {kApiBase, kSiteBase}) {
    SCOPED_TRACE(base);
    server_.clear_log();
    auto result = client->send(get(base + "/api/hello"));
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, R"({"ok":true})");
    EXPECT_EQ(result->url, base + "/api/hello");
    EXPECT_EQ(result->header("Content-Encoding"), nullptr);  // the server compresses only when told

    ASSERT_EQ(server_.request_count(), 1u);
    const ReceivedRequest seen = server_.requests().at(0);
    EXPECT_EQ(seen.header("User-Agent"), "Quillmor-Launcher/" QUILLMOR_VERSION);
    EXPECT_EQ(seen.header("Accept"), "*/*");
    EXPECT_EQ(seen.header("Accept-Encoding"), "gzip");
    EXPECT_EQ(seen.header("Host"), std::string(base.substr(8)));
    EXPECT_FALSE(seen.has_header("Content-Type"));
  }
}

// The route "*" matches any method. The cases cover a header value with a tab and UTF-8 bytes, an
// empty POST, a binary body, and a DELETE, and each must arrive unchanged.
TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAsGiven) {
  server_.on("*", "/api/echo", Reply::json(200, "{}"));
  auto client = make_client();

  struct Case {
    std::string method;
    HttpHeaders headers;
    std::string body;
  };
  const Case cases[] = {
      {"POST",
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer a\tb\xD0\xB0"}},
       R"({"password":"p","username":"u"})"},
      {"POST", {}, ""},
      {"PUT", {{"Content-Type", "application/octet-stream"}}, std::string("\0\x01", 2)},
      {"DELETE", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.body.size()));
    server_.clear_log();
    HttpRequest request = get(kApiBase + "/api/echo");
    request.method = c.method;
    request.headers = c.headers;
    request.body = c.body;
    auto result = client->send(request);
    ASSERT_TRUE(result.ok()) << result.error().text;
    ASSERT_EQ(server_.request_count(), 1u);
    const ReceivedRequest seen = server_.requests().at(0);
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(seen.header(name), value) << name;
    // When the caller sets no headers, the client adds no Content-Type, even for a POST.
    if (c.headers.empty()) {
      EXPECT_FALSE(seen.has_header("Content-Type"));
    }
    EXPECT_FALSE(seen.has_header("Expect"));
  }
}

// A CR or LF in a value would start a new header line. DEL and NUL are control bytes. A space or
// colon in a name, or a method holding a request line, would break the head. All must be refused
// as invalid_request, and the count after the loop shows that none of them reached the server.
TEST_F(HttpClientTest, RefusesUnsafeRequestsBeforeSending) {
  auto client = make_client();
  struct Case {
    const char* name;
    std::string method;
    HttpHeaders headers;
  };
  const Case cases[] = {
      {"line feed in value", "GET", {{"Authorization", "Bearer a\nX-Injected: 1"}}},
      {"carriage return in value", "GET", {{"Authorization", "Bearer a\rb"}}},
      {"DEL in value", "GET", {{"Authorization", "Bearer a\x7F"}}},
      {"NUL in value", "GET", {{"X-Test", std::string("a\0b", 3)}}},
      {"space in name", "GET", {{"X Test", "1"}}},
      {"colon in name", "GET", {{"X-Test:", "1"}}},
      {"bad method", "GET /x HTTP/1.1\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = get(kApiBase + "/api/x");
    request.method = c.method;
    request.headers = c.headers;
    auto result = client->send(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, HttpErrorKind::invalid_request);
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HttpClientTest, DecodesGzipReplies) {
  // About 5000 spaces make a body worth compressing. The result must hold the decoded text, while
  // the Content-Encoding header still reports gzip.
  const std::string body = R"({"files":[)" + std::string(5000, ' ') + "]}";
  server_.on("GET", "/api/packed", Reply::json(200, body).gzipped());
  auto client = make_client();
  auto result = client->send(get(kApiBase + "/api/packed"));
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(result->body, body);
  ASSERT_NE(result->header("content-encoding"), nullptr);
  EXPECT_EQ(*result->header("content-encoding"), "gzip");
}

// The redirect carries its own signature header, and the result must carry only the final reply's
// headers. The relative Location "/new" must resolve against the site base. Header lookup ignores
// case, and the redirect's Location is not kept.
TEST_F(HttpClientTest, FollowsRedirectsAndKeepsTheFinalReplysHead) {
  server_.on("GET", "/old", Reply::redirect(302, "/new").with_header("X-Manifest-Signature", "old"));
  server_.on("GET", "/new", Reply::json(200, "[]")
                                .with_header("X-Manifest-Signature", "c2ln")
                                .with_header("ETag", "\"v1\""));
  auto client = make_client();
  auto result = client->send(get(kSiteBase + "/old"));
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "[]");
  EXPECT_EQ(result->url, kSiteBase + "/new");
  ASSERT_NE(result->header("x-manifest-signature"), nullptr);
  EXPECT_EQ(*result->header("x-manifest-signature"), "c2ln");
  ASSERT_NE(result->header("etag"), nullptr);
  EXPECT_EQ(*result->header("ETAG"), "\"v1\"");
  EXPECT_EQ(find_header(result->headers, "location"), nullptr);
  EXPECT_EQ(server_.request_count(), 2u);
}

// A status the server answers with, here 404 for an unregistered path, is a successful send with
// its body, not an error.
TEST_F(HttpClientTest, RepliesWithErrorStatusesAreReplies) {
  auto client = make_client();
  auto result = client->send(get(kApiBase + "/api/nothing-here"));
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(result->status, 404);
  EXPECT_EQ(result->body, R"({"error":"not_found"})");
}

TEST_F(HttpClientTest, TrustsOnlyTheConfiguredRoots) {
  unsetenv("QUILLMOR_DEV_CA_FILE");  // the environment helper puts it back
  // Without the development CA, the fake server's certificate cannot be verified, so the handshake
  // fails before any request is logged.
  auto client = make_client();
  auto result = client->send(get(kApiBase + "/api/x"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, HttpErrorKind::tls) << result.error().text;
  EXPECT_EQ(server_.request_count(), 0u);
}

// With a 1 s read timeout, both a reply whose head is held back and a body that stops after 100
// bytes must fail with the exact timeout text.
TEST_F(HttpClientTest, FailsWhenDataStopsArrivingForTheReadTimeout) {
  const std::string body(1000, 'x');
  server_.on("GET", "/slow-head", Reply::bytes(body).delayed(20s));
  server_.on("GET", "/stalled-body", Reply::bytes(body).stalled(100, 20s));
  server_.on("GET", "/short-pause", Reply::bytes(body).stalled(100, 300ms));
  auto client = make_client({.read_timeout = 1s});

  for (const char* path : {"/slow-head", "/stalled-body"}) {
    SCOPED_TRACE(path);
    auto result = client->send(get(kApiBase + path));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, HttpErrorKind::timeout);
    EXPECT_EQ(result.error().text, "no data received for 1 s");
  }
  // A pause shorter than the limit is no failure, and the limit is no limit on the whole.
  auto result = client->send(get(kApiBase + "/short-pause"));
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(result->body, body);
}

// Here only the request's own 500 ms limit is set. A body that keeps trickling must still fail
// once that total time is spent.
TEST_F(HttpClientTest, KeepsTheRequestsTotalTimeLimit) {
  server_.on("GET", "/slow-head", Reply::json(200, "{}").delayed(20s));
  server_.on("GET", "/stalled-body", Reply::bytes(std::string(1000, 'x')).stalled(10, 20s));
  auto client = make_client();
  for (const char* path : {"/slow-head", "/stalled-body"}) {
    SCOPED_TRACE(path);
    HttpRequest request = get(kApiBase + path);
    request.timeout = 500ms;
    auto result = client->send(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, HttpErrorKind::timeout) << result.error().text;
  }
}

TEST_F(HttpClientTest, ReportsConnectionsThatBreakOff) {
  server_.on("GET", "/dropped", Reply::dropped());
  server_.on("GET", "/cut", Reply::bytes(std::string(1000, 'x')).dropped_after(100));
  auto client = make_client();
  // One connection is closed with no reply, the other after 100 of 1000 body bytes. Both count as
  // transfer errors.
  for (const char* path : {"/dropped", "/cut"}) {
    SCOPED_TRACE(path);
    auto result = client->send(get(kApiBase + path));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, HttpErrorKind::transfer) << result.error().text;
  }
}

TEST_F(HttpClientTest, StreamsBodiesToTheSink) {
  // Each byte is i*7 wrapped to 8 bits (i=37 gives 259, stored as 3), so the body holds NULs and
  // varied bytes. At 300000 bytes it must arrive in more than one piece.
  std::string body(300000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  server_.on("GET", "/file", Reply::bytes(body));
  server_.on("GET", "/packed", Reply::bytes(body).gzipped());
  server_.on("GET", "/refused", Reply::json(403, R"({"error":"banned"})"));
  auto client = make_client();

  struct Case {
    const char* path;
    bool stream_ok;     // what stream_if answers
    bool sink_accepts;  // what the sink answers
  };
  // The cases are: plain, gzip (the sink gets decoded bytes), a 403 refusal that stream_if turns
  // away so the body stays in the result, and a sink that refuses its first piece, which must
  // abort the transfer after exactly one call.
  const Case cases[] = {
      {"/file", true, true},
      {"/packed", true, true},
      {"/refused", false, true},
      {"/file", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.sink_accepts ? "" : " (sink refuses)"));
    std::string streamed;
    int pieces = 0;
    long head_status = 0;
    HttpRequest request = get(kApiBase + c.path);
    request.stream_if = [&](const HttpResponse& head) {
      head_status = head.status;
      return head.status == 200;
    };
    request.body_sink = [&](std::string_view piece) {
      ++pieces;
      streamed.append(piece);
      return c.sink_accepts;
    };
    auto result = client->send(request);
    if (!c.sink_accepts) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, HttpErrorKind::aborted);
      EXPECT_EQ(pieces, 1);
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().text;
    if (c.stream_ok) {
      EXPECT_EQ(head_status, 200);
      // Compared with EXPECT_TRUE so that a failure prints only the size, not 300000 bytes.
      EXPECT_TRUE(streamed == body) << streamed.size();
      EXPECT_GT(pieces, 1);
      // A streamed body is not also kept in the result.
      EXPECT_TRUE(result->body.empty());
    } else {
      EXPECT_EQ(head_status, 403);
      EXPECT_EQ(pieces, 0);
      EXPECT_EQ(result->body, R"({"error":"banned"})");
    }
  }
}

// Five sequential requests to one host must share a single connection.
TEST_F(HttpClientTest, ReusesConnections) {
  server_.on("GET", "/api/ping", Reply::json(200, "{}"));
  auto client = make_client();
  for (int i = 0; i < 5; ++i) {
    auto result = client->send(get(kApiBase + "/api/ping"));
    ASSERT_TRUE(result.ok()) << result.error().text;
  }
  EXPECT_EQ(server_.request_count(), 5u);
  EXPECT_EQ(server_.connection_count(), 1u);
}

TEST_F(HttpClientTest, ServesConcurrentRequestsFromManyThreads) {
  // The reply echoes the path after "/api/echo/" (10 characters, hence substr(10)) and the body.
  // Each thread can then tell that it got its own answer. The 5 ms delay makes requests overlap.
  server_.on_prefix("POST", "/api/echo/", [](const ReceivedRequest& r) {
    return Reply::json(200, r.path.substr(10) + ":" + r.body).delayed(5ms);
  });
  auto client = make_client();
  // 16 threads times 8 rounds makes 128 requests. Odd rounds go to the API host and even rounds to
  // the site host.
  constexpr int kThreads = 16;
  constexpr int kRounds = 8;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        HttpRequest request;
        request.method = "POST";
        request.url = (i % 2 ? kApiBase : kSiteBase) + "/api/echo/" + std::to_string(t);
        request.body = std::to_string(i);
        auto result = client->send(request);
        if (result.ok() && result->body == std::to_string(t) + ":" + std::to_string(i)) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kThreads * kRounds);
  EXPECT_EQ(server_.request_count(), std::size_t(kThreads * kRounds));
  // Kept connections are taken up again instead of a new one per request (one per thread and
  // origin at best; the server may close an idle kept one now and then, as it did under TSan).
  EXPECT_LE(server_.connection_count(), std::size_t(3 * kThreads));
}

}  // namespace
}  // namespace quillmor
