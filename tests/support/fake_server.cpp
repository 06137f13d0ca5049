#include "support/fake_server.h"

#include "build_config.h"
#include "support/test_ca.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace quillmor::test {

namespace {

// Compares two strings ignoring ASCII case. Strings of different length are never equal. The cast
// to unsigned char keeps std::tolower defined for bytes above 127.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Used for setup failures that leave the server unusable. It aborts the whole test program, not
// just the current test.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "fake server: %s\n", what);
  std::abort();
}

}  // namespace

// --- Reply -----------------------------------------------------------------------------------

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

// Always status 200, with the octet-stream content type.
Reply Reply::bytes(std::string body) { return text(200, std::move(body), "application/octet-stream"); }

Reply Reply::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

Reply Reply::dropped() {
  Reply r;
  r.drop = true;
  return r;
}

// The body starts with `head`, and the length is raised to at least the head's size. For example,
// a 5-byte head with length 10 gives 10 bytes, and a 5-byte head with length 2 still gives 5
// bytes. handle() fills the rest with `fill`.
Reply Reply::generated(int status, std::string head, std::size_t length, char fill) {
  Reply r = json(status, std::move(head));
  r.generated_length = std::max(length, r.body.size());
  r.fill = fill;
  return r;
}

// The modifiers are rvalue-qualified, so they chain on a temporary, as in
// Reply::json(...).gzipped().delayed(...).
Reply Reply::with_header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

Reply Reply::gzipped() && {
  gzip = true;
  return std::move(*this);
}

Reply Reply::delayed(std::chrono::milliseconds wait) && {
  delay = wait;
  return std::move(*this);
}

Reply Reply::stalled(std::size_t after_bytes, std::chrono::milliseconds wait) && {
  stall_after = after_bytes;
  stall = wait;
  return std::move(*this);
}

Reply Reply::dropped_after(std::size_t after_bytes) && {
  drop_after = after_bytes;
  return std::move(*this);
}

Reply Reply::without_length() && {
  chunked = true;
  return std::move(*this);
}

Reply Reply::when_sent(std::function<void()> done) && {
  sent = std::move(done);
  return std::move(*this);
}

// Returns the first header with that name, ignoring case, or an empty string. Use has_header to
// tell a missing header from an empty one.
std::string ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequal(key, name)) return value;
  }
  return {};
}

bool ReceivedRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& field) { return ascii_iequal(field.first, name); });
}

std::string gzip_compress(std::string_view data) {
  z_stream z{};
  // Window bits of 15 + 16 make zlib write a gzip header and trailer instead of a raw zlib stream.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    die("deflateInit2");
  // deflateBound is large enough for the whole output, so a single deflate call with Z_FINISH must
  // reach Z_STREAM_END. Anything else aborts.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) die("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// --- FakeServer ------------------------------------------------------------------------------

struct FakeServer::Impl {
  struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    // Fixed replies are served in turn, and the last one repeats once they run out. It is empty
    // when `function` answers instead.
    std::vector<Reply> replies;
    ReplyFunction function;
    // Counts how many requests this route has answered. It indexes `replies`.
    std::size_t served = 0;
    std::string host;  // empty: any host
  };

  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::vector<Route> routes;
  std::vector<ReceivedRequest> log;
  std::uint64_t body_bytes_sent = 0;
  // Counts the reply bodies still being written. wait_for_replies blocks until it reaches zero.
  std::size_t bodies_in_progress = 0;
  mutable std::condition_variable bodies_done;

  // Held by a reply body's writer for as long as httplib keeps it: counts the bodies that are
  // being written.
  struct Writing {
    // Created inside each body Plan, so the count falls only when httplib releases the provider
    // that shares that Plan.
    explicit Writing(Impl* owner) : impl(owner) {
      std::lock_guard lock(impl->mutex);
      ++impl->bodies_in_progress;
    }
    ~Writing() {
      {
        std::lock_guard lock(impl->mutex);
        --impl->bodies_in_progress;
      }
      impl->bodies_done.notify_all();
    }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;
    Impl* impl;
  };

  void count_sent(std::size_t bytes) {
    std::lock_guard lock(mutex);
    body_bytes_sent += bytes;
  }

  // Sleeps, but wakes at once when the server shuts down. False when shutting down.
  bool wait(std::chrono::milliseconds d) {
    // Returns false as soon as `stopping` is set, so delays and stalls end at shutdown instead of
    // holding up the destructor.
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, d, [&] { return stopping; });
  }

  void add(Route route) {
    std::lock_guard lock(mutex);
    routes.push_back(std::move(route));
  }

  Reply choose(const ReceivedRequest& request) {
    ReplyFunction function;
    {
      std::lock_guard lock(mutex);
      // Every request is logged before matching, including those that end in 404.
      log.push_back(request);
      std::string host = request.header("host");
      // Strips a port from the Host header. The colon counts only if no ']' follows it:
      // "example:443" becomes "example", "[::1]:443" becomes "[::1]", and "[::1]" is left
      // unchanged.
      if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos)
        host.resize(colon);
      Route* best = nullptr;
      // An exact path beats any prefix, and a longer prefix beats a shorter one. At equal
      // specificity a host route replaces an any-host route. In every other tie the route added
      // first stays chosen.
      for (auto& route : routes) {
        bool method_ok = route.method == "*" || route.method == request.method ||
                         (route.method == "GET" && request.method == "HEAD");
        if (!method_ok) continue;
        if (!route.host.empty() && !ascii_iequal(route.host, host)) continue;
        // At equal specificity a route for this host wins over one for any host.
        const bool beats_same = best != nullptr && best->host.empty() && !route.host.empty();
        if (!route.prefix) {
          if (route.path == request.path &&
              (best == nullptr || best->prefix || beats_same))
            best = &route;
        } else if (request.path.starts_with(route.path) &&
                   (best == nullptr ||
                    (best->prefix && (route.path.size() > best->path.size() ||
                                      (route.path.size() == best->path.size() && beats_same))))) {
          best = &route;
        }
      }
      if (best == nullptr) return Reply::json(404, R"({"error":"not_found"})");
      if (!best->function) {
        // `replies` is never empty here, because on() refuses an empty list and the other adders
        // pass exactly one reply. For example, with three replies the fourth and later requests
        // get the third.
        std::size_t index = std::min(best->served, best->replies.size() - 1);
        ++best->served;
        return best->replies[index];
      }
      // The function is copied out and called after the lock is released, so it can block, as a
      // Gate does, or call back into the server.
      function = best->function;
    }
    return function(request);
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    ReceivedRequest received;
    received.method = req.method;
    received.target = req.target;
    // The path is the target up to the first '?'. Routes match the path; the full target, query
    // included, stays in `target`.
    received.path = req.target.substr(0, req.target.find('?'));
    for (const auto& [name, value] : req.headers) {
      // httplib adds these two itself; they were not sent.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT")
        continue;
      received.headers.emplace_back(name, value);
    }
    received.body = req.body;
    // The client's port identifies the connection. connection_count counts distinct values of it.
    received.client_port = req.remote_port;

    Reply reply = choose(received);

    // A delay cut short by shutdown turns into a drop.
    if (reply.delay.count() > 0 && !wait(reply.delay)) reply.drop = true;
    if (reply.drop) {
      // Cut the connection under the TLS layer: the client gets no reply at all.
      ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
      res.status = 500;
      return;
    }

    res.status = reply.status;
    std::string content_type;
    for (const auto& [name, value] : reply.headers) {
      if (ascii_iequal(name, "Content-Type")) {
        content_type = value;
      } else {
        res.headers.emplace(name, value);
      }
    }
    const bool generated = reply.generated_length.has_value();
    // Gzip applies only to literal bodies. A generated body goes out uncompressed even when gzip
    // was asked for.
    std::string body = reply.gzip && !generated ? gzip_compress(reply.body) : std::move(reply.body);
    if (reply.gzip && !generated) res.headers.emplace("Content-Encoding", "gzip");
    const std::size_t length = generated ? *reply.generated_length : body.size();
    // A body-less reply sets no provider, and Content-Type is sent only if the reply named one.
    if (length == 0) {
      if (!content_type.empty()) res.headers.emplace("Content-Type", content_type);
      return;
    }
    if (content_type.empty()) content_type = "application/octet-stream";

    // Written through a provider with a known length: httplib compresses nothing on its own
    // that way, and the body can pause or break off where the script says.
    struct Plan {
      explicit Plan(Impl* impl) : writing(impl) {}
      Writing writing;
      std::string body;                 // the body, or the head of a generated one
      std::string fill_block;           // generated bodies: the fill bytes of one write
      std::size_t length = 0;
      std::size_t limit = 0;            // bytes sent before the connection is dropped
      std::optional<std::size_t> stall_at;
      std::chrono::milliseconds stall{0};
      bool stalled = false;
      std::function<void()> sent;

      // The bytes from `offset` up to `end`, or the part of them one write takes.
      std::string_view piece(std::size_t offset, std::size_t end) const {
        // Reads from the literal body first. substr stops at the body's end, so the first write of
        // a generated body carries only its head.
        if (offset < body.size()) return std::string_view(body).substr(offset, end - offset);
        // After the head, each write takes fill bytes, at most one fill block of up to 64 KiB.
        return std::string_view(fill_block).substr(0, std::min(end - offset, fill_block.size()));
      }
    };
    auto plan = std::make_shared<Plan>(this);
    plan->length = length;
    // `limit` is where the body is cut off. With length 1000 and drop_after 300, the provider
    // fails at offset 300 and the connection closes after 300 bytes.
    plan->limit = std::min(length, reply.drop_after.value_or(length));
    plan->stall_at = reply.stall_after;
    plan->stall = reply.stall;
    plan->body = std::move(body);
    plan->sent = std::move(reply.sent);
    // A single block is reused for every write, so a multi-megabyte generated body never needs its
    // full size in memory.
    if (generated) plan->fill_block.assign(std::min<std::size_t>(length, 64 * 1024), reply.fill);
    // Writes the piece at `offset`; false when the connection is gone.
    auto write = [this, plan](httplib::DataSink& sink, std::size_t offset, std::string_view piece) {
      if (!sink.write(piece.data(), piece.size())) return false;
      count_sent(piece.size());
      // `sent` runs only when the final byte has been written, never for a body that was dropped
      // or cut short.
      if (offset + piece.size() == plan->length && plan->sent) plan->sent();
      return true;
    };
    if (reply.chunked) {
      res.set_chunked_content_provider(
          content_type, [this, plan, write](std::size_t offset, httplib::DataSink& sink) {
            // Before the stall, writes end at stall_at. The next call, at or past stall_at, marks
            // the stall and sleeps once, then writing goes on up to the limit. A stall at offset 0
            // sleeps before any byte.
            if (plan->stall_at && !plan->stalled && offset >= *plan->stall_at) {
              plan->stalled = true;
              if (!wait(plan->stall)) return false;
            }
            std::size_t end = plan->limit;
            if (plan->stall_at && !plan->stalled) end = std::min(end, *plan->stall_at);
            // The end check comes before the drop check, so a body written to its full length
            // finishes the chunked stream cleanly.
            if (offset >= plan->length) {
              sink.done();
              return true;
            }
            if (offset >= end) return false;  // drop: close mid-body
            // Chunked writes are capped at 4096 bytes each, so a stall or drop offset falls
            // between chunks.
            return write(sink, offset, plan->piece(offset, std::min<std::size_t>(end, offset + 4096)));
          });
      return;
    }
    // With a known length, httplib keeps calling the provider until `length` bytes are out.
    // Returning false at `limit` therefore cuts the body short.
    res.set_content_provider(length, content_type,
                             [this, plan, write](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (plan->stall_at && !plan->stalled && offset >= *plan->stall_at) {
                                 plan->stalled = true;
                                 if (!wait(plan->stall)) return false;
                               }
                               std::size_t end = plan->limit;
                               if (plan->stall_at && !plan->stalled) end = std::min(end, *plan->stall_at);
                               if (offset >= end) return false;  // drop: close mid-body
                               return write(sink, offset, plan->piece(offset, end));
                             });
  }
};

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {
  // A client that goes away mid-reply must not kill the test program.
  std::signal(SIGPIPE, SIG_IGN);
  const TestCa& ca = test_ca();
  impl_->server = std::make_unique<httplib::SSLServer>(ca.server_cert.c_str(), ca.server_key.c_str());
  httplib::SSLServer& server = *impl_->server;
  if (!server.is_valid()) die("cannot load the test certificate");
  // Every kept-alive connection holds a worker: enough of them for the concurrency tests.
  server.new_task_queue = [] { return new httplib::ThreadPool(48); };
  // Head and body go out as separate writes; without this each reply waits for a delayed ACK.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(100000);
  // Idle connections are let go soon, so that stopping the server never waits long.
  server.set_keep_alive_timeout(1);

  // The handler holds a raw pointer to Impl, which stays valid because the destructor joins the
  // server thread before impl_ is destroyed.
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  // This regex matches every path, so httplib routes all methods here and matching happens in
  // choose().
  const std::string any = "[\\s\\S]*";
  server.Get(any, handler);
  server.Post(any, handler);
  server.Put(any, handler);
  server.Patch(any, handler);
  server.Delete(any, handler);
  server.Options(any, handler);

  int listen_fd = -1;
  // Captures the listening socket's descriptor so its backlog can be widened right after binding.
  server.set_socket_options([&listen_fd](int fd) {
    httplib::default_socket_options(fd);
    listen_fd = fd;
  });
  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) die("cannot bind to 127.0.0.1");
  // httplib listens with a backlog of 5: a burst of connections from many threads would
  // overflow it and wait a second for the SYN to be sent again.
  if (::listen(listen_fd, 128) != 0) die("cannot widen the listen backlog");
  // The capturing lambda refers to the local `listen_fd`, so it is replaced before the constructor
  // returns.
  server.set_socket_options(httplib::default_socket_options);
  // The server thread refers to `server`, which lives in impl_, not on this stack frame.
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  // Wakes every delayed or stalled writer (wait() then returns false), so stop() and join() never
  // wait out a scripted delay.
  impl_->wake.notify_all();
  impl_->server->stop();
  impl_->thread.join();
}

int FakeServer::port() const { return impl_->port; }

// Always uses https and the IP address. Reaching the server by host name needs
// DevHostsEnvironment.
std::string FakeServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void FakeServer::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), std::vector<Reply>{std::move(reply)});
}

// Requests to this path get the replies in order, and the last one repeats.
void FakeServer::on(std::string method, std::string path, std::vector<Reply> replies) {
  if (replies.empty()) die("a route needs at least one reply");
  impl_->add({std::move(method), std::move(path), false, std::move(replies), nullptr, 0, {}});
}

void FakeServer::on(std::string method, std::string path, ReplyFunction reply) {
  impl_->add({std::move(method), std::move(path), false, {}, std::move(reply), 0, {}});
}

// A prefix route takes one reply, served for every matching request.
void FakeServer::on_prefix(std::string method, std::string prefix, Reply reply) {
  impl_->add({std::move(method), std::move(prefix), true, {std::move(reply)}, nullptr, 0, {}});
}

void FakeServer::on_prefix(std::string method, std::string prefix, ReplyFunction reply) {
  impl_->add({std::move(method), std::move(prefix), true, {}, std::move(reply), 0, {}});
}

// The host is compared without its port and ignoring case, against the Host header.
void FakeServer::on_host(std::string host, std::string method, std::string path, Reply reply) {
  impl_->add({std::move(method), std::move(path), false, {std::move(reply)}, nullptr, 0, std::move(host)});
}

void FakeServer::on_host(std::string host, std::string method, std::string path, ReplyFunction reply) {
  impl_->add({std::move(method), std::move(path), false, {}, std::move(reply), 0, std::move(host)});
}

// Removes every route, so until new ones are added every request gets 404. The log is kept.
void FakeServer::clear_routes() {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.clear();
}

std::vector<ReceivedRequest> FakeServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::size_t FakeServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.size();
}

// Requests that share a client port are counted as one kept-alive connection.
std::size_t FakeServer::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  std::set<int> ports;
  for (const auto& request : impl_->log) ports.insert(request.client_port);
  return ports.size();
}

void FakeServer::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

std::uint64_t FakeServer::body_bytes_sent() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->body_bytes_sent;
}

// Returns once no Plan is alive. A reply with no body or a dropped reply never creates a Plan.
void FakeServer::wait_for_replies() const {
  std::unique_lock lock(impl_->mutex);
  impl_->bodies_done.wait(lock, [&] { return impl_->bodies_in_progress == 0; });
}

// --- DevHostsEnvironment ---------------------------------------------------------------------

DevHostsEnvironment::DevHostsEnvironment(const FakeServer& server) {
  // Every mapped host's port 443 is sent to this server's port on 127.0.0.1.
  const std::string target = ":443:127.0.0.1:" + std::to_string(server.port());
  // The NO_PROXY variable is set in both cases so that no proxy setting in the environment diverts
  // the test's requests.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"QUILLMOR_DEV_CA_FILE", test_ca().ca_cert.string()},
      {"QUILLMOR_DEV_CONNECT_TO",
       std::string(QUILLMOR_API_HOST) + target + "," + QUILLMOR_SITE_HOST + target + "," +
           kOtherTestHost + target},
      {"NO_PROXY", "*"},
      {"no_proxy", "*"},
  };
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    // Records whether each variable was set before, so the destructor can restore it or remove it.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
}

DevHostsEnvironment::~DevHostsEnvironment() {
  // Restoring in reverse order returns the environment exactly to its earlier state, even if a
  // name had appeared twice.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}

}  // namespace quillmor::test
