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

// Cache entries as the check and the downloads hand them on, one per game file: the key and
// hash texts of all entries share one buffer, so a list of many costs little more than its text.
// Each key is added once.
class HashCacheList {
 public:
  void reserve(std::size_t entries, std::size_t text_bytes);
  // The key is `key_head` followed by `key_tail`.
  void add(std::string_view key_head, std::string_view key_tail, std::uint64_t size, std::uint64_t mtime_ms,
           std::string_view hash);
  void add(std::string_view key, const HashCacheEntry& entry) { add(key, {}, entry.size, entry.mtime_ms, entry.hash); }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // The entry of `key`, found by walking the list.
  std::optional<HashCacheEntry> find(std::string_view key) const;
  // Calls f(key, size, mtime_ms, hash) for each entry, in the order they were added.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& item : items_) {
      const std::string_view key(text_.data() + item.offset, item.key_bytes);
      f(key, item.size, item.mtime_ms, std::string_view(key.data() + item.key_bytes, item.hash_bytes));
    }
  }

 private:
  struct Item {
    std::uint64_t size = 0;
    std::uint64_t mtime_ms = 0;
    std::size_t offset = 0;  // of the key in text_; the hash follows it
    std::uint32_t key_bytes = 0;
    std::uint32_t hash_bytes = 0;
  };
  std::string text_;
  std::vector<Item> items_;
};

// "hash-cache.json": {"entries":{"<local path>":[size,mtime_ms,"hash"],...}}.

// Compact text in the file's format, the members in the list's order.
std::string hash_cache_to_text(const HashCacheList& entries);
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
  HashCacheList verified;        // job order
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
Result<LocalCheckResult> check_local_files(WindowHost& host, const Manifest& manifest, LocalCheckOptions options = {});

// True when `path` equals an entry, lies below one ("entry/..."), or an entry is "".
bool matches_path_list(const std::vector<std::string>& list, std::string_view path);

struct CleanupContext {
  std::filesystem::path area_dir;
  const Area* area = nullptr;
  // Paths listed for this folder (by every area that names it), sorted.
  const std::vector<std::string_view>* files = nullptr;
};

// Walks the area-relative folder `start` ("" = the whole area) and deletes each file that a
// verify entry covers, no exclusion covers and the file set does not list. Symbolic links are
// neither followed nor deleted, other file systems are not entered, folders are kept, and
// every failure is ignored. An unsafe `start` is not walked.
void remove_extra_files(std::string_view start, const CleanupContext& context);

// One manifest file to check: the manifest's record and its area (0 client, 1 assets, 2 java).
struct CheckJob {
  const ManifestFile* file = nullptr;
  std::uint8_t area = 0;
};

// What the check learns of one job: the cache's entry for its file, if any (with whether the
// cached hash is the manifest's), and, once checked, whether the file is intact and its time.
struct CheckedFile {
  std::uint64_t cached_size = 0;
  std::uint64_t cached_mtime_ms = 0;
  std::uint64_t mtime_ms = 0;
  bool cached = false;
  bool cached_hash_matches = false;
  bool intact = false;
};

// Shared state of the hashing threads. Each job's CheckedFile is written only by the worker that
// took the job, and read by the check once every worker has been joined.
struct HashWorkState {
  const std::vector<CheckJob>* jobs = nullptr;
  // Each area's folder followed by "/", as the local paths begin.
  std::array<std::string, 3> area_paths;
  // Open area folders by area, or -1: files are looked up relative to them, which spares
  // resolving the updates folder's path again for every file.
  std::array<int, 3> area_fds{-1, -1, -1};
  std::vector<CheckedFile> files;  // one per job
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
bool needs_exec_bits(std::string_view area, std::string_view rel_path);
inline bool needs_exec_bits(const FileJob& job) { return needs_exec_bits(job.area, job.rel_path); }
// Adds execute bits wherever read bits are set, without following a symbolic link. The check
// calls it for such a file it finds intact; a download gets the bits before it is moved in.
Status ensure_exec_bits(const std::filesystem::path& file);

}  // namespace quillmor
