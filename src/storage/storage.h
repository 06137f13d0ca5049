// The launcher's data folders, temporary siblings, atomic writes and data-protected files.
#pragma once

#include "app/command_error.h"
#include "storage/secret_bytes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

// $APPDATA when set (any content, unchecked), else $XDG_DATA_HOME (absolute values only), else
// $HOME/.local/share, else the working folder; then "Quillmor-Project". A relative or empty value
// is taken against the working folder, so the result is absolute (unless the working folder
// cannot be read).
std::filesystem::path resolve_data_root();
// Fixes the data root and the data-protection key folder for the rest of the run to what they
// resolve to now, and hands them down: every value of the environment they were resolved from
// relative to the working folder is put into the environment that children inherit in its
// absolute form (a relative or empty APPDATA, a relative HOME; a root that is the working folder
// itself becomes APPDATA), so that a child started in any folder (the copy restarted after a
// self-update, the game) resolves the same two folders. main calls it once at start, before any
// other thread.
void fix_data_root();
// The fixed root, else resolve_data_root().
std::filesystem::path data_root();
std::filesystem::path launcher_dir();  // data_root() / "launcher"
std::filesystem::path updates_dir();   // data_root() / "updates"

// What whole-file reads of the launcher's small files take: settings.json, session.bin and
// device.bin hold a few hundred bytes, so this is far above any real one.
inline constexpr std::size_t kSmallFileCap = std::size_t{1} << 20;  // 1 MiB

// The whole of a regular file (a link to one is followed), or the errno of the first failure.
// Opening never waits (a FIFO); anything but a regular file is refused (a folder gives EISDIR; a
// FIFO, a device such as /dev/zero or a socket EINVAL), and so is a file longer than `cap` bytes
// (EFBIG), of which no more than cap + 1 bytes are ever read. Never throws.
Result<std::vector<std::uint8_t>, int> read_file_bytes(const std::filesystem::path& file, std::size_t cap);
// The same as text, a failure as "internal" with the system's text.
Result<std::string> read_whole_file(const std::filesystem::path& file, std::size_t cap);

// The sibling named <file name>.<tag><pid>, e.g. settings.json.tmp4711.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::string_view tag);

// Creates the parent folders, writes the "tmp" sibling, moves it over the target. A failed move
// removes the temporary file and leaves the target as it was.
Status write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// A file of launcher_dir() protected for the current user; anything that cannot be read (more
// than kSmallFileCap bytes, no regular file) or unprotected reads as absent.
std::optional<SecretBytes> read_protected_file(std::string_view name);
Status write_protected_file(std::string_view name, std::span<const std::uint8_t> bytes);

// Deletes the temporary siblings ("<name>.tmp<pid>") of the launcher's state files in
// launcher_dir() (settings, session, device key, hash cache) whose process no longer runs.
// Every failure is ignored.
void remove_stale_temporary_files();

// Deletes session.bin; every failure is ignored.
void remove_saved_session();

}  // namespace quillmor
