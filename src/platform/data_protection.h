// Data protection for the current user: the launcher's secret files (device.bin, session.bin)
// are sealed with AES-256-GCM under a key that only this user's key file, this machine's
// identity and the program's fixed entropy together reproduce.
//
// Key   = HKDF-SHA256(IKM = the 32-byte key file, salt = entropy,
//                     info = "quillmor-dp-v1" + /etc/machine-id (trimmed, when present)).
// Blob  = "QDP1" | 12-byte random nonce | ciphertext | 16-byte tag; the entropy is also the
//         associated data.
// The key file "dp.key" lives in $XDG_DATA_HOME/com.quillmor.launcher (absolute values only;
// else $HOME/.local/share/com.quillmor.launcher, a relative $HOME taken against the working
// folder; else the user's home folder from the password database); the folder is 0700 (set again
// at every seal) and the file 0600. Only sealing creates it, holding a lock on the folder so that
// concurrent sealers replace a damaged file once.
#pragma once

#include "app/command_error.h"
#include "storage/secret_bytes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace quillmor {

inline constexpr char kDataProtectionKeyFile[] = "dp.key";

// The folder of the key file as the environment and the working folder name it now, absolute
// (unless the working folder cannot be read); nothing when the user has no home folder at all.
std::optional<std::filesystem::path> resolve_data_protection_key_dir();
// Fixes the folder for the rest of the run to resolve_data_protection_key_dir() now. Called once
// at start by fix_data_root, before any other thread.
void fix_data_protection_key_dir();
// The fixed folder, else resolve_data_protection_key_dir().
std::optional<std::filesystem::path> data_protection_key_dir();

// Seals `plaintext` with the program's built-in entropy; creates the key file when missing.
Result<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> plaintext);
// Opens a sealed blob; any failure (no key file, another key file, another machine, damaged or
// truncated blob) gives nothing.
std::optional<SecretBytes> unprotect_data(std::span<const std::uint8_t> blob);

// The same with an explicit entropy (the program always uses its built-in one).
Result<std::vector<std::uint8_t>> protect_data_with_entropy(std::span<const std::uint8_t> plaintext,
                                                            std::span<const std::uint8_t> entropy);
std::optional<SecretBytes> unprotect_data_with_entropy(std::span<const std::uint8_t> blob,
                                                       std::span<const std::uint8_t> entropy);

}  // namespace quillmor
