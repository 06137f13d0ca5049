/*
 * Tests launch log setup: launch_report_lines turns a LaunchReport into fixed report lines, and
 * format_tenths prints sizes with one decimal and a dot. game_log_file_name names a log after the
 * local start time. set_up_game_log prunes old logs, creates the new file in the logs folder,
 * writes the masked report and returns the path plus a mutex-guarded shared log. Masking covers
 * the launch token, property values and the home folder, but these cases leave values of 7 bytes
 * or fewer alone. In debug mode the report also goes to the host as one game:log batch.
 */
#include "gamelog/log_setup.h"

#include "storage/storage.h"
#include "support/recording_host.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <iterator>
#include <locale>

namespace quillmor {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every field is set so each report line has a known value.
LaunchReport sample_report() {
  LaunchReport r;
  r.dir = "survival";
  r.version = "1.20.1";
  r.mainClass = "net.example.Main";
  r.clientArgs = {"--quickPlay", "x"};
  // The third member marks a server. The report names the marked one, b.example, and with none
  // marked the next test shows the first is used.
  r.servers = {{"a.example", 25565, false}, {"b.example", 25566, true}};
  r.checked = 1234;
  r.downloaded = 5;
  // This is 5 MiB plus 104858 bytes, and format_tenths shows 5347738 / 1048576 = 5.10 as 5.1.
  r.downloadedBytes = 5 * 1'048'576 + 104'858;  // 5.1 MiB
  r.javaPath = "/data/updates/jre-64/bin/java";
  r.jvmArgs = {"-XX:+UseG1GC", "-Xmx4096M"};
  r.classPathCount = 42;
  r.ram = 4096;
  r.gameMemory = 4096;
  r.totalMemoryMib = 16'384;
  r.fullscreen = true;
  return r;
}

// 16384 MiB of total memory is shown as 16.0 GB. Argument lists are joined with single spaces, and
// the client arguments follow the main class.
TEST(LaunchReportLines, AreWrittenExactly) {
  EXPECT_EQ(launch_report_lines(sample_report()),
            (std::vector<std::string>{
                "[лаунчер] Quillmor Launcher 2.2.1",
                "[лаунчер] Сборка: survival (Minecraft 1.20.1)",
                "[лаунчер] Файлы: проверено 1234, докачано 5 (5.1 МБ)",
                "[лаунчер] Java: /data/updates/jre-64/bin/java",
                "[лаунчер] Память игре: 4096 МБ, у компьютера 16.0 ГБ",
                "[лаунчер] Параметры JVM: -XX:+UseG1GC -Xmx4096M",
                "[лаунчер] Classpath: 42 jar, главный класс net.example.Main --quickPlay x",
                "[лаунчер] Полный экран: да, сразу на сервер: нет",
                "[лаунчер] Сервер: b.example:25566",
            }));
}

TEST(LaunchReportLines, FollowTheSettingsAndTheServerList) {
  LaunchReport r = sample_report();
  r.debug = true;
  r.ram = 0;
  r.gameMemory = 0;
  r.totalMemoryMib = 3000;
  r.clientArgs.clear();
  r.jvmArgs.clear();
  r.autoEnter = true;
  r.fullscreen = false;
  r.servers = {{"first", 1, false}, {"second", 2, false}};
  // The byte that is not UTF-8 in the path becomes U+FFFD in the report line.
  r.javaPath = std::string("/opt/j\xFFva");
  const auto lines = launch_report_lines(r);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "[лаунчер] Quillmor Launcher 2.2.1, режим отладки");
  EXPECT_EQ(lines[3], "[лаунчер] Java: /opt/j\uFFFDva");
  EXPECT_EQ(lines[4], "[лаунчер] Память игре: авто, у компьютера 2.9 ГБ");
  // Empty argument lists still leave the separator space after the label and after the main class.
  EXPECT_EQ(lines[5], "[лаунчер] Параметры JVM: ");
  EXPECT_EQ(lines[6], "[лаунчер] Classpath: 42 jar, главный класс net.example.Main ");
  EXPECT_EQ(lines[7], "[лаунчер] Полный экран: нет, сразу на сервер: да");
  EXPECT_EQ(lines[8], "[лаунчер] Сервер: first:1");
  r.servers.clear();
  // With no server the server line is dropped, leaving 8 lines.
  EXPECT_EQ(launch_report_lines(r).size(), 8u);
}

// n / divisor rounded to the nearest tenth. 51/1024 = 0.0498 gives 0.0, 52/1024 = 0.0508 gives
// 0.1, and 1023/1024 gives 1.0. UINT64_MAX / 2^20 is just under 2^44 and rounds up to it without
// overflow.
TEST(FormatTenths, RoundsToTheNearestTenth) {
  struct Case {
    std::uint64_t n, divisor;
    const char* text;
  };
  const Case cases[] = {{0, 1024, "0.0"},          {16'384, 1024, "16.0"},       {1023, 1024, "1.0"},
                        {51, 1024, "0.0"},         {52, 1024, "0.1"},            {1'048'576 * 3 / 2, 1'048'576, "1.5"},
                        {UINT64_MAX, 1'048'576, "17592186044416.0"}};
  for (const auto& c : cases) EXPECT_EQ(format_tenths(c.n, c.divisor), c.text) << c.n;
}

// Both the C locale and the C++ global locale are set to one with a comma decimal separator. Both
// are restored before the checks, so a failed expectation cannot leave them changed. The test is
// skipped where that locale is not installed.
TEST(FormatTenths, IgnoresACommaLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr) GTEST_SKIP() << "no ru_RU.UTF-8 locale";
  const std::locale saved_global = std::locale::global(std::locale("ru_RU.UTF-8"));
  const auto lines = launch_report_lines(sample_report());
  std::locale::global(saved_global);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(lines[2], "[лаунчер] Файлы: проверено 1234, докачано 5 (5.1 МБ)");
  EXPECT_EQ(lines[4], "[лаунчер] Память игре: 4096 МБ, у компьютера 16.0 ГБ");
}

// The name is the time_t in local time, so it follows TZ. tzset after each change makes the C
// library read TZ again.
TEST(GameLogFileName, IsTheLocalStartTime) {
  test::TempEnv env;
  env.set("TZ", "UTC");
  ::tzset();
  EXPECT_EQ(game_log_file_name(0), "game-1970-01-01_00-00-00.log");
  EXPECT_EQ(game_log_file_name(1'741'381'509), "game-2025-03-07_21-05-09.log");
  // Three hours ahead of UTC moves the same instant past midnight into the next day.
  env.set("TZ", "XYZ-3");  // three hours east of UTC
  ::tzset();
  EXPECT_EQ(game_log_file_name(1'741'381'509), "game-2025-03-08_00-05-09.log");
  // TZ is unset and tzset is called again so later tests get the default zone back.
  env.set("TZ", std::nullopt);
  ::tzset();
}

// set_up uses the recording host, the temp logs folder and a fixed start time, so two calls in one
// test produce the same file name.
class SetUpGameLog : public ::testing::Test {
 protected:
  fs::path logs() const { return env_.root() / "logs"; }
  GameLogSetup set_up(const LaunchReport& report, std::string_view token = "", std::time_t at = 1'741'381'509) {
    return set_up_game_log(report, token, &host_, logs(), at);
  }
  test::TempEnv env_;
  test::RecordingHost host_;
};

TEST_F(SetUpGameLog, WritesTheMaskedReportToANewFile) {
  LaunchReport report = sample_report();
  // The token, the 15-byte property value and the home prefix are long enough to mask. The 5-byte
  // value short stays.
  const std::string token = "tok-1234";  // 8 bytes: masked
  report.dir = "pack-tok-1234";
  std::map<std::string, std::string> properties = {{"a", "short"}, {"b", "property-secret"}};
  // The map only supplies values; its keys play no part.
  for (const auto& [key, value] : properties) report.propertyValues.push_back(value);
  report.clientArgs = {"--x", "property-secret", "short"};
  report.javaPath = env_.home() / "jre-64/bin/java";
  const auto setup = set_up(report, token);
  ASSERT_TRUE(setup.path);
  EXPECT_EQ(setup.path->parent_path(), logs());
  const std::string text = read_file(*setup.path);
  EXPECT_NE(text.find("[лаунчер] Сборка: pack-*** (Minecraft 1.20.1)\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("главный класс net.example.Main --x *** short\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[лаунчер] Java: $HOME/jre-64/bin/java\r\n"), std::string::npos) << text;
  // The raw token must appear nowhere in the file.
  EXPECT_EQ(text.find(token), std::string::npos);
  std::lock_guard lock(setup.log->mutex);
  // The 9 report lines reached the ring, and with no emitter none wait in pending.
  EXPECT_EQ(setup.log->log.lines.size(), 9u);
  EXPECT_TRUE(setup.log->log.pending.empty());
  EXPECT_TRUE(host_.payloads("game:log").empty());  // not in debug mode
}

// The token, the property value and HOME are 7, 7 and 3 bytes, so nothing is masked and no rule is
// made at all.
TEST_F(SetUpGameLog, LeavesShortSecretsAndAShortHomeAlone) {
  LaunchReport report = sample_report();
  report.dir = "tok-123";
  report.version = "short-1";
  std::string value = "short-1";
  report.propertyValues = {value};
  env_.set("HOME", "/ho");
  report.javaPath = "/ho/java";
  const auto setup = set_up(report, "tok-123");
  std::lock_guard lock(setup.log->mutex);
  EXPECT_EQ(setup.log->log.lines[1], "[лаунчер] Сборка: tok-123 (Minecraft short-1)");
  EXPECT_EQ(setup.log->log.lines[3], "[лаунчер] Java: /ho/java");
  EXPECT_TRUE(setup.log->log.redactions.empty());
}

// Debug mode installs an emitter and sends the 9 report lines to the host as a single payload,
// leaving nothing pending.
TEST_F(SetUpGameLog, InDebugModeSendsTheReportAsOneBatch) {
  LaunchReport report = sample_report();
  report.debug = true;
  const auto setup = set_up(report);
  const auto batches = host_.payloads("game:log");
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].size(), 9u);
  EXPECT_EQ(batches[0][0], "[лаунчер] Quillmor Launcher 2.2.1, режим отладки");
  std::lock_guard lock(setup.log->mutex);
  EXPECT_TRUE(setup.log->log.emitter);
  EXPECT_TRUE(setup.log->log.pending.empty());
}

// The loop writes eleven old logs, one per day number. Setup removes the two with the earliest
// names, days 1 and 2, so nine old ones and the new file make ten. notes.txt does not match the
// log name rule and stays.
TEST_F(SetUpGameLog, KeepsNineOldLogsBeforeMakingTheNewOne) {
  fs::create_directories(logs());
  for (int day = 1; day <= 11; ++day) {
    char name[64];
    std::snprintf(name, sizeof name, "game-2024-01-%02d_00-00-00.log", day);
    std::ofstream(logs() / name) << "old";
  }
  std::ofstream(logs() / "notes.txt") << "kept";
  const auto setup = set_up(sample_report());
  EXPECT_FALSE(fs::exists(logs() / "game-2024-01-01_00-00-00.log"));
  EXPECT_FALSE(fs::exists(logs() / "game-2024-01-02_00-00-00.log"));
  EXPECT_TRUE(fs::exists(logs() / "game-2024-01-03_00-00-00.log"));
  EXPECT_TRUE(fs::exists(logs() / "notes.txt"));
  EXPECT_EQ(find_game_logs(logs()).size(), 10u);
}

// Both launches use the same fixed time and so the same file name. The second launch opens it
// truncated, so the first launch's game output is gone.
TEST_F(SetUpGameLog, ASecondLaunchInTheSameSecondEmptiesTheSameFile) {
  auto first = set_up(sample_report());
  {
    std::lock_guard lock(first.log->mutex);
    push_log_line(first.log->log, "game output of the first launch");
    first.log->log.file.close();
  }
  const auto second = set_up(sample_report());
  ASSERT_TRUE(first.path && second.path);
  EXPECT_EQ(*first.path, *second.path);
  EXPECT_EQ(read_file(*second.path).find("first launch"), std::string::npos);
}

TEST_F(SetUpGameLog, WithoutAFileTheLogStillKeepsTheLines) {
  // A plain file where the logs folder belongs makes folder creation fail.
  std::ofstream(logs()) << "a file where the folder should be";
  const auto setup = set_up(sample_report());
  // With no file there is no path and no open file, but the report lines still reach the ring.
  EXPECT_FALSE(setup.path);
  std::lock_guard lock(setup.log->mutex);
  EXPECT_FALSE(setup.log->log.file.is_open());
  EXPECT_EQ(setup.log->log.lines.size(), 9u);
}

TEST(GameLogsDir, IsUnderTheLauncherFolder) {
  test::TempEnv env;
  // The logs folder is the logs subfolder of launcher_dir.
  EXPECT_EQ(game_logs_dir(), launcher_dir() / "logs");
}

}  // namespace
}  // namespace quillmor
