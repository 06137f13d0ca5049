// Set-up of a launch's game log: the launcher's report lines, the masking list, the nine-log
// retention and the dated file.
#pragma once

#include "gamelog/game_log.h"
#include "launch/server_entry.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

class WindowHost;

// What the report and the masking list are made of, gathered by "play" from the launch
// parameters, the file sync, the started game, the profile settings and the memory rule.
struct LaunchReport {
  // Launch parameters.
  std::string dir;
  std::string version;
  std::string mainClass;
  std::vector<std::string> clientArgs;
  std::vector<ServerEntry> servers;
  std::vector<std::string_view> propertyValues;  // in key order; only read during set-up
  // File sync.
  std::uint64_t checked = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t downloadedBytes = 0;
  // The started game.
  std::filesystem::path javaPath;
  std::vector<std::string> jvmArgs;  // everything before "-cp"
  std::uint64_t classPathCount = 0;
  // Profile settings and memory.
  std::uint32_t ram = 0;         // the profile's setting; 0 = automatic
  std::uint32_t gameMemory = 0;  // after the cap
  std::uint64_t totalMemoryMib = 0;
  bool fullscreen = false;
  bool autoEnter = false;
  bool debug = false;
};

// n / divisor with one digit after a "." (never the locale's separator), rounded to the nearest
// tenth, halves up.
std::string format_tenths(std::uint64_t n, std::uint64_t divisor);

// The report lines, unmasked, in order (eight, or nine with a server).
std::vector<std::string> launch_report_lines(const LaunchReport& report);

// "game-YYYY-MM-DD_HH-MM-SS.log" in local time.
std::string game_log_file_name(std::time_t at);

// launcher_dir() / "logs"
std::filesystem::path game_logs_dir();

// What the home folder is masked as.
inline constexpr std::string_view kHomeMask = "$HOME";

struct GameLogSetup {
  std::shared_ptr<SharedGameLog> log;
  std::optional<std::filesystem::path> path;  // none when the file could not be created
};

// Never fails: whatever cannot be done (folder, retention, file) leaves the launch without it.
// With the debug flag and a host, batches go out as "game:log"; without, never.
GameLogSetup set_up_game_log(const LaunchReport& report, std::string_view accessToken, WindowHost* host,
                             const std::filesystem::path& logsDir, std::time_t startedAt);

}  // namespace quillmor
