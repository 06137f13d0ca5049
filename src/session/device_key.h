// The installation's Ed25519 key pair, derived from the 32-byte seed kept in device.bin.
#pragma once

#include "app/command_error.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace quillmor {

class DeviceKey {
 public:
  static constexpr std::size_t kSeedSize = 32;

  // Derives the key pair (RFC 8032 key generation: the seed is the private key).
  static Result<std::shared_ptr<const DeviceKey>> from_seed(std::span<const std::uint8_t, kSeedSize> seed);
  ~DeviceKey();
  DeviceKey(const DeviceKey&) = delete;
  DeviceKey& operator=(const DeviceKey&) = delete;

  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
  // Plain Ed25519 signature of the message.
  std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const;

 private:
  DeviceKey() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::array<std::uint8_t, 32> public_key_{};
};

// Reads device.bin (exactly 32 bytes after unprotecting) or makes a new seed, stores it with
// write_protected_file and derives the key. Every buffer that held the seed is wiped. A write
// failure gives code "internal" with "device key: " + the write's message.
Result<std::shared_ptr<const DeviceKey>> load_or_create_device_key();

}  // namespace quillmor
