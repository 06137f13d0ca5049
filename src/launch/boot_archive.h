// The bootstrap archive (bootstrap/), carried inside the executable.
#pragma once

#include <cstdint>
#include <span>

namespace quillmor {

// The bytes of quillmor-boot.jar as the build wrote them.
std::span<const std::uint8_t> bootstrap_archive();

}  // namespace quillmor
