/*
 * Tests the device signing key: a known seed must give the expected Ed25519 public key and
 * signature, load_or_create_device_key must store a 32-byte seed in the protected file device.bin
 * on first use and reuse it later, an unusable file must be replaced by a fresh seed, and a failed
 * store must be reported as an internal error. Signatures are checked separately through OpenSSL's
 * EVP interface. Each test that touches storage opens its own TempEnv before any load.
 */
#include "session/device_key.h"

#include "platform/data_protection.h"
#include "storage/storage.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace quillmor {
namespace {

namespace fs = std::filesystem;
using test::TempEnv;

// Turns each pair of hex digits into one byte, so "4ccd" gives {0x4c, 0xcd}; a trailing odd digit
// is dropped because the loop needs i + 1 < size.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Reads the raw file bytes, so the stored file can be compared byte for byte before and after a
// reload.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Verifies with OpenSSL rather than with the code under test, so a signing bug cannot pass just by
// agreeing with itself. Ed25519 takes no digest, hence the null digest in EVP_DigestVerifyInit and
// the one-shot EVP_DigestVerify; any failed allocation or step gives false.
bool openssl_verifies(const std::array<std::uint8_t, 32>& public_key, std::span<const std::uint8_t> message,
                      const std::array<std::uint8_t, 64>& signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// Records a load failure with its message as a non-fatal expectation and then returns null, so the
// caller's ASSERT_TRUE stops the test.
std::shared_ptr<const DeviceKey> load() {
  auto key = load_or_create_device_key();
  EXPECT_TRUE(key) << (key ? "" : key.error().message);
  return key ? *key : nullptr;
}

TEST(DeviceKey, DerivesTheStandardKeyAndSignature) {
  // RFC 8032, section 7.1, test 2 (one-byte message 0x72).
  const auto seed = from_hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  auto key = DeviceKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
  ASSERT_TRUE(key);
  const auto public_key = from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  EXPECT_TRUE(std::equal(public_key.begin(), public_key.end(), (*key)->public_key().begin()));
  const std::vector<std::uint8_t> message{0x72};
  const auto expected = from_hex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
      "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  const auto signature = (*key)->sign(message);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), signature.begin()));
}

TEST(DeviceKey, FirstStartStoresASeedThatLaterStartsReuse) {
  TempEnv env;
  const auto first = load();
  ASSERT_TRUE(first);
  // Snapshot of the stored bytes, compared after the second load to show that the seed file was
  // left as it was.
  const std::string stored = read_text(launcher_dir() / "device.bin");
  auto seed = read_protected_file("device.bin");
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->size(), 32u);

  const auto second = load();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->public_key(), first->public_key());
  EXPECT_EQ(read_text(launcher_dir() / "device.bin"), stored);  // never written again

  const std::string text = "quillmor-device-v1\nnonce";
  const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const auto signature = second->sign(message);
  EXPECT_TRUE(openssl_verifies(first->public_key(), message, signature));
  // Dropping the last message byte must make verification fail, which shows the first check does
  // not pass for just any input.
  EXPECT_FALSE(openssl_verifies(first->public_key(), message.first(message.size() - 1), signature));
}

TEST(DeviceKey, UnusableDeviceFileGetsANewSeed) {
  struct Case {
    const char* name;
    void (*spoil)(const TempEnv&);
  };
  // Each case spoils the stored key after a first load. The next load must then give a different
  // key and store a new 32-byte seed, and a third load must return that same new key. The last
  // case removes dp.key instead of device.bin, so device.bin stays in place but a new key is still
  // expected.
  const Case cases[] = {
      {"31 bytes", [](const TempEnv&) { ASSERT_TRUE(write_protected_file("device.bin", std::vector<std::uint8_t>(31, 7))); }},
      {"33 bytes", [](const TempEnv&) { ASSERT_TRUE(write_protected_file("device.bin", std::vector<std::uint8_t>(33, 7))); }},
      {"tampered", [](const TempEnv&) {
         // Rewrites byte 20 of the raw file in place, going around write_protected_file, so the
         // stored contents no longer match what was protected.
         std::fstream f(launcher_dir() / "device.bin", std::ios::in | std::ios::out | std::ios::binary);
         // Flipped, not overwritten: the byte may already hold any value.
         f.seekg(20);
         const char byte = static_cast<char>(f.get() ^ 0xff);
         f.seekp(20);
         f.put(byte);
       }},
      {"another key file", [](const TempEnv& env) {
         fs::remove(env.xdg_data_home() / "com.quillmor.launcher" / "dp.key");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempEnv env;
    const auto original = load();
    ASSERT_TRUE(original);
    c.spoil(env);

    const auto replaced = load();
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->public_key(), original->public_key());
    auto seed = read_protected_file("device.bin");
    ASSERT_TRUE(seed);
    EXPECT_EQ(seed->size(), 32u);
    const auto again = load();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->public_key(), replaced->public_key());
  }
}

TEST(DeviceKey, StoreFailureIsReported) {
  TempEnv env;
  // Puts a plain file where launcher_dir should be a folder, so storing device.bin beneath it has
  // to fail.
  fs::create_directories(data_root());
  std::ofstream(launcher_dir()) << "a file where the launcher folder belongs";
  auto key = load_or_create_device_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().code, "internal");
  // rfind at position 0 checks that the message starts with this prefix. The internal-error
  // wording appears twice: once for the device key error and once for the storage error it wraps.
  EXPECT_EQ(key.error().message.rfind("Внутренняя ошибка: device key: Внутренняя ошибка: ", 0), 0u)
      << key.error().message;
}

}  // namespace
}  // namespace quillmor
