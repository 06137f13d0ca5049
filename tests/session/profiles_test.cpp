/*
 * Tests the profile list: the rules read_json_text applies to ProfilesResponse in object and array
 * forms, the caps on a large reply, error texts that name the record, write_profile_list's compact
 * output, and fetch_profiles against a fake API world. fetch_profiles needs a signed-in session
 * and sends its token as a bearer header to /api/launcher/profiles. On failure it returns a mapped
 * error code and leaves the session set.
 */
#include "session/profiles.h"

#include "session/establish.h"
#include "session_world.h"
#include "support/hostile_replies.h"

#include <gtest/gtest.h>

namespace quillmor {
namespace {

using test::ApiWorld;
using test::Reply;

constexpr const char* kUser = R"({"username":"Steve","uuid":"u-1"})";

// Wraps a profiles array in a full reply with the fixed kUser account.
std::string reply_with_profiles(const std::string& profiles) {
  return std::string(R"({"user":)") + kUser + R"(,"profiles":)" + profiles + "}";
}

// A profile array whose only server is the given object, used to test the server field rules.
std::string profile_with_server(const std::string& server) {
  return R"([{"uuid":"p","title":"t","info":"i","version":"v","servers":[)" + server + "]}]";
}

TEST(ProfilesResponse, ReadingRules) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  };
  // Object members may come in any order, and unknown ones are skipped. The array form gives
  // fields by position, in the same order as the object cases: account, then profiles, each
  // profile as uuid, title, info, version, servers and each server as name, online, max, up. Every
  // string is required and may not be null. A repeated member is refused. online and max must be
  // whole numbers from 0 to 4294967295, up must be a boolean, and nothing may follow the value.
  const Case cases[] = {
      {"empty list", reply_with_profiles("[]"), true},
      {"any order, other members skipped",
       R"({"extra":{"deep":[null]},"profiles":[{"servers":[],"version":"v","info":"","title":"t","uuid":"p","x":1}],"user":{"uuid":"u","username":"n"}})",
       true},
      {"array forms", R"([["n","u"],[["p","t","i","v",[["s",1,2,true]]]]])", true},
      {"account and list swapped", R"([[],["n","u"]])", false},
      {"profile array one short", R"([["n","u"],[["p","t","i","v"]]])", false},
      {"profile without info", reply_with_profiles(R"([{"uuid":"p","title":"t","version":"v","servers":[]}])"), false},
      {"info null", reply_with_profiles(R"([{"uuid":"p","title":"t","info":null,"version":"v","servers":[]}])"), false},
      {"user uuid null", R"({"user":{"username":"n","uuid":null},"profiles":[]})", false},
      {"profile named twice",
       reply_with_profiles(R"([{"uuid":"p","uuid":"q","title":"t","info":"i","version":"v","servers":[]}])"), false},
      {"largest counts", reply_with_profiles(profile_with_server(R"({"name":"s","online":0,"max":4294967295,"up":false})")),
       true},
      {"max 2^32", reply_with_profiles(profile_with_server(R"({"name":"s","online":0,"max":4294967296,"up":true})")),
       false},
      {"online -1", reply_with_profiles(profile_with_server(R"({"name":"s","online":-1,"max":1,"up":true})")), false},
      {"online 1.5", reply_with_profiles(profile_with_server(R"({"name":"s","online":1.5,"max":1,"up":true})")), false},
      {"online 1e1", reply_with_profiles(profile_with_server(R"({"name":"s","online":1e1,"max":1,"up":true})")), false},
      {"up as number", reply_with_profiles(profile_with_server(R"({"name":"s","online":1,"max":1,"up":1})")), false},
      {"text after the value", reply_with_profiles("[]") + " x", false},
      {"no profiles", std::string(R"({"user":)") + kUser + "}", false},
  };
  for (const auto& c : cases) {
    auto read = read_json_text<ProfilesResponse>(c.body);
    EXPECT_EQ(read.ok(), c.ok) << c.name << ": " << (read.ok() ? "" : read.error().text);
  }
}

// The caps leave room for lists far beyond real ones.
TEST(ProfilesResponse, AGenerousListIsReadWithinTheCaps) {
  // The generous list holds 500 profiles, the last with 10 servers, and must fit within
  // kMaxProfilesReply bytes. Reading it with a third of max_values shows the value cap has at
  // least threefold headroom.
  const std::string body = test::generous_profile_list();
  EXPECT_LE(body.size(), kMaxProfilesReply);
  auto read = read_json_text<ProfilesResponse>(body, kProfilesReplyLimits);
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(read->profiles.size(), 500u);
  EXPECT_EQ(read->profiles.back().servers.size(), 10u);
  // Values to spare: three times as many profiles would still be read.
  EXPECT_TRUE(read_json_text<ProfilesResponse>(body, JsonLimits{kProfilesReplyLimits.max_values / 3}).ok());
}

TEST(ProfilesResponse, ErrorsNameTheRecords) {
  // A profile with only a uuid fails with an error that names title, a missing field. A number in
  // place of the user object gives an error that names struct ApiUser.
  auto read = read_json_text<ProfilesResponse>(reply_with_profiles(R"([{"uuid":"p"}])"));
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().text.find("title"), std::string::npos) << read.error().text;
  auto wrong = read_json_text<ProfilesResponse>(R"({"user":5,"profiles":[]})");
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().text.find("struct ApiUser"), std::string::npos) << wrong.error().text;
}

TEST(ProfileList, WrittenCompactlyInTheServersOrder) {
  // Output keeps the vector's order ("b" before "a"), writes non-ASCII titles as raw UTF-8,
  // escapes the quote in info, and appends after whatever the string already held.
  std::vector<ApiProfile> profiles = {
      {"b", "Второй", "", "1.12.2", {}},
      {"a", "First", "i\"", "1.20", {{"one", 1, 2, true}, {"two", 0, 4294967295u, false}}},
  };
  std::string out = "prefix:";
  write_profile_list(profiles, out);
  EXPECT_EQ(out,
            "prefix:[{\"uuid\":\"b\",\"title\":\"Второй\",\"info\":\"\",\"version\":\"1.12.2\",\"servers\":[]},"
            "{\"uuid\":\"a\",\"title\":\"First\",\"info\":\"i\\\"\",\"version\":\"1.20\",\"servers\":["
            "{\"name\":\"one\",\"online\":1,\"max\":2,\"up\":true},"
            "{\"name\":\"two\",\"online\":0,\"max\":4294967295,\"up\":false}]}]");
}

class FetchProfilesTest : public test::SessionWorldTest {
 protected:
  // Logs in through the login command, then clears the server log so each test counts only the
  // requests that follow.
  void sign_in() {
    auto reply = call("login", login_args());
    ASSERT_EQ(reply.kind, CommandReply::Kind::Ok) << reply.value.dump();
    world_.server().clear_log();
  }
};

TEST_F(FetchProfilesTest, SignedOutSendsNothing) {
  auto listed = fetch_profiles(*state_);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), new_command_error("unauthorized", "Сначала войдите."));
  // Without a session, the call fails as unauthorized and no request is sent at all.
  EXPECT_EQ(world_.server().request_count(), 0u);
}

TEST_F(FetchProfilesTest, ListsTheAccountsProfilesWithItsToken) {
  sign_in();
  auto listed = fetch_profiles(*state_);
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  EXPECT_EQ(listed->user.username, ApiWorld::kDefaultUser);
  EXPECT_EQ(listed->user.uuid, ApiWorld::kDefaultUuid);
  ASSERT_EQ(listed->profiles.size(), 2u);
  EXPECT_EQ(listed->profiles[0].uuid, world_.profiles()[0].uuid);
  EXPECT_EQ(listed->profiles[0].servers.size(), 1u);
  EXPECT_TRUE(listed->profiles[1].servers.empty());
  // Exactly one request must go out, with the current session token as bearer and the site host as
  // Host.
  const auto requests = world_.requests_to("/api/launcher/profiles");
  ASSERT_EQ(requests.size(), 1u);
  std::lock_guard lock(state_->sessionMutex);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + state_->session->token);
  EXPECT_EQ(requests[0].header("host"), QUILLMOR_SITE_HOST);
}

TEST_F(FetchProfilesTest, FailuresLeaveTheSessionInPlace) {
  sign_in();
  struct Case {
    const char* name;
    Reply reply;
    const char* code;
  };
  // The five replies are queued on one route and served one per call in this order, so each case's
  // reply meets exactly one fetch. A JSON refusal maps to its code and any other refusal to
  // http_error. A body missing a field, a 304 and a reply cut off after 10 bytes all map to
  // network. After all of them, the session must still be set.
  const Case cases[] = {
      {"refused with a code", Reply::json(401, R"({"error":"invalid_token"})"), "invalid_token"},
      {"refused without a code", Reply::text(502, "<html>bad gateway</html>", "text/html"), "http_error"},
      {"profile without info", Reply::json(200, reply_with_profiles(R"([{"uuid":"p","title":"t","version":"v","servers":[]}])")),
       "network"},
      {"not modified", Reply::text(304, ""), "network"},
      {"cut off", Reply::json(200, reply_with_profiles("[]")).dropped_after(10), "network"},
  };
  std::vector<Reply> replies;
  for (const auto& c : cases) replies.push_back(c.reply);
  world_.server().on("GET", "/api/launcher/profiles", std::move(replies));  // served in turn
  for (const auto& c : cases) {
    auto listed = fetch_profiles(*state_);
    ASSERT_FALSE(listed.ok()) << c.name;
    EXPECT_EQ(listed.error().code, c.code) << c.name << ": " << listed.error().message;
  }
  std::lock_guard lock(state_->sessionMutex);
  EXPECT_TRUE(state_->session.has_value());
}

}  // namespace
}  // namespace quillmor
