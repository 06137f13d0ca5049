// Ed25519 check of server-signed data (manifest, launch parameters, release record) against the
// server's public key built into the program.
#pragma once

#include "app/command_error.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace quillmor {

// true: `signature_b64` (strict Base64 of R || S, 64 bytes) holds for `message` under the built-in
// key. false: the text does not decode, has the wrong length or does not verify. An error
// ("internal") only when the built-in key itself is unusable, whatever the signature text is.
// The message is hashed in place; the key is decoded again on every call.
Result<bool> verify_signature(std::span<const std::uint8_t> message, std::string_view signature_b64);
Result<bool> verify_signature(std::string_view message, std::string_view signature_b64);

// The same check against the key given as 44 Base64 characters instead of the built-in one.
Result<bool> verify_signature_with_key(std::string_view key_b64, std::span<const std::uint8_t> message,
                                       std::string_view signature_b64);

}  // namespace quillmor
