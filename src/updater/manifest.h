// The signed list of a profile's game files, and the path rules every server-given name must
// pass before it is joined to a local folder.
#pragma once

#include "app/command_error.h"
#include "app/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

// One file of an area: JSON [path, size, hash].
struct ManifestFile {
  std::string path;  // area-relative, "/"-separated
  std::uint64_t size = 0;
  std::string hash;  // SHA-256 as 64 hexadecimal digits, kept as sent
};

struct Area {
  std::string dir;                      // one folder name under updates_dir()
  std::vector<std::string> verify;      // folders cleaned of unlisted files; "" = whole area
  std::vector<std::string> exclusions;  // paths never deleted by the clean-up
  std::vector<ManifestFile> files;
};

struct Manifest {
  std::string profile;
  Area client;
  Area assets;
  Area java;
};

ReadError read_json_value(const Json& j, ManifestFile& out);
ReadError read_json_value(const Json& j, Area& out);
ReadError read_json_value(const Json& j, Manifest& out);

// code "bad_manifest" with `message`.
CommandError bad_manifest_error(std::string_view message);

// 1..1024 bytes, relative, no backslash, colon or NUL; every "/"-part non-empty, not "." or "..",
// not ending in a space or dot, and not a reserved device name (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, any case, before the first dot). The rules are shared with the server byte for byte.
bool is_safe_relative_path(std::string_view path);
// A safe relative path without "/".
bool is_safe_folder_name(std::string_view name);

// Signature over the raw body first, then the JSON, the profile (ASCII case folded), each area's
// folder and each file's path and hash, in the order client, assets, java. Pure.
Result<Manifest> verify_manifest(std::string_view body, std::string_view signature_b64,
                                 std::string_view profile);

}  // namespace quillmor
