#include "launch/game_process.h"

#include "launch/boot_archive.h"
#include "launch/class_path.h"
#include "launch/vouched_files.h"
#include "storage/storage.h"
#include "support/file_times.h"
#include "support/game_world.h"
#include "support/java_fixtures.h"
#include "support/private_mount.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

namespace quillmor {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, std::string_view content = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using test::sha256_hex;

std::vector<std::string> names(const std::vector<fs::path>& paths, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(base).generic_string());
  return out;
}

TEST(JvmOptionsTest, OrderAndMemory) {
  EXPECT_EQ(jvm_options({"-Dserver=1", "-XX:+UseG1GC"}, 4096, "/g/natives"),
            (std::vector<std::string>{"-Dserver=1", "-XX:+UseG1GC", "-Xmx4096M", "-XX:+IgnoreUnrecognizedVMOptions",
                                      "-XX:+DisableAttachMechanism", "-XX:-EnableDynamicAgentLoading",
                                      "-Djava.library.path=/g/natives"}));
  EXPECT_EQ(jvm_options({}, 0, "/n"),
            (std::vector<std::string>{"-XX:+IgnoreUnrecognizedVMOptions", "-XX:+DisableAttachMechanism",
                                      "-XX:-EnableDynamicAgentLoading", "-Djava.library.path=/n"}));
}

TEST(GamePlacesTest, NativesFolder) {
  test::TempEnv env;
  GameStartInput in;
  in.dir = "client";
  const fs::path game = updates_dir() / "client";
  in.legacy_natives = true;
  EXPECT_EQ(game_places(in).natives_dir, game / "natives");
  in.legacy_natives = false;
  EXPECT_EQ(game_places(in).natives_dir, game / "natives" / "linux" / "x86-64");
  EXPECT_EQ(game_places(in).java, updates_dir() / "jre-64" / "bin" / "java");
  EXPECT_EQ(game_places(in).boot_archive, launcher_dir() / "quillmor-boot.jar");
}

TEST(ChosenServerTest, AutoEnterRule) {
  const ServerEntry a{"a.test", 1, false};
  const ServerEntry b{"b.test", 2, true};
  const ServerEntry a2{"a2.test", 3, false};
  struct Case {
    const char* name;
    std::vector<ServerEntry> servers;
    bool auto_enter;
    std::pair<std::string, std::uint16_t> expected;
  };
  const Case cases[] = {
      {"default wins", {a, b}, true, {"b.test", 2}},
      {"first when none is default", {a, a2}, true, {"a.test", 1}},
      {"no servers", {}, true, {"", 0}},
      {"auto-enter off", {a, b}, false, {"", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chosen_server(c.servers, c.auto_enter), c.expected);
  }
}

TEST(ClassPathTest, FolderArchivesSortedByComponents) {
  test::TempEnv env;
  const fs::path g = env.root() / "game";
  for (const char* f : {"libs/b.jar", "libs/a.zip", "libs/readme.txt", "libs/sub/c.jar", "libs/.jar", "libs/D.JAR",
                        "libs/a/z.jar", "libs/a.jar", "libs/.hidden.jar", "libs/x.tar.zip"}) {
    write(g / f);
  }
  const auto list = compose_class_path("/l/quillmor-boot.jar", g, {"libs"});
  EXPECT_EQ(list.front(), fs::path("/l/quillmor-boot.jar"));
  // "a/z.jar" before "a.jar": the component "a" sorts before "a.jar".
  EXPECT_EQ(names({list.begin() + 1, list.end()}, g),
            (std::vector<std::string>{"libs/.hidden.jar", "libs/a/z.jar", "libs/a.jar", "libs/a.zip", "libs/b.jar",
                                      "libs/sub/c.jar", "libs/x.tar.zip"}));
}

TEST(ClassPathTest, EachPathOnceAndMissingFilesKept) {
  test::TempEnv env;
  const fs::path g = env.root() / "game";
  write(g / "libs/a.jar");
  write(g / "libs/b.jar");
  const auto list = compose_class_path(g / "boot.jar", g, {"libs/b.jar", "libs", "libs//a.jar", "libs/./b.jar",
                                                           "missing.jar", "boot.jar"});
  EXPECT_EQ(names(list, g), (std::vector<std::string>{"boot.jar", "libs/b.jar", "libs/a.jar", "missing.jar"}));
}

TEST(ClassPathTest, LinkLoopsAreNotFollowed) {
  test::TempEnv env;
  const fs::path g = env.root() / "game";
  write(g / "libs/a.jar");
  write(g / "libs/deep/b.jar");
  write(g / "other/c.jar");
  fs::create_directory_symlink("..", g / "libs/deep/up");     // back to libs
  fs::create_directory_symlink("../other", g / "libs/other");  // a real folder elsewhere
  fs::create_symlink("nowhere.jar", g / "libs/broken.jar");
  std::vector<fs::path> found;
  collect_archives(g / "libs", found);
  std::sort(found.begin(), found.end(), path_before);
  EXPECT_EQ(names(found, g), (std::vector<std::string>{"libs/a.jar", "libs/deep/b.jar", "libs/other/c.jar"}));
}

// Entries that cannot be examined are passed over; the rest of the folder still counts.
TEST(ClassPathTest, UnreadableEntriesAreSkipped) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& libs);
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"a link to nothing", [](const fs::path& libs) { fs::create_symlink("nowhere.jar", libs / "broken.jar"); },
       {"a.jar", "z/z.jar"}},
      {"a link to itself", [](const fs::path& libs) { fs::create_symlink("self.jar", libs / "self.jar"); },
       {"a.jar", "z/z.jar"}},
      {"a folder named like an archive", [](const fs::path& libs) { write(libs / "m.jar" / "inner.jar"); },
       {"a.jar", "m.jar/inner.jar", "z/z.jar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempEnv env;
    const fs::path libs = env.root() / "libs";
    write(libs / "a.jar");
    write(libs / "z" / "z.jar");
    c.make(libs);
    std::vector<fs::path> found;
    collect_archives(libs, found);
    std::sort(found.begin(), found.end(), path_before);
    EXPECT_EQ(names(found, libs), c.found);
  }
}

TEST(ClassPathTest, UnlistableFolderAddsNothing) {
  test::TempEnv env;
  write(env.root() / "file.jar");
  std::vector<fs::path> found;
  collect_archives(env.root() / "file.jar", found);
  collect_archives(env.root() / "missing", found);
  EXPECT_TRUE(found.empty());
}

TEST(ClassPathTest, JoinRefusesSeparatorAndQuote) {
  EXPECT_EQ(*join_class_path({"/a/b.jar", "/c d/e.jar"}), "/a/b.jar:/c d/e.jar");
  const auto colon = join_class_path({"/a/b.jar", "/c:d/e.jar"});
  ASSERT_FALSE(colon.ok());
  EXPECT_EQ(colon.error(), internal_error("class path entry holds a colon: /c:d/e.jar"));
  const auto quote = join_class_path({"/c\"d.jar"});
  ASSERT_FALSE(quote.ok());
  EXPECT_EQ(quote.error(), internal_error("class path entry holds a double quote: /c\"d.jar"));
}

TEST(IntegrityRootsTest, ClientRecordListsLoadedArchivesAndLibraries) {
  test::TempEnv env;
  GameStartInput in;
  in.dir = "client";
  in.asset_dir = "assets";
  in.java_dir = "jre-64";
  const std::string h(64, 'a');
  in.client_files = {{"options.txt", 1, h},
                     {"libs/b.jar", 2, h},
                     {"libs/a.jar", 3, h},
                     {"natives/linux/x86-64/liblwjgl.so", 4, h},
                     {"natives/linux/x86-64/sub/libz.so", 5, h},
                     {"natives/other.so", 6, h}};
  const GamePlaces places = game_places(in);
  const std::vector<fs::path> cp = {places.boot_archive, places.game_dir / "libs/b.jar", places.game_dir / "libs/a.jar",
                                    places.game_dir / "libs/unknown.jar"};
  auto roots = integrity_roots(in, places, cp);
  ASSERT_TRUE(roots.ok());
  ASSERT_EQ(roots->size(), 3u);
  EXPECT_EQ((*roots)[0].area, "client");
  EXPECT_EQ((*roots)[0].folder, places.game_dir);
  std::vector<std::string> listed;
  for (const auto& f : (*roots)[0].files) listed.push_back(f.path + " " + std::to_string(f.size));
  EXPECT_EQ(listed, (std::vector<std::string>{"libs/b.jar 2", "libs/a.jar 3", "natives/linux/x86-64/liblwjgl.so 4",
                                              "natives/linux/x86-64/sub/libz.so 5"}));
  EXPECT_EQ((*roots)[0].files[0].sha256[0], 0xaa);
  EXPECT_EQ((*roots)[1].area, "assets");
  EXPECT_EQ((*roots)[1].folder, updates_dir() / "assets");
  EXPECT_TRUE((*roots)[1].files.empty());
  EXPECT_EQ((*roots)[2].area, "java");
  EXPECT_EQ((*roots)[2].folder, updates_dir() / "jre-64");

  in.client_files[1].sha256 = std::string(63, 'a') + "g";
  EXPECT_FALSE(integrity_roots(in, places, cp).ok());
}

// A profile laid out as the game files leave it, with the fake game and a fake Java runtime.
class StartGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ignore_sigpipe();
    lay_out_game();
  }

  // The game files below the data root the environment names now.
  void lay_out_game() {
    game_dir = updates_dir() / "client";
    game_jar = read(test::fake_game_jar());
    write(game_dir / "libs" / "game.jar", game_jar);
    fs::create_directories(game_dir / "natives" / "linux" / "x86-64");
    in.username = "Steve";
    in.uuid = "0f0e0d0c-0b0a-4908-8706-050403020100";
    in.version = "1.20.1";
    in.dir = "client";
    in.asset_dir = "assets";
    in.java_dir = "jre-64";
    in.main_class = "fakegame.Game";
    in.class_path = {"libs"};
    in.client_args = {"print"};
    in.client_files = {{"libs/game.jar", game_jar.size(), sha256_hex(game_jar)}};
  }

  test::ProcessOutcome run(GameProcess& game) {
    return test::finish_process(game.child, game.stdout_pipe.get(), game.stderr_pipe.get(), game.early_output);
  }

  // The bootstrap finds the game's archive changed and stops before the game runs.
  void start_and_expect_archive_refused() {
    auto game = start_game_process(in, "t");
    ASSERT_TRUE(game.ok()) << game.error().message;
    const auto outcome = run(*game);
    EXPECT_EQ(outcome.code, 3);
    EXPECT_EQ(outcome.err, "[boot] game file changed: libs/game.jar\n");
    EXPECT_EQ(outcome.out, "");
  }

  test::TempEnv env;
  fs::path game_dir;
  std::string game_jar;
  GameStartInput in;
};

TEST_F(StartGameTest, RunsTheGameThroughTheBootstrap) {
  test::install_fake_runtime(updates_dir());
  in.memory_mib = 512;
  in.jvm_args = {"-Dquillmor.test=1"};
  in.servers = {{"play.example.test", 25565, true}};
  in.auto_enter = true;
  auto game = start_game_process(in, "token-secret-123");
  ASSERT_TRUE(game.ok()) << game.error().message;
  const auto outcome = run(*game);
  EXPECT_EQ(outcome.code, 0) << outcome.err;

  const fs::path updates = updates_dir();
  const std::string expected =
      "arg=--username\narg=Steve\narg=--session\narg=token-secret-123\narg=--version\narg=1.20.1\n"
      "arg=--gameDir\narg=" + (updates / "client").native() + "\narg=--assetsDir\narg=" + (updates / "assets").native() +
      "\narg=--resourcePackDir\narg=" + (updates / "client" / "resourcepacks").native() +
      "\narg=--server\narg=play.example.test\narg=--port\narg=25565\narg=print\n"
      "cwd=" + fs::canonical(game_dir).native() + "\n"
      "java_home=" + (updates / "jre-64").native() + "\n"
      "library_path=" + (game_dir / "natives" / "linux" / "x86-64").native() + "\n"
      "class_path=" + (launcher_dir() / "quillmor-boot.jar").native() + ":" + (game_dir / "libs" / "game.jar").native() +
      "\n";
  EXPECT_EQ(outcome.out, expected);

  EXPECT_EQ(game->java_path, updates / "jre-64" / "bin" / "java");
  EXPECT_EQ(game->jvm_args, jvm_options({"-Dquillmor.test=1"}, 512, game_dir / "natives" / "linux" / "x86-64"));
  EXPECT_EQ(game->class_path_count, 2u);
  const std::string written = read(launcher_dir() / "quillmor-boot.jar");
  const auto archive = bootstrap_archive();
  EXPECT_EQ(written, std::string(archive.begin(), archive.end()));
}

// Wherever the data root is and whatever the launcher's locale, Java is found and loads its
// class path: a relative or empty root, or one below a relative or missing HOME, is taken against
// the working folder of the start, not the game folder Java starts in, and a non-ASCII folder
// name reaches Java intact.
TEST_F(StartGameTest, RunsFromAnyDataRootUnderAnyLocale) {
  struct Case {
    const char* name;
    std::optional<std::string> appdata;  // "<root>" stands for the temporary folder
    std::vector<std::pair<const char*, const char*>> env;  // locale and home; nullptr: unset
  };
  const Case cases[] = {
      {"relative root", "data", {}},
      {"empty root", "", {}},
      {"relative home", std::nullopt, {{"XDG_DATA_HOME", nullptr}, {"HOME", "home"}}},
      {"no home", std::nullopt, {{"XDG_DATA_HOME", nullptr}, {"HOME", nullptr}}},
      {"non-ASCII root, LANG=C", "<root>/Иван", {{"LANG", "C"}, {"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}}},
      {"non-ASCII root, LC_ALL=C", "<root>/Иван", {{"LANG", "C.UTF-8"}, {"LC_ALL", "C"}, {"LC_CTYPE", nullptr}}},
      {"relative non-ASCII root, LC_CTYPE=POSIX", "Иван", {{"LANG", nullptr}, {"LC_ALL", nullptr}, {"LC_CTYPE", "POSIX"}}},
  };
  // One case at a time, each to its end: a failed start ends only its own case.
  const auto run_case = [&](const Case& c) {
    test::TempEnv place;
    const fs::path start = place.root() / "start";
    fs::create_directories(start);
    place.enter(start);
    std::optional<std::string> appdata = c.appdata;
    if (appdata && appdata->starts_with("<root>")) appdata = place.root().string() + appdata->substr(6);
    place.set("APPDATA", appdata);
    for (const auto& [name, value] : c.env) {
      place.set(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    lay_out_game();
    test::install_fake_runtime(updates_dir());

    auto game = start_game_process(in, "t");
    ASSERT_TRUE(game.ok()) << game.error().message;
    const auto outcome = run(*game);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    const std::string class_path = "class_path=" + (launcher_dir() / "quillmor-boot.jar").native() + ":" +
                                   (game_dir / "libs" / "game.jar").native() + "\n";
    EXPECT_NE(outcome.out.find(class_path), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("cwd=" + fs::canonical(game_dir).native() + "\n"), std::string::npos) << outcome.out;
    EXPECT_EQ(game->java_path, updates_dir() / "jre-64" / "bin" / "java");
    EXPECT_TRUE(game->java_path.is_absolute());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_case(c);
  }
}

TEST_F(StartGameTest, MissingOrUnusableJava) {
  const fs::path java = updates_dir() / "jre-64" / "bin" / "java";
  const CommandError no_java{"no_java", "Среда Java не установлена. Нажмите «Играть» ещё раз для докачки."};
  struct Case {
    const char* name;
    void (*make)(const fs::path&);
  };
  const Case cases[] = {
      {"missing", [](const fs::path& j) { fs::create_directories(j.parent_path()); }},
      {"a folder", [](const fs::path& j) { fs::create_directories(j); }},
      {"not executable", [](const fs::path& j) { write(j, "#!/bin/sh\n"); fs::permissions(j, fs::perms(0644)); }},
      {"a link to nothing", [](const fs::path& j) { fs::create_directories(j.parent_path()); fs::create_symlink("gone", j); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(updates_dir() / "jre-64");
    c.make(java);
    auto game = start_game_process(in, "t");
    ASSERT_FALSE(game.ok());
    EXPECT_EQ(game.error(), no_java);
  }
  // The archive is written before Java is looked for.
  EXPECT_TRUE(fs::is_regular_file(launcher_dir() / "quillmor-boot.jar"));
}

TEST_F(StartGameTest, ClassPathEntryWithSeparatorIsRefused) {
  test::install_fake_runtime(updates_dir());
  in.class_path = {"libs", "odd:name.jar"};
  auto game = start_game_process(in, "t");
  ASSERT_FALSE(game.ok());
  EXPECT_EQ(game.error().code, "internal");
  EXPECT_TRUE(game.error().message.starts_with("Внутренняя ошибка: class path entry holds a colon: ")) << game.error().message;
}

TEST_F(StartGameTest, BootstrapArchiveThatCannotBeWritten) {
  fs::create_directories(launcher_dir() / "quillmor-boot.jar" / "occupied");  // a folder in its place
  auto game = start_game_process(in, "t");
  ASSERT_FALSE(game.ok());
  EXPECT_EQ(game.error().code, "internal");
}

TEST_F(StartGameTest, SpawnFailureIsLaunchFailed) {
  // A file the kernel cannot run: executable, but no format it knows.
  write(updates_dir() / "jre-64" / "bin" / "java", std::string("\x7f" "ELF-broken", 11));
  fs::permissions(updates_dir() / "jre-64" / "bin" / "java", fs::perms(0755));
  auto game = start_game_process(in, "t");
  ASSERT_FALSE(game.ok());
  EXPECT_EQ(game.error().code, "launch_failed");
  EXPECT_TRUE(game.error().message.starts_with("Не удалось запустить игру: ")) << game.error().message;
}

// A JVM that logs every class it loads fills its output pipe long before the bootstrap reads a
// block of several megabytes: the start must still complete.
TEST_F(StartGameTest, ChattyJvmAndLargeBlock) {
  test::install_fake_runtime(updates_dir());
  in.jvm_args = {"-Xlog:class+load=info,class+init=info"};
  in.client_args = {std::string(1000000, 'a'), std::string(1000000, 'b'), std::string(1000000, 'c'), "burst:10"};
  auto game = start_game_process(in, "t");
  ASSERT_TRUE(game.ok()) << game.error().message;
  const auto outcome = run(*game);
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("com.quillmor.boot.Boot source:"), std::string::npos);
  EXPECT_NE(outcome.out.find("line 9\n"), std::string::npos);
}

// A "java" that never reads its block: the write fails, and the child is reaped, not left behind.
TEST_F(StartGameTest, FailedBlockWriteReapsTheChild) {
  const fs::path java = updates_dir() / "jre-64" / "bin" / "java";
  write(java, "#!/bin/sh\nexec 0<&-\nexit 0\n");
  fs::permissions(java, fs::perms(0755));
  in.client_args = {std::string(size_t{20} << 20, 'x')};  // more than the input pipe is grown to
  auto game = start_game_process(in, "t");
  ASSERT_FALSE(game.ok());
  EXPECT_EQ(game.error(), io_internal_error(EPIPE));
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child left to reap
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(StartGameTest, ChangedArchiveStopsTheGame) {
  test::install_fake_runtime(updates_dir());
  in.client_files[0].sha256 = sha256_hex("something else");
  start_and_expect_archive_refused();
}

// A file system for the data root: none mounted (the temporary folder's own), or mounted for the
// test under `base`, with the data root at `base`/"top".
struct DataRootFileSystem {
  const char* name;
  std::vector<test::MountStep> (*mounts)(const fs::path& base);
  std::optional<bool> vouched;  // whether the launcher vouches for a file there when no writer is present
};
void PrintTo(const DataRootFileSystem& fs, std::ostream* out) { *out << fs.name; }

class StartOnFileSystemTest : public StartGameTest, public ::testing::WithParamInterface<DataRootFileSystem> {
 protected:
  // A writer (the test itself here) keeps the archive mapped shared and writable with its
  // descriptor closed, its page dirty from before the start: a write through that page leaves the
  // file's times as they were (until writeback), so the launcher must not have vouched for the
  // file, and the bootstrap refuses the changed archive on the next start.
  void change_through_a_kept_mapping(const fs::path& data_root) {
    env.set("APPDATA", data_root.string());
    lay_out_game();
    test::install_fake_runtime(updates_dir());
    const fs::path jar = game_dir / "libs" / "game.jar";

    struct Mapping {
      void* at = MAP_FAILED;
      std::size_t size = 0;
      ~Mapping() {
        if (at != MAP_FAILED) ::munmap(at, size);
      }
    } map;
    {
      const int fd = ::open(jar.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      map.size = game_jar.size();
      map.at = ::mmap(nullptr, map.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      ::close(fd);
      ASSERT_NE(map.at, MAP_FAILED);
    }
    // Byte 10 is the first entry's time in its local header, which Java does not read: the
    // changed archive would still run.
    volatile char* byte = static_cast<char*>(map.at) + 10;
    *byte = *byte;  // the page is dirty now, so the later write faults no more and changes no time
    const std::int64_t settled = test::identity_of(jar).ctime_ns +
                                 std::chrono::nanoseconds(kSettledAge + std::chrono::seconds(1)).count();
    while (wall_clock_ns() < settled) std::this_thread::sleep_for(std::chrono::milliseconds(20));

    forget_vouched_files();
    auto first = start_game_process(in, "t");
    ASSERT_TRUE(first.ok()) << first.error().message;
    const auto before = run(*first);
    EXPECT_EQ(before.code, 0) << before.err;

    *byte = static_cast<char>(*byte ^ 1);
    start_and_expect_archive_refused();

    if (GetParam().vouched) {  // with no writer left, only where the lease is known to see every writer
      std::string changed = game_jar;
      changed[10] = static_cast<char>(changed[10] ^ 1);
      ::munmap(map.at, map.size);
      map.at = MAP_FAILED;
      forget_vouched_files();
      std::vector<SealedEntry> files = {{"libs/game.jar", changed.size(), test::sha256_bytes(changed), std::nullopt}};
      vouch_for_files(game_dir, files, test::identity_of(jar).ctime_ns + 10'000'000'000);
      EXPECT_EQ(files[0].identity.has_value(), *GetParam().vouched);
    }
    forget_vouched_files();
  }
};

TEST_P(StartOnFileSystemTest, ArchiveChangedThroughAKeptMappingIsRefused) {
  const DataRootFileSystem& row = GetParam();
  const fs::path base = env.root() / "fs";
  const fs::path data_root = base / "top" / "appdata";
  fs::create_directories(base / "top");
  const auto steps = row.mounts(base);
  if (steps.empty()) {
    change_through_a_kept_mapping(data_root);
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "mounting " << row.name << " needs root";
  const std::string why_not = test::with_private_mounts(steps, [&] { change_through_a_kept_mapping(data_root); });
  if (!why_not.empty()) GTEST_SKIP() << "this machine cannot mount " << row.name << " here: " << why_not;
}

INSTANTIATE_TEST_SUITE_P(
    DataRoots, StartOnFileSystemTest,
    ::testing::Values(
        DataRootFileSystem{"TemporaryFolder", [](const fs::path&) { return std::vector<test::MountStep>{}; },
                           std::nullopt},
        DataRootFileSystem{"Tmpfs",
                           [](const fs::path& base) {
                             return std::vector<test::MountStep>{{"tmpfs", base / "top", "", {}}};
                           },
                           true},
        // Layers on a tmpfs of their own, so the row does not depend on what the temporary folder
        // sits on (an overlay cannot be the upper layer of another).
        DataRootFileSystem{"Overlay",
                           [](const fs::path& base) {
                             const std::string layers = "lowerdir=" + (base / "lower").native() +
                                                        ",upperdir=" + (base / "upper").native() +
                                                        ",workdir=" + (base / "work").native();
                             return std::vector<test::MountStep>{
                                 {"tmpfs", base, "", {}},
                                 {"overlay", base / "top", layers,
                                  {base / "lower", base / "upper", base / "work", base / "top"}}};
                           },
                           false}),
    [](const ::testing::TestParamInfo<DataRootFileSystem>& info) { return std::string(info.param.name); });

// The running game refuses tools that attach to its virtual machine, and ends when killed.
TEST_F(StartGameTest, RunningGameRefusesAttachAndEndsWhenKilled) {
  test::install_fake_runtime(updates_dir());
  in.client_args = {"sleep"};
  auto game = start_game_process(in, "t");
  ASSERT_TRUE(game.ok()) << game.error().message;
  char line[9] = {};
  std::size_t got = game->early_output.out.size();
  std::copy_n(game->early_output.out.begin(), std::min<std::size_t>(got, 9), line);
  while (got < 9) {
    const ssize_t n = ::read(game->stdout_pipe.get(), line + got, 9 - got);
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(std::string(line, 9), "sleeping\n");
  const auto attach = test::run_process(test::system_java().parent_path() / "jcmd",
                                        {std::to_string(game->child.pid()), "VM.version"}, "");
  EXPECT_NE(attach.code, 0);
  EXPECT_NE((attach.out + attach.err).find("AttachNotSupportedException"), std::string::npos) << attach.out << attach.err;
  EXPECT_TRUE(game->child.signal(SIGKILL));
  EXPECT_EQ(run(*game).code, 128 + SIGKILL);
}

}  // namespace
}  // namespace quillmor
