// Child processes: start one with piped standard streams, wait for it, and feed its standard
// input without ever waiting on its output.
#pragma once

#include "app/command_error.h"
#include "platform/unique_fd.h"

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quillmor {

// A started child. Exactly one wait reaps it; the exit code is kept for later calls. Dropping
// an unreaped child leaves a zombie until the launcher ends, so every owner waits for it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // Blocks until the child ends. Its status when it exited, 128 + the signal number when a
  // signal ended it, -1 when the wait failed.
  int wait();
  // As wait(), giving up after `timeout` (nothing when the child still runs).
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // Does not block: the exit code once the child has ended, nothing while it runs.
  std::optional<int> try_wait() { return reap(WNOHANG); }
  // Sends a signal unless the child has been reaped; false when it could not be sent.
  bool signal(int signal_number);

 private:
  std::optional<int> reap(int options);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> exit_code_;
};

struct SpawnRequest {
  std::filesystem::path program;  // absolute; also the child's argv[0]
  std::vector<std::string> args;  // argv[1..]
  std::filesystem::path working_dir;
  // Set (or replaced) in the child's environment only; the rest is the launcher's own, less the
  // variables named in `env_removed`.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> env_removed{};
  // The launcher's own standard streams instead of new pipes (the SpawnedProcess then holds none).
  bool inherit_streams = false;
};

struct SpawnedProcess {
  ChildProcess child;
  UniqueFd stdin_pipe;   // write end
  UniqueFd stdout_pipe;  // read ends
  UniqueFd stderr_pipe;
};

// posix_spawn with the three standard streams on new close-on-exec pipes (or inherited), the
// working folder, SIGPIPE back to its default, an empty signal mask and no descriptor of the
// launcher's but the three. The errno of the failure otherwise (exec failures included).
Result<SpawnedProcess, int> spawn_process(const SpawnRequest& request);

// Output a child wrote to its standard output and error while its input was being fed.
struct EarlyOutput {
  std::string out;
  std::string err;
};

// Writes all of `bytes` to `input` while reading whatever arrives on `output` and `error` into
// `early`, so a child that writes before it reads can never stall the write. `input` is grown
// first (best effort, up to `pipe_limit` bytes) so that the write usually completes at once.
// 0, or the errno of the failed write.
int feed_child_input(int input, int output, int error, std::span<const std::uint8_t> bytes, EarlyOutput& early,
                     std::size_t pipe_limit = std::size_t{16} << 20);

}  // namespace quillmor
