// The system random source.
#pragma once

#include <cstdint>
#include <span>

namespace quillmor {

// Fills `out` with cryptographically secure random bytes: the kernel's getrandom(2), then
// OpenSSL's generator when the kernel call is unavailable. When neither works the program ends
// at once: nothing can be keyed safely without randomness.
void fill_random(std::span<std::uint8_t> out);

}  // namespace quillmor
