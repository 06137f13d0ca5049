// "apply_update": downloads the remembered release beside the executable with progress events,
// checks its length and SHA-256, swaps it in and ends the program.
#pragma once

#include "app/command_error.h"
#include "app/json.h"
#include "platform/unique_fd.h"
#include "selfupdate/checked_release.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace quillmor {

struct AppState;
class ApiClient;
class WindowHost;

// The payload of "update:progress".
struct UpdateProgress {
  std::uint64_t done = 0;   // bytes received so far
  std::uint64_t total = 0;  // the release's declared size
};

// {"done", "total"} in that order.
Json update_progress_json(const UpdateProgress& progress);
// Emits "update:progress"; a missing host is ignored like a failed emission.
void emit_update_progress(WindowHost* host, std::uint64_t done, std::uint64_t total);

inline constexpr std::chrono::milliseconds kProgressInterval{100};

// "update_failed" "Не удалось записать обновление рядом с лаунчером ({}). Скачайте установщик с сайта."
CommandError update_write_error(int errno_value);

struct DownloadTarget {
  std::filesystem::path path;  // the executable's ".new<pid>" sibling
  mode_t mode = 0700;          // permission bits it gets before it is closed
};

// The download step: GET the release's address, check where it finally answered, stream the
// body into the target (created or truncated, O_CLOEXEC) while hashing it and reporting
// progress (`progress(done)` at most every 100 ms and once at the end), then compare length and
// digest. `lock` receives a read-only descriptor of the file holding an exclusive flock, so that
// a second start does not delete it; keep it until the file has been moved. On failure the file
// is deleted and `lock` left empty.
Status download_release(const ApiClient& api, const CheckedRelease& release, const DownloadTarget& target,
                        const std::function<void(std::uint64_t done)>& progress, std::optional<UniqueFd>& lock);

using SwapFunction = std::function<Status(const std::filesystem::path& executable, const std::filesystem::path& new_file)>;

// The command without its dispatching: permit, running games, remembered release, download,
// swap, then host->exit(0). `executable` is the path read at start (none: "internal").
Status apply_update(AppState& state, WindowHost* host, const std::optional<std::filesystem::path>& executable,
                    const SwapFunction& swap);

}  // namespace quillmor
