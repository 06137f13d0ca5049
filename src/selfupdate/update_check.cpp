/*
 * Fetches the server's launcher metadata, judges the offered release and records the outcome in
 * the shared application state. fetch_update sends the GET with a timeout and a body cap, decodes
 * the reply into MetaResponse and hands it to evaluate_meta. evaluate_meta compares versions,
 * verifies the signature over release_message, checks the address through parse_url and
 * is_trusted_update_url, then checks digest and size before filling an UpdateSlot.
 * run_update_check logs any failure to standard error and stores the result in state.update under
 * updateMutex, replacing whatever an earlier check left there.
 */
#include "selfupdate/update_check.h"

#include "api/api_request.h"
#include "api/signature.h"
#include "app/app_state.h"
#include "build_config.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace quillmor {

namespace {

constexpr std::chrono::seconds kCheckTimeout{30};

// Only 'A' to 'Z' change, whatever the locale; every other byte, including UTF-8 bytes, passes
// through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// Either case is accepted because this checks the server's text; evaluate_meta lower-cases the
// digest only after this check passes.
bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part of a parsed URL; none when libcurl says the part is absent.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  // A failed lookup and a null value both count as absent; a returned value is copied out so the
  // libcurl allocation can be released with curl_free.
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

// Dotted-quad addresses are normalised by libcurl ("0x7f.1" becomes "127.0.0.1"); IPv6 ones
// keep their brackets.
bool is_ip_address(std::string_view host) {
  if (host.starts_with('[')) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

ReadError read_json_value(const Json& j, ReleaseWire& out) {
  RecordReader r(j, "struct ReleaseWire", {"version", "url", "sha256", "size", "signature"});
  r.required(0, out.version);
  r.required(1, out.url);
  r.required(2, out.sha256);
  r.required(3, out.size);
  r.required(4, out.signature);
  return r.error();
}

ReadError read_json_value(const Json& j, MetaResponse& out) {
  RecordReader r(j, "struct MetaResponse", {"release", "minVersion"});
  // Both fields are optional, so a reply of "{}" reads as "no release offered".
  r.require_all_elements();
  r.optional(0, out.release);
  r.optional(1, out.minVersion);
  return r.error();
}

std::optional<Version> parse_version(std::string_view text) {
  Version version{};
  std::size_t index = 0;
  for (;;) {
    // This check rejects a fifth part: "1.2.3.4.5" arrives here with index 4 and returns none.
    if (index == version.size()) return std::nullopt;
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // An empty part (as in "1." or "1..2") is rejected, and nine digits keep the value below 10^9,
    // which fits in uint32 without overflow.
    if (part.empty() || part.size() > 9) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    version[index++] = value;
    // Unfilled elements stay zero, so "2.2" gives {2, 2, 0, 0}.
    if (dot == std::string_view::npos) return version;
    text.remove_prefix(dot + 1);
  }
}

std::string release_message(std::string_view version, std::string_view url, std::string_view sha256,
                            std::uint64_t size) {
  // A size of 1024, for example, makes the message end in "\n1024", with no line break after it.
  std::string message(kReleaseContext);
  for (const std::string_view line : {version, url, sha256}) {
    message += '\n';
    message += line;
  }
  message += '\n';
  message += std::to_string(size);
  return message;
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
  // UrlDeleter frees the libcurl handle on every return path below.
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  // libcurl reads C strings: a NUL inside would cut the text short.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return std::nullopt;
  ParsedUrl url;
  auto full = url_part(u.get(), CURLUPART_URL);
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  // URLs that libcurl accepts but that have no host, or an empty one, are refused.
  if (!full || !scheme || !host || host->empty()) return std::nullopt;
  url.text = std::move(*full);
  url.scheme = lower(*scheme);
  url.host = lower(*host);
  url.user = url_part(u.get(), CURLUPART_USER);
  url.password = url_part(u.get(), CURLUPART_PASSWORD);
  return url;
}

std::string update_site_domain() { return lower(QUILLMOR_SITE_HOST); }

bool is_trusted_update_url(const ParsedUrl& url, std::string_view domain) {
  if (url.scheme != "https") return false;
  if (url.user || url.password) return false;
  if (url.host.empty() || is_ip_address(url.host)) return false;
  if (url.host == domain) return true;
  // With domain "site.test", "a.site.test" passes; "evilsite.test" fails because the character
  // before the suffix is not a dot; the size check demands at least one character before that dot.
  return url.host.size() > domain.size() + 1 && url.host.ends_with(domain) &&
         url.host[url.host.size() - domain.size() - 1] == '.';
}

bool is_trusted_update_url(const ParsedUrl& url) { return is_trusted_update_url(url, update_site_domain()); }

std::optional<ParsedUrl> keep_trusted_release_url(std::optional<ParsedUrl> url) {
  if (url && is_trusted_update_url(*url)) return url;
  return std::nullopt;
}

CommandError bad_release_url_error() {
  return new_command_error("bad_release", "Недопустимый адрес обновления лаунчера.");
}

// Chained with keep_trusted_release_url, an unparsable address and an untrusted one give the same
// bad_release error.
Result<ParsedUrl> require_release_url(std::optional<ParsedUrl> url) {
  if (!url) return bad_release_url_error();
  return std::move(*url);
}

Result<std::optional<UpdateSlot>> evaluate_meta(const MetaResponse& meta, std::string_view running) {
  using Answer = Result<std::optional<UpdateSlot>>;
  // No release in the reply means no offer, not a failure.
  if (!meta.release) return Answer(std::nullopt);
  const ReleaseWire& release = *meta.release;
  const auto own = parse_version(running);
  // The running version comes from the build, so failing to parse it is an internal error.
  if (!own) return internal_error("bad own version");
  const auto offered = parse_version(release.version);
  // Arrays compare element by element, major first; an equal, older or unparsable offered version
  // quietly means no offer.
  if (!offered || *offered <= *own) return Answer(std::nullopt);

  const std::string message = release_message(release.version, release.url, release.sha256, release.size);
  // A failure to verify is passed on as it is; a signature that merely does not match gives
  // bad_release.
  auto verified = verify_signature(message, release.signature);
  if (!verified) return verified.error();
  if (!*verified)
    return new_command_error("bad_release", "Подпись обновления лаунчера не совпала - обновление пропущено.");

  auto url = require_release_url(keep_trusted_release_url(parse_url(release.url)));
  if (!url) return url.error();
  // A size of zero is refused, as is any size above kMaxReleaseSize (209715200 is still accepted).
  if (!is_hex_digest(release.sha256) || release.size == 0 || release.size > kMaxReleaseSize)
    return new_command_error("bad_release", "Испорченные данные обновления лаунчера.");

  UpdateSlot slot;
  // An absent minVersion leaves required at its default; an unparsable one sets it to false.
  if (meta.minVersion) {
    const auto minimum = parse_version(*meta.minVersion);
    slot.required = minimum && *own < *minimum;
  }
  slot.release.version = release.version;
  // libcurl's normalised text is stored rather than the received string, so requests go to the
  // form that was checked.
  slot.release.url = url->text;
  // The digest is stored in lower case only.
  slot.release.sha256 = lower(release.sha256);
  slot.release.size = release.size;
  return Answer(std::move(slot));
}

Result<std::optional<UpdateSlot>> fetch_update(const ApiClient& api) {
  HttpRequest request = build_api_request(api, "GET", "/api/launcher/meta");
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kCheckTimeout);
  request.max_body = kMaxJsonReply;
  auto reply = send_api_request(api, std::move(request));
  if (!reply) return reply.error();
  auto meta = read_json_text<MetaResponse>(reply->body, kJsonReplyLimits);
  // A reply that does not decode is reported as a network error carrying the reader's text.
  if (!meta) return network_error(meta.error().text);
  return evaluate_meta(*meta);
}

Json update_offer_json(const UpdateSlot& slot) {
  Json offer = Json::object();
  offer["version"] = slot.release.version;
  offer["current"] = std::string(kLauncherVersion);
  offer["size"] = slot.release.size;
  offer["required"] = slot.required;
  return offer;
}

Json run_update_check(AppState& state) {
  std::optional<UpdateSlot> found;
  if (auto outcome = fetch_update(*state.api)) {
    found = std::move(*outcome);
  } else {
    const std::string line = "update check failed: " + outcome.error().message + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  // The answer is built before `found` is moved into the state.
  Json answer = found ? update_offer_json(*found) : Json(nullptr);
  {
    // A failed check stores an empty slot, so a stale offer does not survive it.
    std::lock_guard lock(state.updateMutex);
    state.update = std::move(found);
  }
  return answer;
}

}  // namespace quillmor
