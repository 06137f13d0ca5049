#include "storage/storage.h"

#include "platform/data_protection.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace quillmor {

namespace fs = std::filesystem;

namespace {

constexpr char kRootFolder[] = "Quillmor-Project";
constexpr char kSavedSessionFile[] = "session.bin";

}  // namespace

namespace {

// The whole regular file into `Bytes` (a byte vector or a string), or the errno of the first
// failure. A careless user may leave anything where a state file belongs: a FIFO would hold the
// open (and every read) forever, a device such as /dev/zero never ends, and a huge sparse file
// states a size no memory holds.
template <class Bytes>
Result<Bytes, int> read_all(const fs::path& file, std::size_t cap) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > cap) return EFBIG;
  Bytes bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  // One byte beyond the cap shows a file that grew meanwhile.
  while (bytes.size() <= cap) {
    const std::size_t wanted = std::min(sizeof buffer, cap + 1 - bytes.size());
    const ssize_t got = ::read(fd.get(), buffer, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return EFBIG;
}

}  // namespace

Result<std::vector<std::uint8_t>, int> read_file_bytes(const fs::path& file, std::size_t cap) {
  return read_all<std::vector<std::uint8_t>>(file, cap);
}

Result<std::string> read_whole_file(const fs::path& file, std::size_t cap) {
  auto text = read_all<std::string>(file, cap);
  if (!text) return io_internal_error(text.error());
  return std::move(text).value();
}

namespace {

fs::path root_from_environment() {
  // APPDATA is taken as given, even empty: tests and portable set-ups point it anywhere.
  if (const char* appdata = std::getenv("APPDATA"); appdata != nullptr) {
    return fs::path(appdata) / kRootFolder;
  }
  // XDG base directories: only an absolute value counts.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg) / kRootFolder;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return fs::path(home) / ".local" / "share" / kRootFolder;
  }
  return fs::path(kRootFolder);
}

std::atomic<const fs::path*> fixed_root{nullptr};

}  // namespace

fs::path resolve_data_root() {
  fs::path root = root_from_environment();
  std::error_code ec;
  fs::path absolute = fs::absolute(root, ec);
  return ec ? root : absolute;
}

namespace {

// The copy restarted after a self-update works in the executable's folder, and the game in its
// own: a value taken against the launcher's working folder, handed down as it is, would name
// other folders there (another root, another key file, so the device's identity and the saved
// session would seem lost).
void hand_down(const fs::path& root) {
  if (!root.is_absolute()) return;  // the working folder could not be read: nothing to hand down
  const char* appdata = std::getenv("APPDATA");
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const bool relative_appdata = appdata != nullptr && appdata[0] != '/';
  const bool any_home = home != nullptr && home[0] != '\0';
  const bool from_working_folder = appdata == nullptr && (xdg == nullptr || xdg[0] != '/') && !any_home;
  std::optional<fs::path> absolute_home;
  if (any_home && home[0] != '/') {
    // Both the root and the key folder may be below it.
    std::error_code ec;
    absolute_home = fs::absolute(home, ec);
    if (ec) absolute_home.reset();
  }
  // setenv may invalidate what getenv answered: the values were read above.
  if (relative_appdata || from_working_folder) ::setenv("APPDATA", root.parent_path().c_str(), 1);
  if (absolute_home) ::setenv("HOME", absolute_home->c_str(), 1);
}

}  // namespace

void fix_data_root() {
  static const fs::path root = resolve_data_root();
  fix_data_protection_key_dir();
  hand_down(root);
  fixed_root.store(&root, std::memory_order_release);
}

fs::path data_root() {
  if (const fs::path* root = fixed_root.load(std::memory_order_acquire)) return *root;
  return resolve_data_root();
}

fs::path launcher_dir() { return data_root() / "launcher"; }

fs::path updates_dir() { return data_root() / "updates"; }

fs::path temp_path_for(const fs::path& target, std::string_view tag) {
  std::string name = target.filename().native();
  name += '.';
  name += tag;
  name += std::to_string(::getpid());
  return target.parent_path() / name;
}

namespace {

// The launcher's state files in launcher_dir(), whose temporary siblings a killed process can
// leave behind.
constexpr std::string_view kStateFiles[] = {"settings.json", kSavedSessionFile, "device.bin", "hash-cache.json"};

// Writers of one target in this process take turns: they share the temporary name. Targets are
// spread over a fixed set of locks by their absolute path; two targets sharing a lock only wait
// for each other.
std::mutex& lock_for(const fs::path& target) {
  static std::array<std::mutex, 32> locks;
  std::error_code ec;
  fs::path absolute = fs::absolute(target, ec);
  if (ec) absolute = target;
  const std::size_t hash = std::hash<std::string>{}(absolute.lexically_normal().native());
  return locks[hash % locks.size()];
}

// `mode`: the new file's exact permissions; nothing leaves them to the umask.
Status write_atomic_with_mode(const fs::path& target, std::span<const std::uint8_t> bytes,
                              std::optional<mode_t> mode) {
  // A bare file name lives in the working folder; only a target that names no file (empty, a
  // root, a trailing separator) has no parent to write into.
  if (target.empty() || !target.has_filename()) return internal_error("no parent dir");
  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return io_internal_error(ec);
  }

  const std::lock_guard turn(lock_for(target));
  const fs::path tmp = temp_path_for(target, "tmp");
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode.value_or(0666)));
  if (fd.get() < 0) return io_internal_error(errno);

  Status written;
  // The exact mode whatever the umask (and whatever an earlier leftover had).
  if (mode && ::fchmod(fd.get(), *mode) != 0) written = io_internal_error(errno);
  if (written) {
    if (const int err = write_all(fd.get(), bytes); err != 0) written = io_internal_error(err);
  }
  // On disk before the rename: after a crash the target is the old or the new content, never
  // an empty file.
  if (written && ::fsync(fd.get()) != 0) written = io_internal_error(errno);
  // close() can be the first to report a failed write-back; a file that may be short must not
  // replace the target. EINTR still closes the descriptor on Linux and says nothing about data.
  if (fd.close() != 0 && errno != EINTR && written) written = io_internal_error(errno);
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }

  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return io_internal_error(err);
  }
  return {};
}

// Whether a process with this id exists (one of another user counts).
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

Status write_file_atomic(const fs::path& target, std::span<const std::uint8_t> bytes) {
  return write_atomic_with_mode(target, bytes, std::nullopt);
}

Status write_file_atomic(const fs::path& target, std::string_view bytes) {
  return write_file_atomic(target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<SecretBytes> read_protected_file(std::string_view name) {
  auto blob = read_file_bytes(launcher_dir() / name, kSmallFileCap);
  if (!blob) return std::nullopt;
  return unprotect_data(*blob);
}

Status write_protected_file(std::string_view name, std::span<const std::uint8_t> bytes) {
  auto blob = protect_data(bytes);
  if (!blob) return std::move(blob).error();
  return write_atomic_with_mode(launcher_dir() / name, *blob, 0600);
}

void remove_stale_temporary_files() {
  const fs::path folder = launcher_dir();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    for (const std::string_view state : kStateFiles) {
      const std::string prefix = std::string(state) + ".tmp";
      if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() - prefix.size() > 9) continue;
      const std::string digits = name.substr(prefix.size());
      if (digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0') continue;
      if (process_exists(static_cast<pid_t>(std::stol(digits)))) continue;
      // unlink never removes a folder of that name.
      ::unlink(it->path().c_str());
    }
  }
}

void remove_saved_session() {
  const fs::path file = launcher_dir() / kSavedSessionFile;
  ::unlink(file.c_str());
}

}  // namespace quillmor
