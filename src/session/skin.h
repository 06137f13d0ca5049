// The signed-in player's skin for the menu's head: a data URL, or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmor {

struct AppState;

inline constexpr std::size_t kMaxSkinSize = 65'536;

// 1 to 16 bytes, each an ASCII letter, digit or "_".
bool is_skin_name(std::string_view name);
// At most kMaxSkinSize bytes, at least 25, the PNG signature, width 64 and height 32 or 64 (the
// big-endian numbers at offsets 16 and 20). Nothing else is looked at.
bool is_skin_image(std::span<const std::uint8_t> file);

// GET "/skins/<name>.png" without a token, 15 s limit; "data:image/png;base64,..." or nothing
// on any failure (signed out, a bad name, no connection, a refusal, an oversized or wrong file).
// The session lock is held only to copy the name.
std::optional<std::string> fetch_player_skin(AppState& state);

}  // namespace quillmor
