// A benchmark's server in a child process, so that what the server holds does not count in the
// benchmark's memory.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace quillmor::bench {

// Calls `serve` in a child process that ends with this one, however that ends. `serve` starts its
// server and hands `ready` what the benchmark needs to reach it (a few bytes); `ready` never
// returns: the child then waits to be killed. Answers the child's pid, `reply` what `serve` handed
// on. Call it while this process runs no other thread.
inline pid_t serve_from_child(const std::function<void(const std::function<void(const std::string&)>& ready)>& serve,
                              std::string& reply) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(fds[0]);
    serve([&](const std::string& text) {
      const auto size = static_cast<std::uint32_t>(text.size());
      if (::write(fds[1], &size, sizeof size) != sizeof size ||
          ::write(fds[1], text.data(), size) != static_cast<ssize_t>(size)) {
        ::_exit(1);
      }
      for (;;) ::pause();
    });
    ::_exit(1);
  }
  ::close(fds[1]);
  std::uint32_t size = 0;
  if (::read(fds[0], &size, sizeof size) != sizeof size) std::exit(1);
  reply.resize(size);
  if (::read(fds[0], reply.data(), size) != static_cast<ssize_t>(size)) std::exit(1);
  ::close(fds[0]);
  return child;
}

}  // namespace quillmor::bench
