/*
 * Tests for checking signed launch parameters. The fixture builds the body from test game data,
 * signs it for the test profile and checks it against a manifest whose folders match that data, so
 * each test changes one thing and watches which error comes back. The body is accepted either as
 * an object or as a positional array of fourteen values. Each member is checked in its own
 * parameterized case. A final test checks the character rule used for the main class name.
 */
#include "launch/launch_params.h"

#include "support/game_world.h"
#include "support/test_signer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillmor {
namespace {

using test::GameData;

// The three refusals share one code and differ only in their message, so tests compare the whole
// error to tell a bad signature, mismatched folders and unsafe values apart.
const CommandError kMismatch{"bad_launch", "Подпись параметров запуска не совпала - возможна подмена. Запуск отменён."};
const CommandError kFolders{"bad_launch", "Параметры запуска не совпадают со сборкой. Запуск отменён."};
const CommandError kUnsafe{"bad_launch", "Недопустимые параметры запуска. Запуск отменён."};
// A reading error carries this prefix followed by details, so tests match only the start of the
// message.
const std::string kBroken = "Испорченные параметры запуска: ";

// The manifest's profile and its client, asset and Java folders are copied from the same game data
// that produces the parameters, so an unedited body always passes the folder checks.
class LaunchParamsTest : public ::testing::Test {
 protected:
  LaunchParamsTest() {
    manifest_.profile = data_.profile;
    manifest_.client.dir = data_.client.dir;
    manifest_.assets.dir = data_.assets.dir;
    manifest_.java.dir = data_.java.dir;
  }

  // The canonical body from the test data, parsed into an ordered object so edits keep member
  // order and dump back deterministically.
  nlohmann::ordered_json params() const { return nlohmann::ordered_json::parse(test::launch_params_body(data_)); }

  // Signs exactly the given text for the fixture's profile before verifying, so each edited body
  // carries a valid signature and only the content checks can refuse it.
  Result<LaunchParams> verify(const std::string& body) const {
    return verify_launch_params(body, test::launch_params_signature(data_.profile, body), data_.profile, manifest_);
  }
  // The signature covers the dumped text, so the JSON overload signs whatever dump() produces.
  Result<LaunchParams> verify(const nlohmann::ordered_json& j) const { return verify(j.dump()); }

  GameData data_;
  Manifest manifest_;
};

TEST_F(LaunchParamsTest, ReadsTheObjectForm) {
  auto j = params();
  // An unknown member is added to show that extra members are ignored rather than refused.
  j["extra"] = {1, 2};
  // The properties arrive as "b" then "a"; the first entry read back is "a", so the parsed
  // properties are kept in key order, not input order.
  j["properties"] = nlohmann::ordered_json::parse(R"({"b":"1","a":"2"})");
  auto p = verify(j);
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_EQ(p->username, "Steve");
  EXPECT_EQ(p->dir, "client");
  EXPECT_EQ(p->classPath, (std::vector<std::string>{"libraries", "client.jar"}));
  EXPECT_EQ(p->properties.begin()->first, "a");
  ASSERT_EQ(p->servers.size(), 1u);
  EXPECT_EQ(p->servers[0].port, 25565);
  EXPECT_TRUE(p->servers[0].is_default);
}

// Duplicate keys cannot be built through ordered_json, so the dumped text is edited directly and
// then signed as raw text.
TEST_F(LaunchParamsTest, DuplicatePropertyKeepsTheLastValue) {
  auto text = params().dump();
  const std::string from = R"("properties":{"guard.key":"abc"})";
  // The replaced text must match the default properties member byte for byte; if the test data's
  // properties change, find() returns npos and replace throws.
  text.replace(text.find(from), from.size(), R"("properties":{"k":"1","k":"2"})");
  auto p = verify(text);
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_EQ(p->properties.at("k"), "2");
}

// The positional form takes the object's values in member order, so the order of members in the
// test body defines the meaning of each array slot.
TEST_F(LaunchParamsTest, ReadsTheArrayFormOfFourteen) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  const auto object = params();
  for (const auto& [key, value] : object.items()) array.push_back(value);
  ASSERT_EQ(array.size(), 14u);
  EXPECT_TRUE(verify(array).ok());

  // One value too many or too few is a reading error, not a folder or safety refusal.
  auto longer = array;
  longer.push_back(1);
  auto shorter = array;
  shorter.erase(shorter.end() - 1);
  for (const auto& wrong : {longer, shorter}) {
    auto p = verify(wrong);
    ASSERT_FALSE(p.ok());
    EXPECT_TRUE(p.error().message.starts_with(kBroken)) << p.error().message;
  }
}

// The signature is bound to the exact bytes, the profile and the signing context: a trailing
// space, another profile, a test-key signature or an undecodable signature each give the same
// mismatch error.
TEST_F(LaunchParamsTest, SignatureCoversContextProfileAndRawBody) {
  const std::string body = params().dump();
  const std::string signature = test::launch_params_signature(data_.profile, body);
  EXPECT_TRUE(verify_launch_params(body, signature, data_.profile, manifest_).ok());
  EXPECT_EQ(verify_launch_params(body + " ", signature, data_.profile, manifest_).error(), kMismatch);
  EXPECT_EQ(verify_launch_params(body, signature, "00000000-0000-4000-8000-000000000000", manifest_).error(),
            kMismatch);
  EXPECT_EQ(verify_launch_params(body, sign_with_test_key(body), data_.profile, manifest_).error(), kMismatch);
  EXPECT_EQ(verify_launch_params(body, "%%%", data_.profile, manifest_).error(), kMismatch);
}

// One member edit and the result expected from it.
struct FieldCase {
  const char* name;
  const char* key;
  nlohmann::ordered_json value;  // null: the member is removed
  std::optional<CommandError> error;  // none: a reading error ("Испорченные ...")
  bool accepted = false;
};

// Reuses the fixture's data, manifest and signing helpers for each member case.
class LaunchParamsFieldTest : public LaunchParamsTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(LaunchParamsFieldTest, ChecksTheMember) {
  auto j = params();
  // A null value in the case stands for removing the member rather than setting it to null.
  if (GetParam().value.is_null()) {
    j.erase(GetParam().key);
  } else {
    j[GetParam().key] = GetParam().value;
  }
  auto p = verify(j);
  if (GetParam().accepted) {
    EXPECT_TRUE(p.ok()) << p.error().message;
    return;
  }
  ASSERT_FALSE(p.ok());
  if (GetParam().error) {
    EXPECT_EQ(p.error(), *GetParam().error);
  } else {
    EXPECT_EQ(p.error().code, "bad_launch");
    EXPECT_TRUE(p.error().message.starts_with(kBroken)) << p.error().message;
  }
}

using J = nlohmann::ordered_json;

// Each case is named by its first field, so failures show which member edit broke; port 70000 is
// outside the 16-bit range and fails as a reading error.
INSTANTIATE_TEST_SUITE_P(
    Members, LaunchParamsFieldTest,
    ::testing::Values(
        FieldCase{"missing_servers", "servers", J(), std::nullopt},
        FieldCase{"port_70000", "servers", J::parse(R"([{"address":"a","port":70000,"is_default":true}])"),
                  std::nullopt},
        FieldCase{"server_array_form", "servers", J::parse(R"([["a",1,false]])"), std::nullopt, true},
        FieldCase{"dir_other_case", "dir", "Client", kFolders},
        FieldCase{"asset_dir_other", "assetDir", "assets2", kFolders},
        FieldCase{"class_path_dotdot", "classPath", J::array({"../x.jar"}), kUnsafe},
        FieldCase{"class_path_colon", "classPath", J::array({"C:x.jar"}), kUnsafe},
        FieldCase{"class_path_empty", "classPath", J::array(), std::nullopt, true},
        FieldCase{"main_class_dollar", "mainClass", "a.b$C_1", std::nullopt, true},
        FieldCase{"main_class_slash", "mainClass", "a/b", kUnsafe},
        FieldCase{"main_class_hyphen", "mainClass", "a-b", kUnsafe},
        FieldCase{"main_class_cyrillic", "mainClass", "a.б", kUnsafe},
        FieldCase{"main_class_empty", "mainClass", "", kUnsafe}),
    [](const auto& info) { return info.param.name; });

// The manifest is changed too so that the folders match; the slash alone causes the refusal.
TEST_F(LaunchParamsTest, FolderWithSlashIsRefusedEvenWhenItMatches) {
  manifest_.client.dir = "a/b";
  auto j = params();
  j["dir"] = "a/b";
  EXPECT_EQ(verify(j).error(), kFolders);
}

// The rule is per byte: a space and the two-byte UTF-8 form of an accented letter are both bad.
TEST(ClassNameCharTest, OnlyLettersDigitsDollarDotUnderscore) {
  EXPECT_FALSE(has_bad_class_name_char("Az09$._"));
  EXPECT_TRUE(has_bad_class_name_char(" "));
  EXPECT_TRUE(has_bad_class_name_char("é"));
}

}  // namespace
}  // namespace quillmor
