// The parameter block that the bootstrap archive reads from the game's standard input. All
// integers big-endian; a str is a 32-bit byte count and that many bytes of UTF-8; a str list a
// 32-bit count and that many str.
#pragma once

#include "storage/secret_bytes.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

inline constexpr std::string_view kBlockMagic = "QLMR";
inline constexpr std::uint32_t kBlockVersion = 1;

// What stat(2) says of a file that tells one version of it from the next: any write, truncation,
// replacement or time change gives it a new change time, and no user call can set that back.
struct FileIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// One file of an integrity record: area-relative "/" path, size and SHA-256, and the identity
// under which the launcher found that content, when it vouches for the file (the bootstrap then
// hashes it again only when the identity has changed). Written after the digest as one byte,
// 0 (none) or 1 followed by dev, inode, modification and change time in nanoseconds, 64 bits each.
struct SealedEntry {
  std::string path;
  std::uint64_t size = 0;
  std::array<std::uint8_t, 32> sha256{};
  std::optional<FileIdentity> identity;
};

// One record of the integrity section: an area ("client", "assets", "java"), its folder, and
// the files of it that the bootstrap hashes again before the game loads (client only).
struct IntegrityRoot {
  std::string area;
  std::filesystem::path folder;
  std::vector<SealedEntry> files;
};

// Every field of the block, in block order. The block holds the access token, so it lives in
// SecretBytes and is wiped when released.
struct BlockFields {
  std::string_view username;
  std::string_view uuid;
  std::string_view access_token;
  std::string_view version;
  std::filesystem::path game_dir;
  std::filesystem::path assets_dir;
  std::filesystem::path resource_pack_dir;
  std::string_view main_class;
  const std::vector<std::string>* client_args = nullptr;
  const std::map<std::string, std::string>* properties = nullptr;  // ascending key order
  std::string_view server_address;
  std::uint16_t server_port = 0;
  bool fullscreen = false;
  const std::vector<IntegrityRoot>* roots = nullptr;
};

// Appends a str (paths as UTF-8 text with invalid sequences replaced) and a str list.
void write_string(SecretBytes& block, std::string_view text);
void write_string_list(SecretBytes& block, const std::vector<std::string>& list);

SecretBytes build_parameter_block(const BlockFields& fields);

}  // namespace quillmor
