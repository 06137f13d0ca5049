/*
 * Checks the skin name and image rules, then runs the "player_skin" command end to end against a
 * fake server. Names must be 1 to 16 ASCII letters, digits or underscores. Images must be PNGs of
 * 64x64 or 64x32 and no larger than 65,536 bytes. The fixture puts a session straight into the
 * shared state, and each call fetches /skins/<name>.png and answers either a base64 data URL or
 * null.
 */
#include "session/skin.h"

#include "api/base64.h"
#include "session_world.h"

#include <gtest/gtest.h>

namespace quillmor {
namespace {

using test::make_skin_png;
using test::Reply;

// Views the string's bytes without copying, so the span is only good while the string lives; both
// the rules and base64_encode take byte spans.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SkinRules, Names) {
  EXPECT_TRUE(is_skin_name("Steve"));
  EXPECT_TRUE(is_skin_name("a"));
  EXPECT_TRUE(is_skin_name("Abcdefghij_12345"));  // 16
  for (const char* bad : {"", "Abcdefghij_123456", "with space", "dash-name", "dot.name", "Имя", "tab\t"}) {
    EXPECT_FALSE(is_skin_name(bad)) << bad;
  }
}

TEST(SkinRules, Images) {
  struct Case {
    const char* name;
    std::string file;
    bool ok;
  };
  std::string not_png = make_skin_png(64, 64, 100);
  // Overwrites the second signature byte of an otherwise valid file, so only the signature check
  // can refuse it.
  not_png[1] = 'Q';
  // The third argument of make_skin_png sets the total file size, so 65,536 is the largest size
  // accepted. A file cut to 25 bytes still passes and one cut to 24 fails, so the rule needs no
  // more than the first 25 bytes.
  const Case cases[] = {
      {"64x64", make_skin_png(64, 64), true},
      {"64x32", make_skin_png(64, 32), true},
      {"25 bytes", make_skin_png(64, 64).substr(0, 25), true},
      {"24 bytes", make_skin_png(64, 64).substr(0, 24), false},
      {"65,536 bytes", make_skin_png(64, 64, 65536), true},
      {"65,537 bytes", make_skin_png(64, 64, 65537), false},
      {"128x128", make_skin_png(128, 128), false},
      {"64x48", make_skin_png(64, 48), false},
      {"32x64", make_skin_png(32, 64), false},
      {"wrong signature", not_png, false},
      {"JPEG", std::string("\xFF\xD8\xFF\xE0") + std::string(60, '\0'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_skin_image(bytes_of(c.file)), c.ok) << c.name;
}

class PlayerSkinTest : public test::SessionWorldTest {
 protected:
  // Puts a session in place under sessionMutex without signing in; the token is only there so a
  // later check can show it is not sent with the skin request.
  void sign_in_as(const std::string& name) {
    Session session;
    session.token = "t";
    session.username = name;
    std::lock_guard lock(state_->sessionMutex);
    state_->session = std::move(session);
  }

  // Keeps only the reply's value: a string on success, null otherwise.
  Json skin() { return call("player_skin").value; }
};

TEST_F(PlayerSkinTest, AnswersTheSkinAsADataUrl) {
  const std::string png = make_skin_png(64, 32, 500);
  // A mixed-case name of the full 16 characters must reach the request path unchanged.
  world_.add_account("Mixed_Case16char", "pw").skin = png;
  sign_in_as("Mixed_Case16char");
  EXPECT_EQ(skin(), "data:image/png;base64," + base64_encode(bytes_of(png)));
  const auto requests = world_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/skins/Mixed_Case16char.png");
  EXPECT_FALSE(requests[0].has_header("authorization"));
}

TEST_F(PlayerSkinTest, NullWithoutARequestForNoSessionOrABadName) {
  EXPECT_EQ(skin(), nullptr);
  // Each of these names fails is_skin_name even though the account exists with a valid skin, so
  // the null comes from the name check; the final count confirms that no request is made.
  for (const char* name : {"", "Abcdefghij_123456", "two words", "a-b", "Ёжик"}) {
    world_.add_account(name, "pw").skin = make_skin_png();
    sign_in_as(name);
    EXPECT_EQ(skin(), nullptr) << name;
  }
  EXPECT_EQ(world_.server().request_count(), 0u);
}

// A valid skin of `total` bytes whose padding does not compress.
std::string incompressible_skin(std::size_t total) {
  // Starts from a valid 64x64 file and appends xorshift bytes, which gzip cannot shrink, until the
  // file is total bytes long.
  std::string png = make_skin_png(64, 64, 33);
  std::uint32_t x = 2463534242u;
  while (png.size() < total) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    png += static_cast<char>(x & 0xFF);
  }
  return png;
}

TEST_F(PlayerSkinTest, NullForEveryBadReply) {
  sign_in_as(test::ApiWorld::kDefaultUser);
  const std::string path = std::string("/skins/") + test::ApiWorld::kDefaultUser + ".png";
  // The cap is on the file: a gzip-coded reply is judged by its decoded length, not its wire one.
  const std::string near_cap = incompressible_skin(65530);
  // These two asserts hold the premise: the near-cap file is over 65,536 bytes once gzipped, while
  // the 65,537-byte padded file gzips under it, so judging by wire length would get both cases
  // wrong.
  ASSERT_GT(test::gzip_compress(near_cap).size(), 65536u);
  ASSERT_LT(test::gzip_compress(make_skin_png(64, 64, 65537)).size(), 65536u);
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
  };
  const Case cases[] = {
      {"largest with length", Reply::bytes(make_skin_png(64, 64, 65536)), true},
      {"largest without length", Reply::bytes(make_skin_png(64, 64, 65536)).without_length(), true},
      {"one byte more with length", Reply::bytes(make_skin_png(64, 64, 65537)), false},
      {"one byte more without length", Reply::bytes(make_skin_png(64, 64, 65537)).without_length(), false},
      {"huge", Reply::bytes(make_skin_png(64, 64, 4 << 20)), false},
      {"gzipped, longer on the wire than the cap", Reply::bytes(near_cap).gzipped(), true},
      {"gzipped, one byte more once decoded", Reply::bytes(make_skin_png(64, 64, 65537)).gzipped(), false},
      {"not found", Reply::json(404, R"({"error":"not_found"})"), false},
      {"server error with a skin", Reply::text(500, make_skin_png(), "image/png"), false},
      {"not modified", Reply::text(304, ""), false},
      {"empty", Reply::bytes(""), false},
      {"64x48", Reply::bytes(make_skin_png(64, 48)), false},
      {"cut off", Reply::bytes(make_skin_png(64, 64, 5000)).dropped_after(100), false},
      {"dropped", Reply::dropped(), false},
  };
  std::vector<Reply> replies;
  for (const auto& c : cases) replies.push_back(c.reply);
  // Each call takes the next reply, so the loop below must walk the cases in the same order as
  // this list.
  world_.server().on("GET", path, std::move(replies));  // served in turn
  for (const auto& c : cases) {
    const Json answer = skin();
    EXPECT_EQ(answer.is_string(), c.ok) << c.name;
  }
}

}  // namespace
}  // namespace quillmor
