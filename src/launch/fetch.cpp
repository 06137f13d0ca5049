/*
 * Downloads a profile's manifest and launch parameters. Each is accepted only with a signature
 * header whose bytes are tab or visible ASCII. A SignedBody attached to each request checks the
 * response head, then collects the body up to a limit. Its flags let a failed send be reported as
 * unsigned or too large rather than as the bare transport error. For the manifest, the body,
 * signature and entity tag are kept in sibling files, the tag is sent as If-None-Match, and a 304
 * verifies the cached body against the cached signature again.
 */
#include "launch/fetch.h"

#include "api/api_request.h"
#include "app/utf8.h"
#include "storage/storage.h"

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

namespace quillmor {
namespace {

// Tab and the visible ASCII bytes 0x20 to 0x7E only.
bool is_plain_header_value(const std::string* value) {
  if (value == nullptr) return false;
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// A signed body read with a size limit that applies while it arrives; the body is not read at
// all when its signature header is unusable.
struct SignedBody {
  SignedBody(std::string header, std::size_t max) : signature_header(std::move(header)), limit(max) {}

  std::string signature_header;
  std::size_t limit = 0;
  std::string body;
  // Set from the response head before any body piece arrives; while it is true the sink refuses
  // every piece.
  bool unsigned_reply = false;
  bool too_large = false;

  void attach(HttpRequest& request) {
    request.stream_if = [this](const HttpResponse& head) {
      unsigned_reply = !is_plain_header_value(head.header(signature_header));
      // Always answers true; the decision travels in unsigned_reply instead.
      return true;
    };
    request.body_sink = [this](std::string_view piece) {
      if (unsigned_reply) return false;
      // Once append_within refuses a piece, too_large records why the body sink stopped.
      if (append_within(body, piece, limit)) return true;
      too_large = true;
      return false;
    };
  }
};

std::filesystem::path with_extension(std::filesystem::path path, const char* extension) {
  // manifests/main.json becomes manifests/main.sig or manifests/main.etag.
  return path.replace_extension(extension);
}

// Cache files are named after the profile as the page sent it: only a plain file name is used.
bool cacheable(std::string_view profile) { return is_safe_folder_name(profile); }

}  // namespace

std::filesystem::path manifest_cache_path(std::string_view profile) {
  return launcher_dir() / "manifests" / (std::string(profile) + ".json");
}

Result<Manifest> fetch_manifest(const ApiClient& api, std::string_view profile, std::string_view token) {
  // A profile that is not a safe name is still fetched and verified, but no cache file is read or
  // written for it.
  const bool use_cache = cacheable(profile);
  const auto body_path = manifest_cache_path(profile);
  const auto sig_path = with_extension(body_path, "sig");
  const auto etag_path = with_extension(body_path, "etag");

  std::optional<std::string> cached_body;
  std::optional<std::string> cached_etag;
  if (use_cache) {
    // Body and tag are read independently; a missing or oversized file just leaves that value
    // empty.
    if (auto bytes = read_whole_file(body_path, kMaxManifestBody)) cached_body = std::move(bytes).value();
    if (auto text = read_whole_file(etag_path, kSmallFileCap); text && is_valid_utf8(*text)) {
      if (is_http_field_value(*text)) {
        cached_etag = std::move(text).value();
      } else {
        // A tag that cannot be sent would fail every request before it leaves, and so never be
        // replaced: it counts as none, and goes.
        std::error_code ignored;
        std::filesystem::remove(etag_path, ignored);
      }
    }
  }

  HttpRequest request = build_api_request(api, "GET", "/api/launcher/manifest/" + std::string(profile), token);
  request.timeout = kManifestTimeout;
  if (cached_etag) request.headers.emplace_back("If-None-Match", *cached_etag);
  SignedBody reply_body{"x-manifest-signature", kMaxManifestBody};
  reply_body.attach(request);

  auto reply = send_api_request(api, std::move(request));
  if (!reply) {
    // The flags set by reply_body take precedence over the send's own error, unsigned before too
    // large.
    if (reply_body.unsigned_reply) return bad_manifest_error("Сервер прислал манифест без подписи.");
    if (reply_body.too_large) return bad_manifest_error("Манифест слишком большой.");
    return std::move(reply).error();
  }

  if (reply->status == 304) {
    if (!cached_body) return bad_manifest_error("Нет кэша манифеста.");
    // A 304 carries no new body, so the signature must come from the file written beside the
    // cached body.
    auto signature = read_whole_file(sig_path, kSmallFileCap);
    if (!signature) return std::move(signature).error();
    if (!is_valid_utf8(*signature)) return internal_error("stream did not contain valid UTF-8");
    return verify_manifest(*cached_body, *signature, profile);
  }

  const std::string* signature = reply->header("x-manifest-signature");
  if (!is_plain_header_value(signature)) return bad_manifest_error("Сервер прислал манифест без подписи.");
  const std::string* etag_header = reply->header("etag");
  // A tag with other bytes is dropped rather than failing the call, so the next request goes
  // without If-None-Match.
  const std::optional<std::string> etag =
      is_plain_header_value(etag_header) ? std::optional<std::string>(*etag_header) : std::nullopt;

  auto manifest = verify_manifest(reply_body.body, *signature, profile);
  // Only a verified body for a cacheable profile is stored; a failed verification leaves the
  // existing cache files untouched.
  if (!manifest || !use_cache) return manifest;

  // Each file is replaced atomically, and the first failed write ends the call with its error.
  if (auto written = write_file_atomic(body_path, reply_body.body); !written) return std::move(written).error();
  if (auto written = write_file_atomic(sig_path, *signature); !written) return std::move(written).error();
  if (etag) {
    if (auto written = write_file_atomic(etag_path, *etag); !written) return std::move(written).error();
  } else {
    // An older tag beside this body would later make a 304 select the wrong build.
    std::error_code ec;
    std::filesystem::remove(etag_path, ec);
    if (ec) return io_internal_error(ec);
  }
  return manifest;
}

Result<LaunchParams> fetch_launch_params(const ApiClient& api, std::string_view profile, std::string_view token,
                                         const Manifest& manifest) {
  // No cache or entity tag here, so every launch asks for fresh parameters.
  HttpRequest request = build_api_request(api, "POST", "/api/launcher/launch/" + std::string(profile), token);
  request.timeout = kLaunchParamsTimeout;
  SignedBody reply_body{"x-launch-signature", kMaxLaunchParamsBody};
  reply_body.attach(request);

  auto reply = send_api_request(api, std::move(request));
  if (!reply) {
    if (reply_body.unsigned_reply) {
      return new_command_error("bad_launch", "Сервер прислал параметры запуска без подписи.");
    }
    if (reply_body.too_large) return new_command_error("bad_launch", "Параметры запуска слишком большие.");
    return std::move(reply).error();
  }
  const std::string* signature = reply->header("x-launch-signature");
  // Checked again on the final head, with the same message as the streamed check.
  if (!is_plain_header_value(signature)) {
    return new_command_error("bad_launch", "Сервер прислал параметры запуска без подписи.");
  }
  return verify_launch_params(reply_body.body, *signature, profile, manifest);
}

}  // namespace quillmor
