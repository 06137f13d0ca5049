// File systems mounted for one test where no other process sees them: the test's body runs on a
// thread of its own that takes a mount namespace of its own (mounts private) and mounts them
// there. What the body starts (threads, child processes) sees them too; when the body's thread
// ends and its children have ended, the mounts go with the namespace, whatever became of the
// test.
//
//   const std::string why_not = test::with_private_mounts({{"tmpfs", dir, "", {}}}, [&] {
//     std::ofstream(dir / "file") << "on the tmpfs";
//   });
//   if (!why_not.empty()) GTEST_SKIP() << why_not;
//
// Needs root (or CAP_SYS_ADMIN).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillmor::test {

struct MountStep {
  std::string type;                         // "tmpfs", "overlay", …
  std::filesystem::path target;             // an existing folder, or one of `make`
  std::string options;                      // the mount's data ("lowerdir=…,upperdir=…")
  std::vector<std::filesystem::path> make;  // folders created first (after the earlier steps)
};

// Mounts `steps` in order and runs `body`, both on a thread in a mount namespace of its own.
// Returns why the mounts could not be made (then `body` did not run), or nothing.
std::string with_private_mounts(const std::vector<MountStep>& steps, const std::function<void()>& body);

}  // namespace quillmor::test
