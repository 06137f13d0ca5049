// Hand-written because the decoders at hand skip white space or accept loose padding and stray
// low bits; keys and signatures must have exactly one accepted text each.
#include "api/base64.h"

#include <openssl/crypto.h>

#include <array>

namespace quillmor {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte maps to its 6-bit value or to -1; "=" maps to -1, so padding inside the data part is
// rejected by the loop.
constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr std::array<std::int8_t, 256> kDecode = make_decode_table();

// Returns nullopt, so a decoder can write `return fail(...)` directly.
std::nullopt_t fail(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return std::nullopt;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Every started group of 3 bytes becomes 4 symbols, for example 4 bytes take (6 / 3) * 4 = 8
  // characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives 8 bits: two symbols with 4 zero bits, then "=="; for example 0x4D
  // becomes "TQ==".
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text, std::string* why) {
  if (text.size() % 4 != 0) {
    return fail(why, "invalid length " + std::to_string(text.size()) + " (not a multiple of 4)");
  }
  // Padding may only close the last group: "xx==" or "xxx=".
  std::size_t pad = 0;
  // Empty text passes with pad 0 and decodes to no bytes. For "====", pad is 2, so the first "="
  // falls in the data and fails as invalid padding at offset 0.
  if (!text.empty() && text.back() == '=') pad = (text[text.size() - 2] == '=') ? 2 : 1;
  const std::size_t data_len = text.size() - pad;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int v = kDecode[c];
    if (v < 0) {
      if (c == '=') return fail(why, "invalid padding at offset " + std::to_string(i));
      return fail(why, "invalid symbol " + std::to_string(c) + " at offset " + std::to_string(i));
    }
    // Once 8 bits are emitted only the leftover bits are kept, so bits stays below 8 and acc below
    // 256.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // What is left over carries no data: 4 bits before "==", 2 bits before "=".
  if (acc != 0) {
    return fail(why, "invalid last symbol at offset " + std::to_string(data_len - 1) + " (non-zero trailing bits)");
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64url_decode_unpadded(std::string_view text) {
  // A length of 4k + 1 leaves 6 bits, too few for a byte; lengths 4k + 2 and 4k + 3 are padded
  // below, for example 6 symbols become "xxxxxx==".
  if (text.size() % 4 == 1) return std::nullopt;
  std::string standard;
  standard.reserve(text.size() + 3);
  for (char c : text) {
    // Standard symbols and padding are refused, so each value has a single accepted spelling in
    // this alphabet.
    if (c == '+' || c == '/' || c == '=') return std::nullopt;
    standard += c == '-' ? '+' : c == '_' ? '/' : c;
  }
  while (standard.size() % 4 != 0) standard += '=';
  auto bytes = base64_decode_strict(standard);
  // Callers decode parts of tokens: leave no copy behind.
  OPENSSL_cleanse(standard.data(), standard.size());
  return bytes;
}

}  // namespace quillmor
