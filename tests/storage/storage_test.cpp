/*
 * Tests the storage layer. It covers how the data root and key folder are resolved from APPDATA,
 * XDG_DATA_HOME, HOME and the working folder, capped whole-file reads, and atomic writes that go
 * through a temporary sibling named per process. It also covers protected files sealed into the
 * launcher folder, clean-up of stale temporary files, and removal of the saved session. Every test
 * owns a TempEnv and uses it to set variables and enter folders. Tests that change process-wide
 * state for good, such as fixing the root or setting a file-size limit, run in an EXPECT_EXIT
 * child. The local helpers read and write files directly, so results are checked without going
 * through the code under test.
 */
#include "storage/storage.h"

#include "platform/data_protection.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using test::TempEnv;

// Reads the whole file in binary; a missing file gives an empty string.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, so tests can plant files deep in a tree.
void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Sorts the names so comparisons with the expected lists do not depend on directory order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Views the string's bytes without copying, so the span is only valid while text lives; each
// caller passes a named string that outlives the call.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// --- data folders --------------------------------------------------------------------------

struct RootCase {
  const char* name;
  std::optional<std::string> appdata, xdg, home;
  std::string expected;  // "<root>" stands for the temporary folder, "<cwd>" for the working folder
};

TEST(DataRoot, FollowsTheEnvironmentInOrderAndIsAbsolute) {
  // Row order follows the lookup order. APPDATA wins whenever it is set, even when empty, which
  // gives the working folder. XDG_DATA_HOME counts only when absolute. A relative HOME is resolved
  // against the working folder, and with nothing set the root falls under the working folder.
  const std::vector<RootCase> cases = {
      {"appdata wins", "<root>/a", "<root>/x", "<root>/h", "<root>/a/Quillmor-Project"},
      {"relative appdata", "rel/a", "<root>/x", "<root>/h", "<cwd>/rel/a/Quillmor-Project"},
      {"non-ASCII relative appdata", "Иван", "<root>/x", "<root>/h", "<cwd>/Иван/Quillmor-Project"},
      {"empty appdata is the working folder", "", "<root>/x", "<root>/h", "<cwd>/Quillmor-Project"},
      {"appdata unset: xdg", std::nullopt, "<root>/x", "<root>/h", "<root>/x/Quillmor-Project"},
      {"relative xdg is ignored", std::nullopt, "rel", "<root>/h", "<root>/h/.local/share/Quillmor-Project"},
      {"empty xdg is ignored", std::nullopt, "", "<root>/h", "<root>/h/.local/share/Quillmor-Project"},
      {"only home", std::nullopt, std::nullopt, "<root>/h", "<root>/h/.local/share/Quillmor-Project"},
      {"relative home", std::nullopt, std::nullopt, "h", "<cwd>/h/.local/share/Quillmor-Project"},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, "<cwd>/Quillmor-Project"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempEnv env;
    const fs::path cwd = env.root() / "work";
    fs::create_directories(cwd);
    env.enter(cwd);
    auto expand = [&](std::optional<std::string> v) {
      // "<root>" is 6 characters and "<cwd>" is 5, so the substr calls keep the rest; for example
      // "<root>/a" becomes the temporary folder followed by "/a".
      if (v && v->starts_with("<root>")) v = env.root().string() + v->substr(6);
      if (v && v->starts_with("<cwd>")) v = cwd.string() + v->substr(5);
      return v;
    };
    // A nullopt value unsets the variable, so rows can model absence as well as emptiness.
    env.set("APPDATA", expand(c.appdata));
    env.set("XDG_DATA_HOME", expand(c.xdg));
    env.set("HOME", expand(c.home));
    const fs::path root = *expand(c.expected);
    EXPECT_EQ(data_root(), root);
    // The launcher and updates folders are fixed subfolders of whatever root was resolved.
    EXPECT_EQ(launcher_dir(), root / "launcher");
    EXPECT_EQ(updates_dir(), root / "updates");
  }
}

TEST(DataRoot, WithNothingSetFilesGoBelowTheWorkingFolder) {
  TempEnv env;
  env.set("APPDATA", std::nullopt);
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  // With all three variables unset, the root is the working folder plus Quillmor-Project, so the
  // write lands directly under the temporary folder.
  env.enter(env.root());
  ASSERT_TRUE(write_file_atomic(launcher_dir() / "settings.json", std::string_view("{}")));
  EXPECT_EQ(read_text(env.root() / "Quillmor-Project" / "launcher" / "settings.json"), "{}");
}

// Fixed at start, the root and the key folder no longer follow the working folder or the
// environment, and a child started in another folder (the copy restarted after a self-update in
// the executable's folder, the game in its own) resolves the same absolute ones from the
// environment it inherits, whichever variable they came from. Run in a child: the fixed values
// are the process's for good.
TEST(DataRoot, FixedOnceAtStartAndHandedDownToChildren) {
  struct Case {
    const char* name;
    std::optional<std::string> appdata, xdg, home;
    std::string root;  // below the start folder, or absolute
    std::string key;   // the key folder, the same way; "<passwd>": below the user database's home
  };
  // Both strings are relative and get joined onto the start folder below, the same way the
  // relative HOME "home" resolves.
  const std::string home_key = "home/.local/share/com.quillmor.launcher";
  const std::string home_root = "home/.local/share/Quillmor-Project";
  const Case cases[] = {
      {"relative appdata", "rel", std::nullopt, "home", "rel/Quillmor-Project", home_key},
      {"empty appdata", "", std::nullopt, "home", "Quillmor-Project", home_key},
      {"absolute appdata", "/abs/data", std::nullopt, "home", "/abs/data/Quillmor-Project", home_key},
      {"relative home", std::nullopt, std::nullopt, "home", home_root, home_key},
      {"home unset", std::nullopt, std::nullopt, std::nullopt, "Quillmor-Project", "<passwd>"},
      {"home empty", std::nullopt, std::nullopt, "", "Quillmor-Project", "<passwd>"},
      {"relative xdg and home", std::nullopt, "xdg", "home", home_root, home_key},
      {"absolute xdg, relative home", std::nullopt, "/abs/xdg", "home", "/abs/xdg/Quillmor-Project",
       "/abs/xdg/com.quillmor.launcher"},
  };
  // When HOME is unset or empty, the key folder comes from the user database's home directory
  // rather than the working folder, unlike the data root.
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  const fs::path passwd_key = fs::path(user->pw_dir) / ".local/share/com.quillmor.launcher";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempEnv env;
    const fs::path start = env.root() / "start";
    fs::create_directories(start);
    fs::create_directories(env.root() / "later");
    env.enter(start);
    env.set("APPDATA", c.appdata);
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    const fs::path root = start / c.root;
    // Only the "<passwd>" marker selects the database home; every other key is joined to the start
    // folder, and an absolute key replaces it under path joining.
    const fs::path key = c.key == "<passwd>" ? passwd_key : start / c.key;
    auto child = [&] {
      const auto report = [](const char* what, const fs::path& got, const fs::path& want) {
        if (got == want) return true;
        std::fprintf(stderr, "%s: %s, not %s\n", what, got.c_str(), want.c_str());
        return false;
      };
      // fix_data_root must come first; after it, data_root and data_protection_key_dir return the
      // values captured here.
      fix_data_root();
      bool same = report("fixed root", data_root(), root) &&
                  report("fixed key folder", data_protection_key_dir().value_or(""), key);
      // A child started in another folder resolves again from what it inherits.
      fs::current_path(env.root() / "later");
      // resolve_* reads the environment again. Getting start-based paths from the later folder
      // shows that fixing the root left absolute values in the environment for children to
      // inherit.
      same = same && report("child's root", resolve_data_root(), root) &&
             report("child's key folder", resolve_data_protection_key_dir().value_or(""), key);
      // Nothing changes the fixed values afterwards.
      for (const char* name : {"APPDATA", "XDG_DATA_HOME", "HOME"}) ::setenv(name, "/elsewhere", 1);
      // All three variables now point to "/elsewhere", yet the fixed folders must not move.
      same = same && report("launcher folder", launcher_dir(), root / "launcher") &&
             report("key folder later", data_protection_key_dir().value_or(""), key);
      // std::_Exit skips atexit handlers and gtest teardown in the child; only the exit code
      // carries the result.
      std::_Exit(same ? 0 : 1);
    };
    // The empty regex places no demand on stderr; the report lines are there only to explain a
    // failure.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  }
}

// --- whole-file reads ----------------------------------------------------------------------

// Only a regular file (or a link to one) is read, never further than one byte past its cap, and
// opening never waits: whatever else stands in a file's place is refused at once.
TEST(ReadFileBytes, ReadsRegularFilesWithinTheirCapOnly) {
  TempEnv env;
  const fs::path dir = env.root();
  write_text(dir / "small", "abc");
  fs::create_symlink("small", dir / "link to a file");
  write_text(dir / "at the cap", std::string(16, 'x'));
  write_text(dir / "past the cap", std::string(17, 'x'));
  // A FIFO with no writer would block a plain read-only open; here it must be refused at once with
  // EINVAL.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A link to a character device that never ends must be refused as not a regular file, not read
  // up to the cap.
  fs::create_symlink("/dev/zero", dir / "link to the zero device");
  fs::create_directories(dir / "folder");
  struct Case {
    fs::path file;
    int error;  // 0: read whole
    std::string content;
  };
  const Case cases[] = {
      {dir / "small", 0, "abc"},
      {dir / "link to a file", 0, "abc"},
      {dir / "at the cap", 0, std::string(16, 'x')},
      {dir / "past the cap", EFBIG, ""},
      {"/proc/self/status", EFBIG, ""},  // states 0 bytes, holds more: the read stops past the cap
      {dir / "fifo", EINVAL, ""},
      {dir / "link to the zero device", EINVAL, ""},
      {dir / "folder", EISDIR, ""},
      {dir / "missing", ENOENT, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The cap is inclusive: 16 bytes read whole, while 17 bytes give EFBIG.
    const auto bytes = read_file_bytes(c.file, 16);
    if (c.error != 0) {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error(), c.error);
    } else {
      ASSERT_TRUE(bytes) << os_error_text(bytes.error());
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.content);
    }
  }
}

TEST(TempPathFor, NamesTheSiblingByFileNameTagAndPid) {
  const std::string pid = std::to_string(::getpid());
  for (const char* tag : {"tmp", "part", "new"}) {
    // The tag and the pid are appended after a dot with no separator between them; with pid 1234,
    // "tmp" gives settings.json.tmp1234.
    EXPECT_EQ(temp_path_for("/a/b/settings.json", tag), fs::path("/a/b/settings.json." + std::string(tag) + pid));
  }
  // A bare name has no parent, and the temporary name stays bare too.
  EXPECT_EQ(temp_path_for("launcher", "new"), fs::path("launcher.new" + pid));
}

// --- atomic writes -------------------------------------------------------------------------

TEST(WriteFileAtomic, CreatesTheWholeTreeAndLeavesOnlyTheTarget) {
  TempEnv env;
  const fs::path target = env.root() / "a" / "b" / "c" / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, std::string_view("first")));
  EXPECT_EQ(read_text(target), "first");
  // Writing empty content after "first" checks that the old content is truncated rather than left
  // behind.
  ASSERT_TRUE(write_file_atomic(target, std::string_view("")));
  EXPECT_EQ(read_text(target), "");
  ASSERT_TRUE(write_file_atomic(target, std::string_view("second, longer content")));
  EXPECT_EQ(read_text(target), "second, longer content");
  // Only the target remains in the folder, so no temporary file outlives a successful write.
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(WriteFileAtomic, BareFileNameGoesToTheWorkingFolder) {
  TempEnv env;
  env.enter(env.root());
  ASSERT_TRUE(write_file_atomic("plain.txt", std::string_view("x")));
  EXPECT_EQ(read_text(env.root() / "plain.txt"), "x");
}

TEST(WriteFileAtomic, TargetWithoutFileNameHasNoParent) {
  // None of these targets has a file name, and all three fail with the same fixed message before
  // any file system work.
  for (const char* target : {"", "/", "somewhere/"}) {
    SCOPED_TRACE(target);
    auto result = write_file_atomic(target, std::string_view("x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (CommandError{"internal", "Внутренняя ошибка: no parent dir"}));
  }
}

TEST(WriteFileAtomic, FailedMoveOntoAFolderLeavesNoTempFileAndTheFolderAlone) {
  TempEnv env;
  const fs::path dir = env.root() / "launcher";
  const fs::path target = dir / "settings.json";
  // The target is a non-empty folder, so moving the temporary file onto it fails with EISDIR.
  write_text(target / "inside.txt", "kept");

  auto result = write_file_atomic(target, std::string_view("new content"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "internal");
  EXPECT_EQ(result.error().message, "Внутренняя ошибка: " + os_error_text(EISDIR));
  // The only entry is the target folder itself; the temporary file was removed after the failed
  // move.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(read_text(target / "inside.txt"), "kept");
}

TEST(WriteFileAtomic, UnwritablePlacesFailWithoutTouchingTheTarget) {
  TempEnv env;
  const fs::path dir = env.root() / "launcher";
  const fs::path target = dir / "settings.json";
  write_text(target, "old");

  // A file where a parent folder should be.
  write_text(env.root() / "blocker", "");
  // Creating parent folders below a regular file fails. The message then carries the " (os error "
  // part that the OS error formatting adds.
  auto nested = write_file_atomic(env.root() / "blocker" / "x" / "f.json", std::string_view("x"));
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().code, "internal");
  EXPECT_NE(nested.error().message.find(" (os error "), std::string::npos);

  // A folder where the temporary file should be.
  fs::create_directories(temp_path_for(target, "tmp"));
  auto blocked = write_file_atomic(target, std::string_view("new"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "Внутренняя ошибка: " + os_error_text(EISDIR));
  EXPECT_EQ(read_text(target), "old");
}

TEST(WriteFileAtomic, FailedWriteRemovesTheTempFileAndKeepsTheTarget) {
  // A file-size limit makes the kernel refuse the write part-way; run it in a child so the
  // limit cannot leak into other tests.
  TempEnv env;
  const fs::path target = env.root() / "launcher" / "hash-cache.json";
  write_text(target, "good");
  auto child = [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit is 4096 bytes against content of 100000 bytes, so the write stops part-way.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto result = write_file_atomic(target, std::string(100000, 'x'));
    const bool ok = !result && result.error().message == "Внутренняя ошибка: " + os_error_text(EFBIG) &&
                    read_text(target) == "good" && !fs::exists(temp_path_for(target, "tmp"));
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// --- protected files and the saved session -------------------------------------------------

TEST(ProtectedFile, RoundTripThroughTheLauncherFolder) {
  TempEnv env;
  const std::string secret = R"({"refresh":"r-token","username":"steve"})";
  // Before any write, the protected file reads as absent rather than as an error.
  EXPECT_FALSE(read_protected_file("session.bin"));
  ASSERT_TRUE(write_protected_file("session.bin", bytes_of(secret)));

  const std::string on_disk = read_text(launcher_dir() / "session.bin");
  // The raw file must not contain the token text, which shows the content is sealed rather than
  // stored plain.
  EXPECT_EQ(on_disk.find("r-token"), std::string::npos);
  auto back = read_protected_file("session.bin");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), secret);
  // Only session.bin is in the launcher folder, so neither a temporary file nor the key file is
  // kept there.
  EXPECT_EQ(names_in(launcher_dir()), std::vector<std::string>{"session.bin"});
}

TEST(ProtectedFile, UnreadableFileReadsAsAbsent) {
  TempEnv env;
  // A real protected file is written first so the key exists; the reads below then fail because of
  // what stands at each path, not because the key is missing.
  ASSERT_TRUE(write_protected_file("device.bin", bytes_of("seed")));
  write_text(launcher_dir() / "plain.bin", "not protected at all");
  fs::create_directories(launcher_dir() / "folder.bin");
  EXPECT_FALSE(read_protected_file("plain.bin"));
  EXPECT_FALSE(read_protected_file("folder.bin"));
  EXPECT_FALSE(read_protected_file("missing.bin"));
}

TEST(ProtectedFile, WriteFailureIsAnInternalError) {
  TempEnv env;
  // A regular file stands where the launcher folder should be, so creating the folder fails.
  write_text(data_root() / "launcher", "a file where the launcher folder belongs");
  auto result = write_protected_file("session.bin", bytes_of("x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "internal");
  // rfind with position 0 returning 0 is a starts-with test for the prefix every internal error
  // message carries.
  EXPECT_EQ(result.error().message.rfind("Внутренняя ошибка: ", 0), 0u);
}

TEST(ProtectedFile, IsCreatedPrivateWhateverTheUmask) {
  TempEnv env;
  // Under umask 022 a plain create would give 0644, so expecting 0600 shows the mode is set
  // explicitly. The old mask is restored before any assertion can return early.
  const mode_t old_mask = ::umask(022);
  const auto written = write_protected_file("device.bin", bytes_of("seed"));
  ::umask(old_mask);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat((launcher_dir() / "device.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Two writers of one target in one process, each writing its own content many times: every
// read in between sees one whole version, never a mix or a short file.
TEST(WriteFileAtomic, ConcurrentWritersOfOneTargetNeverCorruptIt) {
  TempEnv env;
  const fs::path target = launcher_dir() / "settings.json";
  // The two contents differ in size and letter, so a torn or short read matches neither. Both must
  // fit in kSmallFileCap, or the reads would count as corrupt.
  const std::string contents[2] = {std::string(70000, 'a'), std::string(30000, 'b')};
  // The target exists before the reader starts, so the reader never sees a missing file.
  ASSERT_TRUE(write_file_atomic(target, contents[0]));
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 150; ++i) {
        // Both threads share one pid, so temp_path_for gives them the same temporary name, and
        // write_file_atomic must still never fail here.
        if (!write_file_atomic(target, contents[w])) failures.fetch_add(1);
      }
    });
  }
  // Only the reader thread touches corrupt, and it is read after the join, so it needs no atomic.
  int corrupt = 0;
  std::thread reader([&] {
    while (!done.load()) {
      const auto bytes = read_file_bytes(target, kSmallFileCap);
      const std::string text = bytes ? std::string(bytes->begin(), bytes->end()) : std::string("unreadable");
      if (text != contents[0] && text != contents[1]) ++corrupt;
    }
  });
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(corrupt, 0);
  const std::string last = read_text(target);
  EXPECT_TRUE(last == contents[0] || last == contents[1]);
  EXPECT_EQ(names_in(launcher_dir()), std::vector<std::string>{"settings.json"});
}

TEST(ProtectedFile, ConcurrentWritersLeaveOneReadableVersion) {
  TempEnv env;
  const std::string contents[2] = {std::string(5000, 's'), std::string(900, 't')};
  ASSERT_TRUE(write_protected_file("session.bin", bytes_of(contents[0])));  // the key exists first
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 60; ++i) {
        if (!write_protected_file("session.bin", bytes_of(contents[w]))) failures.fetch_add(1);
        auto back = read_protected_file("session.bin");
        const std::string text = back ? std::string(back->begin(), back->end()) : std::string();
        // Each thread's read may see its own content or the other thread's, but nothing else.
        if (text != contents[0] && text != contents[1]) failures.fetch_add(1);
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(StaleTemporaryFiles, OnlyThoseOfEndedProcessesOfStateFilesGo) {
  TempEnv env;
  // A process that has ended, and an id above any the kernel hands out.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const std::string dead = std::to_string(ended);
  const std::string live = std::to_string(::getpid());
  // Only files whose name is one of the four state files, then ".tmp", then the pid of an ended
  // process, should go. The other names test a foreign file, a live pid, a missing pid, a
  // non-numeric suffix and the "new" tag.
  const std::vector<std::string> names{"settings.json.tmp" + dead, "session.bin.tmp4194305",
                                       "device.bin.tmp" + dead,    "hash-cache.json.tmp" + dead,
                                       "settings.json.tmp" + live, "settings.json",
                                       "other.json.tmp" + dead,    "settings.json.tmp",
                                       "settings.json.tmp12x",     "settings.json.new" + dead};
  for (const std::string& name : names) {
    write_text(launcher_dir() / name, "x");
  }
  // A folder named like a temporary file with an extra digit appended is also expected to stay.
  fs::create_directories(launcher_dir() / ("device.bin.tmp" + dead + "0"));
  remove_stale_temporary_files();
  std::vector<std::string> kept{"device.bin.tmp" + dead + "0", "other.json.tmp" + dead, "settings.json",
                                "settings.json.new" + dead, "settings.json.tmp", "settings.json.tmp" + live,
                                "settings.json.tmp12x"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(launcher_dir()), kept);
  fs::remove_all(launcher_dir());
  // With the folder gone, the call must neither fail nor recreate it.
  remove_stale_temporary_files();  // no folder: nothing to do
}

TEST(RemoveSavedSession, DeletesOnlySessionBinAndIgnoresAbsence) {
  TempEnv env;
  // With no folder at all, removal neither fails nor creates the launcher folder.
  remove_saved_session();  // no folder at all
  EXPECT_FALSE(fs::exists(launcher_dir()));

  write_text(launcher_dir() / "session.bin", "s");
  write_text(launcher_dir() / "device.bin", "d");
  remove_saved_session();
  EXPECT_EQ(names_in(launcher_dir()), std::vector<std::string>{"device.bin"});
  // A second call after session.bin is gone does nothing and leaves device.bin alone.
  remove_saved_session();
  EXPECT_EQ(names_in(launcher_dir()), std::vector<std::string>{"device.bin"});
}

}  // namespace
}  // namespace quillmor
