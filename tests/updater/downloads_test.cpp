/*
 * Tests the game-file sync against a fake HTTPS server. The fixture serves three areas (client,
 * assets, java) from data_ through attached routes and runs sync_game_files with the token "tok".
 * Tests check the files on disk, execute bits, the hash cache written afterwards, and the
 * "downloading" progress events recorded by the host. They also check how held, faulted or planted
 * transfers end. Routes are attached from data_ in start(), so tests change data_ before calling
 * it.
 */
#include "updater/downloads.h"

#include "api/api_client.h"
#include "api/http_client.h"
#include "build_config.h"
#include "storage/storage.h"
#include "support/fake_server.h"
#include "support/game_world.h"
#include "support/recording_host.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FileFault;
using test::GameData;

const std::string kApiBase = std::string("https://") + QUILLMOR_API_HOST;

// Letters, digits, '-', '_', '.', '~' and '/' stay as they are, and empty segments are kept. Every
// other byte becomes %XX in upper case, including each UTF-8 byte of a Cyrillic letter and '%'
// itself.
TEST(EncodeUrlPathTest, PercentEncodesEveryOtherByteInUpperCase) {
  EXPECT_EQ(encode_url_path("lib/a-b_c.d~e.jar"), "lib/a-b_c.d~e.jar");
  EXPECT_EQ(encode_url_path("my mods/a+b#c.jar"), "my%20mods/a%2Bb%23c.jar");
  EXPECT_EQ(encode_url_path("а/%"), "%D0%B0/%25");
  EXPECT_EQ(encode_url_path("a//b/"), "a//b/");
}




// Every test here runs the transfer threads.
class ConcurrentSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without QUILLMOR_DEV_OVERRIDES every test of this fixture is skipped rather than failed.
    if (!QUILLMOR_DEV_OVERRIDES) GTEST_SKIP() << "needs a build with QUILLMOR_DEV_OVERRIDES";
    // The space, '+', '#' and Cyrillic names exercise path encoding, and the empty file exercises
    // a zero-byte download; the 200000-byte jar dominates the byte totals.
    data_.client.files = {{"client.jar", std::string(200000, 'c')},
                          {"libraries/a b+c#d.jar", "spaced"},
                          {"libraries/ключ.jar", "cyrillic"},
                          {"empty.txt", ""}};
    data_.assets.files = {{"index.json", "{\"objects\":{}}"}};
    // After a download, bin/java must carry the owner execute bit and lib/modules must not.
    data_.java.files = {{"bin/java", "#!java"}, {"lib/jspawnhelper", "helper"}, {"lib/modules", "modules"}};
  }

  void start() {
    routes_ = test::attach_game_routes(server_, data_);
    auto client = make_http_client();
    ASSERT_TRUE(client.ok());
    api_ = std::make_shared<ApiClient>(client.value(), kApiBase);
  }

  // Joins with a plain "/" on the native string, so the path text is exactly the area folder
  // followed by the manifest's relative path.
  fs::path local(std::string_view area, std::string_view path) const {
    return (updates_dir() / data_.area(area).dir).native() + "/" + std::string(path);
  }

  // Without an explicit manifest, one is built from data_ at call time.
  Result<SyncSummary> sync(std::optional<Manifest> manifest = std::nullopt) {
    return sync_game_files(host_, *api_, data_.profile, "tok", manifest ? *manifest : test::manifest_of(data_));
  }

  // Keeps only the "launch:stage" payloads whose phase is "downloading", in the order the host
  // recorded them.
  std::vector<nlohmann::ordered_json> downloading_events() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : host_.payloads("launch:stage")) {
      if (e["phase"] == "downloading") out.push_back(e);
    }
    return out;
  }

  // Any ".part" left anywhere under the updates folder means a transfer did not remove its
  // temporary file.
  void expect_no_part_files() const {
    for (const auto& entry : fs::recursive_directory_iterator(updates_dir())) {
      EXPECT_EQ(entry.path().native().find(".part"), std::string::npos) << entry.path();
    }
  }

  test::TempEnv env_;
  test::FakeServer server_;
  test::DevHostsEnvironment hosts_{server_};
  GameData data_;
  std::shared_ptr<test::GameRoutes> routes_;
  std::shared_ptr<ApiClient> api_;
  test::RecordingHost host_;
};

TEST_F(ConcurrentSyncTest, FillsTheGameFolderThenDownloadsNothing) {
  start();
  auto summary = sync();
  ASSERT_TRUE(summary.ok()) << summary.error().message;
  // 8 = four client files + one asset + three runtime files.
  EXPECT_EQ(summary->checked, 8u);
  EXPECT_EQ(summary->downloaded, 8u);
  // client.jar 200000, "spaced" 6, "cyrillic" 8, the empty file 0, index.json 14, and the runtime
  // files 6, 6 and 7. These add up to 200047, the total in the last progress event.
  EXPECT_EQ(summary->downloaded_bytes, 200000u + 6 + 8 + 0 + 14 + 6 + 6 + 7);
  for (const char* area : {"client", "assets", "java"}) {
    for (const auto& [path, content] : data_.area(area).files) EXPECT_EQ(test::read_text(local(area, path)), content) << path;
  }
  EXPECT_EQ(fs::status(local("java", "bin/java")).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::status(local("java", "lib/modules")).permissions() & fs::perms::owner_exec, fs::perms::none);
  expect_no_part_files();

  // Paths went out percent-encoded, with the bearer token.
  bool saw_encoded = false;
  for (const auto& request : server_.requests()) {
    if (request.target.find("/libraries/a%20b%2Bc%23d.jar") != std::string::npos) saw_encoded = true;
    if (request.path.starts_with("/api/launcher/file/")) {
      EXPECT_EQ(request.header("authorization"), "Bearer tok");
    }
  }
  EXPECT_TRUE(saw_encoded);
  // The first request already targets a file under the profile.
  EXPECT_TRUE(server_.requests().at(0).target.starts_with("/api/launcher/file/" + data_.profile + "/"));

  auto last = downloading_events().back();
  EXPECT_EQ(json_to_text(last), R"({"phase":"downloading","doneFiles":8,"totalFiles":8,"doneBytes":200047,)"
                                R"("totalBytes":200047})");
  // The cache is keyed by the local path's text and stores each file's SHA-256 hex.
  const auto cache = load_hash_cache(hash_cache_path());
  EXPECT_EQ(cache.size(), 8u);
  EXPECT_EQ(cache.at(local("client", "client.jar").native()).hash, test::sha256_hex(data_.client.files["client.jar"]));

  // Second run: nothing requested, the cache spares every read.
  host_.clear();
  const auto before = routes_->arrivals();
  auto again = sync();
  ASSERT_TRUE(again.ok()) << again.error().message;
  // An unchanged arrival count proves no file was requested. One "downloading" event with all
  // counts at zero is still sent.
  EXPECT_EQ(routes_->arrivals(), before);
  EXPECT_EQ(again->checked, 8u);
  EXPECT_EQ(again->downloaded, 0u);
  const auto events = downloading_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json_to_text(events[0]), R"({"phase":"downloading","doneFiles":0,"totalFiles":0,"doneBytes":0,"totalBytes":0})");
  EXPECT_EQ(load_hash_cache(hash_cache_path()), cache);
}

TEST_F(ConcurrentSyncTest, LocalFileNamedTwiceCountsOnceInProgressAndSummary) {
  start();
  Manifest manifest = test::manifest_of(data_);
  // Repeating the first client entry and the last java entry names the same local files twice.
  // They must count once, giving 8 rather than 10.
  manifest.client.files.push_back(manifest.client.files.front());
  manifest.java.files.push_back(manifest.java.files.back());
  for (int run = 0; run < 2; ++run) {
    host_.clear();
    auto summary = sync(manifest);
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    // The launch report's count is the one the page saw while the files were checked.
    EXPECT_EQ(summary->checked, 8u);
    EXPECT_EQ(summary->downloaded, run == 0 ? 8u : 0u);
    std::optional<nlohmann::ordered_json> last_checking;
    for (const auto& e : host_.payloads("launch:stage")) {
      if (e["phase"] == "checking") last_checking = e;
    }
    ASSERT_TRUE(last_checking);
    EXPECT_EQ(json_to_text(*last_checking), R"({"phase":"checking","doneFiles":8,"totalFiles":8})");
  }
  // There are eight arrivals over both runs: each duplicate was fetched once, and the second run
  // fetched nothing.
  EXPECT_EQ(routes_->arrivals(), 8u);
}

TEST_F(ConcurrentSyncTest, SixteenTransfersAtOnce) {
  data_.client.files.clear();
  // Twenty files of 1 to 20 bytes, more than the sixteen that may run at once.
  for (int i = 0; i < 20; ++i) data_.client.files["f" + std::to_string(i)] = std::string(i + 1, 'x');
  data_.assets.files.clear();
  data_.java.files.clear();
  start();
  // The server holds every request until it is released, so arrivals and the in-flight count can
  // be observed.
  routes_->hold_all();
  std::optional<Result<SyncSummary>> result;
  std::thread runner([&] { result.emplace(sync()); });
  ASSERT_TRUE(routes_->wait_for_arrivals(16));
  // Nothing else may start while all sixteen are held.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(routes_->arrivals(), 16u);
  const std::string first = routes_->file_requests().front();
  // Everything after the first '/' of the recorded request is the relative path to release.
  // Freeing one slot must let exactly one more transfer start.
  routes_->release("client", first.substr(first.find('/') + 1));
  EXPECT_TRUE(routes_->wait_for_arrivals(17));
  routes_->release_all();
  runner.join();
  ASSERT_TRUE(result->ok()) << result->error().message;
  EXPECT_EQ((*result)->downloaded, 20u);
  EXPECT_EQ(routes_->max_in_flight(), 16u);
  // The page's counters never go back.
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  for (const auto& e : downloading_events()) {
    EXPECT_GE(e["doneFiles"].get<std::uint64_t>(), files);
    EXPECT_GE(e["doneBytes"].get<std::uint64_t>(), bytes);
    files = e["doneFiles"].get<std::uint64_t>();
    bytes = e["doneBytes"].get<std::uint64_t>();
  }
  EXPECT_EQ(files, 20u);
}

// Each case pairs a server fault on client.jar with the error code and message the sync must
// return.
struct FaultCase {
  const char* name;
  FileFault fault;
  std::string code;
  std::string message;  // "{}" stands for the path; a prefix when it ends with "("
};

class ConcurrentSyncFaultTest : public ConcurrentSyncTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ConcurrentSyncFaultTest, OneFailureStopsNoOtherTransfer) {
  // The damaged local copy differs in size, so the check marks client.jar missing and its download
  // meets the fault.
  const fs::path target = local("client", "client.jar");
  test::write_text(target, "old damaged copy");
  start();
  routes_->set_fault("client", "client.jar", GetParam().fault);
  auto summary = sync();
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error().code, GetParam().code);
  std::string want = GetParam().message;
  // "{}" is replaced once with the file name. A message ending in "(" is compared as a prefix,
  // because more text follows the parenthesis.
  if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, "client.jar");
  if (want.ends_with("(")) {
    EXPECT_TRUE(summary.error().message.starts_with(want)) << summary.error().message;
  } else {
    EXPECT_EQ(summary.error().message, want);
  }
  // The damaged copy stays, every other file arrived and is in the cache, no part file is left.
  EXPECT_EQ(test::read_text(target), "old damaged copy");
  EXPECT_EQ(test::read_text(local("java", "lib/modules")), "modules");
  const auto cache = load_hash_cache(hash_cache_path());
  // Seven of the eight files are cached; the failed one has no entry, so the next run checks it
  // again.
  EXPECT_EQ(cache.size(), 7u);
  EXPECT_FALSE(cache.contains(target.native()));
  expect_no_part_files();
}

// Bodies that are too long, too short, 304 or 204 replies count as damaged downloads. A broken
// connection counts as a network error, and a refused token as invalid_token.
INSTANTIATE_TEST_SUITE_P(
    Faults, ConcurrentSyncFaultTest,
    ::testing::Values(
        FaultCase{"longer", FileFault::longer, "download_mismatch", "Файл {} больше ожидаемого, загрузка отменена."},
        FaultCase{"shorter", FileFault::shorter, "download_mismatch", "Файл {} скачан повреждённым, попробуйте снова."},
        FaultCase{"not_modified", FileFault::not_modified, "download_mismatch",
                  "Файл {} скачан повреждённым, попробуйте снова."},
        FaultCase{"no_content", FileFault::no_content, "download_mismatch",
                  "Файл {} скачан повреждённым, попробуйте снова."},
        FaultCase{"broken", FileFault::broken, "network", "Нет связи с сервером. Проверьте интернет. ("},
        FaultCase{"unauthorized", FileFault::unauthorized, "invalid_token", "Сессия истекла, войдите снова."}),
    [](const auto& info) { return info.param.name; });

// A 204 reply is accepted for a file whose expected size is zero (for client.jar it is a failure),
// and the empty file is still created.
TEST_F(ConcurrentSyncTest, EmptyFileWithoutBodyPasses) {
  data_.client.files = {{"empty.txt", ""}};
  data_.assets.files.clear();
  data_.java.files.clear();
  start();
  routes_->set_fault("client", "empty.txt", FileFault::no_content);
  auto summary = sync();
  ASSERT_TRUE(summary.ok()) << summary.error().message;
  EXPECT_TRUE(fs::is_regular_file(local("client", "empty.txt")));
}

// With two faulty files, the error reported belongs to the transfer that ended first.
TEST_F(ConcurrentSyncTest, FirstFailureInTheOrderOfEndingWins) {
  start();
  routes_->set_fault("client", "client.jar", FileFault::longer);
  routes_->set_fault("assets", "index.json", FileFault::shorter);
  routes_->hold("client", "client.jar");
  std::optional<Result<SyncSummary>> result;
  std::thread runner([&] { result.emplace(sync()); });
  // Release the held file only once every other transfer has ended.
  ASSERT_TRUE(host_.wait_until([](const auto& events) {
    std::size_t done = 0;
    for (const auto& e : events) {
      if (e.payload["phase"] == "downloading") done = e.payload["doneFiles"].template get<std::size_t>();
    }
    return done == 6;
  }));
  // ... and the broken one has ended too: its reply is out and its ".part" file is gone.
  const fs::path broken_part = temp_path_for(local("assets", "index.json"), "part");
  // Polls up to 2000 times at 5 ms (about ten seconds) until only the held transfer is in flight
  // and the failed one's part file is gone.
  for (int i = 0; i < 2000 && (routes_->in_flight() > 1 || fs::exists(broken_part)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(routes_->in_flight() > 1 || fs::exists(broken_part)) << "the broken transfer did not end";
  routes_->release_all();
  runner.join();
  ASSERT_FALSE(result->ok());
  // The error names index.json, which failed before client.jar was released to fail as well.
  EXPECT_EQ(result->error().message, "Файл index.json скачан повреждённым, попробуйте снова.");
}

TEST_F(ConcurrentSyncTest, FolderAtTheTargetFailsTheMoveAndKeepsThePart) {
  // A non-empty folder at the target makes the final move fail. The error is "internal", and the
  // fully written part file stays.
  fs::create_directories(local("client", "client.jar") / "inside");
  start();
  auto summary = sync();
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error().code, "internal");
  EXPECT_EQ(test::read_text(temp_path_for(local("client", "client.jar"), "part")), data_.client.files["client.jar"]);
  // The other seven files were still cached.
  EXPECT_EQ(load_hash_cache(hash_cache_path()).size(), 7u);
}

TEST_F(ConcurrentSyncTest, PlantedLinkAtThePartIsReplacedNotWrittenThrough) {
  const fs::path victim = env_.root() / "victim.txt";
  test::write_text(victim, "untouched");
  const fs::path part = temp_path_for(local("client", "client.jar"), "part");
  fs::create_directories(part.parent_path());
  // A symlink planted where the part file goes, pointing outside the area. It must be replaced, so
  // the victim keeps its text.
  fs::create_symlink(victim, part);
  start();
  auto summary = sync();
  ASSERT_TRUE(summary.ok()) << summary.error().message;
  EXPECT_EQ(test::read_text(victim), "untouched");
  EXPECT_EQ(test::read_text(local("client", "client.jar")), data_.client.files["client.jar"]);
}

TEST_F(ConcurrentSyncTest, UpperCaseHashNeverMatches) {
  start();
  auto manifest = test::manifest_of(data_);
  // Hash comparison is case-sensitive, so the upper-cased hash fails even after a correct
  // download.
  for (char& c : manifest.assets.files[0].hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto summary = sync(manifest);
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error().code, "download_mismatch");
}

}  // namespace
}  // namespace quillmor
