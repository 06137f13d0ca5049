#include "launch/vouched_files.h"

#include "platform/unique_fd.h"
#include "updater/local_check.h"
#include "updater/manifest.h"
#include "updater/sha256.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>

namespace quillmor {

namespace {

struct Known {
  FileIdentity identity;
  std::array<std::uint8_t, 32> sha256{};
};

// Files this run has hashed and found right, by path: those of the last game start only.
std::mutex g_known_mutex;
std::unordered_map<std::string, Known> g_known;

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), ns_of(st.st_mtim),
          ns_of(st.st_ctim)};
}

std::optional<std::uint64_t> file_system_type(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return std::nullopt;
  return static_cast<std::make_unsigned_t<decltype(fs.f_type)>>(fs.f_type);
}

bool lease_sees_every_writer(std::uint64_t fs_type) {
  switch (fs_type) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

namespace {

// True when no one has the file open for writing at this moment: on the file systems where the
// lease sees every writer, the kernel grants a read lease only then. A writer that was already
// there could change the file later without touching its times (a write held up half-way, or a
// page it keeps mapped and dirty); one that comes later has to open it and changes its change
// time with its first write. The lease is let go at once; should a writer arrive in between, its
// notice comes as SIGURG, which is ignored, not as the fatal SIGIO.
bool no_writer(int fd, FileSystemTypeOf fs_type_of) {
  const std::optional<std::uint64_t> fs_type = fs_type_of(fd);
  if (!fs_type || !lease_sees_every_writer(*fs_type)) return false;
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0 || ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return false;
  (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
  return true;
}

struct HashJob {
  SealedEntry* entry = nullptr;
  std::filesystem::path file;
  FileIdentity identity;
  bool right = false;  // written by the one worker that takes the job
};

bool digest_matches(int fd, const std::array<std::uint8_t, 32>& expected, std::vector<char>& buffer) {
  Sha256 sha;
  int error = 0;
  return hash_rest_of_file(fd, sha, buffer, error) && sha.digest() == expected;
}

void hash_jobs(std::vector<HashJob>& jobs, FileSystemTypeOf fs_type_of) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    std::vector<char> buffer(std::size_t{1} << 20);
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < jobs.size();) {
      HashJob& job = jobs[i];
      // Not blocking: a FIFO put in the file's place does not hold the start up.
      const UniqueFd fd(::open(job.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
      struct stat st {};
      job.right = fd.valid() && no_writer(fd.get(), fs_type_of) && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                  identity_of(st) == job.identity && digest_matches(fd.get(), job.entry->sha256, buffer);
    }
  };
  const std::size_t wanted = std::min<std::size_t>(hash_worker_count(reported_processor_count()), jobs.size());
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads; this one takes what is left
    }
  }
  work();
  for (auto& t : helpers) t.join();
}

}  // namespace

std::int64_t wall_clock_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return ns_of(now);
}

VouchSummary vouch_for_files(const std::filesystem::path& folder, std::vector<SealedEntry>& files,
                             std::int64_t now_ns, FileSystemTypeOf fs_type_of) {
  const std::int64_t settled_before = now_ns - std::chrono::nanoseconds(kSettledAge).count();
  std::unordered_map<std::string, Known> known;
  {
    std::lock_guard lock(g_known_mutex);
    known.swap(g_known);
  }

  VouchSummary summary;
  std::unordered_map<std::string, Known> now_known;
  std::vector<HashJob> jobs;
  std::vector<std::string> job_keys;
  for (SealedEntry& entry : files) {
    entry.identity.reset();
    if (!is_safe_relative_path(entry.path)) continue;
    std::filesystem::path file = folder / entry.path;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != entry.size) {
      continue;
    }
    const FileIdentity identity = identity_of(st);
    if (identity.ctime_ns >= settled_before) continue;  // changed too recently to be told apart
    std::string key = file.native();
    if (const auto it = known.find(key);
        it != known.end() && it->second.identity == identity && it->second.sha256 == entry.sha256) {
      entry.identity = identity;
      now_known.emplace(std::move(key), it->second);
      ++summary.vouched;
      continue;
    }
    jobs.push_back({&entry, std::move(file), identity, false});
    job_keys.push_back(std::move(key));
  }

  hash_jobs(jobs, fs_type_of);
  summary.hashed = jobs.size();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!jobs[i].right) continue;
    jobs[i].entry->identity = jobs[i].identity;
    now_known.insert_or_assign(std::move(job_keys[i]), Known{jobs[i].identity, jobs[i].entry->sha256});
    ++summary.vouched;
  }

  std::lock_guard lock(g_known_mutex);
  g_known = std::move(now_known);
  return summary;
}

void forget_vouched_files() {
  std::lock_guard lock(g_known_mutex);
  g_known.clear();
}

}  // namespace quillmor
