/*
 * Tests the game log path: masking a line with ordered redaction rules and a signed-token pattern,
 * the ring that keeps the newest lines, writing lines with CRLF to a capped file, and listing log
 * files in a folder. push_log_line records each line in the ring and buffers it for the file. With
 * an emitter set it also queues the line in pending. flush_and_emit writes the buffer and passes
 * pending to the emitter as one batch. The file stops at the size cap or at its first failed write
 * and never reopens, while the ring and the emitter still get every line.
 */
#include "gamelog/game_log.h"

#include "support/temp_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quillmor {
namespace {

namespace fs = std::filesystem;

// Builds the rule list in the given order, one heap-allocated Redaction per pair. Order matters
// because each rule runs on what the rules before it left.
Redactions rules(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  Redactions out;
  for (const auto& [needle, replacement] : pairs) out.push_back(std::make_unique<Redaction>(needle, replacement));
  return out;
}

// Binary mode keeps the CRLF endings byte for byte, which the tests compare exactly.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// As these cases show, a signed token starts at eyJ, has at least two dots and is at least 20
// bytes long. A letter before eyJ is kept, 19 bytes stay and 20 bytes are masked. Two tokens
// joined by a bar are masked separately.
TEST(RedactLogLine, MasksNeedlesAndSignedTokens) {
  const std::string jwt40 = "eyJhbGciOiJFZERTQSJ9.eyJzdWIiOiJ4In0.sig";  // 40 bytes, two dots
  ASSERT_EQ(jwt40.size(), 40u);
  // Each needle is replaced at every place it occurs, twice in one line, and as the head of a
  // longer path.
  const auto list = rules({{"secret-token-1", "***"}, {"/home/player", "$HOME"}});
  struct Case {
    std::string line;
    std::string masked;
  };
  const Case cases[] = {
      {"token=" + jwt40 + " end", "token=*** end"},
      {"x" + jwt40, "x***"},  // the letter before "eyJ" stays
      {"eyJhbGciOiJFZERTQSJ9eyJzdWIiOiJ4In0.sig", "eyJhbGciOiJFZERTQSJ9eyJzdWIiOiJ4In0.sig"},  // one dot
      {"eyJhbGciOiJFZE.SQ.9", "eyJhbGciOiJFZE.SQ.9"},  // 19 bytes
      {"eyJhbGciOiJFZE.SQ.9x", "***"},                 // 20 bytes
      {jwt40 + "|" + jwt40, "***|***"},
      {"eyeyJ", "eyeyJ"},
      {"a secret-token-1 b secret-token-1", "a *** b ***"},
      {"load /home/player/.local/share/x.jar", "load $HOME/.local/share/x.jar"},
      {"nothing here", "nothing here"},
  };
  // The input line is streamed on failure so the failing case can be seen.
  for (const auto& c : cases) EXPECT_EQ(redact_log_line(list, c.line), c.masked) << c.line;
}

TEST(RedactLogLine, EachRuleWorksOnTheResultOfTheOnesBefore) {
  // The first rule turns each abcdefgh into XYZ12345, and the second rule then turns those into
  // done. If rules ran only on the original line, the result would be XYZ12345XYZ12345.
  const auto list = rules({{"abcdefgh", "XYZ12345"}, {"XYZ12345", "done"}});
  EXPECT_EQ(redact_log_line(list, "abcdefghabcdefgh"), "donedone");
}

TEST(LineRing, KeepsTheLast400OldestFirst) {
  LineRing ring(kKeptLines);
  for (int i = 0; i < 1000; ++i) ring.push(std::to_string(i));
  ASSERT_EQ(ring.size(), 400u);
  EXPECT_EQ(ring[0], "600");
  EXPECT_EQ(ring[399], "999");
}

// Each test gets its own temp folder. open_file truncates game.log there and hands the descriptor
// to the log's file through adopt.
class PushLogLine : public ::testing::Test {
 protected:
  fs::path path() const { return env_.root() / "game.log"; }
  void open_file(GameLog& log) const {
    log.file.adopt(::open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  }
  test::TempEnv env_;
};

TEST_F(PushLogLine, WritesLinesWithCrLfAndQueuesOnlyWithAnEmitter) {
  GameLog log;
  open_file(log);
  push_log_line(log, "first");
  push_log_line(log, "");
  push_log_line(log, "трети");
  // With no emitter, nothing waits in pending, but the lines still reach the ring and, after the
  // flush, the file.
  EXPECT_TRUE(log.pending.empty());
  flush_and_emit(log);
  EXPECT_EQ(read_file(path()), "first\r\n\r\nтрети\r\n");
  // Byte counts with CRLF: first is 5+2, the empty line is 0+2, and the five two-byte Cyrillic
  // letters are 10+2, making 21.
  EXPECT_EQ(log.written, 7u + 2u + 12u);
  EXPECT_EQ(log.lines.to_vector(), (std::vector<std::string>{"first", "", "трети"}));

  std::vector<std::vector<std::string>> batches;
  // From now on lines also collect in pending, and one flush hands them over as a single batch.
  log.emitter = [&](std::vector<std::string> batch) { batches.push_back(std::move(batch)); };
  push_log_line(log, "a");
  push_log_line(log, "b");
  flush_and_emit(log);
  flush_and_emit(log);  // nothing pending: no empty batch
  EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"a", "b"}}));
}

TEST_F(PushLogLine, StopsTheFileAtTheCapWithOneClosingLine) {
  GameLog log;
  open_file(log);
  std::vector<std::vector<std::string>> batches;
  log.emitter = [&](std::vector<std::string> batch) { batches.push_back(std::move(batch)); };
  const std::string line(1000, 'x');
  std::uint64_t lines = 0;
  // The loop stops at the last 1000-byte line whose bytes and CRLF still fit, so full never
  // exceeds kGameLogCap.
  while (log.written + line.size() + 2 <= kGameLogCap) {
    push_log_line(log, line);
    ++lines;
  }
  const std::uint64_t full = log.written;
  push_log_line(log, line);  // does not fit: the closing line goes in its place
  push_log_line(log, "later");
  push_log_line(log, "x");
  flush_and_emit(log);
  EXPECT_FALSE(log.file.is_open());
  EXPECT_EQ(log.written, full);
  const std::string text = read_file(path());
  // The closing line plus its CRLF is 47 bytes and is not counted in written, so the file may pass
  // the cap by exactly that much.
  EXPECT_EQ(text.size(), full + 47);
  EXPECT_LE(text.size(), kGameLogCap + 47);
  EXPECT_TRUE(text.ends_with(std::string(kLogCutLine) + "\r\n"));
  EXPECT_EQ(text.find(kLogCutLine), text.size() - 47);
  ASSERT_EQ(batches.size(), 1u);
  // The emitter still gets every pushed line: those from the loop, the line that did not fit,
  // later and x. They come as one batch because flush_and_emit ran once.
  EXPECT_EQ(batches[0].size(), lines + 3);
  EXPECT_EQ(batches[0].back(), "x");
  EXPECT_EQ(log.lines[log.lines.size() - 2], "later");
}

TEST_F(PushLogLine, AWriteErrorClosesTheFileButKeepsTheLines) {
  GameLog log;
  // Writes to /dev/full always fail with no space left on the device.
  log.file.adopt(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(log.file.is_open());
  // The line is larger than the write buffer, so push_log_line writes it at once. The failure
  // closes the file with written still 0, and later lines still go to the ring.
  const std::string big(70 * 1024, 'y');  // more than the buffer: written at once, fails at once
  push_log_line(log, big);
  EXPECT_FALSE(log.file.is_open());
  EXPECT_EQ(log.written, 0u);
  push_log_line(log, "after");
  EXPECT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1], "after");
}

// The disk fills up while lines wait in the buffer and frees up later. The first failed write,
// whether it wrote nothing or stopped inside a line, closes the file for good: it ends where that
// write stopped and takes no line after the gap, while the page and the exit report still get
// every line. Run in a child: the file size limit stands in for the full disk.
TEST_F(PushLogLine, AFailedFlushClosesTheFileForGood) {
  struct Case {
    const char* name;
    std::size_t room;  // bytes the disk still takes after "before\r\n"
  };
  // With room 0 the write of the lost line puts nothing down. With room 3 only its first three
  // bytes land, so the file ends inside that line.
  const Case cases[] = {{"no room", 0}, {"room for part of a line", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda runs in the death-test child, so the lowered file size limit and the ignored
    // SIGXFSZ stay out of the test runner. The child reports only through its exit code.
    auto child = [&] {
      ::signal(SIGXFSZ, SIG_IGN);
      GameLog log;
      open_file(log);
      std::vector<std::string> sent;
      log.emitter = [&](std::vector<std::string> batch) { sent.insert(sent.end(), batch.begin(), batch.end()); };
      push_log_line(log, "before");
      flush_and_emit(log);
      rlimit roomy{};
      ::getrlimit(RLIMIT_FSIZE, &roomy);
      // 8 is the length of before plus CRLF, so the limit leaves exactly room bytes after the
      // first line.
      const rlimit full{8 + c.room, roomy.rlim_max};
      ::setrlimit(RLIMIT_FSIZE, &full);
      push_log_line(log, "lost line");
      flush_and_emit(log);
      // This is read while the limit still holds. Once the limit is lifted, writes would succeed
      // again, and the file must stay closed anyway.
      const bool closed = !log.file.is_open();
      ::setrlimit(RLIMIT_FSIZE, &roomy);
      push_log_line(log, "after");
      flush_and_emit(log);
      log.file.close();
      const std::string text = read_file(path());
      // For room 3 the file is the first line, its CRLF and the first three bytes of the lost
      // line.
      const std::string expected = "before\r\n" + std::string("lost line").substr(0, c.room);
      const std::vector<std::string> all{"before", "lost line", "after"};
      const bool ok = closed && text == expected && sent == all && log.lines.to_vector() == all;
      if (!ok) std::fprintf(stderr, "closed %d, file \"%s\"\n", closed, text.c_str());
      // _Exit ends the child without running destructors or exit handlers, so the exit code is its
      // only result.
      std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  }
}

// Only entries named game-, matched case by case, and ending in .log are taken, and game- with
// nothing before .log counts. The folder ending in .log.d, plain game.log, other cases, other
// prefixes, .txt and a name with a byte that is not UTF-8 are left out. A missing folder or a file
// path gives an empty list.
TEST(FindGameLogs, TakesGameDashNamesEndingInLogOnly) {
  test::TempEnv env;
  const fs::path folder = env.root() / "logs";
  fs::create_directories(folder / "game-folder.log.d");
  for (const char* name : {"game-2024-01-01_10-00-00.log", "game-.log", "Game-x.log", "game-x.txt", "game.log",
                           "game-\xFF.log", "xgame-1.log"}) {
    std::ofstream(folder / name) << "x";
  }
  std::vector<std::string> names;
  for (const auto& path : find_game_logs(folder)) names.push_back(path.filename().string());
  // Sorted because the order of a directory listing is not fixed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"game-.log", "game-2024-01-01_10-00-00.log"}));
  EXPECT_TRUE(find_game_logs(env.root() / "missing").empty());
  EXPECT_TRUE(find_game_logs(folder / "game-.log").empty());  // a file, not a folder
}

// Entries that are no readable log file are passed over, wherever the listing puts them.
TEST(FindGameLogs, SkipsEntriesThatAreNoReadableFile) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& folder);
  };
  // Each bad entry has a log-like name: a dangling link, a link to itself, and a folder. The
  // result must still be exactly the two real logs.
  const Case cases[] = {
      {"a link to nothing", [](const fs::path& f) { fs::create_symlink("gone.log", f / "game-gone.log"); }},
      {"a link to itself", [](const fs::path& f) { fs::create_symlink("game-self.log", f / "game-self.log"); }},
      {"a folder", [](const fs::path& f) { fs::create_directories(f / "game-folder.log" / "inner"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh TempEnv per case keeps entries from earlier cases out of the folder.
    test::TempEnv env;
    const fs::path folder = env.root() / "logs";
    fs::create_directories(folder);
    for (const char* name : {"game-2024-01-01_10-00-00.log", "game-2024-01-02_10-00-00.log"}) {
      std::ofstream(folder / name) << "x";
    }
    c.make(folder);
    std::vector<std::string> names;
    for (const auto& path : find_game_logs(folder)) names.push_back(path.filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"game-2024-01-01_10-00-00.log", "game-2024-01-02_10-00-00.log"}));
  }
}

}  // namespace
}  // namespace quillmor
