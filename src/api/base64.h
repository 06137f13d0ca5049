// Standard Base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict canonical decoding: standard alphabet only, padding required exactly where an encoder
// writes it, unused low bits of the last symbol zero, no white space or other character
// skipped. On failure returns nothing and, when `why` is given, describes the fault.
std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text, std::string* why = nullptr);

// The URL-safe alphabet ("-" and "_") without padding, strictly: no "=", "+" or "/", a length
// that leaves no lone symbol, unused low bits of the last symbol zero.
std::optional<std::vector<std::uint8_t>> base64url_decode_unpadded(std::string_view text);

}  // namespace quillmor
