/*
 * Tests pump_game_output, which reads one descriptor to its end and stores each line in a
 * SharedGameLog. The bytes are split at line feeds or after kMaxLineBytes, and carriage returns
 * before a line feed are dropped. Each piece is decoded as UTF-8 or code page 1251 and masked.
 * Batches go to the emitter after every 256th line and at the end of a read. Two pumps can share
 * one log from two threads, one per pipe of a child.
 */
#include "gamelog/output_reader.h"

#include "child_game.h"
#include "platform/unique_fd.h"
#include "support/temp_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace quillmor {
namespace {

// A pipe filled with `bytes` and closed (the bytes must fit the pipe), read to its end by one
// pump on this thread.
struct Pumped {
  // lines is the ring's content after the pump, and batches holds every emitter call in order.
  std::vector<std::string> lines;
  std::vector<std::vector<std::string>> batches;
};

Pumped pump_bytes(const std::string& bytes, Redactions redactions = {}) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  EXPECT_EQ(write_all(fds[1], std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())), 0);
  ::close(fds[1]);
  auto shared = std::make_shared<SharedGameLog>();
  shared->log.redactions = std::move(redactions);
  Pumped out;
  // The emitter captures out by reference. It only runs inside pump_game_output, before out is
  // returned.
  shared->log.emitter = [&](std::vector<std::string> batch) { out.batches.push_back(std::move(batch)); };
  pump_game_output(shared, fds[0]);
  out.lines = shared->log.lines.to_vector();
  return out;
}

TEST(PumpGameOutput, SplitsLinesAsTheGameWroteThem) {
  const std::string max(kMaxLineBytes, 'a');
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // A line longer than kMaxLineBytes is cut into pieces of that size. A line feed right after a
  // full piece then ends an empty line, which is why the full-length cases end with an empty line.
  const std::vector<Case> cases = {
      {"plain", "one\ntwo\n", {"one", "two"}},
      {"last line without a line feed", "one\ntwo", {"one", "two"}},
      {"empty lines stay", "\n\nx\n", {"", "", "x"}},
      {"trailing CR and LF runs go, inner CR stays", "a\rb\r\r\n\r\n", {"a\rb", ""}},
      {"CRLF CRLF", "x\r\n\r\n", {"x", ""}},
      {"16384 bytes and a line feed", max + "\n", {max, ""}},
      {"16385 bytes without a line feed", max + "b", {max, "b"}},
      {"16383 bytes and a line feed", max.substr(1) + "\nz", {max.substr(1), "z"}},
      {"two full lines", max + max + "\n", {max, max, ""}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pump_bytes(c.bytes).lines, c.lines) << c.name;
}

TEST(PumpGameOutput, ACutInsideAUtf8CharacterMakesBothPiecesCodePage1251) {
  // "я" is D1 8F; the cut after 16,384 bytes falls between its two bytes.
  const std::string bytes = std::string(kMaxLineBytes - 1, 'a') + "я" + "\n";
  const auto lines = pump_bytes(bytes).lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(kMaxLineBytes - 1, 'a') + "С");  // 0xD1
  EXPECT_EQ(lines[1], "\xD0\x8F");                                  // 0x8F: Џ
}

TEST(PumpGameOutput, DecodesAndMasksEachLine) {
  Redactions rules;
  rules.push_back(std::make_unique<Redaction>("access-token-123", "***"));
  const auto lines =
      pump_bytes("\xCF\xF0\xE8\xE2\xE5\xF2 \x98\nuser access-token-123 eyJhbGciOiJIUzI1NiJ9.e30.sig-sig\n", std::move(rules))
          .lines;
  // The masking rule replaces the needle, and the signed-token pattern masks the eyJ run.
  EXPECT_EQ(lines, (std::vector<std::string>{"Привет \xEF\xBF\xBD", "user *** ***"}));
}

TEST(PumpGameOutput, SendsABatchAfterThe256thLineAndAtTheEndOfARead) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += "line " + std::to_string(i) + "\n";
  const auto batches = pump_bytes(bytes).batches;
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].size(), 256u);
  EXPECT_EQ(batches[0].back(), "line 255");
  EXPECT_EQ(batches[1].size(), 44u);
  EXPECT_EQ(batches[1].back(), "line 299");
}

TEST(PumpGameOutput, ConcurrentReadersOfAChildsTwoPipesStoreEveryLine) {
  test::TempEnv env;
  auto shared = std::make_shared<SharedGameLog>();
  shared->log.file.adopt(::open((env.root() / "game.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  std::size_t emitted = 0;
  shared->log.emitter = [&](std::vector<std::string> batch) { emitted += batch.size(); };
  const auto child = test::start_child_game(
      "i=0; while [ $i -lt 2000 ]; do echo out $i; echo err $i >&2; i=$((i+1)); done; printf 'tail'");
  std::thread out([&] { pump_game_output(shared, child.out); });
  std::thread err([&] { pump_game_output(shared, child.err); });
  out.join();
  err.join();
  EXPECT_EQ(test::PidWaiter(child.pid).wait(), 0);
  std::lock_guard lock(shared->mutex);
  EXPECT_EQ(emitted, 4001u);
  // Each out N or err N line is a 4-byte prefix, the digits and CRLF. The digits of 0..1999 add up
  // to 10·1 + 90·2 + 900·3 + 1000·4, and tail adds 4 + 2.
  EXPECT_EQ(shared->log.written, std::uint64_t{2 * (2000 * 6 + 10 * 1 + 90 * 2 + 900 * 3 + 1000 * 4) + 6});
}

}  // namespace
}  // namespace quillmor
