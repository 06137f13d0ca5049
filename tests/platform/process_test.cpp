/*
 * Tests for starting and waiting on child processes. spawn_process takes the program, its
 * arguments, a working folder, variables to set and variables to remove, and returns the child
 * with its three pipes or the errno of the failed start. A signal death is reported as 128 plus
 * the signal. feed_child_input writes the child's input while gathering its early output.
 */
#include "platform/process.h"

#include "support/java_fixtures.h"
#include "support/temp_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

namespace quillmor {
namespace {

using test::run_process;

// The last two cases show death by signal reported as 128 + signal, 143 for TERM and 137 for KILL.
TEST(ChildProcessTest, ExitCodes) {
  struct Case {
    const char* name;
    const char* script;
    int code;
  };
  const Case cases[] = {
      {"zero", "exit 0", 0},
      {"status", "exit 7", 7},
      {"high status", "exit 255", 255},
      {"terminated", "kill -TERM $$", 128 + SIGTERM},
      {"killed", "kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_process("/bin/sh", {"-c", c.script}, "").code, c.code);
  }
}

TEST(ChildProcessTest, FailedWaitGivesMinusOne) {
  // Wrapping a process that is not a child makes each wait fail with -1, repeatedly, and
  // signalling it also fails.
  ChildProcess not_ours(1, -1);  // init is nobody's child here
  EXPECT_EQ(not_ours.wait(), -1);
  EXPECT_EQ(not_ours.wait(), -1);
  EXPECT_FALSE(not_ours.signal(0));
}

TEST(ChildProcessTest, TimedWaitThenKill) {
  // Only the program and arguments are given; no working folder and no changes to the environment.
  SpawnRequest request{"/bin/sleep", {"60"}, {}, {}};
  auto started = spawn_process(request);
  ASSERT_TRUE(started.ok());
  // A timed wait that runs out and a non-blocking wait both give no code while the child lives.
  EXPECT_FALSE(started->child.wait_for(std::chrono::milliseconds(20)).has_value());
  EXPECT_FALSE(started->child.try_wait().has_value());
  EXPECT_TRUE(started->child.signal(SIGKILL));
  EXPECT_EQ(started->child.wait(), 128 + SIGKILL);
  // After the reap, try_wait returns the same stored code.
  EXPECT_EQ(started->child.try_wait(), 128 + SIGKILL);
  EXPECT_FALSE(started->child.signal(SIGKILL));  // reaped: its pid may belong to another process now
}

// The child sees its own JAVA_HOME exactly once and loses QUILLMOR_GONE, while the launcher's
// environment is left unchanged; removal matches the whole name, so QUILLMOR_GONEX stays.
TEST(SpawnTest, WorkingFolderAndChildOnlyEnvironment) {
  test::TempEnv env;
  env.set("JAVA_HOME", "/launcher/own");
  env.set("QUILLMOR_KEPT", "kept");
  env.set("QUILLMOR_GONE", "gone");
  env.set("QUILLMOR_GONEX", "name only begins alike");
  const auto folder = env.root() / "game dir";
  std::filesystem::create_directories(folder);

  SpawnRequest request{"/bin/sh",
                       {"-c", "pwd; echo \"$JAVA_HOME\"; echo \"$QUILLMOR_KEPT\"; env | grep -c '^JAVA_HOME='; "
                              "echo \"${QUILLMOR_GONE-unset}\"; echo \"$QUILLMOR_GONEX\""},
                       folder,
                       {{"JAVA_HOME", "/games/jre-64"}},
                       {"QUILLMOR_GONE"}};
  auto started = spawn_process(request);
  ASSERT_TRUE(started.ok());
  // Nothing is fed to this child, so its input is closed at once.
  started->stdin_pipe.close();
  const auto outcome = test::finish_process(started->child, started->stdout_pipe.get(), started->stderr_pipe.get());
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out, folder.native() + "\n/games/jre-64\nkept\n1\nunset\nname only begins alike\n");
  EXPECT_STREQ(std::getenv("JAVA_HOME"), "/launcher/own");
  EXPECT_STREQ(std::getenv("QUILLMOR_GONE"), "gone");
}

// The child starts with SIGPIPE at its default and nothing blocked, whatever the launcher's
// thread had, and holds no descriptor of the launcher's but its three streams.
TEST(SpawnTest, CleanSignalsAndDescriptors) {
  // The parent ignores SIGPIPE, blocks SIGUSR1 and holds a descriptor without close-on-exec; the
  // child must inherit none of these.
  test::ignore_sigpipe();
  sigset_t block;
  sigset_t saved;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &saved), 0);
  const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaked, 3);

  const auto outcome =
      run_process("/bin/sh", {"-c", "grep -E '^Sig(Blk|Ign):' /proc/self/status; ls /proc/self/fd | tr '\\n' ' '"}, "");
  ::close(leaked);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);

  ASSERT_EQ(outcome.code, 0) << outcome.err;
  // An all-zero blocked mask shows the child started with nothing blocked.
  EXPECT_NE(outcome.out.find("SigBlk:\t0000000000000000"), std::string::npos) << outcome.out;
  const auto ign = outcome.out.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos);
  // The 16 hex digits after "SigIgn:\t" form the ignored mask, where bit SIGPIPE-1 stands for
  // SIGPIPE.
  const unsigned long long ignored = std::stoull(outcome.out.substr(ign + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u);
  // ls itself holds one descriptor for the folder it lists.
  EXPECT_TRUE(outcome.out.ends_with("\n0 1 2 3 ")) << outcome.out;
}

// A missing program gives ENOENT, a folder as program gives EACCES, and a missing working folder
// gives ENOENT.
TEST(SpawnTest, StartFailuresGiveTheErrno) {
  test::TempEnv env;
  EXPECT_EQ(spawn_process({env.root() / "missing", {}, {}, {}}).error(), ENOENT);
  EXPECT_EQ(spawn_process({env.root(), {}, {}, {}}).error(), EACCES);  // a folder
  EXPECT_EQ(spawn_process({"/bin/true", {}, env.root() / "no such folder", {}}).error(), ENOENT);
}

// A child that writes more than a pipe holds before it reads its input cannot stall the write:
// its output is gathered meanwhile.
TEST(FeedChildInputTest, ChildWritingFirstDoesNotStallTheWrite) {
  test::ignore_sigpipe();
  // The shell writes 3 MB to stdout and 2 MB to stderr before wc reads any input, far more than a
  // pipe holds.
  SpawnRequest request{"/bin/sh", {"-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; wc -c"}, {}, {}};
  auto started = spawn_process(request);
  ASSERT_TRUE(started.ok());
  const std::vector<std::uint8_t> input(1000000, 'x');
  EarlyOutput early;
  // The return value is 0 on success; output read while writing is gathered into early.
  ASSERT_EQ(feed_child_input(started->stdin_pipe.get(), started->stdout_pipe.get(), started->stderr_pipe.get(), input,
                             early, /*pipe_limit=*/0),
            0);
  started->stdin_pipe.close();
  const auto outcome = test::finish_process(started->child, started->stdout_pipe.get(), started->stderr_pipe.get(), early);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_GT(early.out.size(), 0u);
  // stdout is the 3,000,000 zero bytes followed by wc's count of the 1,000,000 input bytes,
  // "1000000\n", eight bytes.
  EXPECT_EQ(outcome.out.size(), 3000000u + 8u);
  EXPECT_EQ(outcome.out.substr(3000000), "1000000\n");
  EXPECT_EQ(outcome.err.size(), 2000000u);
}

// The child closes its input and has exited before the write, so the write fails; with SIGPIPE
// ignored it comes back as EPIPE.
TEST(FeedChildInputTest, ReaderGoneIsAnError) {
  test::ignore_sigpipe();
  SpawnRequest request{"/bin/sh", {"-c", "exec 0<&-; exit 0"}, {}, {}};
  auto started = spawn_process(request);
  ASSERT_TRUE(started.ok());
  started->child.wait();
  const std::vector<std::uint8_t> input(10, 'x');
  EarlyOutput early;
  EXPECT_EQ(feed_child_input(started->stdin_pipe.get(), started->stdout_pipe.get(), started->stderr_pipe.get(), input,
                             early),
            EPIPE);
}

}  // namespace
}  // namespace quillmor
