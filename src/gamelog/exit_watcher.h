// The end of a launch: the output readers' threads, the wait for the game's end, the cause and
// hint found in the last lines, and the closing steps up to "launch:exit".
#pragma once

#include "app/app_state.h"
#include "app/json.h"
#include "gamelog/game_log.h"
#include "gamelog/output_reader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmor {

class WindowHost;

// The running game as the watcher sees it. Codes: the exit status, 128 + signal number when it
// was killed, -1 when the wait failed.
class GameWaiter {
 public:
  virtual ~GameWaiter() = default;
  // Blocks until the game has ended (reaping it).
  virtual int wait() = 0;
  // Does not block: the code once the game has ended (reaping it), none while it runs.
  virtual std::optional<int> try_wait() = 0;
};

// Starts `body` on a thread of its own; false when the system refuses one (the body is then
// not run). The default makes a detached std::thread.
using ThreadStarter = std::function<bool(const std::function<void()>& body)>;
bool start_detached_thread(const std::function<void()>& body);
// Queues `body` as a blocking job (TaskRunner::spawn); false when refused.
using JobStarter = std::function<bool(std::function<void()> body)>;

// --- cause and hint ------------------------------------------------------------------------------

struct ExitExplanation {
  std::optional<std::string> cause;  // at most 300 characters, then "…"
  std::optional<std::string> hint;   // "heap" or "oom"

  bool operator==(const ExitExplanation&) const = default;
};

// Scans the lines oldest first: the most recent exception line gives the cause, "Could not
// reserve enough space" / "Invalid maximum heap size" the hint "heap" (and no cause),
// "java.lang.OutOfMemoryError" the hint "oom".
ExitExplanation explain_game_exit(const std::vector<std::string>& lines);
ExitExplanation explain_game_exit(const LineRing& lines);

// The "launch:exit" payload: {"code", "cause", "hint", "hasLog"} in that order.
Json game_exit_payload(int code, const ExitExplanation& explanation, bool hasLog);

// --- readers ---------------------------------------------------------------------------------------

// The reader threads of one launch, and the pipes no thread could be started for (the watcher
// reads those itself, so a game is never left writing into a pipe nobody empties).
class OutputReaders {
 public:
  OutputReaders() = default;
  OutputReaders(OutputReaders&&) = default;
  OutputReaders& operator=(OutputReaders&&) = default;
  ~OutputReaders();  // closes pipes never handed to anyone

  // Waits for every reader thread until the deadline; false when one still runs.
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  void wait();
  // Readers stop waiting for output and end with what the pipes hold.
  void stop();
  // A pipe no thread took, with what was read from it before the readers started.
  struct Unattended {
    int fd = -1;
    std::string early;
  };
  // The pipes no thread took (owned by the caller from now on).
  std::vector<Unattended> take_unattended() { return std::exchange(unattended_, {}); }

 private:
  friend OutputReaders start_output_readers(const std::shared_ptr<SharedGameLog>&, const std::vector<int>&,
                                            const ThreadStarter&, std::vector<std::string>);
  struct Latch {
    std::mutex mutex;
    std::condition_variable done_cv;
    std::size_t running = 0;
  };
  std::shared_ptr<Latch> latch_;
  std::shared_ptr<ReaderStop> stop_;
  std::vector<Unattended> unattended_;
};

// One reader thread per pipe (negative fds are absent pipes and get none). The fds are owned.
// `early[i]`, when given, is what was already read from pipes[i]; its reader stores it first.
OutputReaders start_output_readers(const std::shared_ptr<SharedGameLog>& log, const std::vector<int>& pipes,
                                   const ThreadStarter& startThread = start_detached_thread,
                                   std::vector<std::string> early = {});

// --- the watcher -----------------------------------------------------------------------------------

// How long readers may go on after the game's end before they are told to stop: a process the
// game started may hold the pipes open for as long as it runs.
inline constexpr std::chrono::milliseconds kReaderGrace{1000};

struct GameWatch {
  std::unique_ptr<GameWaiter> game;
  std::shared_ptr<SharedGameLog> log;
  OutputReaders readers;
  std::optional<std::filesystem::path> logPath;
  std::shared_ptr<std::atomic<std::uint32_t>> runningGames;
  std::shared_ptr<Guarded<std::optional<std::filesystem::path>>> gameLogPath;
  WindowHost* host = nullptr;
  std::chrono::milliseconds readerGrace = kReaderGrace;
};

// Waits for the game's end, then: joins the readers, scans the kept lines, stores the exit line,
// sends the last batch and closes the file, lowers the running-games count, records the log
// path, shows and focuses the window, emits "launch:exit".
void watch_game_exit(GameWatch watch);

// Runs watch_game_exit as a blocking job; when no job can be queued, on a thread of its own;
// when no thread can be started either, here and now (the caller then waits for the game's end,
// so that it is still reaped and reported).
void start_exit_watcher(GameWatch watch, const JobStarter& startJob,
                        const ThreadStarter& startThread = start_detached_thread);

}  // namespace quillmor
