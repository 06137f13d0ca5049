// The update check: which launcher release the server offers, whether it is newer than this
// one, and whether its signed record, address, digest and size hold.
#pragma once

#include "app/command_error.h"
#include "app/json.h"
#include "build_config.h"
#include "selfupdate/checked_release.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmor {

struct AppState;
class ApiClient;

// The running launcher's version.
inline constexpr std::string_view kLauncherVersion = QUILLMOR_VERSION;
// Largest release accepted, inclusive.
inline constexpr std::uint64_t kMaxReleaseSize = 209'715'200;
// First line of the signed release text (without its line break).
inline constexpr std::string_view kReleaseContext = "quillmor-release-v1";

// The offered release as the server sends it.
struct ReleaseWire {
  std::string version;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::string signature;
};

// The reply of "/api/launcher/meta".
struct MetaResponse {
  std::optional<ReleaseWire> release;
  std::optional<std::string> minVersion;
};

ReadError read_json_value(const Json& j, ReleaseWire& out);
ReadError read_json_value(const Json& j, MetaResponse& out);

// Four numbers, major first; missing parts are 0, so 2.2 == 2.2.0.0.
using Version = std::array<std::uint32_t, 4>;

// 1 to 4 dot-separated parts of 1 to 9 ASCII digits each; anything else is none.
std::optional<Version> parse_version(std::string_view text);

// The signed text: the context line, version, url, sha256 and size (decimal), joined by "\n",
// no line break at the end. The strings are used exactly as received.
std::string release_message(std::string_view version, std::string_view url, std::string_view sha256,
                            std::uint64_t size);

// A URL as libcurl's parser holds it, with the host lower-cased (libcurl keeps its case).
struct ParsedUrl {
  std::string text;    // libcurl's normalised form, what requests are sent to
  std::string scheme;  // lower case
  std::optional<std::string> user;      // present even when empty ("https://@host")
  std::optional<std::string> password;  // present even when empty ("https://:@host")
  std::string host;    // lower case; IPv6 addresses keep their brackets
};

// None when libcurl does not accept the text as a URL with a host.
std::optional<ParsedUrl> parse_url(std::string_view text);

// The site's domain: the host of the site's API base, lower case.
std::string update_site_domain();

// https, no user name or password (not even empty ones), a host that is the site's domain or a
// name below it, never an IP address. Port, path, query and fragment do not matter.
bool is_trusted_update_url(const ParsedUrl& url);
bool is_trusted_update_url(const ParsedUrl& url, std::string_view domain);

// The URL when present and trusted, else none.
std::optional<ParsedUrl> keep_trusted_release_url(std::optional<ParsedUrl> url);
// The URL, or "bad_release" "Недопустимый адрес обновления лаунчера." when none.
Result<ParsedUrl> require_release_url(std::optional<ParsedUrl> url);

CommandError bad_release_url_error();

// Decides on a received reply: none (no newer release), the slot content to remember, or the
// failure. `running` is the running version's text.
Result<std::optional<UpdateSlot>> evaluate_meta(const MetaResponse& meta, std::string_view running = kLauncherVersion);

// Asks the server (GET "/api/launcher/meta", 30 s) and evaluates the reply.
Result<std::optional<UpdateSlot>> fetch_update(const ApiClient& api);

// {"version", "current", "size", "required"} in that order.
Json update_offer_json(const UpdateSlot& slot);

// The whole check: never fails. A failure is written to standard error as one line
// "update check failed: {message}"; the slot is replaced by the outcome (emptied unless there
// is an offer); answers the offer or null.
Json run_update_check(AppState& state);

}  // namespace quillmor
