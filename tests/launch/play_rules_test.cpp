/*
 * Tests for three small launch rules: the shape of a profile identifier, how much memory the game
 * gets on a given machine, and when a session token must be renewed. Each table case is traced
 * directly against its function's result.
 */
#include "launch/play_rules.h"

#include <gtest/gtest.h>

namespace quillmor {
namespace {

// Only the bare 8-4-4-4-12 hex form is accepted, in either case; braces, missing or extra hyphens,
// wrong group lengths and a non-hex digit are refused.
TEST(ProfileUuid, Shape) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const auto& c : {
           Case{"123e4567-e89b-12d3-a456-426614174000", true},
           Case{"123E4567-e89B-12d3-A456-426614174abc", true},
           Case{"123e4567-e89b-12d3-a456-42661417400G", false},
           Case{"{123e4567-e89b-12d3-a456-426614174000}", false},
           Case{"123e4567e89b12d3a456426614174000", false},
           Case{"123e4567-e89b-12d3-a456-4266141740000", false},
           Case{"123e4567-e89b-12d3-a456_426614174000", false},
           Case{"123e4567-e89b-12d3-a4-56426614174000", false},
           Case{"", false},
       }) {
    EXPECT_EQ(is_profile_uuid(c.text), c.ok) << c.text;
  }
}

// A requested size of 0 stays 0, and a machine total of 0 leaves the request as is. Otherwise the
// cap is total minus 2048 MiB, rounded down to 512: with 4607 MiB that gives 2559, rounded to
// 2048, and with 4608 MiB it gives 2560. The cap in these cases never drops below 2048.
TEST(GameMemory, CapFollowsTheMachine) {
  constexpr std::uint64_t MiB = 1'048'576;
  struct Case {
    std::uint32_t ram;
    std::uint64_t total;
    std::uint32_t want;
  };
  for (const auto& c : {
           Case{0, 16'384 * MiB, 0},
           Case{0, 1'000 * MiB, 0},
           Case{4096, 3'000 * MiB, 2048},
           Case{16'384, 16'384 * MiB, 14'336},
           Case{4096, 16'384 * MiB, 4096},
           Case{6000, 8'000 * MiB, 5632},  // 8000 - 2048 = 5952, rounded down to 512
           Case{3000, 4'607 * MiB, 2048},
           Case{3000, 4'608 * MiB, 2560},
           Case{100, 0, 100},
           Case{UINT32_MAX, UINT64_MAX, (UINT32_MAX - 2048) & ~511u},
       }) {
    EXPECT_EQ(game_memory_mib(c.ram, c.total), c.want) << c.ram << " on " << c.total / MiB << " MiB";
  }
}

// Renewal is due when the expiry is 300 seconds away or less, already past, or zero.
TEST(TokenRenewal, WithinFiveMinutes) {
  const std::int64_t now = 1'700'000'000;
  EXPECT_TRUE(token_needs_renewal(now + 300, now));
  EXPECT_FALSE(token_needs_renewal(now + 301, now));
  EXPECT_TRUE(token_needs_renewal(now - 10, now));
  EXPECT_TRUE(token_needs_renewal(0, now));
  EXPECT_FALSE(token_needs_renewal(INT64_MAX, 0));
  // With INT64_MIN the difference from now would overflow if computed naively; the case checks it
  // still counts as expired.
  EXPECT_TRUE(token_needs_renewal(INT64_MIN, now));  // far past: no wrap into the future
}

}  // namespace
}  // namespace quillmor
