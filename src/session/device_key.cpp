#include "session/device_key.h"

#include "platform/openssl_error.h"
#include "platform/random.h"
#include "storage/storage.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillmor {

namespace {

constexpr char kDeviceKeyFile[] = "device.bin";

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

struct DeviceKey::Impl {
  EVP_PKEY* pkey = nullptr;  // frees (and wipes) its private half with it
  ~Impl() { EVP_PKEY_free(pkey); }
};

DeviceKey::~DeviceKey() = default;

Result<std::shared_ptr<const DeviceKey>> DeviceKey::from_seed(std::span<const std::uint8_t, kSeedSize> seed) {
  std::shared_ptr<DeviceKey> key(new DeviceKey());
  key->impl_ = std::make_unique<Impl>();
  key->impl_->pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  if (key->impl_->pkey == nullptr) return internal_error(openssl_error_text("device key"));
  std::size_t length = key->public_key_.size();
  if (EVP_PKEY_get_raw_public_key(key->impl_->pkey, key->public_key_.data(), &length) != 1 ||
      length != key->public_key_.size()) {
    return internal_error(openssl_error_text("device key"));
  }
  return std::shared_ptr<const DeviceKey>(std::move(key));
}

std::array<std::uint8_t, 64> DeviceKey::sign(std::span<const std::uint8_t> message) const {
  std::array<std::uint8_t, 64> signature{};
  std::size_t length = signature.size();
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 signing of a valid key fails only when memory runs out: nothing sensible remains.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, impl_->pkey) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != signature.size()) {
    std::fputs("fatal: Ed25519 signing failed\n", stderr);
    std::abort();
  }
  return signature;
}

Result<std::shared_ptr<const DeviceKey>> load_or_create_device_key() {
  if (auto stored = read_protected_file(kDeviceKeyFile); stored && stored->size() == DeviceKey::kSeedSize) {
    // A seed from a valid file is used as it is and never written back.
    return DeviceKey::from_seed(std::span<const std::uint8_t, DeviceKey::kSeedSize>(stored->data(), DeviceKey::kSeedSize));
  }
  // Absent, unreadable, of another key or of the wrong length (that buffer is already wiped).
  SecretBytes seed(DeviceKey::kSeedSize, 0);
  fill_random(seed);
  if (auto written = write_protected_file(kDeviceKeyFile, seed); !written) {
    return internal_error("device key: " + written.error().message);
  }
  return DeviceKey::from_seed(std::span<const std::uint8_t, DeviceKey::kSeedSize>(seed.data(), DeviceKey::kSeedSize));
}

}  // namespace quillmor
