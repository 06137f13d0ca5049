/*
 * Locates the Java fixtures through paths fixed at build time, lays out a fake runtime folder, and
 * runs child processes to their end. `run_process` spawns the program and hands its input to
 * `feed_child_input`, which also gathers any output that arrives meanwhile. It then closes
 * standard input so the child sees end of file. `finish_process` drains both pipes before waiting,
 * so a child blocked on a full pipe never stalls the wait.
 */
#include "support/java_fixtures.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace quillmor::test {

namespace fs = std::filesystem;

fs::path system_java() { return QUILLMOR_TEST_JAVA; }
fs::path boot_jar() { return QUILLMOR_TEST_BOOT_JAR; }
fs::path fake_game_jar() { return QUILLMOR_FAKE_GAME_JAR; }

void install_fake_runtime(const fs::path& updates) {
  const fs::path bin = updates / "jre-64" / "bin";
  fs::create_directories(bin);
  // A link, not a copy. `create_symlink` throws if bin/java already exists, so this can be called
  // once per updates folder.
  fs::create_symlink(system_java(), bin / "java");
}

// With SIGPIPE ignored, writing to a child that has exited fails with EPIPE instead of killing the
// test program.
void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

ProcessOutcome finish_process(ChildProcess& child, int out_fd, int err_fd, const EarlyOutput& early) {
  ProcessOutcome outcome;
  outcome.out = early.out;
  outcome.err = early.err;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  char buffer[65536];
  // A pipe is dropped at end of file, or when a read fails with anything but EINTR. A negative fd
  // is ignored by poll, and the loop ends once both pipes are dropped.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
      }
    }
  }
  // Waited on only after both pipes close, so no output is lost.
  outcome.code = child.wait();
  return outcome;
}

ProcessOutcome run_process(const fs::path& program, const std::vector<std::string>& args, std::string_view input,
                           const fs::path& cwd) {
  ignore_sigpipe();
  SpawnRequest request;
  request.program = program;
  request.args = args;
  request.working_dir = cwd;
  auto started = spawn_process(request);
  if (!started) throw std::runtime_error("cannot start " + program.native());
  EarlyOutput early;
  feed_child_input(started->stdin_pipe.get(), started->stdout_pipe.get(), started->stderr_pipe.get(),
                   std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), early);
  // Without this close, a child reading to end of file would never finish.
  started->stdin_pipe.close();
  return finish_process(started->child, started->stdout_pipe.get(), started->stderr_pipe.get(), early);
}

}  // namespace quillmor::test
