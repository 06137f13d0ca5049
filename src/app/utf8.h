// UTF-8 checks shared by every place that takes text from outside (sysfs, file names), and the
// excerpt that quotes outside text in an error message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmor {

// One step of decoding at byte `i`: a well-formed sequence with its code point, or the length
// of the maximal invalid part (at least one byte) that a single U+FFFD stands for. Overlong
// forms, surrogates and values above U+10FFFF are invalid.
struct Utf8Step {
  std::size_t length = 1;
  bool valid = false;
  char32_t code_point = 0;
};
Utf8Step utf8_step(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);

// White space in the Unicode sense (tab, line ends, no-break space, the wide spaces, ...).
bool is_unicode_space(char32_t c);

// Invalid sequences replaced by U+FFFD, each maximal invalid part once.
std::string to_valid_utf8(std::string_view bytes);

// Longest excerpt of outside text (a reply body, a parser's fault text, a header, a name from a
// server record) that an error message quotes: the page shows the message whole.
inline constexpr std::size_t kExcerptBytes = 160;

// `text` as an error message quotes it: unchanged when it has at most `max_bytes` bytes, else its
// first bytes up to `max_bytes`, cut before a character (never inside a UTF-8 sequence), and "…".
std::string excerpt(std::string_view text, std::size_t max_bytes = kExcerptBytes);

}  // namespace quillmor
