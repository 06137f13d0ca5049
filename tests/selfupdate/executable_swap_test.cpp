/*
 * Exercises the step that replaces the running launcher executable with a downloaded copy and
 * starts that copy. The Swap fixture runs real file operations in a temporary folder through a
 * SwapOps table. Each operation can be made to fail a set number of times. Sleeps are recorded
 * instead of slept, and the start of the new copy is recorded instead of run. The table test then
 * checks the file names left behind, the error and the retry pauses for every combination of
 * failures. RealSwap uses the system operations unchanged and starts a real shell script to see
 * how the new copy is launched.
 */
#include "selfupdate/executable_swap.h"

#include "support/temp_env.h"
#include "file_text.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;

// Writes the text, then sets the mode; the owner_all default makes the file executable, which
// RealSwap needs because it runs these files as scripts.
void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_all) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

TEST(OldPathOf, AddsOldToTheFileName) {
  // The ".old" suffix is appended to the whole file name rather than replacing an extension, and
  // it is appended even when the file name is empty, as the last case shows.
  EXPECT_EQ(old_path_of("/opt/q/launcher"), fs::path("/opt/q/launcher.old"));
  EXPECT_EQ(old_path_of("/opt/q/launcher.bin"), fs::path("/opt/q/launcher.bin.old"));
  EXPECT_EQ(old_path_of("launcher"), fs::path("launcher.old"));
  EXPECT_EQ(old_path_of("/opt/q/"), fs::path("/opt/q/.old"));
}

// Real file operations in a temporary folder, with failures injected per kind of operation.
class Swap : public ::testing::Test {
 protected:
  // The kinds of operation a failure can be aimed at; Aside, Into and Back are all renames and are
  // told apart only by their source path.
  enum Op { Lock, Link, Aside, Into, Back, Spawn };

  // The fake pid 4242 matches the ".new4242" suffix of the new file's name and is expected back as
  // the pid argument of the spawned command.
  Swap() {
    exe_ = env_.root() / "launcher";
    new_file_ = env_.root() / "launcher.new4242";
    old_ = env_.root() / "launcher.old";
    write_file(exe_, "previous");
    write_file(new_file_, "new");

    const SwapOps real = system_swap_ops();
    ops_.pid = 4242;
    // Accumulates the requested pauses so that tests run without waiting and can compare the total
    // against a number of kMovePause units.
    ops_.sleep = [this](std::chrono::milliseconds pause) { slept_ += pause; };
    ops_.remove = real.remove;
    // Each wrapper first asks inject whether this call should fail; if it should not, it forwards
    // to the real operation captured from system_swap_ops.
    ops_.lock = [this, real](const fs::path& executable) -> Result<UniqueFd, int> {
      if (int e = inject(Lock)) return e;
      return real.lock(executable);
    };
    ops_.link = [this, real](const fs::path& a, const fs::path& b) {
      if (int e = inject(Link)) return e;
      return real.link(a, b);
    };
    ops_.rename = [this, real](const fs::path& from, const fs::path& to) {
      // Renaming the executable away counts as Aside, renaming the new file onto the executable
      // counts as Into, and any other rename, such as .old back to the executable, counts as Back.
      const Op op = from == exe_ ? Aside : from == new_file_ ? Into : Back;
      if (int e = inject(op)) return e;
      return real.rename(from, to);
    };
    // Nothing is started; the program, folder and arguments are stored as one flat vector in that
    // order, and 0 is reported as success.
    ops_.spawn = [this](const fs::path& program, const std::vector<std::string>& args, const fs::path& folder) {
      if (int e = inject(Spawn)) return e;
      spawned_ = {program.string(), folder.string()};
      spawned_.insert(spawned_.end(), args.begin(), args.end());
      return 0;
    };
  }

  // The next `times` calls of `op` fail with `error`.
  void fail(Op op, int times, int error) { failures_[op] = {times, error}; }

  // Returns 0 (no failure) when no failure is set for op or its count is used up; otherwise it
  // consumes one use and returns the stored errno.
  int inject(Op op) {
    auto it = failures_.find(op);
    if (it == failures_.end() || it->second.first == 0) return 0;
    --it->second.first;
    return it->second.second;
  }

  test::TempEnv env_;
  fs::path exe_, new_file_, old_;
  SwapOps ops_;
  // Maps an operation to a pair of (remaining failing calls, errno to return).
  std::map<Op, std::pair<int, int>> failures_;
  std::chrono::milliseconds slept_{0};
  std::vector<std::string> spawned_;
};

// Larger than any retry count, so a failure set with this count lasts for the whole swap.
constexpr int kForever = 1000;

// One row of the swap's state table: the failures to inject, the expected outcome and file
// contents, and the expected number of kMovePause pauses.
struct SwapCase {
  const char* name;
  std::vector<std::tuple<int, int, int>> failures;  // op, times, errno
  bool succeeds;
  std::optional<std::string> exe;  // expected content of each name afterwards (none: absent)
  std::optional<std::string> old;
  int pauses;
};

// Links refused with EPERM select the path without hard links, where the executable is renamed
// aside instead of being linked to .old. Busy errors are retried and cost one pause each. Failing
// five times ends the attempt. When Into fails or the start fails, the swap is undone and only
// .old-less "previous" remains, unless moving back also fails.
TEST_F(Swap, EveryRowOfTheStateTable) {
  const std::vector<SwapCase> cases = {
      {"Success", {}, true, "new", "previous", 0},
      {"SuccessWithoutHardLinks", {{Link, kForever, EPERM}}, true, "new", "previous", 0},
      {"LinkRefusedTwice", {{Link, 2, EBUSY}}, true, "new", "previous", 2},
      {"IntoRefusedFourTimes", {{Into, 4, EBUSY}}, true, "new", "previous", 4},
      {"AsideFails", {{Link, kForever, EBUSY}}, false, "previous", std::nullopt, 5},
      {"AsideFailsWithoutHardLinks", {{Link, kForever, EPERM}, {Aside, kForever, EBUSY}}, false, "previous",
       std::nullopt, 5},
      {"IntoFails", {{Into, kForever, EBUSY}}, false, "previous", std::nullopt, 5},
      {"IntoFailsWithoutHardLinks", {{Link, kForever, EPERM}, {Into, kForever, EBUSY}}, false, "previous",
       std::nullopt, 5},
      {"IntoAndMoveBackFail", {{Link, kForever, EPERM}, {Into, kForever, EBUSY}, {Back, kForever, EBUSY}}, false,
       std::nullopt, "previous", 5},
      {"StartFails", {{Spawn, 1, ENOEXEC}}, false, "previous", std::nullopt, 0},
      {"StartFailsWithoutHardLinks", {{Link, kForever, EPERM}, {Spawn, 1, ENOEXEC}}, false, "previous",
       std::nullopt, 0},
      {"StartAndMoveBackFail", {{Spawn, 1, ENOEXEC}, {Back, kForever, EBUSY}}, false, std::nullopt, "previous", 0},
      // A second start sweeping the folder for a moment.
      {"FolderLockedTwice", {{Lock, 2, EWOULDBLOCK}}, true, "new", "previous", 2},
      // Another swap beside the same executable: nothing is touched.
      {"FolderHeldByAnotherSwap", {{Lock, kForever, EWOULDBLOCK}}, false, "previous", std::nullopt, 5},
      // A file system without flock swaps as it would without sweeps.
      {"FolderCannotBeLocked", {{Lock, kForever, ENOLCK}}, true, "new", "previous", 0},
  };
  // All rows share one fixture, so files, failures, pauses and the recorded spawn are reset before
  // each row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(old_);
    write_file(exe_, "previous");
    write_file(new_file_, "new");
    failures_.clear();
    // The tuple stores the operation as a plain int, so it is cast back to Op here.
    for (const auto& [op, times, error] : c.failures) fail(static_cast<Op>(op), times, error);
    slept_ = 0ms;
    spawned_.clear();

    const Status swapped = swap_launcher_executable(exe_, new_file_, ops_);
    EXPECT_EQ(swapped.ok(), c.succeeds);
    if (!swapped.ok()) {
      EXPECT_EQ(swapped.error().code, "update_failed");
      EXPECT_TRUE(swapped.error().message.starts_with("Не удалось заменить лаунчер (")) << swapped.error().message;
    }
    EXPECT_EQ(read_file(exe_), c.exe);
    EXPECT_EQ(read_file(old_), c.old);
    // The downloaded file is gone after every row, whether it was renamed into place or discarded.
    EXPECT_FALSE(fs::exists(new_file_));
    EXPECT_EQ(slept_, c.pauses * kMovePause);
  }
}

TEST_F(Swap, StartsTheNewCopyWithThisProcessIdInTheExecutablesFolder) {
  ASSERT_TRUE(swap_launcher_executable(exe_, new_file_, ops_).ok());
  // The executable path comes first, then the folder the copy runs in, then the arguments: a flag
  // and the pid set in the fixture.
  const std::vector<std::string> expected = {exe_.string(), env_.root().string(), "--after-update", "4242"};
  EXPECT_EQ(spawned_, expected);
}

// A stale .old from an earlier update is removed before the swap, so the new .old holds this run's
// previous executable.
TEST_F(Swap, DeletesALeftoverOldFileFirst) {
  write_file(old_, "from an earlier update");
  ASSERT_TRUE(swap_launcher_executable(exe_, new_file_, ops_).ok());
  EXPECT_EQ(read_file(old_), "previous");
}

// A non-empty folder at the .old name cannot be removed. The swap gives up with the EEXIST error
// after five pauses, and leaves the executable, the folder's contents and no new file behind.
TEST_F(Swap, AnOldNameHeldByAFolderLeavesTheExecutableInPlace) {
  fs::create_directory(old_);
  write_file(old_ / "inside", "x");
  const Status swapped = swap_launcher_executable(exe_, new_file_, ops_);
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(swapped.error(), swap_failed_error(EEXIST));
  EXPECT_EQ(read_file(exe_), "previous");
  EXPECT_TRUE(fs::exists(old_ / "inside"));
  EXPECT_FALSE(fs::exists(new_file_));
  EXPECT_EQ(slept_, 5 * kMovePause);
}

// Only busy errors are retried. The fifth result is returned as it is, and a success ends the
// retries early. The expected totals, 1500ms for five failures and 600ms for two, fit one 300ms
// pause after each failed attempt.
TEST_F(Swap, RenameWithRetryAnswersTheFifthError) {
  int attempt = 0;
  ops_.rename = [&](const fs::path&, const fs::path&) { return ++attempt == 5 ? EACCES : EBUSY; };
  EXPECT_EQ(rename_with_retry(exe_, old_, ops_), EACCES);
  EXPECT_EQ(attempt, 5);
  EXPECT_EQ(slept_, 1500ms);

  attempt = 0;
  slept_ = 0ms;
  ops_.rename = [&](const fs::path&, const fs::path&) { return ++attempt < 3 ? EBUSY : 0; };
  EXPECT_EQ(rename_with_retry(exe_, old_, ops_), 0);
  EXPECT_EQ(slept_, 600ms);
}

// The system operations: a real start of the new executable.
class RealSwap : public ::testing::Test {
 protected:
  // The current executable is a script that exits at once; each test writes its own new script.
  RealSwap() {
    exe_ = env_.root() / "launcher";
    new_file_ = env_.root() / "launcher.new1";
    write_file(exe_, "#!/bin/sh\nexit 0\n");
  }
  test::TempEnv env_;
  fs::path exe_, new_file_;
};

TEST_F(RealSwap, TheNewCopyStartsWithTheFlagInTheExecutablesFolder) {
  const fs::path report = env_.root() / "report";
  // The script writes to a temporary name and then renames it, so the polling loop never reads a
  // half-written report.
  write_file(new_file_, "#!/bin/sh\necho \"$1 $2 $(pwd)\" > report.tmp && mv report.tmp report\n");
  // Moving the test's working directory to / means the pwd in the report can only match the
  // temporary folder if the swap starts the copy in the executable's folder.
  env_.enter("/");
  ASSERT_TRUE(swap_launcher_executable(exe_, new_file_).ok());
  // Waits up to 500 polls of 10ms for the detached copy to write its report.
  for (int i = 0; i < 500 && !fs::exists(report); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(report), "--after-update " + std::to_string(getpid()) + " " + env_.root().string() + "\n");
  EXPECT_EQ(read_file(old_path_of(exe_)), "#!/bin/sh\nexit 0\n");
  // The kept executable is the same file, not a copy.
  EXPECT_EQ(fs::hard_link_count(old_path_of(exe_)), 1u);
}

// The launcher's HTTP connections and files opened without close-on-exec stay behind: the new
// copy starts with its three standard streams only.
TEST_F(RealSwap, TheNewCopyHoldsOnlyTheStandardStreams) {
  // A listening socket, a connected client socket and a plain file are opened without
  // close-on-exec and stay open while the swap starts the copy; they are closed only after the
  // swap returns.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(connection, 0);
  ASSERT_EQ(::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int file = ::open(exe_.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);

  const fs::path report = env_.root() / "fds";
  // ls holds one descriptor of its own, for the folder it lists.
  write_file(new_file_, "#!/bin/sh\nls /proc/self/fd | tr '\\n' ' ' > fds.tmp && mv fds.tmp fds\n");
  const Status swapped = swap_launcher_executable(exe_, new_file_);
  ::close(file);
  ::close(connection);
  ::close(listener);
  ASSERT_TRUE(swapped.ok());
  for (int i = 0; i < 500 && !fs::exists(report); ++i) std::this_thread::sleep_for(10ms);
  // Descriptor 3 is the one ls opens itself, so no descriptor of this process reached the new
  // copy.
  EXPECT_EQ(read_file(report), "0 1 2 3 ");
}

TEST_F(RealSwap, ANewExecutableThatCannotStartIsUndone) {
  // The explicit length of 12 keeps exactly these bytes, with no terminating null; the file cannot
  // be executed, so the real spawn fails.
  write_file(new_file_, std::string("\x7f" "ELF garbage", 12));
  const Status swapped = swap_launcher_executable(exe_, new_file_);
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(swapped.error().code, "update_failed");
  EXPECT_EQ(read_file(exe_), "#!/bin/sh\nexit 0\n");
  // After the failed start is undone, .old no longer exists, so the previous executable is back
  // under its own name.
  EXPECT_FALSE(fs::exists(old_path_of(exe_)));
  EXPECT_FALSE(fs::exists(new_file_));
}

}  // namespace
}  // namespace quillmor
