// UTF-8 checks shared by every place that takes text from outside (sysfs, file names).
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

}  // namespace quillmor
