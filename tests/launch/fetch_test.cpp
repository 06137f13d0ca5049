/*
 * Tests fetch_manifest and fetch_launch_params against a fake server serving game routes, with the
 * cache kept in a temp environment. The manifest cache is three files side by side: the body, its
 * signature and the server's tag. A cached tag goes out as If-None-Match, and a 304 reply is
 * served from the cache after the signature is checked. The tests check request headers, the cache
 * files left behind, the size limits and the mapping of refusals to error codes. Every test is
 * skipped unless the build has QUILLMOR_DEV_OVERRIDES.
 */
#include "launch/fetch.h"

#include "api/api_client.h"
#include "api/http_client.h"
#include "build_config.h"
#include "support/fake_server.h"
#include "support/game_world.h"
#include "storage/storage.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using test::GameData;
using test::Reply;

const std::string kApiBase = std::string("https://") + QUILLMOR_API_HOST;
const CommandError kUnsignedManifest{"bad_manifest", "Сервер прислал манифест без подписи."};
const CommandError kUnsignedLaunch{"bad_launch", "Сервер прислал параметры запуска без подписи."};

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip inside SetUp prevents the test body from running.
    if (!QUILLMOR_DEV_OVERRIDES) GTEST_SKIP() << "needs a build with QUILLMOR_DEV_OVERRIDES";
    // With one file, the manifest's client.files[0] is client.jar.
    data_.client.files = {{"client.jar", "jar"}};
    routes_ = test::attach_game_routes(server_, data_);
    auto client = make_http_client();
    ASSERT_TRUE(client.ok());
    api_ = std::make_shared<ApiClient>(client.value(), kApiBase);
  }

  // The token "tok" must reach the server as "Bearer tok".
  Result<Manifest> fetch() { return fetch_manifest(*api_, data_.profile, "tok"); }
  fs::path body_file() const { return manifest_cache_path(data_.profile); }
  // The signature and tag files differ from the body file only in their extension: <profile>.json
  // gives <profile>.sig and <profile>.etag.
  fs::path sig_file() const { return fs::path(body_file()).replace_extension("sig"); }
  fs::path etag_file() const { return fs::path(body_file()).replace_extension("etag"); }
  std::string last_if_none_match() const {
    const auto requests = server_.requests();
    return requests.back().has_header("if-none-match") ? requests.back().header("if-none-match") : "<none>";
  }

  // Members are built in this order, so the temp environment exists before any cache path is used
  // and server_ exists before hosts_ is built from it.
  test::TempEnv env_;
  test::FakeServer server_;
  test::DevHostsEnvironment hosts_{server_};
  GameData data_;
  std::shared_ptr<test::GameRoutes> routes_;
  std::shared_ptr<ApiClient> api_;
};

TEST_F(FetchTest, FirstFetchCachesThenRevalidates) {
  auto manifest = fetch();
  ASSERT_TRUE(manifest.ok()) << manifest.error().message;
  EXPECT_EQ(manifest->client.files.at(0).path, "client.jar");
  // The first fetch has nothing cached and sends no tag, then stores the body, the signature and
  // the tag "m1".
  EXPECT_EQ(last_if_none_match(), "<none>");
  EXPECT_EQ(server_.requests().back().header("authorization"), "Bearer tok");
  const std::string body = test::manifest_body(data_);
  EXPECT_EQ(body_file(), env_.appdata() / "Quillmor-Project/launcher/manifests" / (data_.profile + ".json"));
  EXPECT_EQ(test::read_text(body_file()), body);
  EXPECT_EQ(test::read_text(sig_file()), test::manifest_signature(body));
  EXPECT_EQ(test::read_text(etag_file()), "\"m1\"");

  auto again = fetch();
  ASSERT_TRUE(again.ok()) << again.error().message;
  // The second fetch sends the stored tag and still yields the manifest.
  EXPECT_EQ(last_if_none_match(), "\"m1\"");
  EXPECT_EQ(again->client.files.at(0).path, "client.jar");
}

TEST_F(FetchTest, ReplyWithoutTagDropsTheOldTag) {
  // A stale tag is sent once; a reply without a tag then deletes the tag file, so the next request
  // sends none.
  test::write_text(etag_file(), "\"old\"");
  routes_->set_etag(std::nullopt);
  ASSERT_TRUE(fetch().ok());
  EXPECT_EQ(last_if_none_match(), "\"old\"");
  EXPECT_FALSE(fs::exists(etag_file()));
  ASSERT_TRUE(fetch().ok());
  EXPECT_EQ(last_if_none_match(), "<none>");
}

TEST_F(FetchTest, NotModifiedFaults) {
  ASSERT_TRUE(fetch().ok());
  // Body gone, tag still there.
  fs::remove(body_file());
  // The tag still goes out, and the 304 reply finds no body to serve.
  EXPECT_EQ(fetch().error(), (CommandError{"bad_manifest", "Нет кэша манифеста."}));
  EXPECT_EQ(last_if_none_match(), "\"m1\"");

  test::write_text(body_file(), test::manifest_body(data_));
  fs::remove(sig_file());
  auto no_sig = fetch();
  ASSERT_FALSE(no_sig.ok());
  // A missing signature file surfaces as "internal" with the OS error text.
  EXPECT_EQ(no_sig.error().code, "internal");
  EXPECT_NE(no_sig.error().message.find("(os error 2)"), std::string::npos) << no_sig.error().message;

  // A cached pair that no longer matches is refused on every 304 and not repaired.
  test::write_text(sig_file(), test::manifest_signature("other"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(fetch().error().message, "Подпись сборки не совпала - возможна подмена файлов. Обновление отменено.");
  }
  EXPECT_EQ(test::read_text(sig_file()), test::manifest_signature("other"));
}

// A cached tag that cannot be sent as a header value counts as none and goes, so that it cannot
// fail every request of its profile; any other tag is sent unchanged.
TEST_F(FetchTest, CachedTagThatCannotBeSentCountsAsNone) {
  struct Case {
    const char* name;
    std::string tag;
    bool sent;
  };
  // Line feed, carriage return, other control bytes and DEL keep a tag from being sent; tab and
  // non-ASCII bytes do not.
  const Case cases[] = {
      {"line feed", "\"v1\"\n", false},  {"carriage return", "\"v1\"\r", false}, {"control byte", "\"a\x01\"", false},
      {"DEL", "\"v1\"\x7f", false},    {"tab", "\"a\tb\"", true},              {"non-ASCII", "\"ж\"", true},
  };
  for (const auto& c : cases) {
    test::write_text(etag_file(), c.tag);
    auto result = fetch();
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message;
    EXPECT_EQ(last_if_none_match(), c.sent ? c.tag : "<none>") << c.name;
    // Every case ends with the server's tag "m1" stored in place of the bad one.
    EXPECT_EQ(test::read_text(etag_file()), "\"m1\"") << c.name;
  }

  // Removed even when the request then fails.
  server_.clear_routes();
  server_.on("GET", "/api/launcher/manifest/" + data_.profile, Reply::json(404, R"({"error":"profile_not_found"})"));
  test::write_text(etag_file(), "\"v1\"\n");
  EXPECT_EQ(fetch().error().code, "profile_not_found");
  EXPECT_FALSE(fs::exists(etag_file()));
}

struct UnsignedCase {
  const char* name;
  std::optional<std::string> signature;
};

// The signature header can be absent, contain DEL or contain non-ASCII bytes, and each counts as
// unsigned.
class FetchUnsignedTest : public FetchTest, public ::testing::WithParamInterface<UnsignedCase> {};

TEST_P(FetchUnsignedTest, CountsAsUnsignedAndTouchesNothing) {
  routes_->set_manifest(test::manifest_body(data_), GetParam().signature);
  EXPECT_EQ(fetch().error(), kUnsignedManifest);
  // No cache file is written for a refused body.
  EXPECT_FALSE(fs::exists(body_file()));
  routes_->set_launch(test::launch_params_body(data_), GetParam().signature);
  Manifest manifest;
  // Only the directories are filled in, and that is enough for fetch_launch_params here.
  manifest.client.dir = data_.client.dir;
  manifest.assets.dir = data_.assets.dir;
  EXPECT_EQ(fetch_launch_params(*api_, data_.profile, "tok", manifest).error(), kUnsignedLaunch);
}

INSTANTIATE_TEST_SUITE_P(Headers, FetchUnsignedTest,
                         ::testing::Values(UnsignedCase{"absent", std::nullopt}, UnsignedCase{"del", "abc\x7f"},
                                           UnsignedCase{"non_ascii", "abc\xc3\xa9"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(FetchTest, RefusalIsMappedBeforeAnythingElse) {
  ASSERT_TRUE(fetch().ok());
  const std::string cached = test::read_text(body_file());
  server_.clear_routes();
  server_.on("GET", "/api/launcher/manifest/" + data_.profile, Reply::json(404, R"({"error":"profile_not_found"})"));
  auto result = fetch();
  ASSERT_FALSE(result.ok());
  // The "error" field of the JSON body becomes the error code, and the cached body stays as it
  // was.
  EXPECT_EQ(result.error().code, "profile_not_found");
  EXPECT_EQ(test::read_text(body_file()), cached);
}

// A signed body of exactly `size` bytes: the manifest followed by white space.
std::string padded(const GameData& data, std::size_t size) {
  std::string body = test::manifest_body(data);
  // The padding is spaces, and each test signs the padded body, so only its size decides.
  body.resize(size, ' ');
  return body;
}

TEST_F(FetchTest, ManifestOfSixtyFourMebibytesAtMost) {
  const std::string body = padded(data_, kMaxManifestBody);
  routes_->set_manifest(body, test::manifest_signature(body));
  auto accepted = fetch();
  ASSERT_TRUE(accepted.ok()) << accepted.error().message;
  EXPECT_EQ(fs::file_size(body_file()), kMaxManifestBody);

  const std::string over = padded(data_, kMaxManifestBody + 1);
  routes_->set_manifest(over, test::manifest_signature(over));
  // A new tag makes the fake route send the oversized body instead of answering the cached "m1"
  // with 304.
  routes_->set_etag("\"m2\"");
  EXPECT_EQ(fetch().error(), (CommandError{"bad_manifest", "Манифест слишком большой."}));
  // The refused body leaves the cached one as it was.
  EXPECT_EQ(fs::file_size(body_file()), kMaxManifestBody);
}

TEST_F(FetchTest, LaunchParamsAreVerifiedAgainstTheManifest) {
  auto manifest = fetch();
  ASSERT_TRUE(manifest.ok());
  auto params = fetch_launch_params(*api_, data_.profile, "tok", *manifest);
  ASSERT_TRUE(params.ok()) << params.error().message;
  EXPECT_EQ(params->dir, "client");
  const auto request = server_.requests().back();
  // Launch parameters are asked for with POST and the same bearer token.
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("authorization"), "Bearer tok");
}

TEST_F(FetchTest, LaunchParamsOfOneMebibyteAtMost) {
  auto manifest = fetch();
  ASSERT_TRUE(manifest.ok());
  // The limit is inclusive: exactly kMaxLaunchParamsBody is accepted, and one byte more is
  // refused.
  for (std::size_t size : {kMaxLaunchParamsBody, kMaxLaunchParamsBody + 1}) {
    std::string body = test::launch_params_body(data_);
    body.resize(size, ' ');
    routes_->set_launch(body, test::launch_params_signature(data_.profile, body));
    auto params = fetch_launch_params(*api_, data_.profile, "tok", *manifest);
    if (size == kMaxLaunchParamsBody) {
      EXPECT_TRUE(params.ok()) << params.error().message;
    } else {
      EXPECT_EQ(params.error(), (CommandError{"bad_launch", "Параметры запуска слишком большие."}));
    }
  }
}

TEST_F(FetchTest, LaunchRefusalIsMapped) {
  auto manifest = fetch();
  ASSERT_TRUE(manifest.ok());
  server_.clear_routes();
  server_.on("POST", "/api/launcher/launch/" + data_.profile, Reply::json(401, R"({"error":"invalid_token"})"));
  EXPECT_EQ(fetch_launch_params(*api_, data_.profile, "tok", *manifest).error().code, "invalid_token");
}

// A profile that is no plain file name: the same world, never a cache file.
class FetchUncacheableProfileTest : public FetchTest {
 protected:
  // The profile is set in the constructor, before SetUp attaches the routes, so the routes serve
  // this profile.
  FetchUncacheableProfileTest() { data_.profile = "sub/profile"; }
};

TEST_F(FetchUncacheableProfileTest, ProfileThatIsNoPlainFileNameIsNeverCached) {
  for (int i = 0; i < 2; ++i) {
    auto manifest = fetch();
    ASSERT_TRUE(manifest.ok()) << manifest.error().message;
    // No tag is sent on either fetch, so nothing was cached in between.
    EXPECT_FALSE(server_.requests().back().has_header("if-none-match"));
  }
  // Not even the manifests folder is created.
  EXPECT_FALSE(fs::exists(launcher_dir() / "manifests"));
}

}  // namespace
}  // namespace quillmor
