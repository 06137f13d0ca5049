// Signs data with the test private key whose public half is the default built-in signing key, so
// tests can hand the program manifests, launch parameters and release records it accepts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillmor {

// Base64 text of the Ed25519 signature (88 characters). Throws std::runtime_error when the key
// file is missing or unreadable.
std::string sign_with_test_key(std::span<const std::uint8_t> message);
std::string sign_with_test_key(std::string_view message);

}  // namespace quillmor
