/*
 * Builds one launch's game log before any game output arrives. The report lines are rendered, the
 * logs folder is made and trimmed, and a file named after the start time is opened. Masking rules
 * come from the token, the property values and HOME, and in debug mode with a host a page emitter
 * is attached. The report lines then go through the same masking and push_log_line path as game
 * output, and their unmasked text is wiped. The rules must be complete before the record is
 * shared, since the output readers mask without the lock.
 */
#include "gamelog/log_setup.h"

#include "app/utf8.h"
#include "build_config.h"
#include "session/session.h"
#include "storage/storage.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace quillmor {
namespace {

// Trimming runs before the new file is opened, so at most nine older logs remain beside it.
constexpr std::size_t kKeptOldLogs = 9;
// Token and property values shorter than this are left unmasked; a 5-byte value stays visible in
// the log.
constexpr std::size_t kShortestMasked = 8;

// Items are separated by single spaces, and an empty list gives "".
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(items[i]);
  }
  return out;
}

// Pads to two digits, so 7 gives "07" while 12 stays "12".
std::string two_digits(int n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}

// A plain path sort puts the oldest first because every name carries zero-padded date-time fields.
// With 12 logs, i runs 0..2 and removes three. Failed removals are ignored through ec.
void keep_last_logs(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> logs = find_game_logs(folder);
  if (logs.size() <= kKeptOldLogs) return;
  std::sort(logs.begin(), logs.end());
  std::error_code ec;
  for (std::size_t i = 0; i + kKeptOldLogs < logs.size(); ++i) std::filesystem::remove(logs[i], ec);
}

// Rules go in the order token, property values, home. HOME is used only when it is longer than 3
// bytes and valid UTF-8.
void add_masking_rules(GameLog& log, const LaunchReport& report, std::string_view accessToken) {
  std::optional<std::string> home;
  if (const char* value = std::getenv("HOME"); value != nullptr) {
    const std::string_view text(value);
    if (text.size() > 3 && is_valid_utf8(text)) home = std::string(text);
  }
  // Reserved up front: the rules hold secrets and are never moved or copied once made.
  log.redactions.reserve(1 + report.propertyValues.size() + 2);
  if (accessToken.size() >= kShortestMasked) log.redactions.push_back(std::make_unique<Redaction>(accessToken, "***"));
  for (const std::string_view value : report.propertyValues) {
    if (value.size() >= kShortestMasked) log.redactions.push_back(std::make_unique<Redaction>(value, "***"));
  }
  if (home) {
    std::string slashed = *home;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // The slash-converted form is added only when HOME contains a backslash, and it comes before
    // the plain form.
    if (slashed != *home) log.redactions.push_back(std::make_unique<Redaction>(slashed, kHomeMask));
    log.redactions.push_back(std::make_unique<Redaction>(*home, kHomeMask));
  }
}

}  // namespace

// The 128-bit product keeps n*10 from overflowing. For example, n=1,572,864 and divisor=1,048,576
// give (15,728,640+524,288)/1,048,576 = 15 tenths, which prints as "1.5".
std::string format_tenths(std::uint64_t n, std::uint64_t divisor) {
  if (divisor == 0) return "0.0";
  const unsigned __int128 tenths = (static_cast<unsigned __int128>(n) * 10 + divisor / 2) / divisor;
  const auto whole = static_cast<std::uint64_t>(tenths / 10);
  const auto digit = static_cast<unsigned>(tenths % 10);
  return std::to_string(whole) + "." + std::to_string(digit);
}

// The memory line shows gameMemory only when the profile's ram is nonzero.
std::vector<std::string> launch_report_lines(const LaunchReport& r) {
  std::vector<std::string> lines;
  lines.push_back(std::string("[лаунчер] Quillmor Launcher ") + QUILLMOR_VERSION + (r.debug ? ", режим отладки" : ""));
  lines.push_back("[лаунчер] Сборка: " + r.dir + " (Minecraft " + r.version + ")");
  lines.push_back("[лаунчер] Файлы: проверено " + std::to_string(r.checked) + ", докачано " +
                  std::to_string(r.downloaded) + " (" + format_tenths(r.downloadedBytes, 1'048'576) + " МБ)");
  lines.push_back("[лаунчер] Java: " + to_valid_utf8(r.javaPath.string()));
  lines.push_back("[лаунчер] Память игре: " + (r.ram != 0 ? std::to_string(r.gameMemory) + " МБ" : std::string("авто")) +
                  ", у компьютера " + format_tenths(r.totalMemoryMib, 1024) + " ГБ");
  lines.push_back("[лаунчер] Параметры JVM: " + join(r.jvmArgs));
  lines.push_back("[лаунчер] Classpath: " + std::to_string(r.classPathCount) + " jar, главный класс " + r.mainClass +
                  " " + join(r.clientArgs));
  lines.push_back(std::string("[лаунчер] Полный экран: ") + (r.fullscreen ? "да" : "нет") +
                  ", сразу на сервер: " + (r.autoEnter ? "да" : "нет"));
  if (const ServerEntry* server = preferred_server(r.servers)) {
    lines.push_back("[лаунчер] Сервер: " + server->address + ":" + std::to_string(server->port));
  }
  return lines;
}

std::string game_log_file_name(std::time_t at) {
  std::tm local{};
  // If localtime_r fails the fields stay zero, which gives the name
  // "game-1900-01-00_00-00-00.log".
  if (::localtime_r(&at, &local) == nullptr) local = std::tm{};
  return "game-" + std::to_string(local.tm_year + 1900) + "-" + two_digits(local.tm_mon + 1) + "-" +
         two_digits(local.tm_mday) + "_" + two_digits(local.tm_hour) + "-" + two_digits(local.tm_min) + "-" +
         two_digits(local.tm_sec) + ".log";
}

std::filesystem::path game_logs_dir() { return launcher_dir() / "logs"; }

GameLogSetup set_up_game_log(const LaunchReport& report, std::string_view accessToken, WindowHost* host,
                             const std::filesystem::path& logsDir, std::time_t startedAt) {
  std::vector<std::string> lines = launch_report_lines(report);

  std::error_code ec;
  // A failure here is ignored; the open below then fails and setup.path stays empty.
  std::filesystem::create_directories(logsDir, ec);
  keep_last_logs(logsDir);

  GameLogSetup setup;
  setup.log = std::make_shared<SharedGameLog>();
  GameLog& log = setup.log->log;  // nobody else sees the record yet: no lock needed

  const std::filesystem::path path = logsDir / game_log_file_name(startedAt);
  // O_TRUNC means a second launch in the same second overwrites the earlier file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    log.file.adopt(fd);
    setup.path = path;
  }

  add_masking_rules(log, report, accessToken);
  // The lambda captures the raw host pointer, so the host must outlive every emit.
  if (report.debug && host != nullptr) {
    log.emitter = [host](std::vector<std::string> batch) { emit_game_log(*host, std::move(batch)); };
  }
  std::string scratch;
  std::size_t longest = 0;
  for (const std::string& line : lines) longest = std::max(longest, line.size());
  scratch.reserve(longest * 2);  // no regrowth leaving an unmasked copy behind
  for (std::string& line : lines) {
    redact_log_line_in_place(log.redactions, line, scratch);
    push_log_line(log, line);
    wipe_string(line);  // the unmasked text may hold a secret the server put into the arguments
  }
  wipe_string(scratch);
  // Writes the report to the file at once and sends it to the page as one batch.
  flush_and_emit(log);
  return setup;
}

}  // namespace quillmor
