#include "gamelog/output_reader.h"

#include "gamelog/output_text.h"
#include "session/session.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmor {
namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;
constexpr int kReadsPerTurn = 16;  // between two looks at the stop request
constexpr std::size_t kTextBuffer = 64 * 1024;
constexpr int kStopLookMs = 100;

}  // namespace

ReaderStop::ReaderStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ReaderStop::~ReaderStop() {
  if (fd_ >= 0) ::close(fd_);
}

void ReaderStop::request() {
  requested_.store(true, std::memory_order_release);
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t rc = ::write(fd_, &one, sizeof one);
  }
}

OutputPump::OutputPump(std::shared_ptr<SharedGameLog> log, int fd) : log_(std::move(log)), fd_(fd) {
  buffer_.resize(kReadBuffer);
  // Full size from the start: a buffer that grew would leave its old copy of the output, which
  // may hold the token, behind unwiped. Decoding at most triples a line; masking the home
  // folder can lengthen it by a quarter.
  line_.reserve(kMaxLineBytes);
  text_.reserve(kTextBuffer);
  scratch_.reserve(kTextBuffer);
  if (fd_ >= 0) {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  } else {
    ended_ = true;
  }
}

OutputPump::~OutputPump() {
  finish();
  OPENSSL_cleanse(buffer_.data(), buffer_.size());
  wipe_string(line_);
  wipe_string(text_);
  wipe_string(scratch_);
}

void OutputPump::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ended_ = true;
}

void OutputPump::finish() {
  if (!log_) return;
  if (!line_.empty()) {
    store_line(line_);
    line_.clear();
  }
  {
    std::lock_guard lock(log_->mutex);
    flush_and_emit(log_->log);
  }
  close_fd();
  log_.reset();
}

OutputPump::Progress OutputPump::pump(int max_reads) {
  if (ended_ || !log_) return Progress::Ended;
  for (int i = 0; i < max_reads; ++i) {
    const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got > 0) {
      take_bytes(buffer_.data(), static_cast<std::size_t>(got));
      // The next line needs a new read: the file and the page get what has arrived so far.
      std::lock_guard lock(log_->mutex);
      flush_and_emit(log_->log);
      continue;
    }
    if (got == 0) {
      finish();
      return Progress::Ended;
    }
    if (errno == EINTR) {
      --i;
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::Drained;
    line_.clear();  // a failed read drops the unfinished line
    finish();
    return Progress::Ended;
  }
  return Progress::Busy;
}

void OutputPump::feed(std::string_view bytes) {
  if (bytes.empty() || !log_) return;
  take_bytes(bytes.data(), bytes.size());
  std::lock_guard lock(log_->mutex);
  flush_and_emit(log_->log);
}

void OutputPump::take_bytes(const char* data, std::size_t size) {
  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t room = kMaxLineBytes - line_.size();
    const std::size_t span = std::min(room, size - pos);
    const void* lf = std::memchr(data + pos, '\n', span);
    std::size_t take;
    if (lf != nullptr) {
      take = static_cast<std::size_t>(static_cast<const char*>(lf) - (data + pos)) + 1;
    } else if (span == room) {
      take = room;  // 16,384 bytes without a line feed form a line of their own
    } else {
      line_.append(data + pos, size - pos);
      return;
    }
    if (line_.empty()) {
      store_line(std::string_view(data + pos, take));
    } else {
      line_.append(data + pos, take);
      store_line(line_);
      line_.clear();
    }
    pos += take;
  }
}

void OutputPump::store_line(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
  decode_output_line_into(raw, text_);
  // The rules are fixed once the record is shared, so masking needs no lock.
  redact_log_line_in_place(log_->log.redactions, text_, scratch_);
  std::lock_guard lock(log_->mutex);
  push_log_line(log_->log, text_);
  if (log_->log.pending.size() > kBatchLines) flush_and_emit(log_->log);
}

void pump_game_output(std::shared_ptr<SharedGameLog> log, int fd, std::shared_ptr<const ReaderStop> stop,
                      std::string early) {
  OutputPump pump(std::move(log), fd);
  pump.feed(early);
  wipe_string(early);
  for (;;) {
    const OutputPump::Progress progress = pump.pump(kReadsPerTurn);
    if (progress == OutputPump::Progress::Ended) return;
    if (stop && stop->requested()) break;
    if (progress == OutputPump::Progress::Busy) continue;
    pollfd fds[2] = {{pump.fd(), POLLIN, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
    // Without an eventfd the stop request is only seen by looking again now and then.
    const int ready = ::poll(fds, 2, stop && stop->fd() < 0 ? kStopLookMs : -1);
    if (ready < 0 && errno != EINTR) break;
  }
  // Stopped: take what the pipe holds now, then end the stream here.
  pump.pump(kReadsPerTurn);
  pump.finish();
}

}  // namespace quillmor
