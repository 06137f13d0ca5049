/*
 * Reads a file whole through one close-on-exec descriptor. A folder is refused, and everything
 * else is read in 64 KiB chunks until end of file.
 */
#include "updater/read_file.h"

#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmor {

Result<std::string> read_whole_file(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return io_internal_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_internal_error(errno);
  if (S_ISDIR(st.st_mode)) return io_internal_error(EISDIR);
  std::string bytes;
  // The stat size only reserves space; reading goes on until end of file, whatever that size was.
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_internal_error(errno);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace quillmor
