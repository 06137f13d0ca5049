// Identities and change times of test files, for the bootstrap's re-check.
#pragma once

#include "launch/parameter_block.h"

#include <cstdint>
#include <filesystem>

namespace quillmor::test {

// What stat(2) says of `file` (links followed), as the launcher records it.
FileIdentity identity_of(const std::filesystem::path& file);

// Waits until a change made now to a file in `folder` gets a change time after `ctime_ns`: the
// file system's clock moves in coarse ticks, and a test that changes a file right after taking
// its identity must not land in the same tick.
void wait_past_change_time(const std::filesystem::path& folder, std::int64_t ctime_ns);

// Sets the modification time of `file` (links followed) to `mtime_ns`.
void set_mtime(const std::filesystem::path& file, std::int64_t mtime_ns);

}  // namespace quillmor::test
