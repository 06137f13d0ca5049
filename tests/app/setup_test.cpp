/*
 * Checks build_app_state: a fresh state starts on the site host as the last API base with no base
 * chosen yet, and the device key persists between builds in the launcher folder. A survey that
 * fails or throws ends setup with code hwid and the survey's text, leaving a broken settings file
 * as it was, while an unreadable settings file gives the defaults.
 */
#include "app/setup.h"
#include "api/http_client.h"
#include "build_config.h"
#include "storage/storage.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace quillmor {
namespace {

TEST(Setup, BuildsTheStateWithTheSiteHostAsInitialBase) {
  test::TempEnv env;
  auto state = build_app_state();
  ASSERT_TRUE(state) << state.error().message;
  const auto& s = **state;
  // Before any choice the API client sits on the last of api_base_urls, which must be the site
  // host.
  EXPECT_EQ(s.api->base(), api_base_urls().back());
  EXPECT_EQ(api_base_urls().back(), std::string("https://") + QUILLMOR_SITE_HOST);
  EXPECT_FALSE(s.api->chosen());
  ASSERT_NE(s.hardware, nullptr);
  EXPECT_EQ(s.hardware->bitness, 64);
  EXPECT_FALSE(s.session.has_value());
  EXPECT_FALSE(s.update.has_value());
  EXPECT_EQ(s.runningGames->load(), 0u);
  EXPECT_FALSE(s.gameDir.get().has_value());
  EXPECT_FALSE(s.gameLogPath->get().has_value());
  EXPECT_EQ(s.settings, Settings{});
}

TEST(Setup, KeepsTheDeviceKeyAcrossStartsAndReadsSettings) {
  test::TempEnv env;
  std::filesystem::create_directories(launcher_dir());
  std::ofstream(launcher_dir() / "settings.json") << R"({"debug": true})";
  auto first = build_app_state();
  auto second = build_app_state();
  ASSERT_TRUE(first && second);
  // Both builds share one launcher folder, so the second loads the key the first stored as well as
  // the settings written above.
  EXPECT_EQ((*first)->deviceKey->public_key(), (*second)->deviceKey->public_key());
  EXPECT_TRUE((*second)->settings.debug);
}

TEST(Setup, AFailedSurveyIsAHwidFailureAndKeepsTheFiles) {
  test::TempEnv env;
  std::filesystem::create_directories(launcher_dir());
  std::ofstream(launcher_dir() / "settings.json") << "{broken";
  SetupSources sources;
  // The survey's error text follows the fixed prefix unchanged.
  sources.survey = []() -> Result<HardwareInfo, std::string> { return std::string("sysfs: not mounted"); };
  auto state = build_app_state(sources);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().code, "hwid");
  EXPECT_EQ(state.error().message, "Не удалось прочитать железо: sysfs: not mounted");
  std::ifstream in(launcher_dir() / "settings.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{broken");
}

TEST(Setup, AThrowingSurveyFailsAndAnUnreadableSettingsFileGivesDefaults) {
  test::TempEnv env;
  // A folder where settings.json should be reads as the defaults.
  std::filesystem::create_directories(launcher_dir() / "settings.json");
  auto plain = build_app_state();
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)->settings, Settings{});
  SetupSources sources;
  // The thrown exception's message is reported the same way as a returned error.
  sources.survey = []() -> Result<HardwareInfo, std::string> { throw std::runtime_error("no sysfs"); };
  auto state = build_app_state(sources);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().code, "hwid");
  EXPECT_EQ(state.error().message, "Не удалось прочитать железо: no sysfs");
}

TEST(Setup, ADeviceKeyThatCannotBeStoredFailsTheSetup) {
  test::TempEnv env;
  // A folder where device.bin should be: the new seed cannot be stored.
  std::filesystem::create_directories(launcher_dir() / "device.bin");
  auto state = build_app_state();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().code, "internal");
  // The device-key failure wraps an internal error inside another, so the internal prefix appears
  // twice.
  EXPECT_TRUE(state.error().message.starts_with("Внутренняя ошибка: device key: Внутренняя ошибка: "))
      << state.error().message;
}

}  // namespace
}  // namespace quillmor
