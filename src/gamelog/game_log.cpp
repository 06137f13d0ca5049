#include "gamelog/game_log.h"

#include "app/json.h"
#include "app/utf8.h"
#include "app/window_host.h"
#include "platform/unique_fd.h"
#include "session/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <system_error>

namespace quillmor {
namespace {

constexpr std::size_t kFileBuffer = 64 * 1024;

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Replaces every occurrence of `needle` in `line`; false (and nothing touched) when there is none.
bool replace_all(std::string& line, std::string_view needle, std::string_view replacement, std::string& scratch) {
  std::size_t at = line.find(needle);
  if (at == std::string::npos) return false;
  scratch.clear();
  std::size_t from = 0;
  while (at != std::string::npos) {
    scratch.append(line, from, at - from);
    scratch.append(replacement);
    from = at + needle.size();
    at = line.find(needle, from);
  }
  scratch.append(line, from, std::string::npos);
  line.swap(scratch);
  return true;
}

// Runs of token characters that start with "eyJ", hold two dots and are at least 20 bytes long.
void mask_signed_tokens(std::string& line, std::string& scratch) {
  std::size_t at = line.find("eyJ");
  if (at == std::string::npos) return;
  scratch.clear();
  std::size_t copied = 0;
  while (at != std::string::npos) {
    std::size_t end = at;
    std::size_t dots = 0;
    while (end < line.size() && is_token_char(line[end])) {
      if (line[end] == '.') ++dots;
      ++end;
    }
    if (end - at >= 20 && dots >= 2) {
      scratch.append(line, copied, at - copied);
      scratch.append("***");
      copied = end;
      at = line.find("eyJ", end);
    } else {
      at = line.find("eyJ", at + 3);
    }
  }
  if (copied == 0) return;
  scratch.append(line, copied, std::string::npos);
  line.swap(scratch);
}

}  // namespace

Redaction::~Redaction() { wipe_string(needle); }

void redact_log_line_in_place(const Redactions& redactions, std::string& line, std::string& scratch) {
  for (const auto& rule : redactions) {
    if (!rule->needle.empty()) replace_all(line, rule->needle, rule->replacement, scratch);
  }
  mask_signed_tokens(line, scratch);
}

std::string redact_log_line(const Redactions& redactions, std::string_view line) {
  std::string out(line);
  std::string scratch;
  redact_log_line_in_place(redactions, out, scratch);
  return out;
}

void LineRing::push(std::string_view line) {
  if (slots_.empty()) return;
  if (size_ < slots_.size()) {
    slots_[(start_ + size_) % slots_.size()].assign(line);
    ++size_;
  } else {
    slots_[start_].assign(line);
    start_ = (start_ + 1) % slots_.size();
  }
}

std::vector<std::string> LineRing::to_vector() const {
  std::vector<std::string> out;
  out.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) out.push_back((*this)[i]);
  return out;
}

LogFile::LogFile(int fd) : fd_(fd) {
  if (fd_ >= 0) buffer_.reserve(kFileBuffer);
}

LogFile::~LogFile() { close(); }

void LogFile::adopt(int fd) {
  close();
  fd_ = fd;
  if (fd_ >= 0) buffer_.reserve(kFileBuffer);
}

bool LogFile::write_through(std::string_view bytes) {
  if (write_all(fd_, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) == 0) return true;
  // Whatever comes later would follow a gap, or a line cut part-way, with nothing to show for it.
  release();
  return false;
}

bool LogFile::flush() {
  if (fd_ < 0) return false;
  const bool written = write_through(buffer_);
  buffer_.clear();
  return written;
}

bool LogFile::write(std::string_view bytes) {
  if (fd_ < 0) return false;
  if (buffer_.size() + bytes.size() > kFileBuffer) {
    if (!flush()) return false;
    if (bytes.size() >= kFileBuffer) return write_through(bytes);
  }
  buffer_.append(bytes);
  return true;
}

void LogFile::close() {
  flush();
  release();
}

void LogFile::release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  std::string().swap(buffer_);
}

void push_log_line(GameLog& log, std::string_view line) {
  if (log.file.is_open()) {
    if (log.written + line.size() + 2 > kGameLogCap) {
      log.file.write(kLogCutLine);
      log.file.write("\r\n");
      log.file.close();
    } else if (log.file.write(line) && log.file.write("\r\n")) {
      log.written += line.size() + 2;
    } else {
      log.file.close();
    }
  }
  if (log.emitter) log.pending.emplace_back(line);
  log.lines.push(line);
}

void flush_and_emit(GameLog& log) {
  if (log.file.is_open()) log.file.flush();
  if (log.emitter && !log.pending.empty()) {
    std::vector<std::string> batch;
    batch.swap(log.pending);
    log.emitter(std::move(batch));
  }
}

void emit_game_log(WindowHost& host, std::vector<std::string> batch) {
  try {
    Json payload = Json::array();
    for (auto& line : batch) payload.push_back(std::move(line));
    host.emit("game:log", payload);
  } catch (...) {
    // A batch that cannot reach the page is dropped; the file and the exit report keep it.
  }
}

std::vector<std::filesystem::path> find_game_logs(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return found;
  // A failed read of the listing itself ends it: nothing after it can be reached.
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || !name.starts_with("game-") || !name.ends_with(".log")) continue;
    // An entry that cannot be examined (a link to nothing, one removed meanwhile) or is no file
    // is no log: it is passed over, and the listing goes on.
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found.push_back(it->path());
  }
  return found;
}

}  // namespace quillmor
