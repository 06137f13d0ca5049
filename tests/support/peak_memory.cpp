/*
 * Measures how far peak resident memory rises during one piece of work by running it in a forked
 * child. The child runs `setup`, trims the heap, records VmRSS, resets VmHWM through `clear_refs`,
 * runs `work`, reads VmHWM and sends a `PeakGrowth` as raw bytes through a pipe. Any failed step
 * makes the child `_exit(2)` without writing, so the parent reads a short record and reports
 * failure. The parent reads exactly one record, then reaps the child.
 */
#include "support/peak_memory.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

namespace quillmor::test {

namespace {

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in bytes.
std::optional<std::size_t> status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with(field)) continue;
    // /proc reports these fields in kB. `strtoull` skips the spaces after the field name, and the
    // result is scaled to bytes.
    return static_cast<std::size_t>(std::strtoull(line.c_str() + field.size(), nullptr, 10)) * 1024;
  }
  return std::nullopt;
}

bool reset_peak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // On Linux, writing "5" to `clear_refs` resets the peak resident size (VmHWM) to the current
  // one.
  const bool done = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return done;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    // Retries interrupted writes and resumes after partial ones.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// GCC signals sanitizers with `__SANITIZE_*` macros, Clang through `__has_feature`; both are
// checked at compile time.
bool memory_is_instrumented() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

std::optional<PeakGrowth> peak_growth_in_child(const std::function<void()>& setup, const std::function<void()>& work,
                                               std::string* why) {
  const auto fail = [why](std::string text) -> std::optional<PeakGrowth> {
    if (why) *why = std::move(text);
    return std::nullopt;
  };
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  // Flushes stdio buffers before forking, so pending output is not written a second time by the
  // child.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
  // The child leaves with `_exit` on every path, so the parent's atexit handlers and static
  // destructors never run in the copy.
  if (pid == 0) {
    ::close(fds[0]);
    bool completed = false;
    try {
      setup();
    } catch (...) {
      ::_exit(2);
    }
    // The threshold the allocator starts with; set, it no longer rises after large blocks were
    // freed, which the parent may have done.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Free pages the parent kept in the heap would otherwise be reused without counting.
    ::malloc_trim(0);
    const auto start = status_bytes("VmRSS:");
    if (!start || !reset_peak()) ::_exit(2);
    try {
      work();
      completed = true;
    } catch (...) {
    }
    const auto peak = status_bytes("VmHWM:");
    if (!peak) ::_exit(2);
    // Clamped to 0 rather than letting the unsigned subtraction wrap if the peak ends below the
    // start.
    const PeakGrowth growth{*peak > *start ? *peak - *start : 0, completed};
    ::_exit(write_all(fds[1], &growth, sizeof growth) ? 0 : 2);
  }
  ::close(fds[1]);
  PeakGrowth growth;
  std::size_t got = 0;
  // An early end of file here means the child quit without sending a full record.
  while (got < sizeof growth) {
    const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&growth) + got, sizeof growth - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  // Reaps the child so it leaves no zombie. Its status is used only in the failure text.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != sizeof growth) {
    return fail("the child could not measure its resident memory (no /proc/self/clear_refs?), status " +
                std::to_string(status));
  }
  return growth;
}

}  // namespace quillmor::test
