/*
 * Downloads the signed-in player's skin and returns it as a PNG data URL. The name must be a plain
 * ASCII word before it goes into the path, the reply's stated length and the streamed bytes are
 * both capped at kMaxSkinSize, and the kept file must carry the PNG signature and skin dimensions.
 * fetch_player_skin copies the name under the session lock and then sends the request. stream_if
 * judges each response head and sets accepted, which body_sink reads before it keeps any piece.
 */
#include "session/skin.h"

#include "api/api_request.h"
#include "api/base64.h"
#include "app/app_state.h"

#include <algorithm>
#include <charconv>
#include <mutex>

namespace quillmor {

namespace {

constexpr std::chrono::seconds kSkinTimeout{15};

std::uint32_t big_endian_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // The four bytes from offset on, most significant first: 00 00 00 40 gives 64. The caller keeps
  // offset + 4 within the span.
  return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
         std::uint32_t{bytes[offset + 2]} << 8 | std::uint32_t{bytes[offset + 3]};
}

bool is_identity(std::string_view coding) {
  constexpr std::string_view kIdentity = "identity";
  // Only the header's letters are folded to lower case, and std::equal with four iterators also
  // requires equal length, so "Identity" matches while "identity2" does not.
  return std::equal(coding.begin(), coding.end(), kIdentity.begin(), kIdentity.end(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

// A Content-Length above the cap; a missing or unreadable one says nothing. Under a content
// coding it counts the coded bytes, not the file's: then only the decoded body is judged.
bool states_too_long(const HttpResponse& head) {
  const std::string* length = head.header("Content-Length");
  if (length == nullptr) return false;
  const std::string* coding = head.header("Content-Encoding");
  if (coding != nullptr && !coding->empty() && !is_identity(*coding)) return false;
  std::uint64_t value = 0;
  const char* end = length->data() + length->size();
  auto [ptr, ec] = std::from_chars(length->data(), end, value);
  // A number too large for 64 bits is surely over the cap. Any other parse fault, such as a sign,
  // a space or trailing text, fails ptr == end and says nothing.
  if (ec == std::errc::result_out_of_range) return true;
  return ec == std::errc() && ptr == end && value > kMaxSkinSize;
}

}  // namespace

bool is_skin_name(std::string_view name) {
  if (name.empty() || name.size() > 16) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_skin_image(std::span<const std::uint8_t> file) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // At least 25 bytes keeps both four-byte reads at offsets 16 and 20 inside the file.
  if (file.size() < 25 || file.size() > kMaxSkinSize) return false;
  if (!std::equal(std::begin(kSignature), std::end(kSignature), file.begin())) return false;
  const std::uint32_t width = big_endian_u32(file, 16);
  const std::uint32_t height = big_endian_u32(file, 20);
  return width == 64 && (height == 32 || height == 64);
}

std::optional<std::string> fetch_player_skin(AppState& state) {
  std::string name;
  {
    std::lock_guard lock(state.sessionMutex);
    if (!state.session) return std::nullopt;
    name = state.session->username;
  }
  // The name is checked before it goes into the path, so it can add no "/" or "." to the URL.
  if (!is_skin_name(name)) return std::nullopt;

  HttpRequest request = build_api_request(*state.api, "GET", "/skins/" + name + ".png");
  request.timeout = kSkinTimeout;
  std::string file;
  bool accepted = false;
  // The stated length is judged before the first byte is kept, and the body is cut off as soon
  // as it grows past the cap.
  request.stream_if = [&accepted](const HttpResponse& head) {
    // The lambda always returns true. A refused head just leaves accepted false, so body_sink
    // refuses the first piece.
    accepted = head.status >= 200 && head.status <= 299 && !states_too_long(head);
    return true;
  };
  request.body_sink = [&](std::string_view piece) {
    // Compared against the room left rather than the sum, so nothing can overflow: with 65,000
    // bytes kept, a 600-byte piece exceeds the remaining 536 and is refused.
    if (!accepted || piece.size() > kMaxSkinSize - file.size()) return false;
    file.append(piece);
    return true;
  };
  auto reply = state.api->client().send(request);
  if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  if (!is_skin_image(bytes)) return std::nullopt;
  return "data:image/png;base64," + base64_encode(bytes);
}

}  // namespace quillmor
