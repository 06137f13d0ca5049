/*
 * Remembers the executable path once for the whole run behind a single mutex, so that start-up can
 * store it while any thread reads a copy of it.
 */
#include "platform/executable_path.h"

#include <mutex>

namespace quillmor {

namespace {
std::mutex path_mutex;
std::optional<std::filesystem::path> remembered;
}  // namespace

void remember_executable_path(std::filesystem::path path) {
  std::lock_guard lock(path_mutex);
  remembered = std::move(path);
}

std::optional<std::filesystem::path> remembered_executable_path() {
  std::lock_guard lock(path_mutex);
  return remembered;
}

}  // namespace quillmor
