#include "selfupdate/executable_swap.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

extern char** environ;

namespace quillmor {

namespace {

int errno_of(int rc) { return rc == 0 ? 0 : errno; }

// Errors that say this file system cannot hard-link here at all (as opposed to a passing or
// blocking condition that a retry or the two-move path would not fix either).
bool links_unsupported(int error) {
  return error == EPERM || error == EXDEV || error == EMLINK || error == ENOSYS || error == ENOTSUP ||
         error == EOPNOTSUPP;
}

int spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int rc = posix_spawn_file_actions_init(&actions)) return rc;
  if (int rc = posix_spawnattr_init(&attributes)) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  int rc = 0;
  if (!folder.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // The launcher ignores SIGPIPE and its threads may block signals: the new copy starts clean.
  sigset_t defaults;
  sigset_t mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &mask);
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string program_text = program.native();
  std::vector<char*> argv;
  argv.push_back(program_text.data());
  std::vector<std::string> copies(args);
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  // glibc reports a failed chdir or exec in the child as the call's own error.
  if (rc == 0) rc = posix_spawn(&child, program_text.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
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

SwapOps system_swap_ops() {
  SwapOps ops;
  ops.rename = [](const std::filesystem::path& from, const std::filesystem::path& to) {
    return errno_of(::rename(from.c_str(), to.c_str()));
  };
  ops.link = [](const std::filesystem::path& existing, const std::filesystem::path& name) {
    return errno_of(::link(existing.c_str(), name.c_str()));
  };
  ops.remove = [](const std::filesystem::path& file) { return errno_of(::unlink(file.c_str())); };
  ops.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  ops.spawn = spawn_process;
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
  const std::filesystem::path old = old_path_of(executable);
  ops.remove(old);

  // Keep the previous executable as ".old" while its name still holds it.
  bool linked = true;
  int error = with_retry([&] { return ops.link(executable, old); }, ops, links_unsupported);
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
