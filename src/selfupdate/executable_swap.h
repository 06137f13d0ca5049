// Puts a downloaded launcher executable in the running one's place, keeps the previous one as
// "<name>.old", starts the new copy with "--after-update <pid>", and rolls back on any failure.
#pragma once

#include "app/command_error.h"
#include "platform/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillmor {

// Swaps and start-up sweeps beside one executable exclude each other through a flock on its
// folder (during a swap the names ".old" and ".new*" change files; the folder stays): a swap holds
// it exclusively from before its first move until it answers, a sweep shared while it deletes.
// Never waits. The locked descriptor (close-on-exec), or the errno: EWOULDBLOCK when the other
// side holds it. The lock goes with the descriptor, and with the process if it dies.
enum class FolderLock { swap, sweep };
Result<UniqueFd, int> lock_executable_folder(const std::filesystem::path& executable, FolderLock kind);

// The file operations of the swap, replaceable in tests. Each answers 0 or an errno value.
struct SwapOps {
  // lock_executable_folder(executable, FolderLock::swap).
  std::function<Result<UniqueFd, int>(const std::filesystem::path& executable)> lock;
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<int(const std::filesystem::path& existing, const std::filesystem::path& name)> link;
  std::function<int(const std::filesystem::path& file)> remove;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Starts `program` with `args` (after the program name) in `folder` (unset when empty),
  // inheriting the standard streams and environment but no other descriptor; does not wait for it.
  std::function<int(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& folder)>
      spawn;
  std::uint32_t pid = 0;  // this process's id, handed to the new copy
};

// The folder lock, rename(2), link(2), unlink(2), a real sleep, spawn_process, getpid().
SwapOps system_swap_ops();

inline constexpr int kMoveAttempts = 5;
inline constexpr std::chrono::milliseconds kMovePause{300};

// "<name>.old" in the same folder (".old" alone when the path has no file name).
std::filesystem::path old_path_of(const std::filesystem::path& path);

// Up to 5 attempts, a 300 ms pause after every failed one (the fifth included). 0, or the
// fifth attempt's errno.
int rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to, const SwapOps& ops);

// "update_failed" "Не удалось заменить лаунчер ({}). Скачайте установщик с сайта."
CommandError swap_failed_error(int errno_value);

// The swap. The executable's name always holds a complete executable: the previous one is kept
// as ".old" with a hard link and the new one replaces the name with one rename. Where hard links
// are not possible it falls back to moving the executable aside first. It holds the folder lock
// throughout, so that a second start cannot delete ".old" while a rollback may still need it;
// when another swap holds it (after the retries) nothing is touched.
Status swap_launcher_executable(const std::filesystem::path& executable, const std::filesystem::path& new_file,
                                const SwapOps& ops = system_swap_ops());

}  // namespace quillmor
