/*
 * Brings local game files in line with a manifest: sync_game_files runs the local check, then
 * starts worker threads that each claim the next missing file from a shared atomic index and
 * download it. Each download streams into a ".part" file through a SHA-256 hasher, checks size and
 * digest, and is renamed over the target. SyncState holds the shared progress counters, the hash
 * cache (seeded with the verified files, then grown with each download) and the first failure,
 * each behind its own mutex. After all workers join, the token copy is wiped and the cache file
 * rewritten before the failure or the summary is returned.
 */
#include "updater/downloads.h"

#include "api/api_request.h"
#include "app/utf8.h"
#include "platform/unique_fd.h"
#include "storage/storage.h"
#include "updater/sha256.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace quillmor {
namespace {

// What the transfers of one synchronisation share.
struct SyncState {
  WindowHost* host = nullptr;
  const ApiClient* api = nullptr;
  std::string profile;
  std::string token;
  const std::vector<FileJob>* jobs = nullptr;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;

  // Index of the next job to claim; fetch_add hands each index to exactly one worker, and indexes
  // past the end tell a worker to stop.
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> finished_files{0};
  std::atomic<std::uint64_t> received_bytes{0};

  std::mutex cache_mutex;
  HashCacheList cache;  // what the check found intact, then each download

  std::mutex failures_mutex;
  std::optional<CommandError> first_failure;  // in the order transfers ended

  // Counters are read under this lock as they are emitted, so the page never sees them go back.
  std::mutex progress_mutex;
};

void emit_progress(SyncState& state) {
  std::lock_guard lock(state.progress_mutex);
  emit_launch_stage(*state.host, LaunchStage::downloading(state.finished_files.load(), state.total_files,
                                                          state.received_bytes.load(), state.total_bytes));
}

// The temporary file of one download: created without following a planted link, removed again
// unless it was moved into place.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    // Unlinks only a file this object created and was not told to keep, so a failed download
    // leaves no ".part" behind.
    if (created_ && !moved_) ::unlink(path_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // 0 or errno.
  int create() {
    // Whatever stands there (a stale part, a link) is replaced, never written through.
    ::unlink(path_.c_str());
    // O_EXCL together with O_NOFOLLOW makes the open fail rather than write through anything that
    // reappeared at the path after the unlink.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) return errno;
    created_ = true;
    return 0;
  }
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // 0 or errno; the descriptor is gone either way.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  const std::filesystem::path& path() const { return path_; }
  // After a failed move the file stays for the user to see.
  void keep() { moved_ = true; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool created_ = false;
  bool moved_ = false;
};

// `part` is the job's ".part" file, removed by its owner unless kept.
Result<HashCacheEntry> download(SyncState& state, const FileJob& job, PartFile& part) {
  std::error_code ec;
  std::filesystem::create_directories(job.local_path.parent_path(), ec);
  if (ec) return io_internal_error(ec);

  // Only rel_path is percent-encoded, with "/" kept, so its folders stay separate segments of the
  // request path.
  HttpRequest request = build_api_request(
      *state.api, "GET", "/api/launcher/file/" + state.profile + "/" + job.area + "/" + encode_url_path(job.rel_path),
      state.token);

  Sha256 sha;
  std::uint64_t received = 0;
  int create_error = 0;
  int write_error = 0;
  bool too_large = false;
  // The part file is created lazily on the first piece, and returning false stops the transfer.
  // received is counted before the size check, so with job.size 100 and pieces of 60 and 60 the
  // second piece sets too_large and none of it is written.
  request.body_sink = [&](std::string_view piece) {
    if (!part.is_open() && (create_error = part.create()) != 0) return false;
    received += piece.size();
    if (received > job.size) {
      too_large = true;
      return false;
    }
    sha.update(piece);
    if ((write_error = write_all(part.fd(), {reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()})) != 0) {
      return false;
    }
    state.received_bytes.fetch_add(piece.size());
    return true;
  };

  auto reply = send_api_request(*state.api, std::move(request));
  // The sink's own causes are checked before the reply, since a transfer the sink stopped also
  // yields a failed reply and the specific cause is the better error.
  if (create_error != 0) return io_internal_error(create_error);
  if (too_large) {
    return new_command_error("download_mismatch", "Файл " + excerpt(job.rel_path) + " больше ожидаемого, загрузка отменена.");
  }
  if (write_error != 0) return io_internal_error(write_error);
  if (!reply) return std::move(reply).error();
  // An empty body never reaches the sink.
  if (!part.is_open() && (create_error = part.create()) != 0) return io_internal_error(create_error);

  const std::string digest = sha.hex_digest();
  // A body shorter than expected gets through the sink untouched and is caught only here by the
  // size comparison.
  if (received != job.size || digest != job.hash) {
    return new_command_error("download_mismatch", "Файл " + excerpt(job.rel_path) + " скачан повреждённым, попробуйте снова.");
  }
  if (needs_exec_bits(job)) {
    struct stat st {};
    if (::fstat(part.fd(), &st) == 0) {
      const mode_t mode = st.st_mode & 07777;
      ::fchmod(part.fd(), mode | ((mode & 0444) >> 2));
    }
  }
  if (const int err = part.close(); err != 0) return io_internal_error(err);
  // The descriptor is closed first so its close error is seen. On a failed rename, keep() leaves
  // the part in place for the user.
  if (::rename(part.path().c_str(), job.local_path.c_str()) != 0) {
    const int err = errno;
    part.keep();
    return io_internal_error(err);
  }
  part.keep();
  struct stat st {};
  // The mtime of the renamed file goes into the cache entry, so a later check can skip hashing
  // when the size and mtime still match.
  if (::stat(job.local_path.c_str(), &st) != 0) return io_internal_error(errno);
  return HashCacheEntry{job.size, mtime_ms_of(st), digest};
}

void transfer_worker(SyncState& state) {
  const auto& jobs = *state.jobs;
  while (true) {
    const std::size_t index = state.next.fetch_add(1);
    if (index >= jobs.size()) return;
    const FileJob& job = jobs[index];
    // The failure is recorded before its ".part" goes: a transfer has ended once both are done.
    PartFile part(temp_path_for(job.local_path, "part"));
    auto entry = download(state, job, part);
    // A failed download does not stop the worker; it moves on, and only the first failure recorded
    // is kept.
    if (!entry) {
      std::lock_guard lock(state.failures_mutex);
      if (!state.first_failure) state.first_failure = std::move(entry).error();
      continue;
    }
    // Only successful downloads count as finished files, while received_bytes already includes the
    // bytes of failed transfers.
    state.finished_files.fetch_add(1);
    {
      std::lock_guard lock(state.cache_mutex);
      // The key is the local path made valid UTF-8, the same form as the keys of the verified
      // entries it joins.
      state.cache.add(to_valid_utf8(job.local_path.native()), entry.value());
    }
    emit_progress(state);
  }
}

}  // namespace

// Example: "a b/é" becomes "a%20b/%C3%A9", one escape per UTF-8 byte, high nibble first.
std::string encode_url_path(std::string_view path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

Result<SyncSummary> sync_game_files(WindowHost& host, const ApiClient& api, std::string_view profile,
                                    std::string_view token, const Manifest& manifest, SyncOptions options) {
  auto checked = check_local_files(host, manifest, options.check);
  if (!checked) return std::move(checked).error();

  SyncState state;
  state.host = &host;
  state.api = &api;
  state.profile = std::string(profile);
  state.token = std::string(token);
  state.jobs = &checked->missing;
  state.total_files = checked->missing.size();
  for (const auto& job : checked->missing) state.total_bytes += job.size;
  state.cache = std::move(checked->verified);

  // Clamps to at least one and at most the number of missing files: transfers 0 gives 1, and 16
  // transfers for 3 missing files gives 3. With nothing missing, no thread starts.
  const std::size_t wanted = std::min<std::size_t>(std::max(1u, options.transfers), checked->missing.size());
  std::vector<std::thread> workers;
  workers.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      workers.emplace_back(transfer_worker, std::ref(state));
    } catch (const std::system_error& e) {
      // The thread error is recorded only when no worker started; otherwise the running workers
      // still claim every remaining job.
      if (workers.empty()) {
        std::lock_guard lock(state.failures_mutex);
        state.first_failure = internal_error(std::string("cannot start a transfer: ") + e.what());
      }
      break;
    }
  }
  // Workers must all be joined before the token is wiped and before the cache is read.
  for (auto& worker : workers) worker.join();
  OPENSSL_cleanse(state.token.data(), state.token.size());

  {
    // The cache is written even when a download failed, so files that did arrive are not hashed
    // again next time.
    std::lock_guard lock(state.cache_mutex);
    (void)write_file_atomic(hash_cache_path(), hash_cache_to_text(state.cache));
  }
  if (state.first_failure) return std::move(*state.first_failure);
  // A final event at the full totals, sent only on success.
  emit_launch_stage(host, LaunchStage::downloading(state.total_files, state.total_files, state.total_bytes,
                                                   state.total_bytes));
  return SyncSummary{checked->checked, state.total_files, state.total_bytes};
}

}  // namespace quillmor
