#include "launch/play_rules.h"

namespace quillmor {

namespace {
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

bool is_profile_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

std::uint32_t game_memory_mib(std::uint32_t ram, std::uint64_t total_memory_bytes) {
  const std::uint64_t total_mib = total_memory_bytes / 1'048'576;
  // Unsigned 32-bit MiB, saturating rather than wrapping on an implausibly large machine.
  const std::uint32_t total = total_mib > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(total_mib);
  const std::uint32_t spare = total < 2048 ? 0 : total - 2048;
  std::uint32_t cap = spare & ~std::uint32_t{511};
  if (cap < 2048) cap = 2048;
  return ram < cap ? ram : cap;
}

bool token_needs_renewal(std::int64_t exp, std::int64_t now) {
  // Wide enough that an extreme expiry can neither overflow nor wrap into the future.
  return static_cast<__int128>(exp) - now <= 300;
}

}  // namespace quillmor
