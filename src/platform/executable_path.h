// The running executable's path as read once at start. /proc/self/exe follows the file when it
// is renamed, so the self-update uses this remembered value rather than reading the link again.
#pragma once

#include <filesystem>
#include <optional>

namespace quillmor {

void remember_executable_path(std::filesystem::path path);
// Nothing when start-up could not read it.
std::optional<std::filesystem::path> remembered_executable_path();

}  // namespace quillmor
