/*
 * Checks read_settings_file and save_settings against settings.json in the launcher folder of a
 * temporary environment. Any fault in the file, or a file that cannot be read, gives the full
 * defaults with nothing partly applied, and reading never alters the file. Saving writes a fixed
 * indented layout in declared order and leaves nothing behind when the final move fails.
 */
#include "app/settings.h"
#include "storage/storage.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quillmor {
namespace {

class SettingsFileTest : public testing::Test {
 protected:
  std::filesystem::path path() const { return launcher_dir() / "settings.json"; }
  // Binary mode keeps the bytes exact, so the comparison after each read sees the case text
  // unchanged.
  void write(const std::string& text) {
    std::filesystem::create_directories(path().parent_path());
    std::ofstream(path(), std::ios::binary) << text;
  }
  std::string read() const {
    std::ifstream in(path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  test::TempEnv temp_env_;
};

struct FileCase {
  std::string name;
  std::string text;
  Settings expected;
};

// Builds the defaults with one change, so each case states only what differs.
Settings with(std::function<void(Settings&)> change) {
  Settings s;
  change(s);
  return s;
}

TEST_F(SettingsFileTest, ReadsEveryFormAndFallsBackToDefaults) {
  // One fault drops every member: negative_ram also carries debug true, yet the result is the
  // defaults. The array form follows the six saved members in order, so [{}, false] sets
  // hideOnLaunch and seven elements are too many. A repeated profile name is allowed, with the
  // later entry winning, while a repeated debug is refused.
  const std::vector<FileCase> cases = {
      {"null", "null", Settings{}},
      {"bare_number", "5", Settings{}},
      {"empty_file", "", Settings{}},
      {"byte_order_mark", "\xEF\xBB\xBF{\"debug\": true}", Settings{}},
      {"duplicated_debug", R"({"debug": true, "debug": true})", Settings{}},
      {"debug_as_string", R"({"debug": "false"})", Settings{}},
      {"negative_ram", R"({"profiles": {"a": {"ram": -1}}, "debug": true})", Settings{}},
      {"seven_elements", "[{}, true, true, null, true, false, 1]", Settings{}},
      {"trailing_content", R"({"debug": true} x)", Settings{}},
      {"nul_then_content", std::string("{\"debug\": true}\0x", 17), Settings{}},
      {"nul_only", std::string("{\"debug\": true}\0", 16), Settings{}},
      {"debug_only", R"({"debug": true})", with([](Settings& s) { s.debug = true; })},
      {"array_prefix", "[{}, false]", with([](Settings& s) { s.hideOnLaunch = false; })},
      {"unknown_key", R"({"theme": {"x": [1]}, "remember": false})", with([](Settings& s) { s.remember = false; })},
      {"profile_as_array", R"({"profiles": {"p": [2048]}})",
       with([](Settings& s) { s.profiles["p"] = ProfileSettings{2048, false, false}; })},
      {"profile_named_twice", R"({"profiles": {"p": {"ram": 1}, "p": {"ram": 2, "autoEnter": true}}})",
       with([](Settings& s) { s.profiles["p"] = ProfileSettings{2, false, true}; })},
      {"case_kept", R"({"profiles": {"A": [1], "a": [2]}, "lastProfile": "A"})", with([](Settings& s) {
         s.profiles["A"] = ProfileSettings{1, false, false};
         s.profiles["a"] = ProfileSettings{2, false, false};
         s.lastProfile = "A";
       })},
      {"white_space_around", " \r\n\t{\"preferDgpu\": false}\n", with([](Settings& s) { s.preferDgpu = false; })},
  };
  EXPECT_EQ(read_settings_file(), Settings{}) << "absent file";
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(read_settings_file(), c.expected) << c.name;
    EXPECT_EQ(read(), c.text) << "reading must never change the file: " << c.name;
  }
}

TEST_F(SettingsFileTest, UnreadableFileGivesTheDefaults) {
  // A folder where the file should be: opening works, reading fails.
  std::filesystem::create_directories(path());
  EXPECT_EQ(read_settings_file(), Settings{});
}

TEST_F(SettingsFileTest, SavesTheExactLayout) {
  Settings s;
  s.profiles["3f2504e0-4f89-11d3-9a0c-0305e82c3301"] = ProfileSettings{4096, true, false};
  s.lastProfile = "Профиль \"1\"";
  s.debug = true;
  ASSERT_TRUE(save_settings(s));
  // Two-space indents, members in declared order, Cyrillic written as is with only its quotes
  // escaped, and no newline at the end.
  EXPECT_EQ(read(),
            "{\n"
            "  \"profiles\": {\n"
            "    \"3f2504e0-4f89-11d3-9a0c-0305e82c3301\": {\n"
            "      \"ram\": 4096,\n"
            "      \"fullscreen\": true,\n"
            "      \"autoEnter\": false\n"
            "    }\n"
            "  },\n"
            "  \"hideOnLaunch\": true,\n"
            "  \"preferDgpu\": true,\n"
            "  \"lastProfile\": \"Профиль \\\"1\\\"\",\n"
            "  \"remember\": true,\n"
            "  \"debug\": true\n"
            "}");
  EXPECT_EQ(read_settings_file(), s);
}

TEST_F(SettingsFileTest, EmptyProfilesAndNullLastProfile) {
  ASSERT_TRUE(save_settings(Settings{}));
  EXPECT_EQ(read(),
            "{\n  \"profiles\": {},\n  \"hideOnLaunch\": true,\n  \"preferDgpu\": true,\n"
            "  \"lastProfile\": null,\n  \"remember\": true,\n  \"debug\": false\n}");
}

TEST_F(SettingsFileTest, UnknownKeyDisappearsAtTheNextSave) {
  write(R"({"theme": "dark", "debug": true})");
  auto s = read_settings_file();
  ASSERT_TRUE(save_settings(s));
  EXPECT_EQ(read().find("theme"), std::string::npos);
  EXPECT_TRUE(read_settings_file().debug);
}

TEST_F(SettingsFileTest, FailedSaveIsInternalAndLeavesNoTemporaryFile) {
  // A folder where the file should be makes the final move fail.
  std::filesystem::create_directories(path());
  const auto status = save_settings(Settings{});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, "internal");
  EXPECT_TRUE(status.error().message.starts_with("Внутренняя ошибка: ")) << status.error().message;
  // Only the folder named settings.json may remain, so a temporary file left by the failed save
  // would show up here.
  for (const auto& entry : std::filesystem::directory_iterator(path().parent_path())) {
    EXPECT_EQ(entry.path().filename(), "settings.json") << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace quillmor
