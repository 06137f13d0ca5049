/*
 * Tests the local check that runs before downloading: path-list matching, the hash-worker count,
 * launch-stage JSON, the hash cache file format, and check_local_files over three areas. The check
 * hashes local files on worker threads and reuses cache entries whose size and modification time
 * still match. It returns verified cache entries and missing jobs in job order. It also restores
 * execute bits in the runtime and deletes files covered by an area's verify entries unless they
 * are listed or excluded. updates_dir() and hash_cache_path() come from the temporary environment.
 */
#include "updater/local_check.h"

#include "app/utf8.h"
#include "storage/storage.h"
#include "support/game_world.h"
#include "support/recording_host.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using test::GameData;
using test::RecordingHost;




// Sets access and modification time to whole seconds. The cache stores milliseconds, so 1700000000
// s matches an entry of 1700000000000.
void set_mtime(const fs::path& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The cache file's text of these entries, in this order.
std::string cache_text(const std::vector<std::pair<std::string, HashCacheEntry>>& entries) {
  // Entries are added in the given order, so the text can be compared byte for byte with the JSON
  // writer's output.
  HashCacheList list;
  for (const auto& [key, entry] : entries) list.add(key, entry);
  return hash_cache_to_text(list);
}

// Labels each job "area:rel_path", so expected lists show both the area and the order.
std::vector<std::string> rel_paths(const std::vector<FileJob>& jobs) {
  std::vector<std::string> out;
  for (const auto& job : jobs) out.push_back(job.area + ":" + job.rel_path);
  return out;
}

// An entry matches the path itself or anything below it at a '/' boundary, compared
// case-sensitively. An entry with a trailing slash matches nothing below it. An empty entry
// matches every path, and an empty list matches nothing.
TEST(MatchesPathListTest, EqualBelowOrWholeArea) {
  const std::vector<std::string> mods{"mods"};
  EXPECT_TRUE(matches_path_list(mods, "mods"));
  EXPECT_TRUE(matches_path_list(mods, "mods/a/b.jar"));
  EXPECT_FALSE(matches_path_list(mods, "modsx/y.jar"));
  EXPECT_FALSE(matches_path_list(mods, "Mods/a.jar"));
  EXPECT_FALSE(matches_path_list({"mods/"}, "mods/a.jar"));
  EXPECT_TRUE(matches_path_list({"x", ""}, "anything"));
  EXPECT_FALSE(matches_path_list({}, "a"));
}

// 0 stands for an unknown processor count and gives four workers. Otherwise the count is used, up
// to a cap of eight.
TEST(HashWorkerCountTest, FourWhenUnknownAtMostEight) {
  EXPECT_EQ(hash_worker_count(0), 4u);
  EXPECT_EQ(hash_worker_count(1), 1u);
  EXPECT_EQ(hash_worker_count(8), 8u);
  EXPECT_EQ(hash_worker_count(16), 8u);
}

// Members appear in a fixed order; starting and running carry the phase only.
TEST(LaunchStageTest, MembersInOrder) {
  EXPECT_EQ(json_to_text(launch_stage_to_json(LaunchStage::checking(3, 10))),
            R"({"phase":"checking","doneFiles":3,"totalFiles":10})");
  EXPECT_EQ(json_to_text(launch_stage_to_json(LaunchStage::downloading(1, 2, 3, 4))),
            R"({"phase":"downloading","doneFiles":1,"totalFiles":2,"doneBytes":3,"totalBytes":4})");
  EXPECT_EQ(json_to_text(launch_stage_to_json({LaunchStage::Phase::starting})), R"({"phase":"starting"})");
  EXPECT_EQ(json_to_text(launch_stage_to_json({LaunchStage::Phase::running})), R"({"phase":"running"})");
}

class HashCacheFileTest : public ::testing::Test {
 protected:
  test::TempEnv env_;
  fs::path file_ = env_.root() / "hash-cache.json";
};

// Each entry is [size, mtime_ms, hash]. Keys with quotes and backslashes round-trip, and an array
// holding one entries object is also read. A repeated key keeps its last value. Unknown members
// are ignored, even one holding its own "entries", and surrounding whitespace is allowed.
TEST_F(HashCacheFileTest, RoundTripsAndReadsTheArrayForm) {
  const std::vector<std::pair<std::string, HashCacheEntry>> entries{
      {"/u/client/a \"q\"\\b", {3, 1700000000123, std::string(64, 'a')}}, {"/u/client/c", {0, 0, std::string(64, 'b')}}};
  test::write_text(file_, cache_text(entries));
  EXPECT_EQ(load_hash_cache(file_), HashCacheMap(entries.begin(), entries.end()));
  test::write_text(file_, R"([{"/x":[1,2,"h"]}])");
  EXPECT_EQ(load_hash_cache(file_), (HashCacheMap{{"/x", {1, 2, "h"}}}));
  test::write_text(file_, R"({"other":1,"entries":{"/x":[1,2,"h"],"/x":[5,6,"k"]}})");
  EXPECT_EQ(load_hash_cache(file_), (HashCacheMap{{"/x", {5, 6, "k"}}}));
  test::write_text(file_, R"( {"a":{"entries":[1,{"b":null}]},"entries":{"/y":[1,2,"h"]},"z":"s"} )" "\n");
  EXPECT_EQ(load_hash_cache(file_), (HashCacheMap{{"/y", {1, 2, "h"}}}));
}

// Every fault yields an empty cache rather than an error. This covers a repeated "entries",
// entries of the wrong length or type, negative or fractional numbers, cut-off or trailing text, a
// byte-order mark, an embedded NUL, a folder at the path, and a missing file.
TEST_F(HashCacheFileTest, AnyFaultReadsAsEmpty) {
  const std::string good = R"({"entries":{"/x":[1,2,"h"]}})";
  const std::vector<std::string> texts{
      R"({"entries":{},"entries":{}})", R"({"entries":{"/x":[1,2]}})", "{", good + " x", R"({})", "[]",
      R"({"entries":{"/x":[-1,2,"h"]}})", R"({"entries":1})", R"([{},{}])", R"({"entries":{"/x":[1,2,"h",3]}})",
      R"({"entries":{"/x":{"size":1}}})", R"({"entries":{"/x":[1.5,2,"h"]}})", R"("x")", "\xEF\xBB\xBF" + good,
      // The parser would take a NUL for the end of the text and never see what follows.
      good + std::string(1, '\0'), good + std::string("\0{}", 3), good + std::string("\n\0x", 3)};
  // The good text is loaded first, so an empty result below shows rejection rather than a reader
  // that never reads.
  test::write_text(file_, good);
  ASSERT_EQ(load_hash_cache(file_).size(), 1u);
  for (const auto& text : texts) {
    test::write_text(file_, text);
    EXPECT_TRUE(load_hash_cache(file_).empty()) << text;
  }
  fs::remove(file_);
  fs::create_directory(file_);
  EXPECT_TRUE(load_hash_cache(file_).empty());
  EXPECT_TRUE(load_hash_cache(env_.root() / "absent.json").empty());
}

// The writer's text is the JSON writer's compact text of the same entries in the same order,
// byte for byte: escapes, non-ASCII text, bytes that are not UTF-8, the largest numbers.
TEST(HashCacheTextTest, IsTheJsonWritersCompactText) {
  std::string controls;
  // Every control character from 1 to 31, each of which needs an escape.
  for (char c = 1; c < 0x20; ++c) controls += c;
  // The tables cover no entries, an empty key and hash, the largest 64-bit size and time,
  // non-ASCII keys, and bytes that are not UTF-8.
  const std::vector<std::vector<std::pair<std::string, HashCacheEntry>>> tables{
      {},
      {{"/home/p/.local/share/Quillmor-Project/updates/client/libraries/a.jar", {3, 1700000000123, std::string(64, 'a')}}},
      {{"/u/client/a \"q\"\\b/", {0, 0, std::string(64, 'f')}}, {"", {1, 2, ""}}},
      {{"/u/" + controls + "\x7F", {UINT64_MAX, UINT64_MAX, "h\n\t"}}},
      {{"/данные/client/ключ €.jar", {5, 6, "ab"}}, {"/u/\xFF\xFE/client/x", {7, 8, "\xC3"}}},
  };
  for (const auto& entries : tables) {
    Json object = Json::object();
    // The expected text is the JSON library's own compact dump of the same object.
    for (const auto& [key, entry] : entries) object[key] = Json::array({entry.size, entry.mtime_ms, entry.hash});
    EXPECT_EQ(cache_text(entries), json_to_text(Json{{"entries", object}})) << entries.size();
  }
}

// Everything here runs the check's worker threads.
class ConcurrentLocalCheckTest : public ::testing::Test {
 protected:
  ConcurrentLocalCheckTest() {
    // Three client files (one of them empty), one asset and three runtime files make seven jobs.
    data_.client.files = {{"client.jar", "client-bytes"}, {"libraries/a.jar", "aaa"}, {"empty.txt", ""}};
    data_.assets.files = {{"index.json", "{}"}};
    data_.java.files = {{"bin/java", "#!java"}, {"lib/jspawnhelper", "helper"}, {"lib/modules", "mods"}};
  }

  fs::path area_dir(std::string_view area) const { return updates_dir() / data_.area(area).dir; }
  fs::path local(std::string_view area, std::string_view path) const {
    return area_dir(area).native() + "/" + std::string(path);
  }
  void install_all() {
    for (const char* area : {"client", "assets", "java"}) {
      for (const auto& [path, content] : data_.area(area).files) test::write_text(local(area, path), content);
    }
  }
  // The manifest is built from data_ at call time. Options carry the processor count, as in
  // check({processors}).
  Result<LocalCheckResult> check(LocalCheckOptions options = {}) {
    return check_local_files(host_, test::manifest_of(data_), options);
  }

  test::TempEnv env_;
  GameData data_;
  RecordingHost host_;
};

// Even with nothing to check, one "checking" event with zero counts is sent.
TEST_F(ConcurrentLocalCheckTest, EmptyManifestSendsOneEvent) {
  data_.client.files.clear();
  data_.assets.files.clear();
  data_.java.files.clear();
  auto result = check();
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->missing.empty());
  const auto events = host_.payloads("launch:stage");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json_to_text(events[0]), R"({"phase":"checking","doneFiles":0,"totalFiles":0})");
}

TEST_F(ConcurrentLocalCheckTest, NothingPresentEverythingMissingInJobOrder) {
  // With 0, 1 and 16 processors (unknown, one worker, capped at eight), the missing list keeps the
  // same job order.
  for (unsigned processors : {0u, 1u, 16u}) {
    auto result = check({processors});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(rel_paths(result->missing),
              (std::vector<std::string>{"client:client.jar", "client:empty.txt", "client:libraries/a.jar",
                                        "assets:index.json", "java:bin/java", "java:lib/jspawnhelper",
                                        "java:lib/modules"}));
    EXPECT_TRUE(result->verified.empty());
    // Each job carries the absolute local path, the expected SHA-256 hex and the size in bytes.
    EXPECT_EQ(result->missing[2].local_path.native(), updates_dir().native() + "/client/libraries/a.jar");
    EXPECT_EQ(result->missing[2].hash, test::sha256_hex("aaa"));
    EXPECT_EQ(result->missing[2].size, 3u);
  }
  // Events accumulate over all three runs; the last one reports 7 of 7.
  const auto events = host_.payloads("launch:stage");
  EXPECT_EQ(json_to_text(events.back()), R"({"phase":"checking","doneFiles":7,"totalFiles":7})");
}

TEST_F(ConcurrentLocalCheckTest, IntactFilesAreVerifiedDamagedOnesMissing) {
  install_all();
  test::write_text(local("client", "libraries/a.jar"), "aab");      // same size, other content
  test::write_text(local("assets", "index.json"), "{}\n");          // other size
  fs::remove(local("java", "lib/modules"));
  fs::create_directories(local("java", "lib/modules"));  // a folder where the file should be
  auto result = check();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(rel_paths(result->missing),
            (std::vector<std::string>{"client:libraries/a.jar", "assets:index.json", "java:lib/modules"}));
  // Four are verified: client.jar, empty.txt, bin/java and lib/jspawnhelper.
  ASSERT_EQ(result->verified.size(), 4u);
  const auto entry = result->verified.find(local("client", "client.jar").native());
  struct stat st {};
  ASSERT_EQ(::stat(local("client", "client.jar").c_str(), &st), 0);
  // A verified entry holds the size (12), the file's mtime in milliseconds and the content hash.
  EXPECT_EQ(entry, (HashCacheEntry{12, mtime_ms_of(st), test::sha256_hex("client-bytes")}));
  EXPECT_EQ(result->verified.find(local("client", "empty.txt").native())->hash, test::sha256_hex(""));
}

TEST_F(ConcurrentLocalCheckTest, UpperCaseManifestHashNeverVerifies) {
  install_all();
  auto manifest = test::manifest_of(data_);
  for (char& c : manifest.assets.files[0].hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto result = check_local_files(host_, manifest);
  ASSERT_TRUE(result.ok());
  // Only the asset with the upper-cased hash is missing; the comparison is case-sensitive.
  EXPECT_EQ(rel_paths(result->missing), std::vector<std::string>{"assets:index.json"});
}

TEST_F(ConcurrentLocalCheckTest, CacheSparesReadingUnchangedFiles) {
  install_all();
  const fs::path jar = local("client", "libraries/a.jar");
  set_mtime(jar, 1700000000);
  // The cached entry for the 3-byte jar, with its time in milliseconds.
  const HashCacheEntry good{3, 1700000000000, test::sha256_hex("aaa")};
  // Changed content with the old time: taken from the cache without reading.
  test::write_text(jar, "zzz");
  // The rewrite changed the time, so it is set back to match the cache.
  set_mtime(jar, 1700000000);
  // Intact content whose time changed: read again, new time reported.
  const fs::path index = local("assets", "index.json");
  // The cached time is 1600000000000, so the file is read again. Its content still matches, and
  // its entry takes the new time, 1700000500000.
  set_mtime(index, 1700000500);
  // A cache entry whose hash is no longer the manifest's: downloaded again.
  const fs::path client = local("client", "client.jar");
  // Size and time match the cache, but the cached hash is of other bytes, so client.jar is still
  // missing.
  set_mtime(client, 1700000000);
  test::write_text(hash_cache_path(), cache_text({{jar.native(), good},
                                                  {index.native(), {2, 1600000000000, test::sha256_hex("{}")}},
                                                  {client.native(), {12, 1700000000000, test::sha256_hex("old-bytes")}}}));

  auto result = check();
  ASSERT_TRUE(result.ok());
  // The jar's cached entry is returned unchanged even though its bytes are now "zzz".
  EXPECT_EQ(result->verified.find(jar.native()), good);
  EXPECT_EQ(result->verified.find(index.native())->mtime_ms, 1700000500000u);
  EXPECT_EQ(rel_paths(result->missing), std::vector<std::string>{"client:client.jar"});
}

// A cache file with a fault anywhere counts for nothing, also the entries before the fault: the
// changed file that its entry would vouch for is read and found damaged.
TEST_F(ConcurrentLocalCheckTest, CacheWithAFaultIsNotUsedAtAll) {
  install_all();
  const fs::path jar = local("client", "libraries/a.jar");
  test::write_text(jar, "zzz");
  set_mtime(jar, 1700000000);
  const std::string good = cache_text({{jar.native(), {3, 1700000000000, test::sha256_hex("aaa")}}});
  // Dropping the last two characters "}}" leaves the entries object open. Rows can then add
  // entries, close it wrongly, or stop there.
  const std::string open = good.substr(0, good.size() - 2);  // {"entries":{<entry>
  struct Row {
    std::string text;
    // Whether the cache should vouch for the jar.
    bool used;
  };
  // Surrounding whitespace and an extra valid entry keep the cache. Trailing text, a NUL, a
  // byte-order mark, a second "entries", a bad later entry or cut-off text drop it whole.
  const std::vector<Row> rows{
      {good, true},
      {" " + good + "\n", true},
      {open + R"(,"/other":[1,2,"h"]}})", true},
      {good + " x", false},
      {good + std::string(1, '\0'), false},
      {"\xEF\xBB\xBF" + good, false},
      {open + R"(},"entries":{}})", false},
      {open + R"(,"/other":[1,2,"h",3]}})", false},
      {open + R"(,"/other":[-1,2,"h"]}})", false},
      {open, false},
  };
  for (const auto& row : rows) {
    test::write_text(hash_cache_path(), row.text);
    auto result = check();
    ASSERT_TRUE(result.ok());
    // The jar's content no longer matches, so it is verified only when the cache was used.
    EXPECT_EQ(result->verified.find(jar.native()).has_value(), row.used) << row.text;
  }
}

// Cache keys are the local paths as UTF-8 text: with a data folder whose name is not UTF-8, the
// cache the check hands on still spares reading every file the next time.
TEST_F(ConcurrentLocalCheckTest, CacheServesADataFolderNamedInAnotherEncoding) {
  env_.set("APPDATA", (env_.root() / "\xC4\xE0\xED\xED\xFB\xE5").native());  // "Данные" in code page 1251
  data_.assets.dir = "client";  // two areas in one folder
  data_.assets.files = {{"index.json", "{}"}};
  install_all();
  auto first = check();
  ASSERT_TRUE(first.ok());
  // 3 client + 1 asset + 3 runtime files, all intact.
  ASSERT_EQ(first->verified.size(), 7u);
  const fs::path jar = local("client", "libraries/a.jar");
  // The key is the path passed through to_valid_utf8, not the raw bytes of the folder name.
  EXPECT_TRUE(first->verified.find(to_valid_utf8(jar.native())).has_value());
  // The verified entries become the next run's cache.
  test::write_text(hash_cache_path(), hash_cache_to_text(first->verified));
  struct stat st {};
  ASSERT_EQ(::stat(jar.c_str(), &st), 0);
  test::write_text(jar, "zzz");  // changed with its time kept: only the cache can vouch for it
  // Restores the original access and modification times to the nanosecond, so size and time still
  // match the entry.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, jar.c_str(), times, 0), 0);
  auto second = check();
  ASSERT_TRUE(second.ok());
  // Nothing is missing: the jar's entry was found under the converted key.
  EXPECT_TRUE(second->missing.empty());
  EXPECT_EQ(second->verified.size(), 7u);
}

TEST_F(ConcurrentLocalCheckTest, UnreadableFileFailsUnlessTheCacheVouchesForIt) {
  // /proc/self/mem reads as a regular file of size 0 whose first read fails (EIO), even as root.
  data_.client.files = {{"mem.bin", ""}};
  fs::create_directories(area_dir("client"));
  // Following the link, the check sees a regular file of size 0 whose read fails.
  fs::create_symlink("/proc/self/mem", local("client", "mem.bin"));
  auto result = check();
  ASSERT_FALSE(result.ok());
  // A read failure aborts the check with "internal" instead of marking the file missing.
  EXPECT_EQ(result.error().code, "internal");
  EXPECT_TRUE(result.error().message.starts_with("Внутренняя ошибка: ")) << result.error().message;
  const auto events = host_.payloads("launch:stage");
  // No event reports one done file, so no closing "checking" event followed the failure.
  for (const auto& e : events) EXPECT_NE(e["doneFiles"], 1) << "no closing event after a failure";

  struct stat st {};
  ASSERT_EQ(::stat("/proc/self/mem", &st), 0);
  // This entry matches /proc/self/mem's size of 0 and its time, so the cache vouches for it and
  // the check succeeds.
  test::write_text(hash_cache_path(),
        cache_text({{local("client", "mem.bin").native(), {0, mtime_ms_of(st), test::sha256_hex("")}}}));
  EXPECT_TRUE(check().ok());
}

// Only bin/java and lib/jspawnhelper get 0755 back; lib/modules and files outside the runtime keep
// 0644.
TEST_F(ConcurrentLocalCheckTest, RestoresExecuteBitsOfTheRuntime) {
  install_all();
  for (const char* path : {"bin/java", "lib/jspawnhelper", "lib/modules"}) fs::permissions(local("java", path), fs::perms(0644));
  fs::permissions(local("client", "client.jar"), fs::perms(0644));
  ASSERT_TRUE(check().ok());
  EXPECT_EQ(fs::status(local("java", "bin/java")).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(local("java", "lib/jspawnhelper")).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(local("java", "lib/modules")).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(local("client", "client.jar")).permissions(), fs::perms(0644));
}

TEST_F(ConcurrentLocalCheckTest, LocalFileNamedTwiceIsCheckedOnce) {
  data_.assets.dir = "client";  // both areas in one folder
  // client.jar is listed in both areas but is one local file. It is checked once and reported
  // once, under client, the first area.
  data_.assets.files = {{"client.jar", "client-bytes"}, {"index.json", "{}"}};
  auto result = check();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(rel_paths(result->missing),
            (std::vector<std::string>{"client:client.jar", "client:empty.txt", "client:libraries/a.jar",
                                      "assets:index.json", "java:bin/java", "java:lib/jspawnhelper",
                                      "java:lib/modules"}));
}

// Each case sets the client area's verify entries and exclusions and names the planted files that
// must be deleted.
struct CleanupCase {
  const char* name;
  std::vector<std::string> verify;
  std::vector<std::string> exclusions;
  std::vector<std::string> deleted;  // of the planted files below
};

class ConcurrentCleanupTest : public ConcurrentLocalCheckTest, public ::testing::WithParamInterface<CleanupCase> {};


TEST_P(ConcurrentCleanupTest, DeletesOnlyWhatTheEntriesCover) {
  data_.client.verify = GetParam().verify;
  data_.client.exclusions = GetParam().exclusions;
  install_all();
  // The last four are names the path rules refuse, but files of that name are fine on this system.
  const std::vector<std::string> planted{"mods/old.jar", "mods/sub/x.jar", "modsx/y.jar", "config/a.cfg",
                                        "configx",      "stray.txt",      "Client.jar",  "libraries/b.jar",
                                        "aux.cfg",      "notes.",         "srv:25565.dat", "trail "};
  // The planted files sit in the client folder alongside the listed ones.
  for (const auto& path : planted) test::write_text(local("client", path), "x");
  ASSERT_TRUE(check().ok());
  for (const auto& path : planted) {
    // A planted file must be gone exactly when the case lists it. Listed files and the mods/sub
    // folder always remain, since cleanup removes files, not folders.
    const bool deleted = std::find(GetParam().deleted.begin(), GetParam().deleted.end(), path) != GetParam().deleted.end();
    EXPECT_EQ(!fs::exists(local("client", path)), deleted) << path;
  }
  for (const auto& [path, content] : data_.client.files) EXPECT_EQ(test::read_text(local("client", path)), content);
  EXPECT_TRUE(fs::is_directory(local("client", "mods/sub")));
}

// "mods" covers mods and below but not modsx, and a trailing slash covers nothing. An empty entry
// covers the whole area, with exclusions keeping their subtrees. An exclusion below a verify entry
// protects only its own subtree. Verify entries that leave the area delete nothing.
INSTANTIATE_TEST_SUITE_P(
    Entries, ConcurrentCleanupTest,
    ::testing::Values(CleanupCase{"none", {}, {}, {}},
                      CleanupCase{"mods", {"mods"}, {}, {"mods/old.jar", "mods/sub/x.jar"}},
                      CleanupCase{"mods_trailing_slash", {"mods/"}, {}, {}},
                      // Client.jar differs from the listed client.jar only in case: not listed.
                      CleanupCase{"whole_area_with_exclusions",
                                  {""},
                                  {"config", "modsx"},
                                  {"mods/old.jar", "mods/sub/x.jar", "configx", "stray.txt", "Client.jar",
                                   "libraries/b.jar", "aux.cfg", "notes.", "srv:25565.dat", "trail "}},
                      CleanupCase{"exclusion_below_verify", {"mods"}, {"mods/sub"}, {"mods/old.jar"}},
                      CleanupCase{"outside_entries_skipped", {"../assets", "/tmp", "libraries/../mods"}, {}, {}},
                      // Exclusions are kept as written, whatever the path rules say of them ...
                      CleanupCase{"unsafe_exclusions_protect",
                                  {""},
                                  {"aux.cfg", "notes.", "srv:25565.dat", "trail "},
                                  {"mods/old.jar", "mods/sub/x.jar", "modsx/y.jar", "config/a.cfg", "configx",
                                   "stray.txt", "Client.jar", "libraries/b.jar"}},
                      CleanupCase{"empty_exclusion_keeps_everything", {""}, {""}, {}},
                      // ... and only ever compared: none of these reaches beyond the verify entry.
                      CleanupCase{"odd_exclusions_widen_nothing",
                                  {"mods"},
                                  {"../assets", "/tmp", "mods/../modsx", "modsx/"},
                                  {"mods/old.jar", "mods/sub/x.jar"}}),
    [](const auto& info) { return info.param.name; });

// Links inside a verify entry are neither followed nor removed. A verify entry that is itself a
// link to a folder is not entered, and "../assets" reaches nothing outside the area.
TEST_F(ConcurrentLocalCheckTest, CleanupNeverFollowsLinksOrLeavesTheArea) {
  const fs::path outside = env_.root() / "outside";
  test::write_text(outside / "precious.txt", "keep");
  test::write_text(area_dir("assets") / "other.txt", "keep");
  data_.client.verify = {"mods", "linked"};
  install_all();
  fs::create_directories(local("client", "mods"));
  fs::create_directory_symlink(outside, local("client", "mods/into-outside"));
  fs::create_symlink(outside / "precious.txt", local("client", "mods/file-link"));
  fs::create_directory_symlink(outside, local("client", "linked"));
  data_.client.verify.push_back("../assets");
  ASSERT_TRUE(check().ok());
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  EXPECT_TRUE(fs::exists(area_dir("assets") / "other.txt"));
  EXPECT_TRUE(fs::is_symlink(local("client", "mods/into-outside")));
  EXPECT_TRUE(fs::is_symlink(local("client", "mods/file-link")));
}

// When two areas share a folder, a file is kept if either area lists it and deleted only when
// neither does.
TEST_F(ConcurrentLocalCheckTest, SharedFolderIsCleanedAgainstBothLists) {
  data_.assets.dir = "client";
  data_.assets.files = {{"index.json", "{}"}};
  data_.client.verify = {""};
  data_.assets.verify = {""};
  install_all();
  test::write_text(local("client", "stray.txt"), "x");
  ASSERT_TRUE(check().ok());
  EXPECT_FALSE(fs::exists(local("client", "stray.txt")));
  EXPECT_EQ(test::read_text(local("client", "index.json")), "{}");
  EXPECT_EQ(test::read_text(local("client", "client.jar")), "client-bytes");
}

}  // namespace
}  // namespace quillmor
