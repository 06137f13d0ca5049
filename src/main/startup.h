// The steps of start-up that come before the window shell: the wait for the previous process
// after a self-update, the removal of self-update leftovers and of the browser variables.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmor {

// The process id that follows the first "--after-update" (exact, case-sensitive; arguments
// include the program path first). Nothing when the flag is absent or last, or when the next
// argument is not an optional "+" and 1 or more decimal digits of value at most 4294967295.
std::optional<std::uint32_t> after_update_pid(std::span<const std::string> args);

// How the wait watches the process, replaceable in tests.
struct ProcessWaitOps {
  // pidfd_open(2): a descriptor, or -1 with errno set.
  std::function<int(pid_t)> open_pidfd;
  // The pause between two looks when the process is watched by polling.
  std::function<void(std::chrono::milliseconds)> pause;
};
ProcessWaitOps system_process_wait_ops();

inline constexpr std::chrono::milliseconds kProcessPollInterval{25};

// Waits up to `limit` for the process to end: on its pidfd, or where none can be had (older
// kernels, sandboxes) by looking every 25 ms whether it is gone or a zombie. A process that
// does not exist (gone, id 0, no such id) means no wait; a timeout or failed wait is ignored.
// Returns whether it waited at all.
bool wait_for_process_end(std::uint32_t pid, std::chrono::milliseconds limit,
                          const ProcessWaitOps& ops = system_process_wait_ops());

// Deletes "<name>.old" beside the executable and every file of its folder whose name begins
// with "<name>.new" (case-sensitive), except one that a running copy holds locked (a download in
// progress). While a swap holds the folder (lock_executable_folder) nothing is deleted: its
// ".old" may be the only previous executable. Every failure is ignored.
void remove_update_leftovers(const std::filesystem::path& executable);

// The running executable's path, from /proc/self/exe; nothing when it cannot be read.
std::optional<std::filesystem::path> read_executable_path();

// The browser variables that the launcher never passes on, in the order they are removed.
inline constexpr std::string_view kBrowserVariables[] = {
    "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
    "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
    "WEBVIEW2_USER_DATA_FOLDER",
    "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
};

// Ends the process at once, without unwinding: for failures the program treats as impossible.
[[noreturn]] void broken_invariant(std::string_view what);

}  // namespace quillmor
