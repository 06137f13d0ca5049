/*
 * Gives one body its own mounts. A new thread unshares its mount namespace, marks every mount
 * private so that new ones stay inside it, then mounts each step after creating that step's
 * folders. `with_private_mounts` joins the thread, so it returns only after the body ends. A
 * failed step stops there and comes back as text naming the step, with errno or the filesystem
 * error.
 */
#include "support/private_mount.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace quillmor::test {

namespace {

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// On the calling thread only: a namespace of its own (unshare takes the thread's file-system
// attributes with it), then the mounts.
std::string mount_privately(const std::vector<MountStep>& steps) {
  if (::unshare(CLONE_NEWNS) != 0) return failure("no mount namespace of its own");
  // Without this, mounts under shared propagation would also appear in the namespace the test
  // started from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failure("mounts not made private");
  for (const MountStep& s : steps) {
    for (const auto& folder : s.make) {
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      if (ec) return "cannot create " + folder.native() + ": " + ec.message();
    }
    // The type string doubles as the mount source. Empty options pass no data at all.
    if (::mount(s.type.c_str(), s.target.c_str(), s.type.c_str(), 0, s.options.empty() ? nullptr : s.options.c_str()) !=
        0) {
      return failure("cannot mount " + s.type + " on " + s.target.native());
    }
  }
  return {};
}

}  // namespace

std::string with_private_mounts(const std::vector<MountStep>& steps, const std::function<void()>& body) {
  std::string why_not;
  // A separate thread leaves the caller's thread in its original namespace.
  std::thread([&] {
    why_not = mount_privately(steps);
    if (why_not.empty()) body();
  }).join();
  return why_not;
}

}  // namespace quillmor::test
