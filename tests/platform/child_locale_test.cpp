/*
 * Tests how the environment of a child process is changed so that its character type is UTF-8.
 * Each case gives the launcher's own variables through a lookup function and checks which
 * variables are set and which are removed. A category is left alone where it already resolves to a
 * UTF-8 character type or a locale the system has.
 */
#include "platform/child_locale.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <map>
#include <string>
#include <vector>

namespace quillmor {
namespace {

using Vars = std::map<std::string, std::string>;

// Every locale category except LC_CTYPE, in the order used to build expected results.
const char* const kOtherCategories[] = {"LC_NUMERIC", "LC_TIME",   "LC_COLLATE",   "LC_MONETARY",
                                        "LC_MESSAGES", "LC_PAPER", "LC_NAME",      "LC_ADDRESS",
                                        "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

// Every category but the character type set to `value`, and LC_CTYPE to `ctype`.
Vars every_category(const std::string& ctype, const std::string& value) {
  Vars vars{{"LC_CTYPE", ctype}};
  for (const char* name : kOtherCategories) vars[name] = value;
  return vars;
}

// A locale counts as present when newlocale can create it for all categories.
bool system_has(const char* name) {
  const locale_t loc = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  ::freelocale(loc);
  return true;
}

TEST(Utf8CtypeChanges, GivesTheChildAUtf8CharacterTypeAndKeepsTheRest) {
  // The players' own language where the system has its UTF-8 variant.
  const std::string russian = system_has("ru_RU.UTF-8") ? "ru_RU.UTF-8" : "C.UTF-8";
  struct Case {
    const char* name;
    Vars launcher;
    Vars set;
    std::vector<std::string> removed;
  };
  // LC_ALL overrides every category, so a non-UTF-8 LC_ALL is removed and its value is written
  // into each category instead, even one such as LC_TIME that was set separately. An empty LC_ALL
  // is treated as unset.
  const Case cases[] = {
      {"nothing set", {}, {{"LC_CTYPE", "C.UTF-8"}}, {}},
      {"LANG=C", {{"LANG", "C"}}, {{"LC_CTYPE", "C.UTF-8"}}, {}},
      {"LANG=POSIX", {{"LANG", "POSIX"}}, {{"LC_CTYPE", "C.UTF-8"}}, {}},
      {"already UTF-8", {{"LANG", "C.UTF-8"}}, {}, {}},
      {"already UTF-8 through LC_ALL", {{"LC_ALL", "C.UTF-8"}, {"LANG", "C"}}, {}, {}},
      {"LC_CTYPE overrides LANG", {{"LANG", "C.UTF-8"}, {"LC_CTYPE", "POSIX"}}, {{"LC_CTYPE", "C.UTF-8"}}, {}},
      {"an empty LC_ALL counts as unset", {{"LC_ALL", ""}, {"LANG", "C"}}, {{"LC_CTYPE", "C.UTF-8"}}, {}},
      {"LC_ALL gives way to one variable per category",
       {{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}, {"LC_TIME", "C.UTF-8"}},
       every_category("C.UTF-8", "C"),
       {"LC_ALL"}},
      {"a missing locale everywhere becomes C", {{"LANG", "xx_YY.UTF-8"}}, every_category("C.UTF-8", "C"), {}},
      {"one missing category would undo a UTF-8 character type",
       {{"LANG", "C.UTF-8"}, {"LC_TIME", "xx_YY"}},
       {{"LC_TIME", "C"}},
       {}},
      {"the language is kept where the system has it",
       {{"LANG", "C.UTF-8"}, {"LC_CTYPE", "ru_RU.KOI8-R"}},
       {{"LC_CTYPE", russian}},
       {}},
      {"a character type of the C language takes C.UTF-8", {{"LANG", "C.UTF-8"}, {"LC_CTYPE", "C.ISO-8859-1"}}, {{"LC_CTYPE", "C.UTF-8"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Unlisted variables read as unset, not empty.
    const EnvChanges changes = utf8_ctype_changes([&](const char* name) -> std::optional<std::string> {
      const auto it = c.launcher.find(name);
      if (it == c.launcher.end()) return std::nullopt;
      return it->second;
    });
    // Turning the list into a map drops repeats, so equal sizes show no variable is set twice.
    const Vars set(changes.set.begin(), changes.set.end());
    EXPECT_EQ(set.size(), changes.set.size());  // no variable twice
    EXPECT_EQ(set, c.set);
    EXPECT_EQ(changes.removed, c.removed);
  }
}

}  // namespace
}  // namespace quillmor
