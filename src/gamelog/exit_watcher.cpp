/*
 * Watches one game launch to its end and reports it. start_output_readers gives each pipe a reader
 * thread counted by a shared latch, and keeps any pipe refused a thread as unattended.
 * watch_game_exit polls those unattended pipes itself while it waits for the game, then waits for
 * the readers up to a grace deadline and stops them after it. It then scans the kept log lines
 * with ExitScanner for a cause and a hint, closes the log, and shows the window and emits
 * launch:exit. start_exit_watcher tries a queued job, then a detached thread, then the calling
 * thread.
 */
#include "gamelog/exit_watcher.h"

#include "app/utf8.h"
#include "app/window_host.h"
#include "session/session.h"

#include <poll.h>
#include <unistd.h>

#include <thread>

namespace quillmor {
namespace {

// Counted in utf8_step steps (characters or invalid parts), not bytes.
constexpr std::size_t kCauseChars = 300;
constexpr int kReadsPerTurn = 16;
// Poll timeout per turn; it also bounds how late try_wait notices the game's end while unattended
// pipes are being read.
constexpr int kUnattendedPollMs = 50;

std::string_view trim_leading_space(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const Utf8Step step = utf8_step(line, i);
    // Also stops at an invalid byte, so a malformed prefix is kept rather than skipped.
    if (!step.valid || !is_unicode_space(step.code_point)) break;
    i += step.length;
  }
  return line.substr(i);
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_';
}

// Needs a dotted name whose parts are all non-empty runs of letters, digits, $ or _, ending in
// Exception or Error; e.g. java.io.IOException passes, while a bare Exception fails for lack of a
// dot.
bool is_exception_name(std::string_view name) {
  if (name.find('.') == std::string_view::npos) return false;
  if (!name.ends_with("Exception") && !name.ends_with("Error")) return false;
  std::size_t part = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      // Catches a leading dot, a trailing dot and two dots in a row.
      if (i == part) return false;  // empty part
      part = i + 1;
    } else if (!is_name_char(name[i])) {
      return false;
    }
  }
  return true;
}

class ExitScanner {
 public:
  void feed(std::string_view line) {
    const std::string_view t = trim_leading_space(line);
    if (t.find("Could not reserve enough space") != std::string_view::npos ||
        t.find("Invalid maximum heap size") != std::string_view::npos) {
      // heap overrides an earlier oom, while oom is set only when no hint exists yet.
      hint_ = "heap";
    } else if (t.find("java.lang.OutOfMemoryError") != std::string_view::npos && !hint_) {
      hint_ = "oom";
    }
    if (t.size() >= 3 && (t.starts_with("at ") || t.starts_with("..."))) return;
    constexpr std::string_view kCausedBy = "Caused by: ";
    if (t.starts_with(kCausedBy)) {
      // Each Caused by line replaces the earlier cause, so the last one scanned wins.
      cause_ = std::string(t.substr(kCausedBy.size()));
      return;
    }
    std::size_t start = 0;
    while (start <= t.size()) {
      std::size_t end = t.find(' ', start);
      if (end == std::string_view::npos) end = t.size();
      const std::string_view word = t.substr(start, end - start);
      if (!word.empty()) {
        const bool colon = word.back() == ':';
        const std::string_view name = colon ? word.substr(0, word.size() - 1) : word;
        // The name must carry a colon or be the line's last word; e.g. in `Exception in thread
        // "main" java.lang.RuntimeException: boom` the cause is `java.lang.RuntimeException:
        // boom`.
        if (is_exception_name(name) && (colon || end == t.size())) {
          cause_ = std::string(t.substr(start));
          return;
        }
      }
      start = end + 1;
    }
  }

  ExitExplanation result() const {
    ExitExplanation out{cause_, hint_};
    if (out.hint == "heap") {
      // A heap hint drops the cause, so only the hint reaches the payload.
      out.cause.reset();
    } else if (out.cause) {
      std::size_t chars = 0;
      for (std::size_t i = 0; i < out.cause->size();) {
        // A cause of exactly 300 characters stays whole; with 301 or more, the first 300 are kept
        // and "…" is added.
        if (chars == kCauseChars) {
          out.cause->resize(i);
          out.cause->append("…");
          break;
        }
        i += utf8_step(*out.cause, i).length;
        ++chars;
      }
    }
    return out;
  }

 private:
  std::optional<std::string> cause_;
  std::optional<std::string> hint_;
};

template <class Lines>
ExitExplanation scan_lines(const Lines& lines) {
  ExitScanner scanner;
  for (std::size_t i = 0; i < lines.size(); ++i) scanner.feed(lines[i]);
  return scanner.result();
}

// The watcher's own reading of pipes no reader thread took: until the game ends, then like a
// reader until the grace deadline.
class UnattendedPipes {
 public:
  // Each pump first stores the text read before the readers started; that copy is then wiped.
  UnattendedPipes(const std::shared_ptr<SharedGameLog>& log, std::vector<OutputReaders::Unattended> pipes) {
    for (auto& pipe : pipes) {
      pumps_.push_back(std::make_unique<OutputPump>(log, pipe.fd));
      pumps_.back()->feed(pipe.early);
      wipe_string(pipe.early);
    }
  }
  bool empty() const { return pumps_.empty(); }
  bool all_ended() const {
    for (const auto& pump : pumps_) {
      if (!pump->ended()) return false;
    }
    return true;
  }
  // Waits up to `timeout_ms` for output and stores what arrived.
  void turn(int timeout_ms) {
    std::vector<pollfd> fds;
    for (const auto& pump : pumps_) {
      if (!pump->ended()) fds.push_back({pump->fd(), POLLIN, 0});
    }
    // With every pump ended, a sleep stands in for the poll, so the wait loop is still paced.
    if (fds.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      return;
    }
    ::poll(fds.data(), fds.size(), timeout_ms);
    for (const auto& pump : pumps_) pump->pump(kReadsPerTurn);
  }
  void finish() {
    for (const auto& pump : pumps_) {
      pump->pump(kReadsPerTurn);
      pump->finish();
    }
  }

 private:
  std::vector<std::unique_ptr<OutputPump>> pumps_;
};

int wait_for_game(GameWaiter& game, UnattendedPipes& unattended) {
  // Without unattended pipes a blocking wait is enough; otherwise non-blocking checks alternate
  // with poll turns, so those pipes keep being emptied while the game runs.
  if (unattended.empty()) return game.wait();
  for (;;) {
    if (const std::optional<int> code = game.try_wait()) return *code;
    unattended.turn(kUnattendedPollMs);
  }
}

void join_readers(OutputReaders& readers, UnattendedPipes& unattended, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  bool done;
  if (unattended.empty()) {
    done = readers.wait_until(deadline);
  } else {
    for (;;) {
      // Done needs every unattended pump ended and the reader threads finished, checked without
      // waiting; otherwise another turn runs until the deadline.
      done = unattended.all_ended() && readers.wait_until(std::chrono::steady_clock::now());
      if (done || std::chrono::steady_clock::now() >= deadline) break;
      unattended.turn(kUnattendedPollMs);
    }
  }
  // Past the deadline the readers are told to stop before the unbounded wait below.
  if (!done) readers.stop();
  unattended.finish();
  readers.wait();
}

}  // namespace

bool start_detached_thread(const std::function<void()>& body) {
  try {
    std::thread(body).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

ExitExplanation explain_game_exit(const std::vector<std::string>& lines) { return scan_lines(lines); }
ExitExplanation explain_game_exit(const LineRing& lines) { return scan_lines(lines); }

Json game_exit_payload(int code, const ExitExplanation& explanation, bool hasLog) {
  Json payload = Json::object();
  payload["code"] = code;
  payload["cause"] = explanation.cause ? Json(*explanation.cause) : Json(nullptr);
  payload["hint"] = explanation.hint ? Json(*explanation.hint) : Json(nullptr);
  payload["hasLog"] = hasLog;
  return payload;
}

// Only pipes still held here are closed; take_unattended empties this list and hands the pipes to
// the caller.
OutputReaders::~OutputReaders() {
  for (auto& pipe : unattended_) {
    ::close(pipe.fd);
    wipe_string(pipe.early);
  }
}

bool OutputReaders::wait_until(std::chrono::steady_clock::time_point deadline) {
  // With no latch, start_output_readers never set this object up, so there is nothing to wait for.
  if (!latch_) return true;
  std::unique_lock lock(latch_->mutex);
  return latch_->done_cv.wait_until(lock, deadline, [&] { return latch_->running == 0; });
}

void OutputReaders::wait() {
  if (!latch_) return;
  std::unique_lock lock(latch_->mutex);
  latch_->done_cv.wait(lock, [&] { return latch_->running == 0; });
}

void OutputReaders::stop() {
  if (stop_) stop_->request();
}

OutputReaders start_output_readers(const std::shared_ptr<SharedGameLog>& log, const std::vector<int>& pipes,
                                   const ThreadStarter& startThread, std::vector<std::string> early) {
  OutputReaders readers;
  readers.latch_ = std::make_shared<OutputReaders::Latch>();
  readers.stop_ = std::make_shared<ReaderStop>();
  // Padded with empty strings so that every pipe index has an entry.
  early.resize(pipes.size());
  for (std::size_t i = 0; i < pipes.size(); ++i) {
    const int fd = pipes[i];
    if (fd < 0) continue;
    {
      std::lock_guard lock(readers.latch_->mutex);
      // The count rises before the thread starts, so a reader that ends at once cannot take it
      // below zero or signal too early.
      ++readers.latch_->running;
    }
    // Shared, so the text is still here if the thread is refused and the body never runs.
    auto first = std::make_shared<std::string>(std::move(early[i]));
    const std::function<void()> body = [log, fd, first, latch = readers.latch_, stop = readers.stop_] {
      pump_game_output(log, fd, stop, std::move(*first));
      std::lock_guard lock(latch->mutex);
      if (--latch->running == 0) latch->done_cv.notify_all();
    };
    // A refused start undoes the count and keeps the pipe and its early text for the watcher to
    // read.
    if (!startThread(body)) {
      std::lock_guard lock(readers.latch_->mutex);
      --readers.latch_->running;
      readers.unattended_.push_back({fd, std::move(*first)});
    }
  }
  return readers;
}

void watch_game_exit(GameWatch watch) {
  UnattendedPipes unattended(watch.log, watch.readers.take_unattended());
  const int code = watch.game ? wait_for_game(*watch.game, unattended) : -1;
  join_readers(watch.readers, unattended, watch.readerGrace);

  ExitExplanation explanation;
  // The scan, the closing line, the flush and the file close all happen under one hold of the
  // log's lock.
  if (watch.log) {
    std::lock_guard lock(watch.log->mutex);
    GameLog& log = watch.log->log;
    explanation = explain_game_exit(log.lines);
    push_log_line(log, "[лаунчер] Игра закрылась, код выхода " + std::to_string(code));
    flush_and_emit(log);
    log.file.close();
  }
  watch.log.reset();

  // The count and the log path are updated only after the log file is closed.
  if (watch.runningGames) watch.runningGames->fetch_sub(1);
  if (watch.gameLogPath) watch.gameLogPath->set(watch.logPath);
  if (watch.host != nullptr) {
    // Window failures are swallowed so that the exit event is still emitted.
    try {
      watch.host->show_main();
      watch.host->focus_main();
    } catch (...) {
    }
    try {
      watch.host->emit("launch:exit", game_exit_payload(code, explanation, watch.logPath.has_value()));
    } catch (...) {
    }
  }
}

void start_exit_watcher(GameWatch watch, const JobStarter& startJob, const ThreadStarter& startThread) {
  // A job queued by a runner that then failed to add a worker may still run later; whichever
  // start runs first does the watching.
  auto pending = std::make_shared<std::optional<GameWatch>>(std::move(watch));
  // claimed makes the watch run once even when a queued job and a fallback both end up calling
  // body.
  auto claimed = std::make_shared<std::atomic<bool>>(false);
  const std::function<void()> body = [pending, claimed] {
    if (claimed->exchange(true)) return;
    GameWatch taken = std::move(**pending);
    pending->reset();
    watch_game_exit(std::move(taken));
  };
  bool started = false;
  try {
    // An empty or throwing job starter counts as a refusal.
    started = startJob && startJob(body);
  } catch (...) {
    started = false;
  }
  if (started) return;
  if (startThread && startThread(body)) return;
  // As a last resort the watch runs here, and the caller blocks until the game ends.
  body();
}

}  // namespace quillmor
