// The character locale of a child process. Every path the launcher hands the game (class path,
// library path, the parameter block's folders) is UTF-8, and Java reads its command line and file
// names in the character type of its locale: under a locale of another code set (the bare "C"
// locale, say) a non-ASCII folder name turns into question marks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmor {

struct EnvChanges {
  std::vector<std::pair<std::string, std::string>> set;  // set or replaced in the child
  std::vector<std::string> removed;                      // left out of the child's environment
};

// Reads one variable of the launcher's environment; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Nothing when the locale variables (LC_ALL, else the category's own, else LANG) give a UTF-8
// character type and name only locales this system has. Otherwise LC_CTYPE becomes, when it is
// not UTF-8, the UTF-8 variant of its language where the system has one, else "C.UTF-8"; every
// other category keeps its value (LC_ALL gives way to one variable per category holding its
// value), except that one whose locale the system lacks becomes "C": a single missing locale
// makes the child's whole locale set-up fail, character type included. Nothing either when no
// UTF-8 locale exists.
EnvChanges utf8_ctype_changes(const EnvLookup& lookup);
// The same for the process's own environment.
EnvChanges utf8_ctype_changes();

}  // namespace quillmor
