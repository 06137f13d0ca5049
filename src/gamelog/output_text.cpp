/*
 * Turns raw game output lines into UTF-8 text. A line that is already valid UTF-8 is copied as is.
 * Any other line is decoded byte by byte through a fixed 256-entry mapping, whose upper half comes
 * from kHighHalf.
 */
#include "gamelog/output_text.h"

#include "app/utf8.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace quillmor {
namespace {

// 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order and below 0x80 is ASCII. Written out here
// because iconv refuses 0x98 instead of replacing it.
constexpr std::array<char16_t, 64> kHighHalf = {
    u'\u0402', u'\u0403', u'\u201A', u'\u0453', u'\u201E', u'\u2026', u'\u2020', u'\u2021',  // 80
    u'\u20AC', u'\u2030', u'\u0409', u'\u2039', u'\u040A', u'\u040C', u'\u040B', u'\u040F',  // 88
    u'\u0452', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',  // 90
    u'\uFFFD', u'\u2122', u'\u0459', u'\u203A', u'\u045A', u'\u045C', u'\u045B', u'\u045F',  // 98
    u'\u00A0', u'\u040E', u'\u045E', u'\u0408', u'\u00A4', u'\u0490', u'\u00A6', u'\u00A7',  // A0
    u'\u0401', u'\u00A9', u'\u0404', u'\u00AB', u'\u00AC', u'\u00AD', u'\u00AE', u'\u0407',  // A8
    u'\u00B0', u'\u00B1', u'\u0406', u'\u0456', u'\u0491', u'\u00B5', u'\u00B6', u'\u00B7',  // B0
    u'\u0451', u'\u2116', u'\u0454', u'\u00BB', u'\u0458', u'\u0405', u'\u0455', u'\u0457',  // B8
};

// Handles only code points below 0x10000, which covers every value cp1251_code_point returns. For
// example, U+0410 becomes 0xD0 0x90.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Game output is mostly ASCII: skip it eight bytes at a time before decoding sequences.
bool valid_utf8_fast(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // A zero result means all eight bytes are below 0x80, so the whole word is ASCII and is
      // skipped.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const Utf8Step step = utf8_step(s, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

}  // namespace

char32_t cp1251_code_point(unsigned char byte) {
  if (byte < 0x80) return byte;
  if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
  return kHighHalf[byte - 0x80];
}

void decode_output_line_into(std::string_view bytes, std::string& out) {
  out.clear();
  // The choice is made for the whole line: one invalid byte makes every byte go through the table,
  // including bytes that formed valid UTF-8.
  if (valid_utf8_fast(bytes)) {
    out.append(bytes);
    return;
  }
  out.reserve(bytes.size() * 2);
  // Each byte becomes one to three output bytes.
  for (const char c : bytes) append_utf8(out, cp1251_code_point(static_cast<unsigned char>(c)));
}

std::string decode_output_line(std::string_view bytes) {
  std::string out;
  decode_output_line_into(bytes, out);
  return out;
}

}  // namespace quillmor
