#include "selfupdate/executable_swap.h"

#include "platform/process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

namespace quillmor {

namespace {

int errno_of(int rc) { return rc == 0 ? 0 : errno; }

// Errors that say this file system cannot hard-link here at all (as opposed to a passing or
// blocking condition that a retry or the two-move path would not fix either).
bool links_unsupported(int error) {
  return error == EPERM || error == EXDEV || error == EMLINK || error == ENOSYS || error == ENOTSUP ||
         error == EOPNOTSUPP;
}

bool not_contention(int error) { return error != EWOULDBLOCK; }

// An ordinary process with the launcher's standard streams: the HTTP client's sockets and every
// other descriptor stay behind, as for a game.
int start_new_copy(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& folder) {
  SpawnRequest request{program, args, folder, {}};
  request.inherit_streams = true;
  // Never waited for: this process ends as soon as the swap has answered.
  const auto started = spawn_process(request);
  return started ? 0 : started.error();
}

// Retries `attempt` like rename_with_retry; an error for which `give_up` holds ends at once.
int with_retry(const std::function<int()>& attempt, const SwapOps& ops, bool (*give_up)(int) = nullptr) {
  int error = 0;
  for (int i = 0; i < kMoveAttempts; ++i) {
    error = attempt();
    if (error == 0) return 0;
    if (give_up != nullptr && give_up(error)) return error;
    ops.sleep(kMovePause);
  }
  return error;
}

}  // namespace

Result<UniqueFd, int> lock_executable_folder(const std::filesystem::path& executable, FolderLock kind) {
  const std::filesystem::path folder = executable.parent_path();
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  if (::flock(fd.get(), (kind == FolderLock::swap ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) return errno;
  return fd;
}

SwapOps system_swap_ops() {
  SwapOps ops;
  ops.lock = [](const std::filesystem::path& executable) {
    return lock_executable_folder(executable, FolderLock::swap);
  };
  ops.rename = [](const std::filesystem::path& from, const std::filesystem::path& to) {
    return errno_of(::rename(from.c_str(), to.c_str()));
  };
  ops.link = [](const std::filesystem::path& existing, const std::filesystem::path& name) {
    return errno_of(::link(existing.c_str(), name.c_str()));
  };
  ops.remove = [](const std::filesystem::path& file) { return errno_of(::unlink(file.c_str())); };
  ops.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  ops.spawn = start_new_copy;
  ops.pid = static_cast<std::uint32_t>(::getpid());
  return ops;
}

std::filesystem::path old_path_of(const std::filesystem::path& path) {
  return path.parent_path() / (path.filename().native() + ".old");
}

int rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to, const SwapOps& ops) {
  return with_retry([&] { return ops.rename(from, to); }, ops);
}

CommandError swap_failed_error(int errno_value) {
  return new_command_error("update_failed", "Не удалось заменить лаунчер (" + os_error_text(errno_value) +
                                                "). Скачайте установщик с сайта.");
}

Status swap_launcher_executable(const std::filesystem::path& executable, const std::filesystem::path& new_file,
                                const SwapOps& ops) {
  // A sweep holds the lock only while it deletes, another swap for a few moves: retried like one.
  std::optional<UniqueFd> folder_lock;
  int error = with_retry(
      [&] {
        auto locked = ops.lock(executable);
        if (!locked) return locked.error();
        folder_lock.emplace(std::move(*locked));
        return 0;
      },
      ops, not_contention);
  // Two swaps at once would undo each other. A folder that cannot be locked at all is swapped
  // without the lock, as it would be without sweeps.
  if (error == EWOULDBLOCK) {
    ops.remove(new_file);
    return swap_failed_error(error);
  }

  const std::filesystem::path old = old_path_of(executable);
  ops.remove(old);

  // Keep the previous executable as ".old" while its name still holds it.
  bool linked = true;
  error = with_retry([&] { return ops.link(executable, old); }, ops, links_unsupported);
  if (error != 0 && links_unsupported(error)) {
    linked = false;
    error = rename_with_retry(executable, old, ops);
  }
  if (error != 0) {
    ops.remove(new_file);
    return swap_failed_error(error);
  }

  error = rename_with_retry(new_file, executable, ops);
  if (error != 0) {
    // Linked: the name never stopped holding the previous executable; the extra name goes.
    if (linked) {
      ops.remove(old);
    } else {
      ops.rename(old, executable);
    }
    ops.remove(new_file);
    return swap_failed_error(error);
  }

  error = ops.spawn(executable, {"--after-update", std::to_string(ops.pid)}, executable.parent_path());
  if (error != 0) {
    // One rename puts the previous executable back over the new one; should it fail, the new
    // executable (which cannot start) goes anyway.
    if (ops.rename(old, executable) != 0) ops.remove(executable);
    return swap_failed_error(error);
  }
  return {};
}

}  // namespace quillmor
