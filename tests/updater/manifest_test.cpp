/*
 * Tests the manifest checks: the path and folder-name rules, and verify_manifest, which checks a
 * signature over the raw body, parses the JSON in object or array form, matches the profile and
 * validates each area. Most bodies are built from small JSON helpers and signed with the test key
 * through verify_signed, so a case fails only on the rule it targets and not on the signature.
 * Parameterized suites hold the path cases and the refusal cases, each named in the test output,
 * and the refusal cases also fix the order in which faults are reported. Messages are compared
 * exactly, or by prefix when the expected text ends with ": ".
 */
#include "updater/manifest.h"

#include "support/test_signer.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmor {
namespace {

// The profile that every helper-built manifest declares and that verify_signed expects by default;
// the refusal cases show it must match whole, while another test shows letter case does not
// matter.
const std::string kProfile = "6f1b2c3d-0000-4000-8000-00000000abcd";
// 64 lowercase hex characters, the length and alphabet the hash check accepts.
const std::string kHash(64, 'a');

// One input for is_safe_relative_path with its expected answer; name becomes the test's name
// through the lambda that closes the instantiation.
struct PathCase {
  const char* name;
  std::string path;
  bool safe;
};

class SafePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SafePathTest, FollowsTheSharedRules) {
  // The path is streamed on failure so a failing case shows its input, which matters for the NUL
  // and control-character cases whose names alone hide the bytes.
  EXPECT_EQ(is_safe_relative_path(GetParam().path), GetParam().safe) << GetParam().path;
}

// Besides empty input, separators, colons, NUL and dot parts, device names are refused in any case
// and with any extension ("com1.txt", "a/Con.b.c"), and so is a part ending in a space or dot;
// near-misses such as "COM", "COM10", "com1x", "console" and ".con" pass, as do non-ASCII text,
// the characters <>|?*" and control bytes other than NUL. 1024 characters is the longest accepted
// length.
INSTANTIATE_TEST_SUITE_P(
    Paths, SafePathTest,
    ::testing::Values(PathCase{"plain", "lib/a.jar", true}, PathCase{"dotted_folder", ".minecraft/options.txt", true},
                      PathCase{"empty", "", false}, PathCase{"leading_slash", "/etc/passwd", false},
                      PathCase{"doubled_slash", "lib//a.jar", false}, PathCase{"trailing_slash", "lib/", false},
                      PathCase{"backslash", "lib\\a.jar", false}, PathCase{"colon", "C:a.jar", false},
                      PathCase{"nul", std::string("a\0b", 3), false}, PathCase{"dot_part", "lib/./a", false},
                      PathCase{"dotdot_part", "lib/../a", false}, PathCase{"dotdot", "..", false},
                      PathCase{"trailing_space", "lib /a", false}, PathCase{"trailing_dot", "lib/a.", false},
                      PathCase{"com1_ext", "com1.txt", false}, PathCase{"lpt9", "x/LPT9", false},
                      PathCase{"aux_ext", "aux.json", false}, PathCase{"nul_lower", "nul", false},
                      PathCase{"con_mixed", "a/Con.b.c", false}, PathCase{"prn", "PRN", false},
                      PathCase{"com_bare", "COM", true}, PathCase{"lpt_bare", "LPT", true},
                      PathCase{"com10", "COM10", true}, PathCase{"com1x", "com1x", true},
                      PathCase{"console", "console", true}, PathCase{"dot_stem", ".con", true},
                      PathCase{"non_ascii", "ключ/файл<>|?*\"", true}, PathCase{"control", "a\x01", true},
                      PathCase{"len_1024", std::string(1024, 'a'), true},
                      PathCase{"len_1025", std::string(1025, 'a'), false}),
    [](const auto& info) { return info.param.name; });

// A folder name must be a single name under the same per-part rules, so any "/" refuses it, and a
// trailing dot does too.
TEST(SafeFolderNameTest, RefusesPathsAndUnsafeNames) {
  EXPECT_TRUE(is_safe_folder_name("jre-64"));
  for (const char* name : {"a/b", "", ".", "..", "con", "Nul.txt", "client."}) {
    EXPECT_FALSE(is_safe_folder_name(name)) << name;
  }
}

std::string file_json(const std::string& path, const std::string& hash = kHash) {
  return "[\"" + path + "\",3,\"" + hash + "\"]";
}

// An area with only its two required keys; files defaults to an empty list.
std::string area_json(const std::string& dir, const std::string& files = "[]") {
  return R"({"dir":")" + dir + R"(","files":)" + files + "}";
}

// The object form with all four members; each argument replaces one member, so a case can break
// one thing while the rest stays valid.
std::string manifest_json(const std::string& client = area_json("client"), const std::string& assets = area_json("assets"),
                          const std::string& java = area_json("jre-64"), const std::string& profile = kProfile) {
  return R"({"profile":")" + profile + R"(","client":)" + client + R"(,"assets":)" + assets + R"(,"java":)" + java + "}";
}

// Signs the exact body with the test key, so only parsing and content checks can refuse it.
Result<Manifest> verify_signed(const std::string& body, const std::string& profile = kProfile) {
  return verify_manifest(body, sign_with_test_key(body), profile);
}

TEST(VerifyManifestTest, ReadsBothFormsAndDefaults) {
  const std::string object = manifest_json(area_json("client", "[" + file_json("lib/a.jar") + "]"));
  auto m = verify_signed(object);
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(m->client.dir, "client");
  ASSERT_EQ(m->client.files.size(), 1u);
  EXPECT_EQ(m->client.files[0].path, "lib/a.jar");
  EXPECT_EQ(m->client.files[0].size, 3u);
  // The object form leaves verify and exclusions empty when they are absent.
  EXPECT_TRUE(m->client.verify.empty());
  EXPECT_TRUE(m->client.exclusions.empty());

  // The array form is [profile, client, assets, java]; here client is itself an array of folder,
  // verify list, exclusions list and an empty last list, while assets and java stay objects, so
  // both forms mix in one manifest.
  const std::string array = "[\"" + kProfile + R"(",["client",["mods"],["mods/keep.jar"],[]],)" + area_json("assets") +
                            "," + area_json("jre-64") + "]";
  auto a = verify_signed(array);
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a->client.verify, std::vector<std::string>{"mods"});
  EXPECT_EQ(a->client.exclusions, std::vector<std::string>{"mods/keep.jar"});
}

// Unknown keys at the top level and inside an area are ignored, and the profile is compared
// without regard to letter case.
TEST(VerifyManifestTest, AcceptsProfileInOtherCaseAndExtraKeys) {
  std::string upper = kProfile;
  // Only the hex letters change; digits and hyphens stay as they are.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string body = R"({"x":1,"profile":")" + upper + R"(","client":{"dir":"client","files":[],"y":[]},)" +
                           R"("assets":)" + area_json("assets") + R"(,"java":)" + area_json("jre-64") + "}";
  auto m = verify_signed(body);
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(m->profile, upper);  // kept as read
}

// Hex digits are accepted in either case.
TEST(VerifyManifestTest, UpperCaseHashPassesTheCheck) {
  auto m = verify_signed(manifest_json(area_json("client", "[" + file_json("a", std::string(64, 'F')) + "]")));
  EXPECT_TRUE(m.ok());
}

struct RefusalCase {
  const char* name;
  std::string body;
  std::string message;  // exact, or a prefix when it ends with ": "
};

class VerifyManifestRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Every refusal carries the code "bad_manifest"; for a prefix message the test also requires text
// after the prefix, the offending value or parser detail.
TEST_P(VerifyManifestRefusalTest, GivesTheMessage) {
  auto m = verify_signed(GetParam().body);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().code, "bad_manifest");
  const std::string& want = GetParam().message;
  if (want.ends_with(": ")) {
    EXPECT_TRUE(m.error().message.starts_with(want)) << m.error().message;
    EXPECT_GT(m.error().message.size(), want.size());
  } else {
    EXPECT_EQ(m.error().message, want);
  }
}

// Structural faults use kBroken; the other three end with the offending folder or path, and the
// hash message names the file's path, not the hash.
const std::string kBroken = "Испорченный манифест: ";
const std::string kFolder = "Недопустимая папка в манифесте: ";
const std::string kPath = "Недопустимый путь в манифесте: ";
const std::string kHashMsg = "Неверный хэш в манифесте: ";

INSTANTIATE_TEST_SUITE_P(
    Bodies, VerifyManifestRefusalTest,
    ::testing::Values(
        RefusalCase{"no_java", R"({"profile":")" + kProfile + R"(","client":)" + area_json("client") +
                                   R"(,"assets":)" + area_json("assets") + "}",
                    kBroken},
        RefusalCase{"java_twice", manifest_json().substr(0, manifest_json().size() - 1) + R"(,"java":)" +
                                      area_json("jre-64") + "}",
                    kBroken},
        RefusalCase{"area_without_files", manifest_json(R"({"dir":"client"})"), kBroken},
        RefusalCase{"array_of_three", "[\"" + kProfile + "\"," + area_json("a") + "," + area_json("b") + "]", kBroken},
        RefusalCase{"array_of_five", "[\"" + kProfile + "\"," + area_json("a") + "," + area_json("b") + "," +
                                         area_json("c") + ",1]",
                    kBroken},
        RefusalCase{"file_object", manifest_json(area_json("client", R"([{"path":"a","size":1,"hash":"x"}])")),
                    kBroken},
        RefusalCase{"file_of_two", manifest_json(area_json("client", R"([["a",1]])")), kBroken},
        RefusalCase{"file_of_four", manifest_json(area_json("client", "[[\"a\",1,\"" + kHash + "\",0]]")), kBroken},
        RefusalCase{"bom", "\xEF\xBB\xBF" + manifest_json(), kBroken},
        RefusalCase{"trailing_garbage", manifest_json() + "x", kBroken},
        RefusalCase{"foreign_profile", manifest_json(area_json("client"), area_json("assets"), area_json("jre-64"),
                                                     "00000000-0000-4000-8000-000000000000"),
                    "Манифест не от этого сервера."},
        RefusalCase{"profile_prefix", manifest_json(area_json("client"), area_json("assets"), area_json("jre-64"),
                                                    kProfile + "0"),
                    "Манифест не от этого сервера."},
        RefusalCase{"folder_slash", manifest_json(area_json("a/b")), kFolder + "a/b"},
        RefusalCase{"folder_con", manifest_json(area_json("client"), area_json("CON")), kFolder + "CON"},
        RefusalCase{"path_dotdot", manifest_json(area_json("client", "[" + file_json("../x") + "]")), kPath + "../x"},
        RefusalCase{"path_nul_escape", manifest_json(area_json("client", "[" + file_json("a\\u0000b") + "]")),
                    kPath + std::string("a\0b", 3)},
        RefusalCase{"hash_63", manifest_json(area_json("client", "[" + file_json("a", std::string(63, 'a')) + "]")),
                    kHashMsg + "a"},
        RefusalCase{"hash_65", manifest_json(area_json("client", "[" + file_json("a", std::string(65, 'a')) + "]")),
                    kHashMsg + "a"},
        RefusalCase{"hash_letter_g",
                    manifest_json(area_json("client", "[" + file_json("a", std::string(63, 'a') + "g") + "]")),
                    kHashMsg + "a"},
        // Order: client before assets; in an area the folder before the files, a path before its hash.
        RefusalCase{"first_area_wins", manifest_json(area_json("client", "[" + file_json("x", "1") + "]"),
                                                     area_json("bad/")),
                    kHashMsg + "x"},
        RefusalCase{"folder_before_files", manifest_json(area_json("..", "[" + file_json("../y") + "]")),
                    kFolder + ".."},
        RefusalCase{"path_before_hash", manifest_json(area_json("client", "[" + file_json("y/", "1") + "]")),
                    kPath + "y/"},
        // One local file named twice with different content cannot be satisfied.
        RefusalCase{"conflicting_duplicate",
                    manifest_json(area_json("client", "[" + file_json("a") + "," + file_json("a", std::string(64, 'b')) +
                                                          "]")),
                    kPath + "a"},
        RefusalCase{"conflicting_shared_folder",
                    manifest_json(area_json("shared", "[" + file_json("a") + "]"),
                                  area_json("shared", "[" + file_json("a", std::string(64, 'b')) + "]")),
                    kPath + "a"}),
    [](const auto& info) { return info.param.name; });

TEST(VerifyManifestTest, BrokenBodyNamesTheFaultWithLineAndColumn) {
  const std::string java = ",\n\"java\":" + area_json("jre-64") + "\n}";
  const std::string head = "{\"profile\":\"" + kProfile + "\",\n\"client\":" + area_json("client");
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"syntax", head + ",\n\"assets\":" + area_json("assets") + ",\n\"java\": }",
       kBroken + "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 4 column 9"},
      {"missing_member", head + java, kBroken + "missing field `assets` at line 4 column 1"},
      {"wrong_type", head + ",\n\"assets\":" + area_json("assets", "[[\"a\",\"3\",\"" + kHash + "\"]]") + java,
       kBroken + "invalid type: string \"3\", expected u64 at line 3 column 42"},
      {"file_not_a_tuple", head + ",\n\"assets\":" + area_json("assets", "[\n{}]") + java,
       kBroken + "invalid type: map, expected a tuple of size 3 at line 4 column 2"},
  };
  for (const auto& c : cases) {
    auto m = verify_signed(c.body);
    ASSERT_FALSE(m.ok()) << c.name;
    EXPECT_EQ(m.error(), bad_manifest_error(c.message)) << c.name;
  }
}

// Entries with the same path, size and hash pass, both within one area and across two areas
// sharing a folder, and the result keeps every entry as read rather than merging them.
TEST(VerifyManifestTest, IdenticalDuplicatesPass) {
  auto m = verify_signed(manifest_json(area_json("shared", "[" + file_json("a") + "," + file_json("a") + "]"),
                                       area_json("shared", "[" + file_json("a") + "]")));
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(m->client.files.size(), 2u);  // returned as read
}

// The signature is checked on the exact bytes before any parsing: a trailing newline that JSON
// would ignore still fails, text that is not JSON reports the signature mismatch rather than a
// parse error, and a signature that cannot be decoded gives the same error.
TEST(VerifyManifestTest, SignatureIsCheckedOverTheRawBytesFirst) {
  const std::string body = manifest_json();
  const std::string signature = sign_with_test_key(body);
  EXPECT_TRUE(verify_manifest(body, signature, kProfile).ok());
  const CommandError mismatch{"bad_manifest",
                              "Подпись сборки не совпала - возможна подмена файлов. Обновление отменено."};
  // Same JSON with one more line break, and a body that is not JSON at all: both fail the signature.
  EXPECT_EQ(verify_manifest(body + "\n", signature, kProfile).error(), mismatch);
  EXPECT_EQ(verify_manifest("not json", signature, kProfile).error(), mismatch);
  EXPECT_EQ(verify_manifest(body, "not base64!", kProfile).error(), mismatch);
}

}  // namespace
}  // namespace quillmor
