/*
 * Tests apply_update, which downloads the release held in the application's update slot next to
 * the executable, verifies its size and digest, hands it to a swap function and then ends the
 * launcher. A FakeServer answers through DevHostsEnvironment. The fixture's swap function records
 * the file it is given: its content, its mode and whether the download still holds its lock. The
 * tests cover progress events, redirects, each way a download can fail, refusals that happen
 * before any request, concurrent calls and failures of the swap.
 */
#include "selfupdate/update_apply.h"

#include "api/api_request.h"
#include "api/http_client.h"
#include "app/app_state.h"
#include "build_config.h"
#include "selfupdate/update_check.h"
#include "support/fake_server.h"
#include "support/game_world.h"
#include "support/recording_host.h"
#include "support/temp_env.h"
#include "file_text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::DevHostsEnvironment;
using test::FakeServer;
using test::RecordingHost;
using test::Reply;
using test::TempEnv;

// Deterministic bytes, so the digest stored by remember always matches what the server sends for
// the same size.
std::string test_body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7919) >> 3);
  return body;
}

const std::string kPath = "/dl/launcher";
const std::string kUrl = std::string("https://") + QUILLMOR_SITE_HOST + kPath;

class ApplyUpdate : public ::testing::Test {
 protected:
  // hosts_ is built from server_, which is declared, and so constructed, earlier; the ApiClient
  // gets nullptr when no HTTP client could be made, and the failed EXPECT already reports that.
  ApplyUpdate() : hosts_(server_) {
    auto client = make_http_client();
    EXPECT_TRUE(client.ok());
    state_.api = std::make_shared<ApiClient>(client.ok() ? *client : nullptr, std::string("https://") + QUILLMOR_SITE_HOST);
    exe_ = env_.root() / "launcher";
    std::ofstream(exe_) << "previous";
    // The unusual 0751 mode lets DownloadsChecksSwapsAndEnds see that the download takes the
    // executable's mode.
    fs::permissions(exe_, fs::perms(0751));
    // The download is expected at the executable's name plus ".new" and this process's pid.
    temp_ = temp_path_for_exe();
    remember(body_);
    swap_ = [this](const fs::path& executable, const fs::path& file) -> Status {
      swapped_ = true;
      EXPECT_EQ(executable, exe_);
      EXPECT_EQ(file, temp_);
      seen_content_ = read_file(file);
      struct stat st {};
      EXPECT_EQ(::stat(file.c_str(), &st), 0);
      seen_mode_ = st.st_mode & 07777;
      // The download still holds its lock: a second start leaves the file alone.
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      // flock locks belong to the open file description, so this fresh descriptor is refused with
      // EWOULDBLOCK exactly when apply_update still holds its own lock on the file.
      seen_locked_ = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      if (fd >= 0) ::close(fd);
      return swap_answer_;
    };
  }

  fs::path temp_path_for_exe() const { return env_.root() / ("launcher.new" + std::to_string(::getpid())); }

  void remember(const std::string& body, std::string url = kUrl) {
    std::lock_guard lock(state_.updateMutex);
    // Stores a release whose digest and size match body, with the required flag set, under the
    // slot's mutex.
    state_.update = UpdateSlot{CheckedRelease{"9.0", std::move(url), test::sha256_hex(body), body.size()}, true};
  }

  Status apply() { return apply_update(state_, &host_, exe_, swap_); }

  // Collects the done and total fields of every "update:progress" event, and also checks that
  // "done" is the first member of each payload.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& p : host_.payloads("update:progress")) {
      EXPECT_EQ(p.dump().rfind("{\"done\":", 0), 0u) << p.dump();
      out.emplace_back(p["done"].get<std::uint64_t>(), p["total"].get<std::uint64_t>());
    }
    return out;
  }

  // The release is recognised by its size, which is enough for telling this fixture's body apart.
  bool slot_kept() {
    std::lock_guard lock(state_.updateMutex);
    return state_.update.has_value() && state_.update->release.size == body_.size();
  }

  TempEnv env_;
  FakeServer server_;
  DevHostsEnvironment hosts_;
  AppState state_;
  RecordingHost host_;
  fs::path exe_, temp_;
  std::string body_ = test_body(300'000);
  SwapFunction swap_;
  Status swap_answer_;
  bool swapped_ = false;
  std::optional<std::string> seen_content_;
  unsigned seen_mode_ = 0;
  bool seen_locked_ = false;
};

TEST_F(ApplyUpdate, DownloadsChecksSwapsAndEnds) {
  server_.on("GET", kPath, Reply::bytes(body_));
  ASSERT_TRUE(apply().ok());
  EXPECT_TRUE(swapped_);
  EXPECT_EQ(seen_content_, body_);
  EXPECT_EQ(seen_mode_, 0751u);
  EXPECT_TRUE(seen_locked_);
  // Exit code 0 means apply_update asked the host to end the launcher after the swap succeeded;
  // try_take succeeding shows the launch permit was handed back.
  EXPECT_EQ(host_.exit_code(), 0);
  const auto events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), std::make_pair(std::uint64_t(body_.size()), std::uint64_t(body_.size())));
  EXPECT_TRUE(state_.launchPermit.try_take());
  ASSERT_EQ(server_.request_count(), 1u);
  // The download goes out without the API's authorization header.
  EXPECT_FALSE(server_.requests()[0].has_header("authorization"));
}

// A 1000-byte body sent at once yields only the final event. When the reply stalls for 250ms after
// 500 bytes, one more event is sent, and both events carry 1000 of 1000.
TEST_F(ApplyUpdate, AQuickBodyGivesOnlyTheFinalEventAndASlowOneMore) {
  body_ = test_body(1000);
  remember(body_);
  server_.on("GET", kPath, Reply::bytes(body_));
  ASSERT_TRUE(apply().ok());
  EXPECT_EQ(progress(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1000, 1000}}));

  host_.clear();
  server_.clear_routes();
  server_.on("GET", kPath, Reply::bytes(body_).stalled(500, 250ms));
  ASSERT_TRUE(apply().ok());
  const auto events = progress();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::make_pair(std::uint64_t(1000), std::uint64_t(1000)));
  EXPECT_EQ(events[1], events[0]);
}

// The redirect target is on the API host, which the download accepts as within the site domain.
TEST_F(ApplyUpdate, ARedirectBelowTheDomainIsFollowed) {
  server_.on("GET", kPath, Reply::redirect(302, std::string("https://") + QUILLMOR_API_HOST + "/mirror"));
  server_.on("GET", "/mirror", Reply::bytes(body_));
  ASSERT_TRUE(apply().ok());
  EXPECT_EQ(seen_content_, body_);
}

// A larger file left at the download's name is truncated, not appended to, so the swap sees
// exactly the 300000 new bytes.
TEST_F(ApplyUpdate, ALeftoverOfTheSameNameIsOverwritten) {
  std::ofstream(temp_) << test_body(400'000);
  server_.on("GET", kPath, Reply::bytes(body_));
  ASSERT_TRUE(apply().ok());
  EXPECT_EQ(seen_content_, body_);
}

TEST_F(ApplyUpdate, EveryDownloadFailureLeavesNoFile) {
  const std::string shorter = body_.substr(0, body_.size() - 1);
  std::string other = body_;
  // Flipping one bit keeps the size but changes the digest.
  other[1234] ^= 1;
  struct Case {
    const char* name;
    Reply reply;
    CommandError error;
    std::optional<std::uint64_t> final_done;  // the final event's done, when one is sent
  };
  const CommandError corrupt{"bad_release", "Файл обновления повреждён - отменено. Попробуйте ещё раз."};
  const std::vector<Case> cases = {
      {"OneByteLonger", Reply::bytes(body_ + "x"),
       {"bad_release", "Файл обновления больше заявленного - отменено."}, std::nullopt},
      {"OneByteShorter", Reply::bytes(shorter), corrupt, body_.size() - 1},
      {"OtherDigest", Reply::bytes(other), corrupt, body_.size()},
      {"EmptyBody", Reply::bytes(""), corrupt, 0},
      {"RedirectOutsideTheDomain",
       Reply::redirect(302, "https://localhost:" + std::to_string(server_.port()) + "/elsewhere"),
       bad_release_url_error(), std::nullopt},
      {"Refused", Reply::json(404, R"({"error":"not_found"})"), server_error(404, "not_found"), std::nullopt},
  };
  // Answers a redirect outside the domain if one were followed, which would make the download
  // succeed instead of being refused.
  server_.on("GET", "/elsewhere", Reply::bytes(body_));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.clear();
    server_.on("GET", kPath, c.reply);
    const Status applied = apply();
    // clear_routes also drops the /elsewhere route, so it is added again for the next row.
    server_.clear_routes();
    server_.on("GET", "/elsewhere", Reply::bytes(body_));
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error(), c.error);
    // In every row the temporary file is removed, nothing is swapped, the launcher keeps running,
    // the slot keeps its release and the permit is returned.
    EXPECT_FALSE(fs::exists(temp_));
    EXPECT_FALSE(swapped_);
    EXPECT_FALSE(host_.exit_code().has_value());
    EXPECT_TRUE(slot_kept());
    EXPECT_TRUE(state_.launchPermit.try_take());
    const auto events = progress();
    if (c.final_done) {
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back(), std::make_pair(*c.final_done, std::uint64_t(body_.size())));
    } else {
      // For the over-long body, no event may report the extra byte; the download stops before
      // counting past the stated size.
      EXPECT_TRUE(events.empty() || events.back().first != body_.size() + 1);
    }
  }
}

TEST_F(ApplyUpdate, ABodyThatBreaksOffIsANetworkFailure) {
  // The connection is cut after 100000 of the 300000 bytes, which counts as a network error rather
  // than a bad release.
  server_.on("GET", kPath, Reply::bytes(body_).dropped_after(100'000));
  const Status applied = apply();
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().code, "network");
  EXPECT_FALSE(fs::exists(temp_));
  EXPECT_FALSE(swapped_);
}

TEST_F(ApplyUpdate, AFileThatCannotBeWrittenIsAnUpdateFailure) {
  // A folder at the download's name cannot be opened for writing.
  fs::create_directory(temp_);
  server_.on("GET", kPath, Reply::bytes(body_));
  const Status applied = apply();
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().code, "update_failed");
  EXPECT_TRUE(applied.error().message.starts_with("Не удалось записать обновление рядом с лаунчером ("));
  EXPECT_FALSE(swapped_);
}

// Each refusal below is decided before any request is sent, which the request count of 0 at the
// end confirms.
TEST_F(ApplyUpdate, RefusesBeforeDownloadingAnything) {
  {
    // The permit is held only inside this block, so later calls can take it again.
    const auto held = state_.launchPermit.try_take();
    const Status applied = apply();
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error(), CommandError({"busy", "Идёт запуск игры - обновите лаунчер после него."}));
  }
  state_.runningGames->store(1);
  Status applied = apply();
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), CommandError({"busy", "Закройте игру, затем обновите лаунчер."}));
  state_.runningGames->store(0);
  {
    std::lock_guard lock(state_.updateMutex);
    state_.update.reset();
  }
  applied = apply();
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), CommandError({"no_update", "Обновлений нет."}));
  remember(body_);
  // Without a known executable path the call is an internal error, even though a release is
  // stored.
  applied = apply_update(state_, &host_, std::nullopt, swap_);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().code, "internal");
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(state_.launchPermit.try_take());
}

TEST_F(ApplyUpdate, ConcurrentApplyIsRefusedWhileOneDownloads) {
  server_.on("GET", kPath, Reply::bytes(body_).delayed(300ms));
  Status first;
  // The delayed reply keeps the first call downloading; the loop waits until its request has
  // reached the server, so the second call overlaps it and is refused as busy.
  std::thread running([&] { first = apply(); });
  while (server_.request_count() == 0) std::this_thread::sleep_for(5ms);
  const Status second = apply();
  running.join();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, "busy");
  EXPECT_TRUE(first.ok());
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(ApplyUpdate, TheSwapsFailureIsTheAnswer) {
  server_.on("GET", kPath, Reply::bytes(body_));
  // An error returned by the swap is passed on unchanged, and the host is not asked to exit.
  swap_answer_ = new_command_error("update_failed", "x");
  Status applied = apply();
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), swap_answer_.error());
  EXPECT_FALSE(host_.exit_code().has_value());

  // An exception from the swap is caught and becomes an internal error carrying its message; the
  // permit is still given back.
  applied = apply_update(state_, &host_, exe_, [](const fs::path&, const fs::path&) -> Status {
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), internal_error("swap failed: boom"));
  EXPECT_TRUE(state_.launchPermit.try_take());
}

}  // namespace
}  // namespace quillmor
