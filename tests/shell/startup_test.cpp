/*
 * Checks the start-up steps around a self-update. It reads the previous process id after
 * --after-update, waits for that process to end, sweeps leftover .old and .new files beside the
 * executable and reads the running program's path. The wait and the swap run through injected
 * ProcessWaitOps and SwapOps, so a test can make opening a process descriptor fail or run a sweep
 * at a chosen point in a swap. Real child processes are forked for the waits and the folder lock,
 * and the tests kill and reap the children they start.
 */
#include "main/startup.h"

#include "selfupdate/executable_swap.h"
#include "support/game_world.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quillmor {
namespace {

// The search runs over every argument, including the program path, and stops at the first exact
// --after-update. Only the next argument is parsed, as a 32-bit decimal with an optional single
// leading plus and leading zeros, but no spaces, minus, other digits or overflow. A bad value
// after the first flag gives no pid, even if a later flag has a good one.
TEST(AfterUpdateArgument, ReadsThePidAfterTheFirstFlag) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::uint32_t> pid;
  };
  const Case cases[] = {
      {{"launcher", "--after-update", "1234"}, 1234},
      {{"launcher", "--after-update", "+1234"}, 1234},
      {{"launcher", "--after-update", "0"}, 0},
      {{"launcher", "--after-update", "4294967295"}, 4294967295u},
      {{"launcher", "--after-update", "0004294967295"}, 4294967295u},
      {{"launcher", "--after-update", "4294967296"}, std::nullopt},
      {{"launcher", "--after-update", "99999999999999999999999"}, std::nullopt},
      {{"launcher", "--after-update", "-5"}, std::nullopt},
      {{"launcher", "--after-update", "12a"}, std::nullopt},
      {{"launcher", "--after-update", "+"}, std::nullopt},
      {{"launcher", "--after-update", "++1"}, std::nullopt},
      {{"launcher", "--after-update", " 12"}, std::nullopt},
      {{"launcher", "--after-update", "12 "}, std::nullopt},
      {{"launcher", "--after-update", "١٢"}, std::nullopt},  // non-ASCII digits
      {{"launcher", "--after-update", ""}, std::nullopt},
      {{"launcher", "--after-update"}, std::nullopt},
      {{"launcher", "x", "--after-update", "7", "--after-update", "8"}, 7},
      {{"launcher", "--after-update", "x", "--after-update", "8"}, std::nullopt},  // first match only
      {{"launcher", "--after-update", "--after-update", "9"}, std::nullopt},
      {{"launcher", "--AFTER-UPDATE", "5"}, std::nullopt},
      {{"launcher", "--after-update=5"}, std::nullopt},
      {{"--after-update", "5"}, 5},  // the program path takes part in the search
      {{"launcher"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Brackets keep empty arguments visible in a failure message.
    for (const auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(after_update_pid(c.args), c.pid) << joined;
  }
}

TEST(AfterUpdateWait, WaitsForTheProcessToEnd) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    usleep(300 * 1000);
    _exit(0);
  }
  // true here means there was a process to wait for; the wait must leave the child unreaped, since
  // the next check reaps it.
  EXPECT_TRUE(wait_for_process_end(static_cast<std::uint32_t>(child), std::chrono::milliseconds(15000)));
  int status = 0;
  // Already ended: reaping it does not block.
  EXPECT_EQ(waitpid(child, &status, WNOHANG), child);
}

TEST(AfterUpdateWait, GivesUpAtTheLimit) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  // Still true after giving up at the limit: the result says a wait took place, not that the
  // process ended.
  EXPECT_TRUE(wait_for_process_end(static_cast<std::uint32_t>(child), std::chrono::milliseconds(100)));
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);  // still running
  // Kill and reap, so the child does not outlive the test.
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
}

TEST(AfterUpdateWait, ProcessesThatCannotBeOpenedMeanNoWait) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);  // gone and reaped
  // Zero, a reaped child and values that do not fit a positive 32-bit pid_t all mean no wait.
  for (const std::uint32_t pid : {0u, static_cast<std::uint32_t>(child), 4294967295u, 2147483648u}) {
    EXPECT_FALSE(wait_for_process_end(pid, std::chrono::milliseconds(15000))) << pid;
  }
}

// Where no pidfd can be had the wait looks at the process until it is gone or a zombie; only a
// process that does not exist means no wait.
TEST(AfterUpdateWait, PollsWhereNoProcessDescriptorCanBeHad) {
  struct Case {
    int error;
    bool waits;
  };
  // Opening the process descriptor fails with each errno in turn. Unsupported, not permitted and
  // out of descriptors fall back to polling, while no such process returns false without a single
  // pause.
  for (const Case c : {Case{ENOSYS, true}, Case{EPERM, true}, Case{EMFILE, true}, Case{ESRCH, false}}) {
    SCOPED_TRACE(c.error);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      pause();
      _exit(0);
    }
    int pauses = 0;
    ProcessWaitOps ops;
    ops.open_pidfd = [&](pid_t) {
      errno = c.error;
      return -1;
    };
    // The child ends during the first pause; it stays unreaped, as a zombie, until the end.
    ops.pause = [&](std::chrono::milliseconds) {
      // Only the first pause acts: it kills the child and waits for it with WNOWAIT, which leaves
      // it a zombie. The next poll then sees it has ended, and the wait stops after one pause.
      if (pauses++ > 0) return;
      kill(child, SIGKILL);
      siginfo_t info{};
      waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    };
    EXPECT_EQ(wait_for_process_end(static_cast<std::uint32_t>(child), std::chrono::milliseconds(15000), ops), c.waits);
    EXPECT_EQ(pauses, c.waits ? 1 : 0);
    // Kill again for the case where no pause ran, then reap.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
  }
}

TEST(AfterUpdateWait, PollingGivesUpAtTheLimitAndSkipsProcessesThatAreGone) {
  // Real pauses but no pidfd, so the polling path runs against a live child.
  ProcessWaitOps ops = system_process_wait_ops();
  ops.open_pidfd = [](pid_t) {
    errno = ENOSYS;
    return -1;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  EXPECT_TRUE(wait_for_process_end(static_cast<std::uint32_t>(child), std::chrono::milliseconds(60), ops));
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);  // still running
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  // Gone and reaped.
  EXPECT_FALSE(wait_for_process_end(static_cast<std::uint32_t>(child), std::chrono::milliseconds(15000), ops));
}

// Each test gets its own fresh folder from mkdtemp, which fills in the XXXXXX in place; TearDown
// removes the folder with everything inside it.
class Leftovers : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillmor-leftovers-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  std::filesystem::path dir_;
};

// Only launcher.old and launcher.new followed by anything, including nothing, are removed. Case
// counts, other base names and names running on after .old stay, and so do folders and names that
// are not valid UTF-8.
TEST_F(Leftovers, RemovesOldAndNewSiblingsOnly) {
  for (const char* name : {"launcher", "launcher.old", "launcher.new4711", "launcher.newer.txt", "launcher.new",
                           "Launcher.new1", "launcher.OLD", "launcher.NEW1", "other.new1", "other.old",
                           "launcher.old.bak", "xlauncher.new1", "launcher.ne"}) {
    touch(name);
  }
  touch("launcher.new\xff\xfe");  // not valid UTF-8: skipped
  std::filesystem::create_directory(dir_ / "launcher.newdir");
  remove_update_leftovers(dir_ / "launcher");
  EXPECT_EQ(names(), (std::set<std::string>{"launcher", "Launcher.new1", "launcher.OLD", "launcher.NEW1",
                                            "other.new1", "other.old", "launcher.old.bak", "xlauncher.new1",
                                            "launcher.ne", "launcher.new\xff\xfe", "launcher.newdir"}));
}

TEST_F(Leftovers, KeepsADownloadARunningCopyHoldsLocked) {
  touch("launcher");
  touch("launcher.new4711");
  touch("launcher.new4712");
  // flock belongs to the open file, so the sweep's own open of this file meets the lock as another
  // process's would.
  const int held = open((dir_ / "launcher.new4711").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  remove_update_leftovers(dir_ / "launcher");
  EXPECT_EQ(names(), (std::set<std::string>{"launcher", "launcher.new4711"}));
  close(held);
  // Once the lock is dropped, the next sweep removes the file.
  remove_update_leftovers(dir_ / "launcher");
  EXPECT_EQ(names(), std::set<std::string>{"launcher"});
}

// Another process swapping beside the executable holds its folder: a second start sweeps
// nothing, and once that process is gone (here killed, as in a crash) the leftovers go.
TEST_F(Leftovers, KeepsEverythingWhileAnotherProcessSwaps) {
  for (const char* name : {"launcher", "launcher.old", "launcher.new4711"}) touch(name);
  int ready[2];
  // The pipe lets the parent wait until the child holds the folder lock. The parent closes its
  // write end, so a child that dies without writing gives end of file rather than a hang.
  ASSERT_EQ(pipe(ready), 0);
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    const auto lock = lock_executable_folder(dir_ / "launcher", FolderLock::swap);
    if (write(ready[1], lock ? "y" : "n", 1) != 1) _exit(1);
    // The lock stays held until the child is killed.
    if (lock) pause();
    _exit(0);
  }
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  ASSERT_EQ(answer, 'y');

  remove_update_leftovers(dir_ / "launcher");
  EXPECT_EQ(names(), (std::set<std::string>{"launcher", "launcher.old", "launcher.new4711"}));
  kill(swapper, SIGKILL);
  int status = 0;
  waitpid(swapper, &status, 0);
  remove_update_leftovers(dir_ / "launcher");
  EXPECT_EQ(names(), std::set<std::string>{"launcher"});
}

// A second start between the moves of a swap (flock belongs to the open file, so a sweep in this
// process meets the swap's lock as another process's would): ".old" survives for the rollback,
// and the sweep after the swap removes it.
TEST_F(Leftovers, ConcurrentSweepDuringASwapKeepsThePreviousExecutable) {
  enum Point { BetweenTheTwoMoves, BeforeTheStartFails, BeforeTheStartSucceeds };
  struct Case {
    const char* name;
    Point point;
    bool links;  // false: the two-move path
    bool succeeds;
  };
  const Case cases[] = {
      {"TwoMovesSecondFails", BetweenTheTwoMoves, false, false},
      {"LinkedStartFails", BeforeTheStartFails, true, false},
      {"TwoMovesStartFails", BeforeTheStartFails, false, false},
      {"LinkedStartSucceeds", BeforeTheStartSucceeds, true, true},
  };
  const std::filesystem::path exe = dir_ / "launcher";
  const std::filesystem::path fresh = dir_ / "launcher.new4242";
  const std::filesystem::path old = dir_ / "launcher.old";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(old);
    std::ofstream(exe) << "previous";
    std::ofstream(fresh) << "new";
    std::set<std::string> seen_during;

    SwapOps ops = system_swap_ops();
    // A copy of the real operations, so the hooks can fall through to them.
    const SwapOps real = ops;
    // Sleeps take no time.
    ops.sleep = [](std::chrono::milliseconds) {};
    // Refusing to link forces the two-move path.
    if (!c.links) ops.link = [](const std::filesystem::path&, const std::filesystem::path&) { return EPERM; };
    ops.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
      // By the time the fresh file is moved in, the previous executable already sits aside as
      // .old. The sweep here must keep it, and the move then fails.
      if (from == fresh && c.point == BetweenTheTwoMoves) {
        remove_update_leftovers(exe);
        seen_during = names();
        return EBUSY;
      }
      return real.rename(from, to);
    };
    ops.spawn = [&](const std::filesystem::path&, const std::vector<std::string>&, const std::filesystem::path&) {
      // Sweeps just before the new executable would start; a nonzero code makes the start fail.
      remove_update_leftovers(exe);
      seen_during = names();
      return c.point == BeforeTheStartSucceeds ? 0 : ENOEXEC;
    };

    EXPECT_EQ(swap_launcher_executable(exe, fresh, ops).ok(), c.succeeds);
    EXPECT_TRUE(seen_during.contains("launcher.old"));
    // A failed swap puts the previous executable back, and a successful one leaves the new one in
    // place.
    EXPECT_EQ(test::read_text(exe), c.succeeds ? "new" : "previous");
    remove_update_leftovers(exe);
    // With the swap over, one sweep removes both .old and the fresh download.
    EXPECT_EQ(names(), std::set<std::string>{"launcher"});
  }
}

TEST_F(Leftovers, NothingToRemoveOrNoFolderIsFine) {
  touch("launcher");
  remove_update_leftovers(dir_ / "launcher");
  EXPECT_EQ(names(), std::set<std::string>{"launcher"});
  // A missing folder and a bare relative name are quietly ignored.
  remove_update_leftovers(dir_ / "missing" / "launcher");
  remove_update_leftovers(std::filesystem::path("launcher-without-folder-xyz"));
  EXPECT_EQ(names(), std::set<std::string>{"launcher"});
}

TEST(ExecutablePath, ReadsTheRunningProgram) {
  const auto path = read_executable_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->is_absolute());
  // The name of the test binary itself.
  EXPECT_EQ(path->filename(), "test_startup");
}

}  // namespace
}  // namespace quillmor
