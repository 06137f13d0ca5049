// Turning the raw bytes of one line of game output into text.
#pragma once

#include <string>
#include <string_view>

namespace quillmor {

// Valid UTF-8 is taken as it is; anything else is decoded byte by byte as code page 1251, the
// encoding a Russian system console gives older Java builds (the unassigned byte 0x98 becomes
// U+FFFD).
std::string decode_output_line(std::string_view bytes);
// The same into a buffer the caller reuses, so a reader does not allocate per line.
void decode_output_line_into(std::string_view bytes, std::string& out);

// The code point of one code page 1251 byte (U+FFFD for 0x98).
char32_t cp1251_code_point(unsigned char byte);

}  // namespace quillmor
