// Something odd where a state file belongs (a huge sparse file, a FIFO, a link to a device, a
// folder) reads as an unreadable file, at once: settings take their defaults, the device gets a
// new seed, "boot" finds no saved user, the hash cache is empty. The next save replaces the odd
// file, except a folder, which stays and fails the save as it always did.
#include "app/settings.h"
#include "session/device_key.h"
#include "session/establish.h"
#include "session_world.h"
#include "storage/storage.h"
#include "support/odd_files.h"
#include "updater/local_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using Kind = CommandReply::Kind;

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
       const HashCacheEntry entry{3, 4, std::string(64, 'a')};
       HashCacheList one;
       one.add("/updates/client/a.jar", entry);
       EXPECT_EQ(static_cast<bool>(write_file_atomic(hash_cache_path(), hash_cache_to_text(one))), replaceable);
       if (replaceable) {
         EXPECT_EQ(load_hash_cache(hash_cache_path()), (HashCacheMap{{"/updates/client/a.jar", entry}}));
       }
     }},
};

TEST_F(StateFilesTest, AnOddFileReadsAsUnreadableAtOnce) {
  fs::create_directories(launcher_dir());
  for (const StateFile& file : kStateFiles) {
    for (const test::OddFile& odd : test::kOddFiles) {
      const std::string what = std::string(odd.name) + " as " + file.name;
      SCOPED_TRACE(what);
      const fs::path path = launcher_dir() / file.name;
      odd.make(path);
      test::answered_without_hanging(what, [&] { file.check(*this, odd.replaceable); });
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_EQ(S_ISREG(st.st_mode), odd.replaceable);
      fs::remove_all(path);
    }
  }
}

}  // namespace
}  // namespace quillmor
