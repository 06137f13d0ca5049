// Java fixtures for process tests: the pinned JDK's java, the built bootstrap archive, the fake
// game archive (tests/support/fakegame; its last argument picks what it does), a fake Java
// runtime, and a helper that runs a process to its end with given input.
#pragma once

#include "platform/process.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor::test {

std::filesystem::path system_java();     // the JDK 17 the build pins
std::filesystem::path boot_jar();        // the bootstrap archive as the build wrote it
std::filesystem::path fake_game_jar();   // fakegame.Game, fakegame.InstanceMain, BlockEcho

// Makes <updates>/jre-64/bin/java a link to the system JDK's java.
void install_fake_runtime(const std::filesystem::path& updates);

struct ProcessOutcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Reads both pipes to their end (after the already drained `early` output), then waits.
ProcessOutcome finish_process(ChildProcess& child, int out_fd, int err_fd, const EarlyOutput& early = {});

// Runs `program args...` in `cwd` (empty: the current folder) with `input` on its standard input.
ProcessOutcome run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                           std::string_view input, const std::filesystem::path& cwd = {});

// The launcher ignores SIGPIPE; tests that write to children do the same.
void ignore_sigpipe();

}  // namespace quillmor::test
