// Every request of the program that goes through the API request path, against replies that
// break the rules of that path: refusals whose body cannot be read, and accepted bodies far
// beyond any real reply of their kind.
#include "api/api_request.h"
#include "launch/fetch.h"
#include "selfupdate/update_apply.h"
#include "selfupdate/update_check.h"
#include "session/establish.h"
#include "session/profiles.h"
#include "session/session_world.h"
#include "storage/storage.h"
#include "support/game_world.h"
#include "support/recording_host.h"
#include "updater/downloads.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace quillmor {
namespace {

using test::Reply;

class ReplyPathsTest : public test::SessionWorldTest {
 public:
  ReplyPathsTest() { data_.client.files = {{"client.jar", "jar"}}; }

  // The command's error, or nothing when it answered.
  static std::optional<CommandError> error_of(const CommandReply& reply) {
    if (reply.kind != CommandReply::Kind::Failed) return std::nullopt;
    return CommandError{reply.value["code"].get<std::string>(), reply.value["message"].get<std::string>()};
  }
  template <class T>
  static std::optional<CommandError> error_of(const Result<T>& result) {
    if (result.ok()) return std::nullopt;
    return result.error();
  }

  test::GameData data_;
};

// One request of the program: the route it reaches and how the test makes it.
struct Caller {
  const char* name;
  const char* method;
  std::string path;
  std::function<std::optional<CommandError>(ReplyPathsTest&)> run;
};

void PrintTo(const Caller& c, std::ostream* os) { *os << c.name; }

const std::string kProfile = test::GameData().profile;
const std::string kReleasePath = "/release/launcher.bin";

const Caller kSignIn{"SignIn", "POST", "/api/auth",
                     [](ReplyPathsTest& t) { return t.error_of(t.call("login", t.login_args())); }};
const Caller kRenewal{"Renewal", "POST", "/api/refresh", [](ReplyPathsTest& t) {
                        const auto& s = *t.state_;
                        return t.error_of(refresh_session(*s.api, *s.deviceKey, *s.hardware, "r", true));
                      }};
const Caller kChallenge{"DeviceChallenge", "POST", "/api/launcher/challenge",
                        [](ReplyPathsTest& t) { return t.error_of(t.call("login", t.login_args())); }};
const Caller kDevice{"DeviceRegistration", "POST", "/api/launcher/device",
                     [](ReplyPathsTest& t) { return t.error_of(t.call("login", t.login_args())); }};
const Caller kProfiles{"ProfileList", "GET", "/api/launcher/profiles",
                       [](ReplyPathsTest& t) { return t.error_of(t.call("login", t.login_args())); }};
const Caller kManifest{"Manifest", "GET", "/api/launcher/manifest/" + kProfile, [](ReplyPathsTest& t) {
                         return t.error_of(fetch_manifest(*t.state_->api, kProfile, "t"));
                       }};
const Caller kLaunch{"LaunchParameters", "POST", "/api/launcher/launch/" + kProfile, [](ReplyPathsTest& t) {
                       return t.error_of(
                           fetch_launch_params(*t.state_->api, kProfile, "t", test::manifest_of(t.data_)));
                     }};
const Caller kGameFile{"GameFile", "GET", "/api/launcher/file/" + kProfile + "/client/client.jar",
                       [](ReplyPathsTest& t) {
                         test::RecordingHost host;
                         return t.error_of(
                             sync_game_files(host, *t.state_->api, kProfile, "t", test::manifest_of(t.data_)));
                       }};
const Caller kUpdateCheck{"UpdateCheck", "GET", "/api/launcher/meta",
                          [](ReplyPathsTest& t) { return t.error_of(fetch_update(*t.state_->api)); }};
const Caller kUpdateDownload{"UpdateDownload", "GET", kReleasePath, [](ReplyPathsTest& t) {
                               const CheckedRelease release{"9.0",
                                                            std::string("https://") + QUILLMOR_SITE_HOST + kReleasePath,
                                                            test::sha256_hex("new"), 3};
                               const DownloadTarget target{t.temp_.appdata() / "launcher.new1", 0700};
                               std::optional<UniqueFd> lock;
                               return t.error_of(
                                   download_release(*t.state_->api, release, target, [](std::uint64_t) {}, lock));
                             }};

// --- a refusal whose body cannot be read ------------------------------------------------------

struct BrokenRefusal {
  const char* name;
  int status;
  Reply reply;
};

void PrintTo(const BrokenRefusal& c, std::ostream* os) { *os << c.name; }

class BrokenRefusalTest : public ReplyPathsTest,
                          public ::testing::WithParamInterface<std::tuple<Caller, BrokenRefusal>> {};

// The status had come with the head: what follows is a refusal without a usable code, never
// "no connection".
TEST_P(BrokenRefusalTest, IsAnHttpErrorWithItsStatus) {
  const auto& [caller, refusal] = GetParam();
  world_.server().on(caller.method, caller.path, refusal.reply);
  const auto error = caller.run(*this);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, "http_error") << error->message;
  EXPECT_EQ(error->message, "Ошибка сервера (" + std::to_string(refusal.status) + ": http_error).");
}

const std::string kBanned = R"({"error":"banned"})";

INSTANTIATE_TEST_SUITE_P(
    Callers, BrokenRefusalTest,
    ::testing::Combine(
        ::testing::Values(kSignIn, kRenewal, kChallenge, kDevice, kProfiles, kManifest, kLaunch, kGameFile,
                          kUpdateCheck, kUpdateDownload),
        ::testing::Values(BrokenRefusal{"CutShort", 502, Reply::json(502, kBanned).dropped_after(5)},
                          BrokenRefusal{"CutBeforeTheBody", 401, Reply::json(401, kBanned).dropped_after(0)},
                          BrokenRefusal{"ChunkedCutShort", 503,
                                        Reply::json(503, kBanned).without_length().dropped_after(5)},
                          BrokenRefusal{"NotReallyGzip", 500,
                                        Reply::json(500, kBanned).with_header("Content-Encoding", "gzip")})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// --- an accepted body far beyond its cap ------------------------------------------------------

struct HugeBody {
  Caller caller;
  Reply reply;
  std::size_t cap;
  CommandError error;  // message empty: any message of that code
};

void PrintTo(const HugeBody& c, std::ostream* os) { *os << c.caller.name; }

class HugeBodyTest : public ReplyPathsTest, public ::testing::WithParamInterface<HugeBody> {};

constexpr std::size_t kHuge = 256u << 20;
// What the connection holds beyond what the client has read when it stops: socket buffers on
// both sides and the server's write in progress.
constexpr std::size_t kInFlight = 16u << 20;

// The transfer ends as soon as the body passes its cap: the server gets to send little more than
// the cap of a 256 MiB body, and the page gets a short message.
TEST_P(HugeBodyTest, StopsAtTheCapWithAShortMessage) {
  const auto& c = GetParam();
  world_.server().on(c.caller.method, c.caller.path, c.reply);
  const auto error = c.caller.run(*this);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, c.error.code) << error->message.substr(0, 400);
  if (!c.error.message.empty()) {
    EXPECT_EQ(error->message, c.error.message);
  }
  EXPECT_LE(error->message.size(), 400u) << error->message.substr(0, 400);
  world_.server().wait_for_replies();
  EXPECT_LT(world_.server().body_bytes_sent(), c.cap + kInFlight);
}

Reply huge(const char* head) { return Reply::generated(200, head, kHuge); }

INSTANTIATE_TEST_SUITE_P(
    Callers, HugeBodyTest,
    ::testing::Values(
        HugeBody{kSignIn, huge(R"({"token":")"), kMaxJsonReply, {"network", ""}},
        HugeBody{kRenewal, huge(R"({"token":")"), kMaxJsonReply, {"network", ""}},
        HugeBody{kChallenge, huge(R"({"nonce":")"), kMaxJsonReply, {"network", ""}},
        HugeBody{kDevice, huge("["), kMaxJsonReply, {"network", ""}},
        HugeBody{kProfiles, huge(R"({"user":{"username":")"), kMaxProfilesReply, {"network", ""}},
        HugeBody{kUpdateCheck, huge(R"({"release":{"version":")"), kMaxJsonReply, {"network", ""}},
        HugeBody{kManifest, huge("{").with_header("x-manifest-signature", "c2ln"), kMaxManifestBody,
                 {"bad_manifest", "Манифест слишком большой."}},
        HugeBody{kLaunch, huge("{").with_header("x-launch-signature", "c2ln"), kMaxLaunchParamsBody,
                 {"bad_launch", "Параметры запуска слишком большие."}},
        HugeBody{kSignIn, Reply::generated(500, R"({"error":")", kHuge), kMaxErrorBody,
                 {"http_error", "Ошибка сервера (500: http_error)."}}),
    [](const auto& info) {
      return std::string(info.param.caller.name) + (info.param.reply.status == 200 ? "" : "Refusal");
    });

}  // namespace
}  // namespace quillmor
