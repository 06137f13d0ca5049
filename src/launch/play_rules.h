// The rules of the play command that need nothing but their inputs.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillmor {

// 36 bytes, "-" at 8, 13, 18 and 23, ASCII hexadecimal digits (either case) elsewhere.
bool is_profile_uuid(std::string_view text);

// The heap the game gets, in MiB (0: automatic, no maximum-heap option): the profile's `ram`,
// capped at the machine's memory less 2 GiB, rounded down to 512 MiB, but never below 2048.
std::uint32_t game_memory_mib(std::uint32_t ram, std::uint64_t total_memory_bytes);

// Whether an access token expiring at `exp` (Unix seconds; 0 unknown) must be renewed at `now`.
bool token_needs_renewal(std::int64_t exp, std::int64_t now);

}  // namespace quillmor
