#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace quillmor {
namespace {

TEST(FillRandom, FillsWholeBuffersWithFreshBytes) {
  std::array<std::uint8_t, 32> a{}, b{};
  fill_random(a);
  fill_random(b);
  EXPECT_NE(a, b);

  // Large requests may come back in pieces: the tail must be filled too.
  std::vector<std::uint8_t> big(1 << 20, 0);
  fill_random(big);
  EXPECT_FALSE(std::all_of(big.end() - 64, big.end(), [](std::uint8_t v) { return v == 0; }));

  fill_random(std::span<std::uint8_t>());  // nothing to do, nothing to fail
}

}  // namespace
}  // namespace quillmor
