// The launcher's side of the bootstrap's re-check: which files it vouches for, under which
// identity, and what it remembers within one run.
#include "launch/vouched_files.h"

#include "support/file_times.h"
#include "support/game_world.h"
#include "support/temp_env.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace quillmor {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSecond = 1'000'000'000;

SealedEntry sealed(std::string path, std::string_view content) {
  return {std::move(path), content.size(), test::sha256_bytes(content), std::nullopt};
}

// A file system the test names for every file, whatever the temporary folder is on.
template <std::uint64_t Type>
std::optional<std::uint64_t> on(int) {
  return Type;
}
std::optional<std::uint64_t> on_unknown(int) { return std::nullopt; }

class VouchedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_vouched_files();
    folder = env.root() / "client";
    test::write_text(folder / "libs" / "a.jar", "hello");
  }
  void TearDown() override { forget_vouched_files(); }

  // A moment at which every file written so far has long settled.
  std::int64_t settled_now() const { return test::identity_of(folder / "libs" / "a.jar").ctime_ns + 10 * kSecond; }

  test::TempEnv env;
  fs::path folder;
};

TEST_F(VouchedFilesTest, OnlyRightSettledRegularFilesAreVouchedFor) {
  const fs::path a = folder / "libs" / "a.jar";
  const std::int64_t ctime = test::identity_of(a).ctime_ns;
  struct Case {
    const char* name;
    SealedEntry entry;
    std::int64_t now_ns;
    bool vouched;
    FileSystemTypeOf fs_type_of = on<EXT4_SUPER_MAGIC>;
  };
  fs::create_directories(folder / "dir.jar");
  ASSERT_EQ(::mkfifo((folder / "fifo.jar").c_str(), 0600), 0);
  const SealedEntry right = sealed("libs/a.jar", "hello");
  const std::int64_t settled = ctime + 3 * kSecond;
  const Case cases[] = {
      {"right content, settled, on ext2/3/4", right, settled, true},
      {"right content, changed less than the settling time ago", right, ctime + kSecond, false},
      {"same size, other content", sealed("libs/a.jar", "world"), settled, false},
      {"other size", sealed("libs/a.jar", "hello!"), settled, false},
      {"missing", sealed("libs/b.jar", "hello"), settled, false},
      {"a folder in its place", sealed("dir.jar", ""), settled, false},
      {"a FIFO in its place", sealed("fifo.jar", ""), settled, false},
      {"a path leaving the folder", sealed("../client/libs/a.jar", "hello"), settled, false},
      // Only where the lease sees every writer of the file.
      {"on XFS", right, settled, true, on<XFS_SUPER_MAGIC>},
      {"on Btrfs", right, settled, true, on<BTRFS_SUPER_MAGIC>},
      {"on tmpfs", right, settled, true, on<TMPFS_MAGIC>},
      {"on overlayfs", right, settled, false, on<OVERLAYFS_SUPER_MAGIC>},
      {"on FUSE", right, settled, false, on<FUSE_SUPER_MAGIC>},
      {"on NFS", right, settled, false, on<NFS_SUPER_MAGIC>},
      {"on SMB", right, settled, false, on<SMB2_SUPER_MAGIC>},
      {"on ramfs", right, settled, false, on<RAMFS_MAGIC>},
      {"on a file system that cannot be told", right, settled, false, on_unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_vouched_files();
    std::vector<SealedEntry> files = {c.entry};
    const VouchSummary summary = vouch_for_files(folder, files, c.now_ns, c.fs_type_of);
    EXPECT_EQ(summary.vouched, c.vouched ? 1u : 0u);
    if (c.vouched) {
      ASSERT_TRUE(files[0].identity);
      EXPECT_EQ(*files[0].identity, test::identity_of(a));
    } else {
      EXPECT_FALSE(files[0].identity);
    }
  }
}

// A writer that already has the file open could change it later without touching its times (a
// write held up half-way, a page it keeps mapped and dirty): no identity while one is there.
TEST_F(VouchedFilesTest, NotWhileAWriterHasTheFileOpen) {
  const fs::path a = folder / "libs" / "a.jar";
  const std::int64_t now = settled_now();
  {
    const int fd = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto type = file_system_type(fd);
    ::close(fd);
    if (!type || !lease_sees_every_writer(*type)) {
      GTEST_SKIP() << "the temporary folder is on a file system whose lease may not see a writer (type 0x" << std::hex
                   << type.value_or(0) << "): nothing there is vouched for";
    }
  }
  struct Case {
    const char* name;
    bool mapped;  // else an open descriptor
  };
  for (const Case c : {Case{"open for writing", false}, Case{"mapped for writing, descriptor closed", true}}) {
    SCOPED_TRACE(c.name);
    forget_vouched_files();
    int fd = ::open(a.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* map = nullptr;
    if (c.mapped) {
      map = ::mmap(nullptr, 5, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      ASSERT_NE(map, MAP_FAILED);
      ::close(fd);
      fd = -1;
    }
    std::vector<SealedEntry> files = {sealed("libs/a.jar", "hello")};
    EXPECT_EQ(vouch_for_files(folder, files, now).vouched, 0u);
    EXPECT_FALSE(files[0].identity);
    if (map != nullptr) ::munmap(map, 5);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(vouch_for_files(folder, files, now).vouched, 1u);
  }
}

// Several files hashed on the helper threads; within one run, a file whose identity is unchanged
// is not read again, and one that changed is.
TEST_F(VouchedFilesTest, ConcurrentHashingAndWhatTheRunRemembers) {
  std::vector<SealedEntry> files;
  for (int i = 0; i < 24; ++i) {
    const std::string content = "archive " + std::to_string(i);
    test::write_text(folder / "libs" / ("lib" + std::to_string(i) + ".jar"), content);
    files.push_back(sealed("libs/lib" + std::to_string(i) + ".jar", content));
  }
  files.push_back(sealed("libs/lib3.jar", "archive Z"));  // the manifest is wrong about this one

  // Told it is on ext4, so that hashing is tested wherever the temporary folder sits.
  const auto vouch = [&](std::int64_t at) { return vouch_for_files(folder, files, at, on<EXT4_SUPER_MAGIC>); };
  std::int64_t now = settled_now();
  VouchSummary summary = vouch(now);
  EXPECT_EQ(summary.hashed, 25u);
  EXPECT_EQ(summary.vouched, 24u);
  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(files[static_cast<std::size_t>(i)].identity) << i;
    EXPECT_EQ(*files[static_cast<std::size_t>(i)].identity, test::identity_of(folder / files[static_cast<std::size_t>(i)].path));
  }
  EXPECT_FALSE(files[24].identity);

  summary = vouch(now);
  EXPECT_EQ(summary.hashed, 1u);  // only the one it could not vouch for
  EXPECT_EQ(summary.vouched, 24u);

  // Rewritten in place with the same size and its modification time set back: a new change
  // time, so it is hashed again and no longer vouched for.
  const fs::path changed = folder / "libs" / "lib5.jar";
  const FileIdentity before = test::identity_of(changed);
  test::wait_past_change_time(folder, before.ctime_ns);
  test::write_text(changed, "archive X");
  test::set_mtime(changed, before.mtime_ns);
  now = test::identity_of(changed).ctime_ns + 10 * kSecond;
  summary = vouch(now);
  EXPECT_EQ(summary.hashed, 2u);
  EXPECT_EQ(summary.vouched, 23u);
  EXPECT_FALSE(files[5].identity);

  // A manifest that now names other content for a file known under the same identity.
  files[6] = sealed("libs/lib6.jar", "archive Y");
  summary = vouch(now);
  EXPECT_EQ(summary.hashed, 3u);
  EXPECT_FALSE(files[6].identity);

  forget_vouched_files();
  summary = vouch(now);
  EXPECT_EQ(summary.hashed, 25u);
  EXPECT_EQ(summary.vouched, 22u);
}

}  // namespace
}  // namespace quillmor
