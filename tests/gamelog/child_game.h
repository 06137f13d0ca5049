// A stand-in game for the reader and watcher tests: /bin/sh running a script, with its standard
// output and error on pipes, and a waiter that reaps it.
#pragma once

#include "gamelog/exit_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>

extern char** environ;

namespace quillmor::test {

inline int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class PidWaiter : public GameWaiter {
 public:
  explicit PidWaiter(pid_t pid) : pid_(pid) {}
  int wait() override {
    int status = 0;
    for (;;) {
      const pid_t got = ::waitpid(pid_, &status, 0);
      if (got == pid_) return exit_code_of(status);
      if (got < 0 && errno == EINTR) continue;
      return -1;
    }
  }
  std::optional<int> try_wait() override {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == 0) return std::nullopt;
    if (got == pid_) return exit_code_of(status);
    return -1;
  }

 private:
  pid_t pid_;
};

struct ChildGame {
  pid_t pid = -1;
  int out = -1;  // read ends, owned by whoever is handed them
  int err = -1;
};

// Runs `script` with /bin/sh -c; standard input is /dev/null.
inline ChildGame start_child_game(const std::string& script) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  ChildGame child;
  const int rc = ::posix_spawn(&child.pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn");
  child.out = out[0];
  child.err = err[0];
  return child;
}

}  // namespace quillmor::test
