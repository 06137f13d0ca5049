#include "main/startup.h"

#include "app/utf8.h"
#include "selfupdate/executable_swap.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace quillmor {

namespace {

// Gone, or ended and not yet reaped by its parent (a zombie has exited all the same). A process
// that exists but cannot be signalled (another user's) is still running.
bool process_ended(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!stat || !std::getline(stat, text)) return false;
  // "pid (name) S ...": the name may hold anything, the state follows its last ")".
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state == 'Z' || state == 'X';
}

bool poll_for_process_end(pid_t pid, std::chrono::milliseconds limit, const ProcessWaitOps& ops) {
  if (process_ended(pid)) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    ops.pause(std::min(left, kProcessPollInterval));
    if (process_ended(pid)) return true;
  }
}

}  // namespace

std::optional<std::uint32_t> after_update_pid(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--after-update") continue;
    if (i + 1 == args.size()) return std::nullopt;
    std::string_view text = args[i + 1];
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
  }
  return std::nullopt;
}

ProcessWaitOps system_process_wait_ops() {
  ProcessWaitOps ops;
  ops.open_pidfd = [](pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); };
  ops.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return ops;
}

bool wait_for_process_end(std::uint32_t pid, std::chrono::milliseconds limit, const ProcessWaitOps& ops) {
  // Ids that do not fit a pid_t, and 0 (which would name our own process group), open nothing.
  if (pid == 0 || pid > 0x7FFFFFFFu) return false;
  const int fd = ops.open_pidfd(static_cast<pid_t>(pid));
  if (fd < 0) {
    if (errno == ESRCH) return false;
    // No pidfd here (ENOSYS before Linux 5.3, EPERM under some sandboxes, no descriptor left).
    return poll_for_process_end(static_cast<pid_t>(pid), limit, ops);
  }
  // The descriptor becomes readable when the process ends.
  pollfd entry{fd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    break;
  }
  close(fd);
  return true;
}

void remove_update_leftovers(const std::filesystem::path& executable) {
  // Held shared until the sweep ends, so that no swap starts in the middle of it either. A
  // folder that cannot be locked at all is swept as before.
  const auto lock = lock_executable_folder(executable, FolderLock::sweep);
  if (!lock && lock.error() == EWOULDBLOCK) return;

  std::error_code ec;
  std::filesystem::path old_file = executable;
  old_file += ".old";
  std::filesystem::remove(old_file, ec);

  const std::filesystem::path folder = executable.parent_path();
  const std::string name = executable.filename().string();
  if (folder.empty() || name.empty() || !is_valid_utf8(name)) return;
  const std::string prefix = name + ".new";
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string entry = it->path().filename().string();
    if (!entry.starts_with(prefix) || !is_valid_utf8(entry)) continue;
    // Only files: a folder of that name is not a leftover download.
    std::error_code kind_ec;
    if (it->symlink_status(kind_ec).type() == std::filesystem::file_type::directory) continue;
    // A running copy holds an exclusive lock on the download it is still writing.
    const int fd = open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    const bool in_use = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    std::error_code remove_ec;
    if (!in_use) std::filesystem::remove(it->path(), remove_ec);
    if (fd >= 0) close(fd);
  }
}

std::optional<std::filesystem::path> read_executable_path() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

void broken_invariant(std::string_view what) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace quillmor
