// Something odd where a state file belongs (a huge sparse file, a FIFO, a link to a device, a
// folder) reads as an unreadable file, at once: settings take their defaults, the device gets a
// new seed, "boot" finds no saved user, the hash cache is empty. The next save replaces the odd
// file, except a folder, which stays and fails the save as it always did.
#include "app/settings.h"
#include "platform/unique_fd.h"
#include "session/device_key.h"
#include "session/establish.h"
#include "session_world.h"
#include "storage/storage.h"
#include "updater/local_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using Kind = CommandReply::Kind;

struct OddFile {
  const char* name;
  void (*make)(const fs::path&);
  bool replaceable;  // whether a later save can take its place
};

const OddFile kOddFiles[] = {
    {"sparse 1 TiB file",
     [](const fs::path& p) {
       UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
       ASSERT_GE(fd.get(), 0);
       ASSERT_EQ(::ftruncate(fd.get(), off_t{1} << 40), 0);
     },
     true},
    {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
    {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, true},
    {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, false},
};

// Runs `body` on a thread of its own. A body still running after a generous bound ends the test
// program with a message: a hang fails the test instead of blocking the run.
void answered_without_hanging(const std::string& what, const std::function<void()>& body) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread worker([&] {
    body();
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  });
  std::unique_lock lock(mutex);
  if (!finished.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
    std::fprintf(stderr, "%s: no answer after 60 s\n", what.c_str());
    std::abort();
  }
  lock.unlock();
  worker.join();
}

class StateFilesTest : public test::SessionWorldTest {};

struct StateFile {
  const char* name;
  // Reads the file as start-up does and checks the fallback, then saves over it.
  void (*check)(StateFilesTest& t, bool replaceable);
};

const StateFile kStateFiles[] = {
    {"settings.json",
     [](StateFilesTest&, bool replaceable) {
       EXPECT_EQ(read_settings_file(), Settings{});
       Settings changed;
       changed.debug = true;
       EXPECT_EQ(static_cast<bool>(save_settings(changed)), replaceable);
       if (replaceable) {
         EXPECT_EQ(read_settings_file(), changed);
       }
     }},
    {"device.bin",
     [](StateFilesTest&, bool replaceable) {
       auto key = load_or_create_device_key();
       if (!replaceable) {
         // The new seed cannot be stored: the start fails, as with any unwritable device.bin.
         ASSERT_FALSE(key);
         EXPECT_TRUE(key.error().message.starts_with("Внутренняя ошибка: device key: ")) << key.error().message;
         return;
       }
       ASSERT_TRUE(key) << key.error().message;
       auto again = load_or_create_device_key();  // the new seed took the odd file's place
       ASSERT_TRUE(again);
       EXPECT_EQ((*again)->public_key(), (*key)->public_key());
     }},
    {"session.bin",
     [](StateFilesTest& t, bool replaceable) {
       const CommandReply boot = t.call("boot");
       ASSERT_EQ(boot.kind, Kind::Ok) << boot.value.dump();
       EXPECT_EQ(boot.value["savedUsername"], nullptr);
       // "boot" let the settings lock go.
       EXPECT_EQ(t.call("get_settings").kind, Kind::Ok);
       EXPECT_EQ(static_cast<bool>(store_saved_session("refresh", "Steve")), replaceable);
       if (replaceable) {
         EXPECT_EQ(t.call("boot").value["savedUsername"], "Steve");
       }
     }},
    {"hash-cache.json",
     [](StateFilesTest&, bool replaceable) {
       EXPECT_TRUE(load_hash_cache(hash_cache_path()).empty());
       const HashCacheMap one{{"/updates/client/a.jar", {3, 4, std::string(64, 'a')}}};
       EXPECT_EQ(static_cast<bool>(write_file_atomic(hash_cache_path(), hash_cache_to_text(one))), replaceable);
       if (replaceable) {
         EXPECT_EQ(load_hash_cache(hash_cache_path()), one);
       }
     }},
};

TEST_F(StateFilesTest, AnOddFileReadsAsUnreadableAtOnce) {
  fs::create_directories(launcher_dir());
  for (const StateFile& file : kStateFiles) {
    for (const OddFile& odd : kOddFiles) {
      const std::string what = std::string(odd.name) + " as " + file.name;
      SCOPED_TRACE(what);
      const fs::path path = launcher_dir() / file.name;
      odd.make(path);
      answered_without_hanging(what, [&] { file.check(*this, odd.replaceable); });
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_EQ(S_ISREG(st.st_mode), odd.replaceable);
      fs::remove_all(path);
    }
  }
}

}  // namespace
}  // namespace quillmor
