// Whole-file reads of the updater's small state files.
#pragma once

#include "app/command_error.h"

#include <filesystem>
#include <string>

namespace quillmor {

// The file's bytes, or "internal" with the system's text.
Result<std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace quillmor
