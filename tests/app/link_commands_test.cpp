/*
 * Checks the link commands through dispatch_command, with a RecordingOpener that keeps each target
 * rather than opening it, so each test compares the list of opened strings. open_site and
 * open_social answer null whether or not they open anything, while a missing or mistyped argument
 * gets InvalidArgument. The game log and game folder commands fall back to folders under the
 * temporary APPDATA root.
 */
#include "app/app_state.h"
#include "app/dispatcher.h"
#include "platform/link_opener.h"
#include "support/temp_env.h"

#include "build_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quillmor {
namespace {

// Records each target in call order and opens nothing.
class RecordingOpener : public LinkOpener {
 public:
  void open(std::string_view target) override { opened.emplace_back(target); }
  std::vector<std::string> opened;
};

class LinkCommands : public testing::Test {
 protected:
  // Runs one call; "main" commands answer before dispatch_command returns.
  CommandReply call(const std::string& name, Json args) {
    std::vector<CommandReply> replies;
    CommandEnv env{state_, nullptr, &opener_, nullptr};
    // dispatch_command must accept the call and fire its callback exactly once; the empty default
    // reply below lets the later checks run if it did not.
    EXPECT_TRUE(dispatch_command(env, CommandCall{name, std::move(args), [&](CommandReply r) {
                                                    replies.push_back(std::move(r));
                                                  }}));
    EXPECT_EQ(replies.size(), 1u) << name;
    return replies.empty() ? CommandReply{} : std::move(replies.front());
  }

  void expect_null(const CommandReply& reply) {
    EXPECT_EQ(reply.kind, CommandReply::Kind::Ok);
    EXPECT_TRUE(reply.value.is_null());
  }

  test::TempEnv env_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  RecordingOpener opener_;
};

TEST_F(LinkCommands, OpenSiteAcceptsOnlyTheSiteAndPagesUnderIt) {
  const std::string site = "https://" QUILLMOR_SITE_HOST;
  struct Case {
    std::string url;
    bool opens;
  };
  // Only the exact lower-case https scheme and host pass, alone or followed by a path starting
  // with /; a query straight after the host, extra host characters, a trailing space, an
  // upper-case scheme or plain http are refused.
  const Case cases[] = {
      {site, true},
      {site + "/forgot-password", true},
      {site + "/", true},
      {site + "?next=/", false},
      {site + "x/", false},
      {site + " ", false},
      {"HTTPS://" + std::string(QUILLMOR_SITE_HOST), false},
      {"http://" + std::string(QUILLMOR_SITE_HOST), false},
      {"https://" + std::string(QUILLMOR_SITE_HOST) + ".evil.example/", false},
      {"https://evil.example/" + site, false},
      {"", false},
  };
  for (const auto& c : cases) {
    opener_.opened.clear();
    expect_null(call("open_site", Json{{"url", c.url}}));
    EXPECT_EQ(opener_.opened, c.opens ? std::vector<std::string>{c.url} : std::vector<std::string>{})
        << "url \"" << c.url << "\"";
  }
}

TEST_F(LinkCommands, OpenSocialKnowsTwoExactNames) {
  struct Case {
    std::string which;
    std::vector<std::string> opened;
  };
  // Names match exactly, so case and a trailing space matter, and an unknown name still answers
  // null.
  const Case cases[] = {
      {"vk", {QUILLMOR_VK_URL}},
      {"discord", {QUILLMOR_DISCORD_URL}},
      {"VK", {}},
      {"telegram", {}},
      {"vk ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    opener_.opened.clear();
    expect_null(call("open_social", Json{{"which", c.which}}));
    EXPECT_EQ(opener_.opened, c.opened) << c.which;
  }
}

TEST_F(LinkCommands, MissingOrMistypedArgumentIsRefusedAndOpensNothing) {
  // Every refusal must name the command in its text; an array in place of the argument object is
  // refused too.
  const std::pair<std::string, Json> cases[] = {
      {"open_site", Json::object()},
      {"open_site", Json{{"url", 5}}},
      {"open_site", Json{{"url", nullptr}}},
      {"open_social", Json{{"which", true}}},
      {"open_social", Json::array()},
  };
  for (const auto& [name, args] : cases) {
    const CommandReply reply = call(name, args);
    EXPECT_EQ(reply.kind, CommandReply::Kind::InvalidArgument) << name << " " << args.dump();
    EXPECT_NE(reply.text.find(name), std::string::npos) << reply.text;
  }
  EXPECT_TRUE(opener_.opened.empty());
}

TEST_F(LinkCommands, GameLogAndGameDirFallBackBeforeTheFirstLaunch) {
  const auto data = env_.appdata() / "Quillmor-Project";
  expect_null(call("open_game_log", Json::object()));
  expect_null(call("open_game_dir", Json::object()));
  // With nothing recorded, the log falls back to launcher/logs and the folder to updates, both
  // under Quillmor-Project in APPDATA.
  EXPECT_EQ(opener_.opened, (std::vector<std::string>{(data / "launcher" / "logs").string(),
                                                       (data / "updates").string()}));
}

TEST_F(LinkCommands, GameLogOpensTheRecordedFileOnlyWhileItIsARegularFile) {
  const auto logs = env_.appdata() / "Quillmor-Project" / "launcher" / "logs";
  std::filesystem::create_directories(logs);
  const auto log = logs / "game-2026-01-02_03-04-05.log";
  std::ofstream(log) << "line\r\n";
  state_->gameLogPath->set(log);
  expect_null(call("open_game_log", Json::object()));

  std::filesystem::remove(log);  // deleted since the launch
  expect_null(call("open_game_log", Json::object()));

  std::filesystem::create_directories(log);  // a folder under the recorded name
  expect_null(call("open_game_log", Json::object()));

  // The recorded log opens only on the first call; once it is gone, or a folder holds its name,
  // its logs folder opens instead.
  EXPECT_EQ(opener_.opened, (std::vector<std::string>{log.string(), logs.string(), logs.string()}));
}

TEST_F(LinkCommands, GameDirOpensTheRecordedFolderWhetherOrNotItExists) {
  const std::filesystem::path dir = env_.root() / "nowhere" / "game";
  state_->gameDir.set(dir);
  // The recorded folder opens although it was never created, and the unknown argument is ignored.
  expect_null(call("open_game_dir", Json{{"ignored", 1}}));
  EXPECT_EQ(opener_.opened, std::vector<std::string>{dir.string()});
}

TEST_F(LinkCommands, ARelativeDataRootOpensAsAnAbsolutePath) {
  // The opener can only make a file URI of an absolute path.
  env_.set("APPDATA", "relative-data");
  env_.enter(env_.root());
  expect_null(call("open_game_dir", Json::object()));
  EXPECT_EQ(opener_.opened, std::vector<std::string>{(env_.root() / "relative-data" / "Quillmor-Project" / "updates").string()});
}

}  // namespace
}  // namespace quillmor
