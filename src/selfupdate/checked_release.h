// A launcher release that passed every check of the update check, kept in AppState.
#pragma once

#include <cstdint>
#include <string>

namespace quillmor {

struct CheckedRelease {
  std::string version;  // as received
  std::string url;      // passed the trusted-address rule
  std::string sha256;   // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
};

// The content of AppState's update slot.
struct UpdateSlot {
  CheckedRelease release;
  bool required = false;  // the running version is below the server's minimum
};

}  // namespace quillmor
