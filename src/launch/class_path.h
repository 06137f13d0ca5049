// The game's class path: archives found under class-path folders, in a stable order, each once.
#pragma once

#include "app/command_error.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

// Appends every file below `folder` whose extension is exactly "jar" or "zip" (the text after
// the last dot; a name whose only dot is its first character has none). Sub-folders are entered,
// links to folders too, but no folder twice, so a link loop ends. A folder that cannot be listed
// adds nothing; entries that cannot be examined are skipped.
void collect_archives(const std::filesystem::path& folder, std::vector<std::filesystem::path>& into);

// Component-wise path order, each component compared byte by byte.
bool path_before(const std::filesystem::path& a, const std::filesystem::path& b);

// The bootstrap archive first, then each "/"-separated entry joined to the game folder: a folder
// gives its archives in path order, anything else (a missing file too) itself. A path already on
// the list (compared as paths, so "a//b" and "a/./b" equal "a/b") is not added again.
std::vector<std::filesystem::path> compose_class_path(const std::filesystem::path& boot_archive,
                                                      const std::filesystem::path& game_dir,
                                                      const std::vector<std::string>& entries);

// Entries joined with ":". An entry holding ":" or a double quote cannot be written on the
// Java command line without changing its meaning: "internal" naming the character.
Result<std::string> join_class_path(const std::vector<std::filesystem::path>& entries);

}  // namespace quillmor
