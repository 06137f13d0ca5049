// The output readers: one thread per pipe of the game, storing its output line by line.
#pragma once

#include "gamelog/game_log.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

inline constexpr std::size_t kMaxLineBytes = 16'384;  // line feed included

// Tells the readers of one launch to stop waiting for output: the game has ended, but a process
// it started may still hold the pipes open. Readers then take what the pipe already holds and end.
class ReaderStop {
 public:
  ReaderStop();
  ~ReaderStop();
  ReaderStop(const ReaderStop&) = delete;
  ReaderStop& operator=(const ReaderStop&) = delete;

  void request();
  bool requested() const { return requested_.load(std::memory_order_acquire); }
  int fd() const { return fd_; }  // readable once requested (-1 when no eventfd could be made)

 private:
  int fd_ = -1;
  std::atomic<bool> requested_{false};
};

// The reading state of one pipe: the 64 KiB read buffer, the unfinished line and the buffers
// lines are decoded and masked in. Every buffer is wiped when the pump goes away, because game
// output may carry the token before it is masked.
class OutputPump {
 public:
  enum class Progress { Ended, Drained, Busy };

  OutputPump(std::shared_ptr<SharedGameLog> log, int fd);  // owns fd; makes it non-blocking
  ~OutputPump();
  OutputPump(const OutputPump&) = delete;
  OutputPump& operator=(const OutputPump&) = delete;

  int fd() const { return fd_; }
  bool ended() const { return ended_; }
  // Reads and stores what the pipe holds, at most `max_reads` reads. Drained: the pipe is empty
  // for now; Busy: more may be waiting; Ended: end of stream or a read error.
  Progress pump(int max_reads);
  // Takes bytes read from the pipe elsewhere (before this pump existed) as if read here: the
  // finished lines go to the file and the page at once, not with the pipe's next output.
  void feed(std::string_view bytes);
  // Ends the stream here: the unfinished line is stored as the last one, the pipe closed and
  // the record let go. Also done by the destructor.
  void finish();

 private:
  void take_bytes(const char* data, std::size_t size);
  void store_line(std::string_view raw);
  void close_fd();

  std::shared_ptr<SharedGameLog> log_;
  int fd_;
  bool ended_ = false;
  std::vector<char> buffer_;
  std::string line_;
  std::string text_;
  std::string scratch_;
};

// The body of one reader thread: stores the pipe's output until its end (or until `stop` is
// requested and what was waiting is taken), then closes the pipe. `fd` is owned.
// `early` is what was read from the pipe before the reader started; it comes first.
void pump_game_output(std::shared_ptr<SharedGameLog> log, int fd, std::shared_ptr<const ReaderStop> stop = nullptr,
                      std::string early = {});

}  // namespace quillmor
