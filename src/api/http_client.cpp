#include "api/http_client.h"

#include "build_config.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

namespace quillmor {

namespace {

constexpr char kUserAgent[] = "Quillmor-Launcher/" QUILLMOR_VERSION;
constexpr long kMaxRedirects = 10;
// Idle handles kept for reuse. A handle keeps at most one idle connection per host (it runs one
// transfer at a time and reuses what it has), so this also bounds idle connections per host.
constexpr std::size_t kMaxIdleHandles = 32;
// Hosts one handle keeps a connection to (the API host, the site, a redirect target).
constexpr long kConnectionsPerHandle = 4;

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_token(std::string_view s) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool slist_append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

// curl_global_init is not thread-safe and must run before any other curl call.
const std::string& global_init_error() {
  static const std::string error = [] {
    CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code == CURLE_OK ? std::string() : std::string(curl_easy_strerror(code));
  }();
  return error;
}

std::string format_duration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return HttpErrorKind::invalid_request;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return HttpErrorKind::tls;
    default:
      return HttpErrorKind::transfer;
  }
}

}  // namespace

const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (ascii_iequal(key, name)) return &value;
  }
  return nullptr;
}

// Never CR or LF, which would end the field and let the value write headers of its own.
bool is_http_field_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

bool append_within(std::string& buffer, std::string_view piece, std::size_t limit) {
  if (buffer.size() > limit || piece.size() > limit - buffer.size()) return false;
  const std::size_t needed = buffer.size() + piece.size();
  // The usual doubling could reserve up to twice the limit.
  if (needed > buffer.capacity()) buffer.reserve(std::min(limit, std::max(needed, 2 * buffer.capacity())));
  buffer.append(piece);
  return true;
}

struct HttpClient::State {
  HttpClientOptions options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  std::string ca_file;    // empty: the system's roots
  Slist connect_to;       // null: connect where the URL says

  struct Idle {
    CURL* handle;
    std::string origin;  // scheme://host:port of the handle's last transfer
  };
  std::mutex idle_mutex;
  std::vector<Idle> idle;

  ~State() {
    for (auto& entry : idle) curl_easy_cleanup(entry.handle);
    if (share != nullptr) curl_share_cleanup(share);
  }

  // A handle that last talked to `origin` if there is one (its connection is still open),
  // else the most recently used one, else a new one.
  CURL* take(const std::string& origin) {
    {
      std::lock_guard lock(idle_mutex);
      auto it = std::find_if(idle.rbegin(), idle.rend(),
                             [&](const Idle& e) { return e.origin == origin; });
      if (it == idle.rend() && !idle.empty()) it = idle.rbegin();
      if (it != idle.rend()) {
        CURL* handle = it->handle;
        idle.erase(std::next(it).base());
        return handle;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* handle, std::string origin) {
    {
      std::lock_guard lock(idle_mutex);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back({handle, std::move(origin)});
        return;
      }
    }
    curl_easy_cleanup(handle);
  }
};

namespace {

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpClient::State*>(user)->share_locks.at(static_cast<std::size_t>(data)).lock();
}

void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpClient::State*>(user)->share_locks.at(static_cast<std::size_t>(data)).unlock();
}

// The "scheme://host:port" a URL goes to, used to pick a handle with a live connection there.
std::string origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return {};
  std::string origin;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = std::string(scheme) + "://" + host + ":" + port;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return origin;
}

// What one transfer's callbacks share.
struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* handle = nullptr;
  HttpResponse response;
  std::chrono::milliseconds read_timeout{};

  using Clock = std::chrono::steady_clock;
  bool connected = false;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_up = 0;
  curl_off_t last_down = 0;
  bool read_timed_out = false;

  // Status of the final reply once its whole head has come (see HttpError::status).
  long head_status = 0;

  enum class Body { undecided, stream, buffer };
  Body body_mode = Body::undecided;
  bool sink_refused = false;
  bool body_too_large = false;

  void touch() { last_activity = Clock::now(); }

  void fill_head() {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    char* url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr)
      response.url = url;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->touch();
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new reply begins (after a redirect or an interim reply): keep only the last one's.
    t->response.headers.clear();
    t->head_status = 0;
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    // The head is complete. An interim reply, or a redirect that is about to be followed, is
    // not the reply to the request.
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    const bool followed = status >= 300 && status <= 399 && find_header(t->response.headers, "Location") != nullptr;
    if (status >= 200 && !followed) t->head_status = status;
    return n;
  }
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    // Obsolete line folding: the line continues the previous field's value.
    if (!t->response.headers.empty()) {
      auto rest = trim(line);
      if (!rest.empty()) {
        auto& value = t->response.headers.back().second;
        value += ' ';
        value += rest;
      }
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;  // the blank line that ends the head
  t->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
  return n;
}

// Appends a kept piece of the body, up to the request's max_body.
size_t keep_body(Transfer* t, std::string_view piece) {
  const auto& limit = t->request->max_body;
  if (limit && piece.size() > *limit - t->response.body.size()) {
    t->response.body.append(piece.substr(0, *limit - t->response.body.size()));
    t->body_too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->response.body.append(piece);
  return piece.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->touch();
  std::string_view piece(data, n);
  const HttpRequest& request = *t->request;
  if (!request.body_sink) return keep_body(t, piece);
  if (t->body_mode == Transfer::Body::undecided) {
    t->body_mode = Transfer::Body::stream;
    if (request.stream_if) {
      t->fill_head();
      if (!request.stream_if(t->response)) t->body_mode = Transfer::Body::buffer;
    }
  }
  if (t->body_mode == Transfer::Body::buffer) return keep_body(t, piece);
  if (!request.body_sink(piece)) {
    t->sink_refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Connected (or a kept connection taken up): the wait for data starts now.
int on_connected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  t->touch();
  return CURL_PREREQFUNC_OK;
}

// Called at least about once a second while a transfer runs, also when nothing moves.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (down != t->last_down || up != t->last_up) {
    t->last_down = down;
    t->last_up = up;
    t->touch();
    return 0;
  }
  if (t->connected && Transfer::Clock::now() - t->last_activity > t->read_timeout) {
    t->read_timed_out = true;
    return 1;
  }
  return 0;
}

HttpError invalid(std::string text) { return {HttpErrorKind::invalid_request, std::move(text)}; }

}  // namespace

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::~HttpClient() = default;

const HttpClientOptions& HttpClient::options() const { return state_->options; }

Result<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  if (!is_token(request.method)) return invalid("invalid HTTP method");
  // curl takes the URL as a C string: a NUL would silently cut it.
  if (request.url.find('\0') != std::string::npos) return invalid("URL contains a NUL byte");
  Slist headers;
  // curl adds these on its own; the request says exactly what is sent.
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return invalid("invalid header name");
    if (!is_http_field_value(value)) return invalid("invalid value in header " + name);
    if (ascii_iequal(name, "Content-Type")) has_content_type = true;
    // "Name;" is how curl sends a field with an empty value.
    if (!slist_append(headers, value.empty() ? name + ";" : name + ": " + value))
      return invalid("out of memory");
  }
  if (!has_content_type && !slist_append(headers, "Content-Type:")) return invalid("out of memory");
  if (!slist_append(headers, "Expect:")) return invalid("out of memory");

  State& s = *state_;
  const std::string origin = origin_of(request.url);
  CURL* h = s.take(origin);
  if (h == nullptr) return HttpError{HttpErrorKind::transfer, "cannot create a transfer handle"};
  // Options of the previous transfer go; its connections and caches stay.
  curl_easy_reset(h);

  Transfer t;
  t.request = &request;
  t.handle = h;
  t.read_timeout = s.options.read_timeout;
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, s.ca_file.c_str());
  if (s.connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, s.connect_to.get());
  curl_easy_setopt(h, CURLOPT_SHARE, s.share);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kConnectionsPerHandle);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(s.options.connect_timeout.count()));
  if (request.timeout) {
    // 0 would mean "no limit" to curl.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, long(request.timeout->count())));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    const bool has_body = !request.body.empty() || request.method == "POST" ||
                          request.method == "PUT" || request.method == "PATCH";
    if (has_body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  t.touch();
  const CURLcode code = curl_easy_perform(h);

  Result<HttpResponse, HttpError> result = HttpError{};
  if (code == CURLE_OK || t.body_too_large) {
    t.fill_head();
    t.response.body_too_large = t.body_too_large;
    result = std::move(t.response);
  } else if (t.read_timed_out) {
    result = HttpError{HttpErrorKind::timeout, "no data received for " + format_duration(s.options.read_timeout),
                       t.head_status};
  } else if (t.sink_refused) {
    result = HttpError{HttpErrorKind::aborted, "transfer stopped by the receiver of the body", t.head_status};
  } else {
    result = HttpError{kind_of(code),
                       error_text[0] != '\0' ? std::string(trim(error_text)) : std::string(curl_easy_strerror(code)),
                       t.head_status};
  }
  // The handle must not point at this frame's buffers once it is back in the pool.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  s.give_back(h, origin);
  return result;
}

Result<std::shared_ptr<HttpClient>, std::string> make_http_client(HttpClientOptions options) {
  if (const std::string& error = global_init_error(); !error.empty()) {
    return "curl_global_init: " + error;
  }
  auto state = std::make_unique<HttpClient::State>();
  state->options = options;

  // Name lookups are shared by every handle. Connections and TLS sessions stay with the
  // handle that made them: this curl does not support sharing those between threads.
  state->share = curl_share_init();
  if (state->share == nullptr) return std::string("curl_share_init failed");
  for (CURLSHcode c : {curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, share_lock),
                       curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, share_unlock),
                       curl_share_setopt(state->share, CURLSHOPT_USERDATA, state.get()),
                       curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS)}) {
    if (c != CURLSHE_OK) return std::string("curl_share_setopt: ") + curl_share_strerror(c);
  }

  curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || info->version_num < 0x075500 || !(info->features & CURL_VERSION_SSL)) {
    return std::string("libcurl 7.85 or later with TLS support is required");
  }

#if QUILLMOR_DEV_OVERRIDES
  if (const char* ca = std::getenv("QUILLMOR_DEV_CA_FILE"); ca != nullptr && *ca != '\0') {
    state->ca_file = ca;
  }
  if (const char* map = std::getenv("QUILLMOR_DEV_CONNECT_TO"); map != nullptr) {
    std::string_view rest(map);
    while (!rest.empty()) {
      auto comma = rest.find(',');
      auto entry = trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (!entry.empty() && !slist_append(state->connect_to, std::string(entry)))
        return std::string("out of memory");
    }
  }
#endif

  return std::make_shared<HttpClient>(std::move(state));
}

}  // namespace quillmor
