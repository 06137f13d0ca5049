#include "updater/local_check.h"

#include "app/utf8.h"
#include "platform/unique_fd.h"
#include "storage/storage.h"
#include "updater/sha256.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace quillmor {
namespace {

constexpr std::size_t kReadChunk = 1 << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(150);

constexpr std::array<std::string_view, 3> kAreaNames{"client", "assets", "java"};

// Walks one opened folder (`fd` is taken over); `rel` is its area-relative path.
void walk_folder(int fd, const std::string& rel, dev_t device, const CleanupContext& context,
                 const std::vector<std::string>& verify, const std::vector<std::string>& exclusions) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) continue;
    std::string path = rel.empty() ? std::string(name) : rel + '/' + std::string(name);
    if (S_ISDIR(st.st_mode)) {
      // A mount point stands where another file system begins: not ours to clean.
      if (st.st_dev != device) continue;
      const int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walk_folder(child, path, device, context, verify, exclusions);
      continue;
    }
    if (matches_path_list(verify, path) && !matches_path_list(exclusions, path) &&
        !std::binary_search(context.files->begin(), context.files->end(), std::string_view(path))) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

// Verify entries widen what is deleted, so one that could reach outside the area is dropped.
// Exclusions are only ever compared with paths found in the walk, never walked or joined to a
// folder: each is kept as written, since dropping one would delete what it protects.
std::vector<std::string> safe_verify_entries(const std::vector<std::string>& list) {
  std::vector<std::string> kept;
  for (const auto& entry : list) {
    if (entry.empty() || is_safe_relative_path(entry)) kept.push_back(entry);
  }
  return kept;
}

// One worker's hashing of an open file; false with errno on a read failure.
bool hash_file(int fd, std::vector<char>& buffer, std::string& digest, int& error) {
  Sha256 sha;
  if (!hash_rest_of_file(fd, sha, buffer, error)) return false;
  digest = sha.hex_digest();
  return true;
}

bool lacks_exec_bits(mode_t mode) { return (mode | ((mode & 0444) >> 2)) != mode; }

void notify(HashWorkState& state) {
  { std::lock_guard lock(state.wake_mutex); }
  state.wake.notify_all();
}

void store_error(HashWorkState& state, std::string text) {
  {
    std::lock_guard lock(state.error_mutex);
    if (!state.error) state.error = std::move(text);
    state.failed.store(true);
  }
  notify(state);
}

bool has_error(const HashWorkState& state) { return state.failed.load(); }

// Each entry of the cache, in file order, as the reader finds it (a later one of the same key
// takes the place of the earlier).
using CacheSink = std::function<void(std::string& key, HashCacheEntry& entry)>;

// Reads "hash-cache.json" entry by entry: the file holds an entry per game file, and a document
// tree of them would cost more than the stat calls the cache saves. Same rules as the record
// reader: {"entries":{...}} or [{...}], other keys skipped, a second "entries" refused, a later
// duplicate entry wins, each entry exactly [size, mtime_ms, "hash"].
class CacheReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit CacheReader(const CacheSink& sink) : sink_(sink) {}

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return false; }
  bool number_unsigned(number_unsigned_t v) override {
    if (state_ == State::entry_size) {
      entry_.size = v;
      state_ = State::entry_mtime;
      return true;
    }
    if (state_ == State::entry_mtime) {
      entry_.mtime_ms = v;
      state_ = State::entry_hash;
      return true;
    }
    return scalar();
  }
  bool string(string_t& v) override {
    if (state_ == State::entry_hash) {
      entry_.hash = std::move(v);
      state_ = State::entry_end;
      return true;
    }
    return scalar();
  }
  bool key(string_t& k) override {
    if (state_ == State::root_object) {
      if (k == "entries") {
        if (seen_entries_) return false;
        seen_entries_ = true;
        state_ = State::entries_value;
      } else {
        state_ = State::skip_value;
      }
      return true;
    }
    if (state_ == State::entries) {
      key_ = std::move(k);
      state_ = State::entry_value;
      return true;
    }
    return state_ == State::skipping;
  }
  bool start_object(std::size_t) override {
    switch (state_) {
      case State::start: state_ = State::root_object; return true;
      case State::entries_value:
      case State::array_element: state_ = State::entries; return true;
      default: return open();
    }
  }
  bool start_array(std::size_t) override {
    switch (state_) {
      case State::start:
        state_ = State::array_element;
        from_array_ = true;
        return true;
      case State::entry_value: state_ = State::entry_size; return true;
      default: return open();
    }
  }
  bool end_object() override {
    if (state_ == State::skipping) return close();
    if (state_ == State::entries) {
      seen_entries_ = true;
      state_ = from_array_ ? State::array_end : State::root_object;
      return true;
    }
    if (state_ == State::root_object) {
      state_ = State::done;
      return true;
    }
    return false;
  }
  bool end_array() override {
    if (state_ == State::skipping) return close();
    if (state_ == State::entry_end) {
      sink_(key_, entry_);
      state_ = State::entries;
      return true;
    }
    if (state_ == State::array_end) {
      state_ = State::done;
      return true;
    }
    return false;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool complete() const { return state_ == State::done && seen_entries_; }

 private:
  enum class State {
    start, root_object, skip_value, skipping, entries_value, array_element, array_end, entries, entry_value,
    entry_size, entry_mtime, entry_hash, entry_end, done
  };

  // A scalar is only welcome as a skipped value.
  bool scalar() {
    if (state_ == State::skip_value) {
      state_ = State::root_object;
      return true;
    }
    return state_ == State::skipping;
  }
  bool open() {
    if (state_ == State::skip_value) {
      state_ = State::skipping;
      depth_ = 1;
      return true;
    }
    if (state_ != State::skipping) return false;
    ++depth_;
    return true;
  }
  bool close() {
    if (--depth_ == 0) state_ = State::root_object;
    return true;
  }

  State state_ = State::start;
  std::size_t depth_ = 0;
  bool seen_entries_ = false;
  bool from_array_ = false;
  std::string key_;
  HashCacheEntry entry_;
  const CacheSink& sink_;
};

// Feeds `sink` the entries of the cache file; false when anything is wrong with the file, after
// any number of entries.
bool read_hash_cache(const std::filesystem::path& file, const CacheSink& sink) {
  auto bytes = read_whole_file(file, kHashCacheCap);
  // The parser takes a NUL for the end of the input and would accept whatever follows it; a NUL
  // is never valid JSON text, inside a value or after it.
  if (!bytes || bytes->starts_with("\xEF\xBB\xBF") || bytes->find('\0') != std::string::npos) return false;
  CacheReader reader(sink);
  const bool ok = nlohmann::json::sax_parse(bytes->begin(), bytes->end(), &reader,
                                            nlohmann::detail::input_format_t::json, true);
  return ok && reader.complete();
}

// A JSON string as the JSON writer writes it in compact form (UTF-8 kept, only the quote, the
// backslash and control characters escaped).
void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    out += json_to_text(Json(std::string(text)));  // the writer's own replacement of bad bytes
    return;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kDigits[byte >> 4];
          out += kDigits[byte & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// The jobs of a manifest by area folder and path: finds a file named twice, and the job a cache
// key names. Open addressing over job indexes, so a large manifest costs a few bytes a file.
class JobIndex {
 public:
  JobIndex(const std::vector<CheckJob>& jobs, const std::array<std::uint8_t, 3>& folder_of_area)
      : jobs_(jobs), folder_of_area_(folder_of_area) {}

  // Makes room for `count` jobs (before any add).
  void reserve(std::size_t count) {
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots_.assign(size, 0);
  }
  // Adds jobs_[job] unless a job of the same folder and path is there already (false).
  bool add(std::size_t job) {
    const std::uint8_t folder = folder_of_area_[jobs_[job].area];
    const std::string_view path = jobs_[job].file->path;
    for (std::size_t at = start(folder, path);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == 0) {
        slots_[at] = static_cast<std::uint32_t>(job + 1);
        return true;
      }
      if (matches(slots_[at] - 1, folder, path)) return false;
    }
  }
  // The job of that folder and path, or -1.
  std::ptrdiff_t find(std::uint8_t folder, std::string_view path) const {
    if (slots_.empty()) return -1;
    for (std::size_t at = start(folder, path);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == 0) return -1;
      if (matches(slots_[at] - 1, folder, path)) return static_cast<std::ptrdiff_t>(slots_[at] - 1);
    }
  }

 private:
  std::size_t start(std::uint8_t folder, std::string_view path) const {
    return (std::hash<std::string_view>{}(path) + folder * 0x9E3779B97F4A7C15ull) & (slots_.size() - 1);
  }
  bool matches(std::size_t job, std::uint8_t folder, std::string_view path) const {
    return folder_of_area_[jobs_[job].area] == folder && jobs_[job].file->path == path;
  }

  const std::vector<CheckJob>& jobs_;
  const std::array<std::uint8_t, 3>& folder_of_area_;
  std::vector<std::uint32_t> slots_;  // job + 1, 0 when free
};

// Deletes what the areas' verify lists cover and no area lists. A folder shared by several
// areas is cleaned against all their files.
void clean_up_areas(const std::filesystem::path& updates, const std::array<const Area*, 3>& areas,
                    const std::array<std::uint8_t, 3>& folder_of_area) {
  for (std::size_t a = 0; a < areas.size(); ++a) {
    if (areas[a]->verify.empty()) continue;
    std::vector<std::string_view> files;
    for (std::size_t b = 0; b < areas.size(); ++b) {
      if (folder_of_area[b] != folder_of_area[a]) continue;
      for (const auto& file : areas[b]->files) files.push_back(file.path);
    }
    std::sort(files.begin(), files.end());
    const CleanupContext context{updates / areas[a]->dir, areas[a], &files};
    for (const auto& entry : areas[a]->verify) remove_extra_files(entry, context);
  }
}

}  // namespace

void HashCacheList::reserve(std::size_t entries, std::size_t text_bytes) {
  items_.reserve(entries);
  text_.reserve(text_bytes);
}

void HashCacheList::add(std::string_view key_head, std::string_view key_tail, std::uint64_t size,
                        std::uint64_t mtime_ms, std::string_view hash) {
  items_.push_back({size, mtime_ms, text_.size(), static_cast<std::uint32_t>(key_head.size() + key_tail.size()),
                    static_cast<std::uint32_t>(hash.size())});
  text_.append(key_head).append(key_tail).append(hash);
}

std::optional<HashCacheEntry> HashCacheList::find(std::string_view key) const {
  std::optional<HashCacheEntry> found;
  for_each([&](std::string_view k, std::uint64_t size, std::uint64_t mtime_ms, std::string_view hash) {
    if (!found && k == key) found = HashCacheEntry{size, mtime_ms, std::string(hash)};
  });
  return found;
}

std::string hash_cache_to_text(const HashCacheList& entries) {
  // Written straight into one string of the right size (when nothing needs escaping): the file
  // holds an entry per game file.
  const auto digits = [](std::uint64_t n) {
    std::size_t count = 1;
    while (n >= 10) {
      n /= 10;
      ++count;
    }
    return count;
  };
  std::size_t bytes = 14;
  entries.for_each([&](std::string_view key, std::uint64_t size, std::uint64_t mtime_ms, std::string_view hash) {
    bytes += key.size() + hash.size() + digits(size) + digits(mtime_ms) + 10;
  });
  std::string text;
  text.reserve(bytes);
  text += R"({"entries":{)";
  bool first = true;
  entries.for_each([&](std::string_view key, std::uint64_t size, std::uint64_t mtime_ms, std::string_view hash) {
    if (!first) text += ',';
    first = false;
    append_json_string(text, key);
    text += ":[";
    text += std::to_string(size);
    text += ',';
    text += std::to_string(mtime_ms);
    text += ',';
    append_json_string(text, hash);
    text += ']';
  });
  text += "}}";
  return text;
}

std::filesystem::path hash_cache_path() { return launcher_dir() / "hash-cache.json"; }

HashCacheMap load_hash_cache(const std::filesystem::path& file) {
  HashCacheMap entries;
  const bool ok = read_hash_cache(file, [&](std::string& key, HashCacheEntry& entry) {
    entries.insert_or_assign(std::move(key), std::move(entry));
  });
  if (!ok) return {};
  return entries;
}

std::uint64_t mtime_ms_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

Json launch_stage_to_json(const LaunchStage& stage) {
  Json j = Json::object();
  switch (stage.phase) {
    case LaunchStage::Phase::checking:
      j["phase"] = "checking";
      j["doneFiles"] = stage.doneFiles;
      j["totalFiles"] = stage.totalFiles;
      break;
    case LaunchStage::Phase::downloading:
      j["phase"] = "downloading";
      j["doneFiles"] = stage.doneFiles;
      j["totalFiles"] = stage.totalFiles;
      j["doneBytes"] = stage.doneBytes;
      j["totalBytes"] = stage.totalBytes;
      break;
    case LaunchStage::Phase::starting: j["phase"] = "starting"; break;
    case LaunchStage::Phase::running: j["phase"] = "running"; break;
  }
  return j;
}

void emit_launch_stage(WindowHost& host, const LaunchStage& stage) {
  host.emit("launch:stage", launch_stage_to_json(stage));
}

unsigned reported_processor_count() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

unsigned hash_worker_count(unsigned processors) {
  if (processors == 0) return 4;
  return processors < 8 ? processors : 8;
}

bool matches_path_list(const std::vector<std::string>& list, std::string_view path) {
  for (const auto& entry : list) {
    if (entry.empty() || path == entry) return true;
    if (path.size() > entry.size() && path.starts_with(entry) && path[entry.size()] == '/') return true;
  }
  return false;
}

void remove_extra_files(std::string_view start, const CleanupContext& context) {
  // Entries that could lead out of the area (".." parts, absolute paths) are not followed.
  if (!start.empty() && !is_safe_relative_path(start)) return;
  const int area_fd = ::open(context.area_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (area_fd < 0) return;
  struct stat area_st {};
  if (::fstat(area_fd, &area_st) != 0) {
    ::close(area_fd);
    return;
  }
  int fd = area_fd;
  std::size_t from = 0;
  while (from < start.size()) {
    const std::size_t slash = start.find('/', from);
    const std::string part(start.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    const int child = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    if (child < 0) return;
    fd = child;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != area_st.st_dev) {
      ::close(fd);
      return;
    }
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  walk_folder(fd, std::string(start), area_st.st_dev, context, safe_verify_entries(context.area->verify),
              context.area->exclusions);
}

void hash_files_worker(HashWorkState& state) {
  std::vector<char> buffer;
  std::string full_path;
  const auto& jobs = *state.jobs;
  while (!has_error(state)) {
    const std::size_t index = state.next.fetch_add(1);
    if (index >= jobs.size()) break;
    const CheckJob& job = jobs[index];
    const ManifestFile& file = *job.file;
    CheckedFile& checked = state.files[index];
    const auto path = [&]() -> const std::string& {
      return full_path.assign(state.area_paths[job.area]).append(file.path);
    };
    const int area_fd = state.area_fds[job.area];
    // Relative to the open area folder when there is one, else by the full path.
    const char* name = area_fd >= 0 ? file.path.c_str() : path().c_str();
    const int base = area_fd >= 0 ? area_fd : AT_FDCWD;
    struct stat st {};
    if (::fstatat(base, name, &st, 0) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) == file.size) {
      const std::uint64_t mtime = mtime_ms_of(st);
      bool intact = false;
      if (checked.cached && checked.cached_size == file.size && checked.cached_mtime_ms == mtime) {
        intact = checked.cached_hash_matches;
      } else {
        if (buffer.empty()) buffer.resize(kReadChunk);
        UniqueFd fd(::openat(base, name, O_RDONLY | O_CLOEXEC));
        int error = 0;
        std::string digest;
        if (fd.get() < 0) error = errno;
        if (error != 0 || !hash_file(fd.get(), buffer, digest, error)) {
          store_error(state, os_error_text(error) + ": " + path());
          break;
        }
        intact = digest == file.hash;
      }
      if (intact) {
        if (needs_exec_bits(kAreaNames[job.area], file.path) && lacks_exec_bits(st.st_mode)) {
          (void)ensure_exec_bits(path());
        }
        checked.mtime_ms = mtime;
        checked.intact = true;
      }
    }
    if (state.finished.fetch_add(1) + 1 == jobs.size()) notify(state);
  }
  {
    std::lock_guard lock(state.wake_mutex);
    --state.running;
  }
  state.wake.notify_all();
}

bool needs_exec_bits(std::string_view area, std::string_view rel_path) {
  if (area != "java") return false;
  if (rel_path == "lib/jspawnhelper") return true;
  return rel_path.starts_with("bin/") && rel_path.find('/', 4) == std::string_view::npos;
}

Status ensure_exec_bits(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return io_internal_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_internal_error(errno);
  if (!S_ISREG(st.st_mode)) return io_internal_error(EINVAL);
  const mode_t mode = st.st_mode & 07777;
  if (lacks_exec_bits(mode) && ::fchmod(fd.get(), mode | ((mode & 0444) >> 2)) != 0) return io_internal_error(errno);
  return {};
}

Result<LocalCheckResult> check_local_files(WindowHost& host, const Manifest& manifest, LocalCheckOptions options) {
  const std::filesystem::path updates = updates_dir();
  const std::array<const Area*, 3> areas{&manifest.client, &manifest.assets, &manifest.java};
  // Areas that name the same folder share it: the first of them stands for the folder.
  std::array<std::uint8_t, 3> folder_of_area{0, 1, 2};
  for (std::uint8_t a = 1; a < 3; ++a) {
    for (std::uint8_t b = 0; b < a; ++b) {
      if (areas[b]->dir == areas[a]->dir) {
        folder_of_area[a] = folder_of_area[b];
        break;
      }
    }
  }
  // Clean-up first, so that nothing is deleted while it is hashed.
  clean_up_areas(updates, areas, folder_of_area);

  HashWorkState state;
  std::array<std::string, 3> key_heads;  // the area folders as cache keys begin
  for (std::size_t a = 0; a < 3; ++a) {
    state.area_paths[a] = (updates / areas[a]->dir).native() + '/';
    key_heads[a] = to_valid_utf8(state.area_paths[a]);
  }
  // One job per manifest file, a local file named twice taken once (two downloads would share
  // one temporary file).
  std::vector<CheckJob> jobs;
  {
    std::size_t listed = 0;
    for (const Area* area : areas) listed += area->files.size();
    jobs.reserve(listed);
    JobIndex index(jobs, folder_of_area);
    index.reserve(listed);
    for (std::uint8_t a = 0; a < 3; ++a) {
      for (const auto& file : areas[a]->files) {
        jobs.push_back({&file, a});
        if (!index.add(jobs.size() - 1)) jobs.pop_back();
      }
    }
    state.files.resize(jobs.size());
    // The cache is kept only for the files of the jobs, in their own records.
    const bool cache_read = read_hash_cache(hash_cache_path(), [&](std::string& key, HashCacheEntry& entry) {
      for (std::uint8_t a = 0; a < 3; ++a) {
        if (folder_of_area[a] != a || !key.starts_with(key_heads[a])) continue;
        const std::ptrdiff_t job = index.find(a, std::string_view(key).substr(key_heads[a].size()));
        if (job < 0) return;
        CheckedFile& checked = state.files[static_cast<std::size_t>(job)];
        checked.cached = true;
        checked.cached_size = entry.size;
        checked.cached_mtime_ms = entry.mtime_ms;
        checked.cached_hash_matches = entry.hash == jobs[static_cast<std::size_t>(job)].file->hash;
        return;
      }
    });
    if (!cache_read) std::fill(state.files.begin(), state.files.end(), CheckedFile{});
  }

  state.jobs = &jobs;
  std::array<std::optional<UniqueFd>, 3> area_fds;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    area_fds[i].emplace(::open((updates / areas[i]->dir).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    state.area_fds[i] = area_fds[i]->get();
  }
  const unsigned count = hash_worker_count(options.processor_count.value_or(reported_processor_count()));
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    {
      std::lock_guard lock(state.wake_mutex);
      ++state.running;
    }
    try {
      workers.emplace_back(hash_files_worker, std::ref(state));
    } catch (const std::system_error& e) {
      {
        std::lock_guard lock(state.wake_mutex);
        --state.running;
      }
      store_error(state, std::string("cannot start a worker: ") + e.what());
      break;
    }
  }

  // Progress: at most one event per interval, and no wait once the work is done.
  while (state.finished.load() < jobs.size() && !has_error(state)) {
    emit_launch_stage(host, LaunchStage::checking(state.finished.load(), jobs.size()));
    std::unique_lock lock(state.wake_mutex);
    state.wake.wait_for(lock, kProgressInterval, [&] {
      return state.finished.load() >= jobs.size() || state.running == 0 || has_error(state);
    });
  }
  for (auto& worker : workers) worker.join();

  if (state.error) return internal_error(*state.error);
  emit_launch_stage(host, LaunchStage::checking(jobs.size(), jobs.size()));

  LocalCheckResult result;
  result.checked = jobs.size();
  std::size_t intact = 0;
  std::size_t text = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!state.files[i].intact) continue;
    ++intact;
    text += key_heads[jobs[i].area].size() + jobs[i].file->path.size() + jobs[i].file->hash.size();
  }
  result.verified.reserve(intact, text);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const ManifestFile& file = *jobs[i].file;
    const std::uint8_t area = jobs[i].area;
    if (!state.files[i].intact) {
      result.missing.push_back(
          FileJob{file.path, file.hash, state.area_paths[area] + file.path, std::string(kAreaNames[area]), file.size});
    } else if (is_valid_utf8(file.path)) {
      result.verified.add(key_heads[area], file.path, file.size, state.files[i].mtime_ms, file.hash);
    } else {
      result.verified.add(to_valid_utf8(state.area_paths[area] + file.path), {}, file.size, state.files[i].mtime_ms,
                          file.hash);
    }
  }
  return result;
}

}  // namespace quillmor
