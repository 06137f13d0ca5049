// The bootstrap on the real JVM: blocks written by the launcher's own block writer, read back
// by Boot, and every way a start can fail.
#include "launch/parameter_block.h"

#include "support/file_times.h"
#include "support/java_fixtures.h"
#include "support/game_world.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using test::ProcessOutcome;

// Copies the block into a string so tests can edit it and pipe it to the JVM.
std::string text(const SecretBytes& b) { return std::string(b.begin(), b.end()); }

// Encodes most significant byte first: u32(1) is three zero bytes and then 1. Tests use it to
// hand-build headers and counts.
std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Holds the parts of a block that tests vary. block() fills the rest with fixed values and runs
// the launcher's own writer, so the JVM reads exactly what the launcher would send.
struct Launch {
  std::string main_class = "fakegame.Game";
  std::vector<std::string> client_args;
  std::map<std::string, std::string> properties;
  std::string server_address;
  std::uint16_t server_port = 0;
  bool fullscreen = false;
  std::vector<IntegrityRoot> roots;

  std::string block() const {
    BlockFields f;
    f.username = "Steve";
    f.uuid = "0f0e0d0c-0b0a-4908-8706-050403020100";
    f.access_token = "token-secret-123";
    f.version = "1.20.1";
    f.game_dir = "/games/client";
    f.assets_dir = "/games/assets";
    f.resource_pack_dir = "/games/client/resourcepacks";
    f.main_class = main_class;
    // These point into this object, which outlives the build call below.
    f.client_args = &client_args;
    f.properties = &properties;
    f.server_address = server_address;
    f.server_port = server_port;
    f.fullscreen = fullscreen;
    f.roots = &roots;
    return text(build_parameter_block(f));
  }
};

// Joins the boot jar and the test game jar with the POSIX ':' separator and feeds `input` to the
// JVM's standard input.
ProcessOutcome run_java(std::string_view main_class, std::string_view input) {
  const std::string cp = test::boot_jar().native() + ":" + test::fake_game_jar().native();
  return test::run_process(test::system_java(), {"-cp", cp, std::string(main_class)}, input);
}

ProcessOutcome run_boot(std::string_view input) { return run_java("com.quillmor.boot.Boot", input); }

// The block as the bootstrap sees it: every field, then the game's arguments.
std::vector<std::string> echo(std::string_view input) {
  const auto outcome = run_java("com.quillmor.boot.BlockEcho", input);
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only newline-ended lines are kept; a last line without a newline is dropped.
  for (std::size_t nl; (nl = outcome.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(outcome.out.substr(start, nl - start));
  }
  return lines;
}

// Returns, in order, what follows `prefix` on every line that starts with it.
std::vector<std::string> with_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> found;
  for (const auto& l : lines) {
    if (l.starts_with(prefix)) found.push_back(l.substr(prefix.size()));
  }
  return found;
}

TEST(BootBlockTest, BlockWrittenByTheLauncherReadsBack) {
  test::ignore_sigpipe();
  Launch l;
  // The non-ASCII argument and the empty one check that UTF-8 text and zero-length strings survive
  // the round trip.
  l.client_args = {"--demo", "Привет мир", ""};
  l.properties = {{"b.key", "2"}, {"a.key", "один"}};
  l.server_address = "play.example.test";
  l.server_port = 25565;
  l.fullscreen = true;
  l.roots = {{"client", "/games/client", {{"libs/a.jar", 5, test::sha256_bytes("hello"), std::nullopt}}},
             {"assets", "/games/assets", {}},
             {"java", "/games/jre", {}}};
  const auto lines = echo(l.block());
  // The first eight lines are the fixed string fields in block order.
  const std::vector<std::string> fields(lines.begin(), lines.begin() + 8);
  EXPECT_EQ(fields, (std::vector<std::string>{
                        "username=Steve",
                        "uuid=0f0e0d0c-0b0a-4908-8706-050403020100",
                        "accessToken=token-secret-123",
                        "version=1.20.1",
                        "gameDir=/games/client",
                        "assetsDir=/games/assets",
                        "resourcePackDir=/games/client/resourcepacks",
                        "mainClass=fakegame.Game",
                    }));
  EXPECT_EQ(with_prefix(lines, "clientArg="), l.client_args);
  // The properties come back ordered by key, the order the std::map already holds.
  EXPECT_EQ(with_prefix(lines, "property="), (std::vector<std::string>{"a.key=один", "b.key=2"}));
  EXPECT_EQ(with_prefix(lines, "serverAddress="), std::vector<std::string>{"play.example.test"});
  EXPECT_EQ(with_prefix(lines, "serverPort="), std::vector<std::string>{"25565"});
  EXPECT_EQ(with_prefix(lines, "fullscreen="), std::vector<std::string>{"true"});
  // Each root line ends with the number of files it lists.
  EXPECT_EQ(with_prefix(lines, "root="),
            (std::vector<std::string>{"client /games/client 1", "assets /games/assets 0", "java /games/jre 0"}));
  EXPECT_EQ(with_prefix(lines, "file="),
            std::vector<std::string>{"libs/a.jar 5 2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"});
  // The named fields come first, then server, port and fullscreen, and the client's own arguments
  // last, the empty one included.
  EXPECT_EQ(with_prefix(lines, "gameArg="),
            (std::vector<std::string>{"--username", "Steve", "--session", "token-secret-123", "--version", "1.20.1",
                                      "--gameDir", "/games/client", "--assetsDir", "/games/assets",
                                      "--resourcePackDir", "/games/client/resourcepacks", "--server",
                                      "play.example.test", "--port", "25565", "--fullscreen", "true", "--demo",
                                      "Привет мир", ""}));
}

TEST(BootBlockTest, ServerNeedsBothPartsAndAnyFullscreenByteCounts) {
  test::ignore_sigpipe();
  struct Case {
    const char* name;
    std::string address;
    std::uint16_t port;
    bool server_expected;
  };
  // Port 1 shows that any non-zero port counts. A zero port or an empty address drops both
  // --server and --port.
  const Case cases[] = {
      {"address without port", "play.example.test", 0, false},
      {"port without address", "", 25565, false},
      {"both", "play.example.test", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Launch l;
    l.server_address = c.address;
    l.server_port = c.port;
    l.fullscreen = true;
    std::string block = l.block();
    // The full-screen byte sits right before the integrity count and the trailer.
    ASSERT_EQ(block[block.size() - 9], '\1');
    // Any non-zero byte, not only 1, must still turn on --fullscreen.
    block[block.size() - 9] = '\2';
    const auto args = with_prefix(echo(block), "gameArg=");
    EXPECT_EQ(std::find(args.begin(), args.end(), "--server") != args.end(), c.server_expected);
    EXPECT_EQ(std::find(args.begin(), args.end(), "--port") != args.end(), c.server_expected);
    EXPECT_NE(std::find(args.begin(), args.end(), "--fullscreen"), args.end());
  }
}

TEST(BootBlockTest, UnreadableBlocks) {
  test::ignore_sigpipe();
  const std::string good = Launch{}.block();
  // A valid magic and version 1, so each hand-built case fails on the field it targets.
  const std::string header = "QLMR" + u32(1);
  std::string eight_empty;
  // These fill the eight fixed string fields with empty strings, so the next four bytes are read
  // as the first count.
  for (int i = 0; i < 8; ++i) eight_empty += u32(0);
  std::string bad_trailer = good;
  bad_trailer.back() = 'X';
  std::string version2 = good;
  // Bytes 4 to 7 hold the version.
  version2.replace(4, 4, u32(2));

  struct Case {
    const char* name;
    std::string input;
    std::string message;
  };
  // 1048577 is one past 2^20. 0xFFFFFFFF is read as the signed value -1, as its message shows.
  const Case cases[] = {
      {"bad magic", "QLMX" + good.substr(4), "java.io.IOException: bad header"},
      {"version 2", version2, "java.io.IOException: bad header"},
      {"string too long", header + u32(1048577), "java.io.IOException: bad string length 1048577"},
      {"count -1", header + eight_empty + u32(0xFFFFFFFF), "java.io.IOException: bad count -1"},
      {"count too large", header + eight_empty + u32(1048577), "java.io.IOException: bad count 1048577"},
      {"ends mid-block", good.substr(0, good.size() / 2), "java.io.EOFException"},
      {"no input", "", "java.io.EOFException"},
      {"bad trailer", bad_trailer, "java.io.IOException: bad trailer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = run_boot(c.input);
    // Every unreadable block exits with code 2, names the Java exception on standard error and
    // writes nothing to standard output.
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.err, "[boot] no launcher parameters: " + c.message + "\n");
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(BootLaunchTest, GameStartOutcomes) {
  test::ignore_sigpipe();
  struct Case {
    const char* name;
    std::string main_class;
    // The single client argument tells the test game what to do: print, return, throw, or exit
    // with a code.
    std::string action;
    int code;
    std::vector<std::string> err_parts;  // in this order
  };
  // A main that returns still counts as a failure with code 1. Only the game's own exit passes its
  // code through, with nothing on standard error.
  const Case cases[] = {
      {"missing main class", "fakegame.Missing", "print", 1,
       {"[boot] launch failed\n", "java.lang.ClassNotFoundException: fakegame.Missing"}},
      {"main not static", "fakegame.InstanceMain", "print", 1,
       {"[boot] launch failed\n", "java.lang.IllegalStateException: main is not static"}},
      {"main returns", "fakegame.Game", "return", 1, {"[boot] game main returned - launch failed\n"}},
      {"game throws", "fakegame.Game", "throw", 1,
       {"[boot] launch failed\n", "java.lang.reflect.InvocationTargetException",
        "Caused by: java.lang.IllegalStateException: world failed", "Caused by: java.io.IOException: disk"}},
      {"game exits", "fakegame.Game", "exit:7", 7, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Launch l;
    l.main_class = c.main_class;
    l.client_args = {c.action};
    const auto outcome = run_boot(l.block());
    EXPECT_EQ(outcome.code, c.code);
    std::size_t at = 0;
    for (const auto& part : c.err_parts) {
      const auto found = outcome.err.find(part, at);
      ASSERT_NE(found, std::string::npos) << part << "\n" << outcome.err;
      at = found + part.size();
    }
    if (c.err_parts.empty()) EXPECT_EQ(outcome.err, "");
    else EXPECT_TRUE(outcome.err.starts_with(c.err_parts.front())) << outcome.err;
  }
}

TEST(BootIntegrityTest, ChangedFilesAreRefused) {
  test::ignore_sigpipe();
  test::TempEnv env;
  const fs::path client = env.root() / "client";
  fs::create_directories(client / "libs");
  // Five bytes, matching the size in the good record.
  std::ofstream(client / "libs" / "a.jar") << "hello";
  const SealedEntry good{"libs/a.jar", 5, test::sha256_bytes("hello"), std::nullopt};

  struct Case {
    const char* name;
    fs::path folder;
    SealedEntry file;
    int code;
    std::string err;
  };
  // Integrity failures exit with code 3. With the folder set to libs, "../libs/a.jar" resolves to
  // the matching file, yet the record is still refused by its form. A missing folder is reported
  // by root name, not path.
  const Case cases[] = {
      {"unchanged", client, good, 0, ""},
      {"same size, other content", client, {"libs/a.jar", 5, test::sha256_bytes("world"), std::nullopt}, 3,
       "[boot] game file changed: libs/a.jar\n"},
      {"other size", client, {"libs/a.jar", 6, good.sha256, std::nullopt}, 3, "[boot] game file changed: libs/a.jar\n"},
      {"missing", client, {"libs/b.jar", 5, good.sha256, std::nullopt}, 3, "[boot] game file missing: libs/b.jar\n"},
      {"path leaving the folder", client / "libs", {"../libs/a.jar", 5, good.sha256, std::nullopt}, 3,
       "[boot] bad game file record: ../libs/a.jar\n"},
      {"folder missing", env.root() / "nowhere", good, 3, "[boot] game folder missing: client\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Launch l;
    l.client_args = {"exit:0"};
    l.roots = {{"client", c.folder, {c.file}}, {"assets", env.root() / "assets", {}}, {"java", env.root() / "java", {}}};
    const auto outcome = run_boot(l.block());
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.err, c.err);
  }
}

// A file the launcher vouches for is hashed again only when its identity has changed since; every
// change to it changes that identity.
TEST(BootIntegrityTest, VouchedFilesAreHashedOnlyWhenTheirIdentityChanged) {
  test::ignore_sigpipe();
  test::TempEnv env;
  const auto wrong = test::sha256_bytes("world");
  struct Case {
    const char* name;
    bool right_digest;  // else the record names other content than the file holds
    // Changes the file (or the identity the launcher recorded) after the identity was taken.
    void (*change)(const fs::path& file, FileIdentity& identity);
    int code;
  };
  // A wrong digest with an unchanged identity still exits 0, which proves the file was not hashed
  // again. The other wrong-digest cases fail only because the identity no longer matches.
  const Case cases[] = {
      {"unchanged, not read again", false, [](const fs::path&, FileIdentity&) {}, 0},
      {"unchanged", true, [](const fs::path&, FileIdentity&) {}, 0},
      {"another inode recorded, same content", true, [](const fs::path&, FileIdentity& id) { ++id.ino; }, 0},
      {"another inode recorded, other content", false, [](const fs::path&, FileIdentity& id) { ++id.ino; }, 3},
      {"another device recorded", false, [](const fs::path&, FileIdentity& id) { ++id.dev; }, 3},
      {"another modification time recorded", false, [](const fs::path&, FileIdentity& id) { id.mtime_ns += 1000; }, 3},
      {"only its mode changed", false,
       [](const fs::path& f, FileIdentity&) { fs::permissions(f, fs::perms::owner_exec, fs::perm_options::add); }, 3},
      {"rewritten in place, same size, time set back", true,
       [](const fs::path& f, FileIdentity& id) {
         std::ofstream(f, std::ios::binary | std::ios::trunc) << "jello";
         test::set_mtime(f, id.mtime_ns);
       },
       3},
      {"replaced by rename, time set back", true,
       [](const fs::path& f, FileIdentity& id) {
         const fs::path other = f.parent_path() / "other.jar";
         std::ofstream(other, std::ios::binary) << "jello";
         test::set_mtime(other, id.mtime_ns);
         fs::rename(other, f);
       },
       3},
      {"removed", true, [](const fs::path& f, FileIdentity&) { fs::remove(f); }, 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps a removed file or an added mode bit from reaching later cases.
    const fs::path client = env.root() / ("client" + std::to_string(n++));
    fs::create_directories(client / "libs");
    const fs::path file = client / "libs" / "a.jar";
    std::ofstream(file, std::ios::binary) << "hello";
    FileIdentity identity = test::identity_of(file);
    // The mode change and the set-back rewrites keep the size and modification time, so they can
    // only show through the change time or inode. The change must therefore land after the
    // recorded change time.
    test::wait_past_change_time(client, identity.ctime_ns);
    c.change(file, identity);
    Launch l;
    l.client_args = {"exit:0"};
    // The size stays 5 in every case; only the digest and the identity vary.
    l.roots = {{"client", client, {{"libs/a.jar", 5, c.right_digest ? test::sha256_bytes("hello") : wrong, identity}}},
               {"assets", env.root() / "assets", {}},
               {"java", env.root() / "java", {}}};
    const auto outcome = run_boot(l.block());
    EXPECT_EQ(outcome.code, c.code);
    // A removed file is reported as missing; every other failure is reported as changed.
    const std::string what = fs::exists(file) ? "changed" : "missing";
    EXPECT_EQ(outcome.err, c.code == 0 ? "" : "[boot] game file " + what + ": libs/a.jar\n");
  }
}

TEST(BootIntegrityTest, FileIdentityReadsBackAndOnlyItsTwoMarksAreKnown) {
  test::ignore_sigpipe();
  Launch l;
  // 0x0102030405060708 echoes as 72623859790382856, so all 64 bits survive, and -5 shows the last
  // number is read signed.
  const FileIdentity identity{0x0102030405060708ULL, 42, 1'700'000'000'123'456'789, -5};
  l.roots = {{"client", "/games/client", {{"libs/a.jar", 5, test::sha256_bytes("hello"), identity}}}};
  std::string block = l.block();
  EXPECT_EQ(with_prefix(echo(block), "file="),
            std::vector<std::string>{"libs/a.jar 5 2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824 "
                                     "72623859790382856 42 1700000000123456789 -5"});
  // The mark sits before the four 64-bit numbers and the trailer.
  ASSERT_EQ(block[block.size() - 4 - 32 - 1], '\1');
  // A mark of 2 makes the whole block unreadable, which gives exit code 2.
  block[block.size() - 4 - 32 - 1] = '\2';
  const auto outcome = run_boot(block);
  EXPECT_EQ(outcome.code, 2);
  EXPECT_EQ(outcome.err, "[boot] no launcher parameters: java.io.IOException: bad file identity 2\n");
}

}  // namespace
}  // namespace quillmor
