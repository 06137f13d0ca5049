// The demo world against the launcher's own pieces: what it serves passes every check, the game
// files arrive byte for byte, and the demo game runs through the bootstrap on the downloaded
// runtime — so scripts/run and the end-to-end display test never fail on the world itself.
#include "demo_world.h"

#include "api/api_client.h"
#include "api/api_request.h"
#include "api/http_client.h"
#include "gamelog/exit_watcher.h"
#include "launch/fetch.h"
#include "launch/game_process.h"
#include "selfupdate/update_apply.h"
#include "selfupdate/update_check.h"
#include "storage/storage.h"
#include "support/java_fixtures.h"
#include "support/recording_host.h"
#include "support/temp_env.h"
#include "updater/downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

namespace quillmor::demo {
namespace {

namespace fs = std::filesystem;

DemoOptions small_world() {
  DemoOptions o;
  o.game_jar = QUILLMOR_DEMO_GAME_JAR;
  o.runtime_dir = QUILLMOR_DEMO_RUNTIME_DIR;
  o.asset_megabytes = 2;
  return o;
}

class DemoWorldTest : public ::testing::Test {
 protected:

  std::string sign_in(const std::string& user, const std::string& password) {
    auto auth = request_tokens(*api, "POST", "/api/auth", std::nullopt,
                               nlohmann::json{{"username", user}, {"password", password}});
    if (!auth) {
      ADD_FAILURE() << auth.error().code << ": " << auth.error().message;
      return "";
    }
    return auth->token;
  }

  // Fetches, syncs and starts one profile's game with extra JVM options; its output and code.
  test::ProcessOutcome play(const std::string& profile, const std::string& token,
                            const std::vector<std::string>& extra_jvm_args) {
    auto manifest = fetch_manifest(*api, profile, token);
    EXPECT_TRUE(manifest.ok()) << manifest.error().message;
    if (!manifest) return {};
    test::RecordingHost host;
    auto synced = sync_game_files(host, *api, profile, token, *manifest);
    EXPECT_TRUE(synced.ok()) << synced.error().message;
    auto params = fetch_launch_params(*api, profile, token, *manifest);
    EXPECT_TRUE(params.ok()) << params.error().message;
    if (!synced || !params) return {};

    GameStartInput in;
    in.username = params->username;
    in.uuid = params->uuid;
    in.version = params->version;
    in.dir = params->dir;
    in.asset_dir = params->assetDir;
    in.java_dir = manifest->java.dir;
    in.main_class = params->mainClass;
    in.class_path = params->classPath;
    in.jvm_args = params->jvmArgs;
    in.jvm_args.insert(in.jvm_args.end(), extra_jvm_args.begin(), extra_jvm_args.end());
    in.client_args = params->clientArgs;
    in.legacy_natives = params->legacyNatives;
    in.properties = params->properties;
    for (const auto& s : params->servers) in.servers.push_back({s.address, s.port, s.is_default});
    for (const auto& f : manifest->client.files) in.client_files.push_back({f.path, f.size, f.hash});
    in.memory_mib = 256;
    auto game = start_game_process(in, token);
    EXPECT_TRUE(game.ok()) << game.error().message;
    if (!game) return {};
    return test::finish_process(game->child, game->stdout_pipe.get(), game->stderr_pipe.get(), game->early_output);
  }

  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  test::TempEnv env;
  DemoWorld world{small_world()};
  test::DevHostsEnvironment hosts{world.server()};
  std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>(make_http_client().value(), api_base_urls().back());
};

TEST_F(DemoWorldTest, ServerErrorsOfTheAccounts) {
  const struct {
    const char* user;
    const char* password;
    const char* code;
  } cases[] = {{"demo", "wrong", "invalid_credentials"},
               {"banned", "banned", "banned"},
               {"unverified", "unverified", "email_unverified"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    auto auth = request_tokens(*api, "POST", "/api/auth", std::nullopt,
                               nlohmann::json{{"username", c.user}, {"password", c.password}});
    ASSERT_FALSE(auth.ok());
    EXPECT_EQ(auth.error().code, c.code);
  }
}

// The first profile: every file lands as the manifest says, the runtime is executable, and the
// game runs through the bootstrap, logs warnings and errors and ends by itself with 0.
TEST_F(DemoWorldTest, GameFilesArriveAndTheGameEndsByItself) {
  const std::string token = sign_in(DemoWorld::kUser, DemoWorld::kPassword);
  const std::string profile = world.api().profiles().at(0).uuid;
  const auto outcome = play(profile, token, {"-Ddemo.seconds=1"});
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("/WARN]: "), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("/ERROR]: "), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("Stopping the demo game"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find(token), std::string::npos) << "the game printed the token";

  const fs::path java = updates_dir() / "jre-64" / "bin" / "java";
  struct stat info {};
  ASSERT_EQ(stat(java.c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  EXPECT_TRUE(fs::is_regular_file(updates_dir() / "demo-crafters" / "libraries" / "demo-game.jar"));
  EXPECT_TRUE(fs::is_regular_file(updates_dir() / "demo-assets" / "indexes" / "demo.json"));
}

// The second profile's game runs out of heap: the exit scan finds the hint the page explains.
TEST_F(DemoWorldTest, HeapProfileEndsWithTheOutOfMemoryHint) {
  const std::string token = sign_in(DemoWorld::kUser, DemoWorld::kPassword);
  const std::string profile = world.api().profiles().at(1).uuid;
  const auto outcome = play(profile, token, {});
  EXPECT_NE(outcome.code, 0);
  auto lines = lines_of(outcome.out);
  const auto err = lines_of(outcome.err);
  lines.insert(lines.end(), err.begin(), err.end());
  EXPECT_EQ(explain_game_exit(lines).hint, std::optional<std::string>("oom")) << outcome.out << outcome.err;
}

// A world that offers a launcher release, as scripts/run --offer-update starts it.
class DemoReleaseTest : public ::testing::Test {
 protected:
  static fs::path write_release(const fs::path& folder) {
    const fs::path path = folder / "release";
    std::string bytes(3u << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
    test::write_text(path, bytes);
    return path;
  }

  static DemoOptions with_release(const fs::path& release) {
    DemoOptions o = small_world();
    o.update_executable = release;
    return o;
  }

  test::TempEnv env;
  fs::path release = write_release(env.root());
  DemoWorld world{with_release(release)};
  test::DevHostsEnvironment hosts{world.server()};
  std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>(make_http_client().value(), api_base_urls().back());
};

// The launcher's own check finds the release, again and again, until the launcher's own download
// has taken the whole file; from then on the world offers nothing, so that the copy the update
// restarts (the same build, so the same version) is not offered the release it has just installed.
TEST_F(DemoReleaseTest, OfferedUntilDownloadedWhole) {
  for (int i = 0; i < 2; ++i) {
    auto offer = fetch_update(*api);
    ASSERT_TRUE(offer.ok()) << offer.error().message;
    ASSERT_TRUE(offer->has_value()) << "check " << i;
    EXPECT_EQ((*offer)->release.version, "2.3.0");
    EXPECT_EQ((*offer)->release.size, fs::file_size(release));
  }
  auto offer = fetch_update(*api);
  ASSERT_TRUE(offer.ok() && offer->has_value());
  std::optional<UniqueFd> lock;
  auto downloaded = download_release(*api, (*offer)->release, {env.root() / "launcher.new1"},
                                     [](std::uint64_t) {}, lock);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error().message;
  EXPECT_EQ(test::read_text(env.root() / "launcher.new1"), test::read_text(release));
  // The reply has ended on the server's side as well.
  world.server().wait_for_replies();

  auto after = fetch_update(*api);
  ASSERT_TRUE(after.ok()) << after.error().message;
  EXPECT_FALSE(after->has_value()) << "offered again after the download";
}

}  // namespace
}  // namespace quillmor::demo
