/*
 * Gives each test a temporary root made by `mkdtemp`, with three subfolders, and points APPDATA,
 * XDG_DATA_HOME and HOME at them through `set`, so each change is recorded. The destructor
 * restores the working folder, restores every variable to its first saved value, and then removes
 * the root.
 */
#include "support/temp_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace quillmor::test {

namespace fs = std::filesystem;

TempEnv::TempEnv() {
  std::string pattern = (fs::temp_directory_path() / "quillmor-test-XXXXXX").string();
  // `mkdtemp` replaces the Xs in place, so the pattern becomes the created path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  root_ = pattern;
  fs::create_directories(appdata());
  fs::create_directories(xdg_data_home());
  fs::create_directories(home());
  set("APPDATA", appdata().string());
  set("XDG_DATA_HOME", xdg_data_home().string());
  set("HOME", home().string());
}

TempEnv::~TempEnv() {
  if (saved_cwd_) {
    std::error_code ec;
    // Uses `error_code` overloads so the destructor never throws.
    fs::current_path(*saved_cwd_, ec);
  }
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void TempEnv::set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change to a name saves its old value. If HOME was "/h" and is set twice, the
  // destructor still restores "/h".
  const bool known = std::any_of(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == name; });
  if (!known) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

void TempEnv::enter(const fs::path& folder) {
  // Only the first `enter` saves the folder, so nested calls all return to the original.
  if (!saved_cwd_) saved_cwd_ = fs::current_path();
  fs::current_path(folder);
}

}  // namespace quillmor::test
