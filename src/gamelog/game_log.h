// The log of one launch: the lines the launcher and the game wrote, masked, in a file, in memory
// for the exit report, and in batches for the page ("game:log").
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

class WindowHost;

// One masking rule: every occurrence of `needle` becomes `replacement`.
struct Redaction {
  Redaction(std::string_view n, std::string_view r) : needle(n), replacement(r) {}
  Redaction(const Redaction&) = delete;
  Redaction& operator=(const Redaction&) = delete;
  ~Redaction();  // the needle is a secret (token, property value): wiped

  std::string needle;
  std::string replacement;
};

using Redactions = std::vector<std::unique_ptr<Redaction>>;

// The rules in order, then any run that looks like a signed token ("eyJ" ... with two dots, at
// least 20 bytes) becomes "***".
std::string redact_log_line(const Redactions& redactions, std::string_view line);
// The same on a line in place (a reader's reused buffer); `scratch` is reused too.
void redact_log_line_in_place(const Redactions& redactions, std::string& line, std::string& scratch);

// The last `capacity` lines, oldest first. Slots are reused, so storing a line rarely allocates.
class LineRing {
 public:
  explicit LineRing(std::size_t capacity) : slots_(capacity) {}
  void push(std::string_view line);
  std::size_t size() const { return size_; }
  // i = 0 is the oldest kept line.
  const std::string& operator[](std::size_t i) const { return slots_[(start_ + i) % slots_.size()]; }
  std::vector<std::string> to_vector() const;

 private:
  std::vector<std::string> slots_;
  std::size_t start_ = 0;
  std::size_t size_ = 0;
};

// The log file behind a 64 KiB buffer. Closed for good at the first failed write (also one that
// stopped part-way) and at the size cap, so the file never goes on after a gap.
class LogFile {
 public:
  LogFile() = default;
  explicit LogFile(int fd);  // takes ownership; a negative fd is a closed file
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // Takes ownership of an open file (closing the one held before).
  void adopt(int fd);
  bool is_open() const { return fd_ >= 0; }
  // False on a write error (the bytes may be partly written); the file is then closed.
  bool write(std::string_view bytes);
  bool flush();
  void close();  // flush attempted, errors ignored

 private:
  bool write_through(std::string_view bytes);  // unbuffered; closes the file on failure
  void release();                              // closes without writing the buffer

  int fd_ = -1;
  std::string buffer_;
};

inline constexpr std::uint64_t kGameLogCap = 33'554'432;  // 32 MiB
inline constexpr std::size_t kKeptLines = 400;
inline constexpr std::size_t kBatchLines = 255;  // a batch goes out once more lines than this wait
inline constexpr std::string_view kLogCutLine = "[лог обрезан: больше 32 МБ]";

using GameLogEmitter = std::function<void(std::vector<std::string> batch)>;

struct GameLog {
  LineRing lines{kKeptLines};
  Redactions redactions;  // fixed once the record is shared
  std::vector<std::string> pending;
  LogFile file;
  std::uint64_t written = 0;
  GameLogEmitter emitter;  // empty: lines are not queued for the page
};

// The record shared by "play", the two readers and the exit watcher; `mutex` guards `log`.
struct SharedGameLog {
  std::mutex mutex;
  GameLog log;
};

// With the lock held: to the file (up to the cap), to `pending` when there is an emitter, to
// `lines`.
void push_log_line(GameLog& log, std::string_view line);
// With the lock held: flushes the file (a failure closes it for good, nothing is reported) and
// hands `pending`, when not empty, to the emitter as one batch.
void flush_and_emit(GameLog& log);

// Emits "game:log" with the batch as a JSON array of strings; failures are ignored.
void emit_game_log(WindowHost& host, std::vector<std::string> batch);

// The files of `folder` named game-*.log (valid UTF-8 names; links followed), in listing order;
// nothing when the folder cannot be listed. Entries that cannot be examined, and folders, are
// skipped.
std::vector<std::filesystem::path> find_game_logs(const std::filesystem::path& folder);

}  // namespace quillmor
