/*
 * Works out the environment changes that give a child process a UTF-8 character locale the system
 * can load. Each category's value is resolved in setlocale's order (LC_ALL, the category's own
 * variable, LANG, then "C"). The value is then tried with newlocale, and the code set is read from
 * the result. Nothing changes when every category loads and LC_CTYPE is UTF-8; otherwise LC_CTYPE
 * gets a UTF-8 locale, LC_ALL is split into per-category variables, and any locale the system
 * lacks becomes "C".
 */
#include "platform/child_locale.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace quillmor {

namespace {

// Pairs a category's variable name with the mask newlocale takes for it; kCategories[0] must stay
// LC_CTYPE, since the code reads index 0 as the character type.
struct Category {
  const char* variable;
  int mask;
};

// Every category that setlocale(LC_ALL, "") sets up; the character type first.
constexpr Category kCategories[] = {
    {"LC_CTYPE", LC_CTYPE_MASK},       {"LC_NUMERIC", LC_NUMERIC_MASK},
    {"LC_TIME", LC_TIME_MASK},         {"LC_COLLATE", LC_COLLATE_MASK},
    {"LC_MONETARY", LC_MONETARY_MASK}, {"LC_MESSAGES", LC_MESSAGES_MASK},
    {"LC_PAPER", LC_PAPER_MASK},       {"LC_NAME", LC_NAME_MASK},
    {"LC_ADDRESS", LC_ADDRESS_MASK},   {"LC_TELEPHONE", LC_TELEPHONE_MASK},
    {"LC_MEASUREMENT", LC_MEASUREMENT_MASK}, {"LC_IDENTIFICATION", LC_IDENTIFICATION_MASK},
};

constexpr char kFallback[] = "C.UTF-8";

// An empty variable reads as unset, just as setlocale treats it.
std::optional<std::string> non_empty(const EnvLookup& lookup, const char* name) {
  auto value = lookup(name);
  if (value && value->empty()) value.reset();
  return value;
}

// What the category gets from the environment; an empty value counts as unset.
std::string effective_value(const EnvLookup& lookup, const std::optional<std::string>& all, const char* variable) {
  if (all) return *all;
  if (auto own = non_empty(lookup, variable)) return *own;
  if (auto lang = non_empty(lookup, "LANG")) return *lang;
  return "C";
}

// The code set of the locale for that category, nothing when the system does not have it.
std::optional<std::string> code_set(const std::string& name, int mask) {
  const locale_t loc = ::newlocale(mask, name.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return std::nullopt;
  // The code set is copied before the locale is freed, since the string nl_langinfo_l returns
  // belongs to that locale.
  std::string set = ::nl_langinfo_l(CODESET, loc);
  ::freelocale(loc);
  return set;
}

bool is_utf8_ctype(const std::string& name) { return code_set(name, LC_CTYPE_MASK) == "UTF-8"; }

// The UTF-8 variant of the locale's language and territory (its modifier kept), else "C.UTF-8".
std::optional<std::string> utf8_ctype_for(const std::string& name) {
  // Example: "de_DE.ISO-8859-1@euro" gives modifier "@euro" and language "de_DE", so
  // "de_DE.UTF-8@euro" is tried; "C" and "POSIX" skip straight to the fallback.
  const std::size_t modifier_at = name.find('@');
  const std::string modifier = modifier_at == std::string::npos ? "" : name.substr(modifier_at);
  const std::string language = name.substr(0, std::min(name.find('.'), modifier_at));
  if (!language.empty() && language != "C" && language != "POSIX") {
    const std::string variant = language + ".UTF-8" + modifier;
    if (is_utf8_ctype(variant)) return variant;
  }
  if (is_utf8_ctype(kFallback)) return std::string(kFallback);
  return std::nullopt;
}

}  // namespace

EnvChanges utf8_ctype_changes(const EnvLookup& lookup) {
  const std::optional<std::string> all = non_empty(lookup, "LC_ALL");
  std::string values[std::size(kCategories)];
  bool present[std::size(kCategories)];
  bool all_present = true;
  for (std::size_t i = 0; i < std::size(kCategories); ++i) {
    values[i] = effective_value(lookup, all, kCategories[i].variable);
    present[i] = code_set(values[i], kCategories[i].mask).has_value();
    all_present = all_present && present[i];
  }
  // Only a character type the system has and whose code set is exactly "UTF-8" counts.
  const bool utf8 = present[0] && is_utf8_ctype(values[0]);
  if (utf8 && all_present) return {};

  std::optional<std::string> ctype = utf8 ? std::optional<std::string>(values[0]) : utf8_ctype_for(values[0]);
  if (!ctype) return {};

  EnvChanges changes;
  // With LC_ALL gone, each category would fall back to its own variable or LANG. So every loadable
  // category is set to the value LC_ALL gave it. Without LC_ALL, loadable categories already
  // resolve to what they had and are left alone.
  if (all) changes.removed.emplace_back("LC_ALL");
  if (all || !utf8) changes.set.emplace_back(kCategories[0].variable, *ctype);
  for (std::size_t i = 1; i < std::size(kCategories); ++i) {
    if (!present[i]) {
      changes.set.emplace_back(kCategories[i].variable, "C");
    } else if (all) {
      changes.set.emplace_back(kCategories[i].variable, values[i]);
    }
  }
  return changes;
}

EnvChanges utf8_ctype_changes() {
  return utf8_ctype_changes([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace quillmor
