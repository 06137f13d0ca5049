// The launcher's side of the bootstrap's re-check: while the game's JVM starts, the launcher
// hashes the files the game loads (once per launcher run) and hands the bootstrap, with each
// file whose content it found right, the identity it had then; the bootstrap hashes again only a
// file whose identity has changed since.
//
// Why that is enough: every change of a file's content, of its times or of the file behind its
// name gives it a new change time (or a new inode), and no user call can set a change time back.
// Two exceptions are shut out: change times are kept with a coarse clock, so a file that changed
// shortly before it was hashed could change again within the same tick unseen (it is not vouched
// for unless it stood unchanged for `kSettledAge`); and a writer that already has the file open
// can change it without touching its times (a write held up half-way, a page kept mapped and
// dirty), so a file is vouched for only when no one has it open for writing as it is hashed, and
// only on the local file systems where the kernel's read lease shows that (see
// `lease_sees_every_writer`). The hash cache is never trusted here: a file whose content was
// changed with its modification time set back is hashed by the launcher, found wrong, and left
// to the bootstrap, which refuses it.
#pragma once

#include "launch/parameter_block.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace quillmor {

// How long a file must have stood unchanged before it was hashed for its identity to vouch for
// that hash: beyond the coarsest change-time tick of the file systems a game folder sits on.
inline constexpr std::chrono::seconds kSettledAge{2};

struct VouchSummary {
  std::size_t vouched = 0;  // files given an identity
  std::size_t hashed = 0;   // files read for it (the others were known from earlier in this run)
};

// The identity a stat(2) result gives a file: device, inode, modification and change time.
FileIdentity identity_of(const struct stat& st);

// The wall clock in nanoseconds since 1970.
std::int64_t wall_clock_ns();

// The type of the file system an open file is on, as statfs(2) gives it (`f_type`), or nothing
// when it cannot be told.
std::optional<std::uint64_t> file_system_type(int fd);
using FileSystemTypeOf = std::optional<std::uint64_t> (*)(int fd);

// True for the local file systems where a read lease is refused while anyone has the file open
// or mapped for writing: ext2/3/4, XFS, Btrfs and tmpfs. Elsewhere a lease can be granted with a
// writer present (on overlayfs the lease looks at the overlay's inode, while a writer's mapping
// holds the upper layer's file; FUSE and network file systems are written to where this kernel
// never sees it), so no file there is vouched for.
bool lease_sees_every_writer(std::uint64_t fs_type);

// Gives each file of `files` (paths relative to `folder`) the identity under which its content
// has the recorded size and digest, when the launcher can vouch for it: hashed now (up to eight
// threads, on a file system `fs_type_of` names as one where the lease sees every writer, with no
// writer present) or earlier in this run under the same identity, and settled `kSettledAge`
// before `now_ns`, which is read before any file is looked at. Every other file keeps no
// identity; no failure is reported (the bootstrap finds missing and unreadable files itself).
VouchSummary vouch_for_files(const std::filesystem::path& folder, std::vector<SealedEntry>& files,
                             std::int64_t now_ns = wall_clock_ns(), FileSystemTypeOf fs_type_of = file_system_type);

// Drops what this run has hashed, as if the launcher had just started.
void forget_vouched_files();

}  // namespace quillmor
