/*
 * Exercises the sealing layer, which encrypts byte blobs under a per-user key file of 32 bytes. It
 * checks the blob layout, how and where the key file is made and its permissions, that tampered,
 * truncated or foreign blobs read as absent, and that threads sealing at the same time settle on
 * one key. Every test builds a TempEnv, so the key file lands under a temporary data folder. The
 * protect and opens_to helpers wrap protect_data and unprotect_data so that failures show up as
 * gtest failures. Sealing creates or replaces the key file, while an unseal before any seal leaves
 * no key folder behind.
 */
#include "platform/data_protection.h"

#include "support/odd_files.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using test::TempEnv;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Views a NUL-terminated literal as bytes without its terminator, so "another-entropy-20by" gives
// a span of 20 bytes.
std::span<const std::uint8_t> entropy_of(const char* text) {
  return {reinterpret_cast<const std::uint8_t*>(text), std::char_traits<char>::length(text)};
}

// Builds the same path that data_protection_key_dir resolves from TempEnv's XDG_DATA_HOME, with
// the key file's name appended.
fs::path key_file(const TempEnv& env) { return env.xdg_data_home() / "com.quillmor.launcher" / "dp.key"; }

// On failure this records a non-fatal gtest failure with the error message and returns an empty
// vector, so the caller keeps running; the empty result then fails the size or opens_to checks
// that follow.
std::vector<std::uint8_t> protect(const std::vector<std::uint8_t>& plain) {
  auto blob = protect_data(plain);
  EXPECT_TRUE(blob) << (blob ? "" : blob.error().message);
  return blob ? *blob : std::vector<std::uint8_t>{};
}

// Uses the four-iterator std::equal, so the lengths must match as well as the bytes; any unseal
// error counts as a mismatch.
bool opens_to(const std::vector<std::uint8_t>& blob, const std::vector<std::uint8_t>& plain) {
  auto back = unprotect_data(blob);
  return back && std::equal(back->begin(), back->end(), plain.begin(), plain.end());
}

TEST(DataProtection, RoundTripsAnySize) {
  TempEnv env;
  // Size zero checks that an empty plaintext still gets a full header and tag.
  for (std::size_t size : {0, 1, 32, 100000}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> plain(size);
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
    const auto blob = protect(plain);
    // The layout is a 4-byte magic, a 12-byte nonce, a ciphertext as long as the plaintext and a
    // 16-byte tag; for size 32 that is 4 + 12 + 32 + 16 = 64 bytes.
    ASSERT_EQ(blob.size(), 4 + 12 + size + 16);
    EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "QDP1");
    EXPECT_TRUE(opens_to(blob, plain));
  }
  // A fresh nonce each time: equal plaintexts never give equal blobs.
  EXPECT_NE(protect(bytes_of("same")), protect(bytes_of("same")));
}

TEST(DataProtection, KeyFileIsMadeOnlyBySealingAndIsPrivate) {
  TempEnv env;
  const fs::path folder = key_file(env).parent_path();
  std::vector<std::uint8_t> junk(64, 1);
  // The junk carries the right magic and enough length, so the unseal gets past the header. With
  // no key yet it must fail and must not create the key folder.
  std::copy_n("QDP1", 4, junk.begin());
  EXPECT_FALSE(unprotect_data(junk));
  EXPECT_FALSE(fs::exists(folder));

  protect(bytes_of("x"));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // Masking with 07777 drops the file-type bits, leaving only the permission and special bits to
  // compare.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(key_file(env).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The key is stored as exactly 32 raw bytes.
  EXPECT_EQ(st.st_size, 32);
  // Only the key file remains: no temporary leftovers.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(DataProtection, AnExistingKeyFolderIsMadePrivate) {
  TempEnv env;
  const fs::path folder = key_file(env).parent_path();
  // The first pass has a wide folder with no key in it, so sealing creates the key. The second
  // pass keeps that key and widens the folder again, so sealing must tighten a folder even when it
  // reuses the key.
  for (const bool with_key : {false, true}) {
    SCOPED_TRACE(with_key);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
    if (!with_key) fs::remove(key_file(env));
    protect(bytes_of("x"));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

TEST(DataProtection, KeyFolderFollowsXdgThenHome) {
  TempEnv env;
  EXPECT_EQ(data_protection_key_dir(), env.xdg_data_home() / "com.quillmor.launcher");
  // Once XDG_DATA_HOME is unset, the key folder falls back to HOME/.local/share.
  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(data_protection_key_dir(), env.home() / ".local/share/com.quillmor.launcher");
  protect(bytes_of("x"));
  EXPECT_TRUE(fs::exists(env.home() / ".local/share/com.quillmor.launcher/dp.key"));
}

TEST(DataProtection, DamagedOrTruncatedBlobReadsAsAbsent) {
  TempEnv env;
  const auto plain = bytes_of("device seed material, 32 bytes.");
  const auto blob = protect(plain);
  ASSERT_TRUE(opens_to(blob, plain));

  // One flipped bit in the magic, the nonce, the ciphertext and the tag.
  for (std::size_t at : {std::size_t{0}, std::size_t{4}, std::size_t{15}, std::size_t{16}, blob.size() - 17,
                         blob.size() - 16, blob.size() - 1}) {
    // By the 4 + 12 + n + 16 layout, offsets 4 and 15 are the nonce's first and last bytes, 16 and
    // size-17 are the ciphertext's ends, and size-16 and size-1 are the tag's ends.
    SCOPED_TRACE(at);
    auto bad = blob;
    bad[at] ^= 0x01;
    EXPECT_FALSE(unprotect_data(bad));
  }
  // Every strict prefix, including the empty one, must be refused, so no length short of the full
  // blob parses.
  for (std::size_t len = 0; len < blob.size(); ++len) {
    EXPECT_FALSE(unprotect_data(std::span(blob).first(len))) << "length " << len;
  }
  // A single trailing byte is also refused, so the length must match exactly.
  auto longer = blob;
  longer.push_back(0);
  EXPECT_FALSE(unprotect_data(longer));
}

TEST(DataProtection, OtherKeyFileOrEntropyReadsAsAbsent) {
  TempEnv env;
  const auto plain = bytes_of("secret");
  const auto blob = protect(plain);

  // Entropy takes part in sealing. A blob sealed with entropy does not open without it, and a
  // plain blob does not open with it.
  auto other_entropy = protect_data_with_entropy(plain, entropy_of("another-entropy-20by"));
  ASSERT_TRUE(other_entropy);
  EXPECT_FALSE(unprotect_data(*other_entropy));
  EXPECT_FALSE(unprotect_data_with_entropy(blob, entropy_of("another-entropy-20by")));
  auto back = unprotect_data_with_entropy(*other_entropy, entropy_of("another-entropy-20by"));
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::equal(back->begin(), back->end(), plain.begin(), plain.end()));

  // Another user's key: the blob from before no longer opens, new blobs do.
  fs::remove(key_file(env));
  // Removing the key file makes the next seal create a new key, which old blobs do not match.
  const auto fresh = protect(plain);
  EXPECT_FALSE(unprotect_data(blob));
  EXPECT_TRUE(opens_to(fresh, plain));
}

// A key file of the wrong size, or something odd in its place, never sealed anything: blobs read
// as absent at once, and sealing replaces it.
TEST(DataProtection, DamagedKeyFileReadsAsAbsentAndIsReplacedBySealing) {
  TempEnv env;
  const auto plain = bytes_of("secret");
  const auto blob = protect(plain);
  // Captureless lambdas convert to plain function pointers, so they sit in the same list as the
  // make functions from kOddFiles.
  std::vector<std::pair<std::string, void (*)(const fs::path&)>> damages = {
      {"31 bytes", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string(31, 'k'); }},
      {"33 bytes", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string(33, 'k'); }},
  };
  for (const auto& odd : test::kOddFiles) {
    // Entries of kOddFiles not marked replaceable are left out of this test.
    if (odd.replaceable) damages.emplace_back(odd.name, odd.make);
  }
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    fs::remove(key_file(env));
    damage(key_file(env));
    // Both calls run under a hang guard, because an odd entry in the key's place must be refused
    // without blocking.
    test::answered_without_hanging(name, [&] {
      EXPECT_FALSE(unprotect_data(blob));
      EXPECT_TRUE(opens_to(protect(plain), plain));
    });
    // symlink_status does not follow links, so a link left in the key's place would fail this
    // check. After sealing, a regular file of 32 bytes must stand there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(key_file(env))));
    EXPECT_EQ(fs::file_size(key_file(env)), 32u);
  }
}

TEST(DataProtection, KeyFileThatCannotBeReadFailsSealing) {
  TempEnv env;
  fs::create_directories(key_file(env));  // a folder where the key file belongs
  auto blob = protect_data(bytes_of("x"));
  ASSERT_FALSE(blob);
  // The error must be exactly the internal error for EISDIR, and the folder standing in the key's
  // place must be left as it was.
  EXPECT_EQ(blob.error(), internal_error(os_error_text(EISDIR)));
  EXPECT_TRUE(fs::is_directory(key_file(env)));
}

TEST(DataProtection, ConcurrentFirstSealsAgreeOnOneKey) {
  TempEnv env;
  constexpr int kThreads = 8;
  std::vector<std::vector<std::uint8_t>> blobs(kThreads);
  // The vector holds char rather than bool, because std::vector<bool> packs bits and threads
  // writing neighbouring elements would race.
  std::vector<char> ok(kThreads, 0);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // Each thread seals a different plaintext, so every blob can be checked against its own
      // input after the join.
      threads.emplace_back([&, i] {
        auto blob = protect_data(bytes_of("plain " + std::to_string(i)));
        ok[i] = blob.ok();
        if (blob) blobs[i] = *blob;
      });
    }
    for (auto& t : threads) t.join();
  }
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(ok[i]);
    EXPECT_TRUE(opens_to(blobs[i], bytes_of("plain " + std::to_string(i))));
  }
}

}  // namespace
}  // namespace quillmor

namespace quillmor {
namespace {

// Sealers that all find a damaged key file replace it once: every blob opens afterwards.
TEST(DataProtection, ConcurrentSealersOverADamagedKeyFileAgreeOnOneKey) {
  TempEnv env;
  constexpr int kThreads = 8;
  // The race is repeated 100 times to widen the window in which sealers collide while replacing
  // the key.
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    fs::create_directories(key_file(env).parent_path());
    // Each round rewrites a 31-byte key, which is too short to be valid. This also overwrites the
    // good key the previous round left behind.
    std::ofstream(key_file(env), std::ios::binary | std::ios::trunc) << std::string(31, 'k');
    std::vector<std::vector<std::uint8_t>> blobs(kThreads);
    {
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
          auto blob = protect_data(bytes_of("plain " + std::to_string(i)));
          if (blob) blobs[i] = *blob;
        });
      }
      for (auto& t : threads) t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_TRUE(opens_to(blobs[i], bytes_of("plain " + std::to_string(i)))) << "sealer " << i;
    }
  }
}

}  // namespace
}  // namespace quillmor
