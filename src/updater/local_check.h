// The local check of a verified manifest: clean-up of unlisted files, hashing on up to eight
// threads with a size-and-time cache, and the "launch:stage" progress event.
#pragma once

#include "app/command_error.h"
#include "app/json.h"
#include "app/window_host.h"
#include "updater/manifest.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillmor {

struct FileJob {
  std::string rel_path;             // as in the manifest
  std::string hash;                 // as in the manifest
  std::filesystem::path local_path; // updates_dir() / dir + "/" + rel_path
  std::string area;                 // "client", "assets" or "java"
  std::uint64_t size = 0;
};

struct HashCacheEntry {
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  std::string hash;  // 64 lower-case hex digits

  bool operator==(const HashCacheEntry&) const = default;
};

// Keys: the local path text.
using HashCacheMap = std::unordered_map<std::string, HashCacheEntry>;

// "hash-cache.json": {"entries":{"<local path>":[size,mtime_ms,"hash"],...}}.

// Compact text in the file's format (members in no particular order).
std::string hash_cache_to_text(const HashCacheMap& entries);
std::filesystem::path hash_cache_path();  // launcher_dir() / "hash-cache.json"
// The most of the cache file that is read. A real cache holds one entry of a few hundred bytes at
// most per game file, and a manifest (at most 64 MiB of such entries) names them: this is far
// above any real cache, and a larger file reads as an unreadable one.
inline constexpr std::size_t kHashCacheCap = std::size_t{256} << 20;  // 256 MiB
// The cache file's entries; anything wrong with the file (kHashCacheCap passed, no regular file)
// reads as an empty cache.
HashCacheMap load_hash_cache(const std::filesystem::path& file);

// Whole milliseconds since 1970 of a file's last write time; 0 before 1970.
std::uint64_t mtime_ms_of(const struct stat& st);

struct LocalCheckResult {
  std::vector<FileJob> missing;  // job order
  HashCacheMap verified;
  // Files checked, the total of the "checking" events: one per job, so a local file the manifest
  // names twice counts once.
  std::uint64_t checked = 0;
};

// The payload of "launch:stage".
struct LaunchStage {
  enum class Phase { checking, downloading, starting, running };
  Phase phase = Phase::checking;
  std::uint64_t doneFiles = 0;
  std::uint64_t totalFiles = 0;
  std::uint64_t doneBytes = 0;
  std::uint64_t totalBytes = 0;

  static LaunchStage checking(std::uint64_t done, std::uint64_t total) {
    return {Phase::checking, done, total, 0, 0};
  }
  static LaunchStage downloading(std::uint64_t done_files, std::uint64_t total_files, std::uint64_t done_bytes,
                                 std::uint64_t total_bytes) {
    return {Phase::downloading, done_files, total_files, done_bytes, total_bytes};
  }
};

// {"phase":...} followed by the counts of that phase, in order.
Json launch_stage_to_json(const LaunchStage& stage);
void emit_launch_stage(WindowHost& host, const LaunchStage& stage);

// Processor count as the system reports it (0 when unknown), and the number of hashing threads
// for it: 4 for 0, otherwise at most 8.
unsigned reported_processor_count();
unsigned hash_worker_count(unsigned processors);

struct LocalCheckOptions {
  std::optional<unsigned> processor_count;  // default: reported_processor_count()
};

// Deletes unlisted files in the areas' verify folders, then decides for every manifest file
// whether the local copy is intact. A file listed twice (same area folder and path) is checked
// once. Blocks; emits "checking" progress on `host` at most every 150 ms.
Result<LocalCheckResult> check_local_files(WindowHost& host, Manifest manifest, LocalCheckOptions options = {});

// True when `path` equals an entry, lies below one ("entry/..."), or an entry is "".
bool matches_path_list(const std::vector<std::string>& list, std::string_view path);

struct CleanupContext {
  std::filesystem::path area_dir;
  const Area* area = nullptr;
  // Paths listed for this folder (by every area that names it).
  const std::unordered_set<std::string>* files = nullptr;
};

// Walks the area-relative folder `start` ("" = the whole area) and deletes each file that a
// verify entry covers, no exclusion covers and the file set does not list. Symbolic links are
// neither followed nor deleted, other file systems are not entered, folders are kept, and
// every failure is ignored. An unsafe `start` is not walked.
void remove_extra_files(std::string_view start, const CleanupContext& context);

// Shared state of the hashing threads.
struct HashWorkState {
  const std::vector<FileJob>* jobs = nullptr;
  const HashCacheMap* cache = nullptr;
  // Open area folders by area ("client", "assets", "java"), or -1: files are looked up relative
  // to them, which spares resolving the updates folder's path again for every file.
  std::array<int, 3> area_fds{-1, -1, -1};
  std::vector<std::optional<std::pair<std::string, HashCacheEntry>>> slots;  // one per job
  std::unique_ptr<std::mutex[]> slot_mutexes;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  std::mutex error_mutex;
  std::optional<std::string> error;  // the first I/O failure's text, under error_mutex
  std::atomic<bool> failed{false};   // set once error is
  std::mutex wake_mutex;
  std::condition_variable wake;  // a worker ended or finished a job
  std::size_t running = 0;       // workers still running, under wake_mutex
};
void hash_files_worker(HashWorkState& state);

// The java area's bin/* and lib/jspawnhelper must be executable.
bool needs_exec_bits(const FileJob& job);
// Adds execute bits wherever read bits are set, without following a symbolic link. The check
// calls it for such a file it finds intact; a download gets the bits before it is moved in.
Status ensure_exec_bits(const std::filesystem::path& file);

// One job per manifest file (client, assets, java; list order), a local file named twice
// taken once.
std::vector<FileJob> manifest_jobs(const Manifest& manifest);

}  // namespace quillmor
