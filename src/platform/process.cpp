/*
 * Starts child processes with posix_spawn and tracks each one through ChildProcess, which holds
 * the pid, a pidfd when the kernel offers one, and the cached exit code. spawn_process prepares
 * pipes, file actions, signal attributes, environment and argv, then hands the parent's pipe ends
 * to the caller. wait, wait_for and try_wait share one cached result, so after one reap later
 * calls answer from it, and signal refuses from then on. feed_child_input writes a child's input
 * while draining its output.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace quillmor {

namespace {

// Answers -1 when the kernel refuses or lacks pidfd_open; waits then fall back to sleeping and
// signals go by pid.
int open_pidfd(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

// Shell-style code: exit(3) gives 3, death by SIGKILL (9) gives 137; a status that is neither,
// such as a stopped child, gives -1.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Closes the spawn attribute and file actions however the start ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends are close-on-exec, so no stray copy reaches the child; the duplicates made onto
// descriptors 0 to 2 by dup2 lack that flag, so only those survive the exec.
Result<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The launcher's environment with the request's variables replaced, added or removed.
std::vector<std::string> child_environment(const SpawnRequest& request) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // A variable matches only when '=' follows the name directly: removing PATH leaves PATHEXT=x
    // alone.
    const auto names = [&](std::string_view name) {
      return text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=';
    };
    bool replaced = false;
    for (const auto& [name, value] : request.env) replaced = replaced || names(name);
    for (const auto& name : request.env_removed) replaced = replaced || names(name);
    if (!replaced) env.emplace_back(text);
  }
  // Requested variables go last, in request order; a name both removed and requested is still set
  // here.
  for (const auto& [name, value] : request.env) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

// Caches the first definite answer, including -1 from a failed wait, and retries on EINTR. With
// options 0 waitpid never answers 0, so wait() always gets a value.
std::optional<int> ChildProcess::reap(int options) {
  if (exit_code_) return exit_code_;
  if (pid_ <= 0) return exit_code_ = -1;
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid_, &status, options);
    if (got == pid_) return exit_code_ = exit_code_of(status);
    if (got == 0) return std::nullopt;  // still running (WNOHANG)
    if (errno != EINTR) return exit_code_ = -1;
  }
}

int ChildProcess::wait() { return *reap(0); }

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto code = reap(WNOHANG)) return code;
    // Recomputed each round, so a wake-up that finds the child running waits only for what
    // remains. Example without a pidfd and 25 ms: sleeps of 10, 10 and 5 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // A pidfd becomes readable when the child ends, so poll wakes at the exit rather than on a
    // timer.
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

bool ChildProcess::signal(int signal_number) {
  if (exit_code_ || pid_ <= 0) return false;
  if (pidfd_ >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd_, signal_number, nullptr, 0) == 0;
  return ::kill(pid_, signal_number) == 0;
}

Result<SpawnedProcess, int> spawn_process(const SpawnRequest& request) {
  const bool piped = !request.inherit_streams;
  // With inherit_streams the Pipe holds invalid descriptors and the SpawnedProcess gets none. On a
  // failure the errno is returned and any pipes already made close with their UniqueFd.
  Result<Pipe, int> in = piped ? make_pipe() : Pipe{};
  if (!in) return in.error();
  Result<Pipe, int> out = piped ? make_pipe() : Pipe{};
  if (!out) return out.error();
  Result<Pipe, int> err = piped ? make_pipe() : Pipe{};
  if (!err) return err.error();

  SpawnSetup setup;
  int rc = 0;
  if (piped) {
    rc = posix_spawn_file_actions_adddup2(&setup.actions, in->read.get(), STDIN_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), STDERR_FILENO);
  }
  if (rc == 0 && !request.working_dir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_dir.c_str());
  }
  // Sockets and files the launcher opened without close-on-exec stay out of the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // The empty mask and default SIGPIPE apply in the child only; the launcher's own dispositions
  // stay as they are.
  sigset_t empty;
  sigset_t defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // the launcher ignores it; the game expects the default
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return rc;

  std::vector<std::string> env = child_environment(request);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  // envp and argv point into env, program and args, which stay alive until posix_spawn returns;
  // the copies supply the non-const char pointers posix_spawn takes.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string program = request.program.native();
  std::vector<std::string> args = request.args;
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(program.data());
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return rc;

  SpawnedProcess started;
  // The child is not yet reaped, so its pid cannot belong to another process when the pidfd is
  // opened.
  started.child = ChildProcess(pid, open_pidfd(pid));
  started.stdin_pipe = std::move(in->write);
  started.stdout_pipe = std::move(out->read);
  started.stderr_pipe = std::move(err->read);
  return started;  // the child's ends close here
}

int feed_child_input(int input, int output, int error, std::span<const std::uint8_t> bytes, EarlyOutput& early,
                     std::size_t pipe_limit) {
  if (bytes.empty()) return 0;
  // Example: 40 MiB of input and the default 16 MiB limit give want = 16 MiB; a pipe already that
  // large is left alone.
  const std::size_t want = std::min(bytes.size(), pipe_limit);
  if (want > 0 && want <= static_cast<std::size_t>(INT32_MAX) &&
      static_cast<std::size_t>(::fcntl(input, F_GETPIPE_SZ)) < want) {
    // Beyond /proc/sys/fs/pipe-max-size only a privileged process may grow a pipe; then take
    // the largest size an unprivileged one gets by default.
    if (::fcntl(input, F_SETPIPE_SZ, static_cast<int>(want)) < 0) ::fcntl(input, F_SETPIPE_SZ, 1 << 20);
  }

  // Non-blocking, so a full pipe makes write return EAGAIN and the loop goes back to draining
  // output; the old flags are restored at the end.
  const int flags = ::fcntl(input, F_GETFL);
  if (flags < 0 || ::fcntl(input, F_SETFL, flags | O_NONBLOCK) < 0) return errno;

  pollfd fds[3] = {{input, POLLOUT, 0}, {output, POLLIN, 0}, {error, POLLIN, 0}};
  std::string* sinks[3] = {nullptr, &early.out, &early.err};
  std::size_t done = 0;
  int result = 0;
  char buffer[65536];
  while (done < bytes.size()) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    for (int i = 1; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // Read only after poll reported the descriptor, so a blocking output pipe cannot stall here;
      // end of file or a hard error stops watching that stream.
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // closed: poll ignores negative descriptors
      }
    }
    if (fds[0].revents == 0) continue;
    const ssize_t put = ::write(input, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
      result = errno;
      break;
    }
  }
  ::fcntl(input, F_SETFL, flags);
  return result;
}

}  // namespace quillmor
