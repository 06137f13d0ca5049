/*
 * Builds the game's Java class path. compose_class_path puts the bootstrap archive first. It
 * expands each folder entry through collect_archives into a sorted list of jar and zip files and
 * drops any path whose normal form was already added. join_class_path then turns the list into one
 * colon-separated argument. Folder recursion records (device, inode) pairs so link loops end.
 */
#include "launch/class_path.h"

#include "app/utf8.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

namespace quillmor {

namespace fs = std::filesystem;

namespace {

bool is_archive_name(const std::string& name) {
  const auto dot = name.rfind('.');
  // "a.jar" gives "jar", while ".jar" has its dot at 0 and so no extension. The test is
  // case-sensitive, so "a.JAR" is not taken.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  return ext == "jar" || ext == "zip";
}

using FolderId = std::pair<dev_t, ino_t>;

void collect_into(const fs::path& folder, std::vector<fs::path>& into, std::set<FolderId>& entered) {
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& entry = it->path();
    struct stat st {};
    // stat follows links, so a link to a folder is treated as that folder.
    if (::stat(entry.c_str(), &st) != 0) continue;  // unreadable, or a link to nothing
    if (S_ISDIR(st.st_mode)) {
      // The insert fails for a folder identity already entered, which stops loops and repeats.
      if (entered.insert({st.st_dev, st.st_ino}).second) collect_into(entry, into, entered);
    } else if (is_archive_name(entry.filename().native())) {
      into.push_back(entry);
    }
  }
}

}  // namespace

void collect_archives(const fs::path& folder, std::vector<fs::path>& into) {
  std::set<FolderId> entered;
  struct stat st {};
  // The starting folder is recorded first, so a link back to it from inside is not entered again.
  if (::stat(folder.c_str(), &st) == 0) entered.insert({st.st_dev, st.st_ino});
  collect_into(folder, into, entered);
}

bool path_before(const fs::path& a, const fs::path& b) { return a.compare(b) < 0; }

std::vector<fs::path> compose_class_path(const fs::path& boot_archive, const fs::path& game_dir,
                                         const std::vector<std::string>& entries) {
  std::vector<fs::path> list;
  std::set<fs::path> seen;  // normal forms
  auto add = [&](const fs::path& p) {
    // The path is stored as given; only the duplicate test uses its normal form.
    if (seen.insert(p.lexically_normal()).second) list.push_back(p);
  };
  add(boot_archive);
  for (const auto& entry : entries) {
    fs::path full = game_dir / fs::path(entry).make_preferred();
    std::error_code ec;
    if (fs::is_directory(full, ec)) {
      std::vector<fs::path> found;
      collect_archives(full, found);
      // Listing order depends on the file system, so sorting makes the result stable.
      if (found.size() >= 2) std::sort(found.begin(), found.end(), path_before);
      for (const auto& archive : found) add(archive);
    } else {
      add(full);
    }
  }
  return list;
}

Result<std::string> join_class_path(const std::vector<fs::path>& entries) {
  std::string text;
  for (const auto& entry : entries) {
    const std::string& s = entry.native();
    if (s.find('"') != std::string::npos) return internal_error("class path entry holds a double quote: " + excerpt(to_valid_utf8(s)));
    if (s.find(':') != std::string::npos) return internal_error("class path entry holds a colon: " + excerpt(to_valid_utf8(s)));
    // A single entry gives no colon.
    if (!text.empty()) text += ':';
    text += s;
  }
  return text;
}

}  // namespace quillmor
