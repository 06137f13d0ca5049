/*
 * Gives tests the launcher's view of a file: identity_of stats a path and converts the result with
 * the launcher's own identity_of, wait_past_change_time rewrites a probe file until its change
 * time passes a given one, and set_mtime sets only the modification time.
 */
#include "support/file_times.h"

#include "launch/vouched_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quillmor::test {

FileIdentity identity_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + file.native());
  return quillmor::identity_of(st);
}

void wait_past_change_time(const std::filesystem::path& folder, std::int64_t ctime_ns) {
  const std::filesystem::path probe = folder / ".change-time-probe";
  // Up to 2000 tries, one millisecond apart, before the clock is judged stuck.
  for (int i = 0; i < 2000; ++i) {
    std::ofstream(probe) << i;
    if (identity_of(probe).ctime_ns > ctime_ns) {
      std::filesystem::remove(probe);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  throw std::runtime_error("the file system's clock does not move");
}

void set_mtime(const std::filesystem::path& file, std::int64_t mtime_ns) {
  // UTIME_OMIT leaves the access time alone; the modification time is split into seconds and
  // nanoseconds, e.g. 1'500'000'000 becomes {1, 500'000'000}.
  const timespec times[2] = {{0, UTIME_OMIT}, {mtime_ns / 1'000'000'000, mtime_ns % 1'000'000'000}};
  if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) throw std::runtime_error("cannot set times of " + file.native());
}

}  // namespace quillmor::test
