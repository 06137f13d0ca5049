// TempEnv: a private temporary folder for one test, with the environment that locates the
// launcher's files pointed into it.
//
//   TempEnv env;                 // creates <tmp>/quillmor-test-XXXXXX and sets
//                                //   APPDATA       = <root>/appdata   (launcher data root)
//                                //   XDG_DATA_HOME = <root>/xdg-data  (data-protection key file)
//                                //   HOME          = <root>/home
//                                // (all three folders exist)
//   env.set("APPDATA", std::nullopt);   // unset or change any variable for this test
//   env.enter(env.root());              // change the working folder for this test
//
// When the object goes away, every variable it touched gets its previous value back (or is
// unset again), the working folder is restored and the temporary folder is removed with all its
// content. Environment changes are process-wide and not thread-safe: create, change and destroy
// a TempEnv only while no other thread of the test runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmor::test {

class TempEnv {
 public:
  TempEnv();
  ~TempEnv();
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  // The temporary folder itself.
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path appdata() const { return root_ / "appdata"; }
  std::filesystem::path xdg_data_home() const { return root_ / "xdg-data"; }
  std::filesystem::path home() const { return root_ / "home"; }

  // Sets (a value) or unsets (nothing) a variable until the TempEnv goes away.
  void set(const std::string& name, const std::optional<std::string>& value);
  // Makes `folder` the working folder until the TempEnv goes away.
  void enter(const std::filesystem::path& folder);

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // first value of each name
  std::optional<std::filesystem::path> saved_cwd_;
};

}  // namespace quillmor::test
