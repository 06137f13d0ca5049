#include "updater/local_check.h"

#include "app/utf8.h"
#include "platform/unique_fd.h"
#include "storage/storage.h"
#include "updater/sha256.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

namespace quillmor {
namespace {

constexpr std::size_t kReadChunk = 1 << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(150);

std::string cache_key(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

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
    if (matches_path_list(verify, path) && !matches_path_list(exclusions, path) && !context.files->contains(path)) {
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

std::size_t area_index(std::string_view area) { return area == "client" ? 0 : area == "assets" ? 1 : 2; }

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

// Reads "hash-cache.json" straight into the map: the file holds an entry per game file, and a
// document tree of them would cost more than the stat calls the cache saves. Same rules as the
// record reader: {"entries":{...}} or [{...}], other keys skipped, a second "entries" refused,
// a later duplicate entry wins, each entry exactly [size, mtime_ms, "hash"].
class CacheReader : public nlohmann::json_sax<nlohmann::json> {
 public:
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
      entries_.insert_or_assign(std::move(key_), std::move(entry_));
      entry_ = {};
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
  HashCacheMap entries() && { return std::move(entries_); }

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
  HashCacheMap entries_;
};

}  // namespace

std::string hash_cache_to_text(const HashCacheMap& entries) {
  // Built by hand: an ordered JSON object of many members would be quadratic to fill.
  std::string text = R"({"entries":{)";
  bool first = true;
  for (const auto& [key, entry] : entries) {
    if (!first) text += ',';
    first = false;
    text += json_to_text(Json(key));
    text += ":[" + std::to_string(entry.size) + ',' + std::to_string(entry.mtime_ms) + ',';
    text += json_to_text(Json(entry.hash));
    text += ']';
  }
  text += "}}";
  return text;
}

std::filesystem::path hash_cache_path() { return launcher_dir() / "hash-cache.json"; }

HashCacheMap load_hash_cache(const std::filesystem::path& file) {
  auto bytes = read_whole_file(file, kHashCacheCap);
  // The parser takes a NUL for the end of the input and would accept whatever follows it; a NUL
  // is never valid JSON text, inside a value or after it.
  if (!bytes || bytes->starts_with("\xEF\xBB\xBF") || bytes->find('\0') != std::string::npos) return {};
  CacheReader reader;
  const bool ok = nlohmann::json::sax_parse(bytes->begin(), bytes->end(), &reader,
                                            nlohmann::detail::input_format_t::json, true);
  if (!ok || !reader.complete()) return {};
  return std::move(reader).entries();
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
  const auto& jobs = *state.jobs;
  while (!has_error(state)) {
    const std::size_t index = state.next.fetch_add(1);
    if (index >= jobs.size()) break;
    const FileJob& job = jobs[index];
    const int area_fd = state.area_fds[area_index(job.area)];
    // Relative to the open area folder when there is one, else by the full path.
    const char* name = area_fd >= 0 ? job.rel_path.c_str() : job.local_path.c_str();
    const int base = area_fd >= 0 ? area_fd : AT_FDCWD;
    struct stat st {};
    if (::fstatat(base, name, &st, 0) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) == job.size) {
      std::string key = cache_key(job.local_path);
      const std::uint64_t mtime = mtime_ms_of(st);
      std::string digest;
      const auto cached = state.cache->find(key);
      if (cached != state.cache->end() && cached->second.size == job.size && cached->second.mtime_ms == mtime) {
        digest = cached->second.hash;
      } else {
        if (buffer.empty()) buffer.resize(kReadChunk);
        UniqueFd fd(::openat(base, name, O_RDONLY | O_CLOEXEC));
        int error = 0;
        if (fd.get() < 0) error = errno;
        if (error != 0 || !hash_file(fd.get(), buffer, digest, error)) {
          store_error(state, os_error_text(error) + ": " + job.local_path.string());
          break;
        }
      }
      if (digest == job.hash) {
        if (needs_exec_bits(job) && lacks_exec_bits(st.st_mode)) (void)ensure_exec_bits(job.local_path);
        std::lock_guard lock(state.slot_mutexes[index]);
        state.slots[index].emplace(std::move(key), HashCacheEntry{job.size, mtime, std::move(digest)});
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

bool needs_exec_bits(const FileJob& job) {
  if (job.area != "java") return false;
  if (job.rel_path == "lib/jspawnhelper") return true;
  return job.rel_path.starts_with("bin/") && job.rel_path.find('/', 4) == std::string::npos;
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

std::vector<FileJob> manifest_jobs(const Manifest& manifest) {
  const std::filesystem::path updates = updates_dir();
  std::vector<FileJob> jobs;
  std::unordered_set<std::string> seen;
  const std::array<std::pair<const char*, const Area*>, 3> areas{
      {{"client", &manifest.client}, {"assets", &manifest.assets}, {"java", &manifest.java}}};
  for (const auto& [name, area] : areas) {
    const std::string base = (updates / area->dir).native() + '/';
    for (const auto& file : area->files) {
      std::filesystem::path local = base + file.path;
      // The same local file twice would give two downloads one temporary file.
      if (!seen.insert(local.native()).second) continue;
      jobs.push_back(FileJob{file.path, file.hash, std::move(local), name, file.size});
    }
  }
  return jobs;
}

Result<LocalCheckResult> check_local_files(WindowHost& host, Manifest manifest, LocalCheckOptions options) {
  // Clean-up first, so that nothing is deleted while it is hashed. A folder shared by several
  // areas is cleaned against all their files.
  const std::filesystem::path updates = updates_dir();
  const std::array<const Area*, 3> areas{&manifest.client, &manifest.assets, &manifest.java};
  std::map<std::string, std::unordered_set<std::string>> files_by_dir;
  for (const Area* area : areas) {
    auto& set = files_by_dir[area->dir];
    for (const auto& file : area->files) set.insert(file.path);
  }
  for (const Area* area : areas) {
    const CleanupContext context{updates / area->dir, area, &files_by_dir[area->dir]};
    for (const auto& entry : area->verify) remove_extra_files(entry, context);
  }

  const HashCacheMap cache = load_hash_cache(hash_cache_path());
  const std::vector<FileJob> jobs = manifest_jobs(manifest);

  HashWorkState state;
  state.jobs = &jobs;
  state.cache = &cache;
  state.slots.resize(jobs.size());
  state.slot_mutexes = std::make_unique<std::mutex[]>(jobs.size());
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
  result.verified.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (state.slots[i]) {
      result.verified.insert_or_assign(std::move(state.slots[i]->first), std::move(state.slots[i]->second));
    } else {
      result.missing.push_back(jobs[i]);
    }
  }
  return result;
}

}  // namespace quillmor
