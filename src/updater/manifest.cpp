/*
 * Verifies a downloaded manifest in a fixed order: the signature over the raw body, JSON parsing,
 * the profile name, each area's folder, paths and hashes, then clashes between files that share a
 * local path. Failed checks become "bad_manifest" errors, and any name in their text is cut to an
 * excerpt; an error from the signature check itself is passed through unchanged.
 */
#include "updater/manifest.h"

#include "api/signature.h"
#include "app/utf8.h"

#include <array>
#include <unordered_map>

namespace quillmor {
namespace {

// Either letter case passes, so a hash is not required to be lower-case here.
bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Exactly 64 hex digits, the length of a SHA-256 digest in hex; 63 or 65 digits fail.
bool is_hash_text(std::string_view hash) {
  if (hash.size() != 64) return false;
  for (char c : hash) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII case-insensitive equality: "Main" and "mAIN" match, while "Main" and "Main2" fail on
// length alone.
bool same_profile(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Judges one "/"-separated part. The device test upper-cases only the text before the first dot:
// "con.txt" gives "CON" and "COM7.log" gives "COM7", so both are rejected, while "console" and
// "COMX" pass.
bool is_safe_part(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  if (part.back() == ' ' || part.back() == '.') return false;
  std::string stem(part.substr(0, part.find('.')));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return false;
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9') {
    return false;
  }
  return true;
}

// Returns the first failure: the folder name is checked before any file, then each file's path
// before its hash.
Status check_area(const Area& area) {
  if (!is_safe_folder_name(area.dir)) {
    return bad_manifest_error("Недопустимая папка в манифесте: " + excerpt(area.dir));
  }
  for (const auto& file : area.files) {
    if (!is_safe_relative_path(file.path)) return bad_manifest_error("Недопустимый путь в манифесте: " + excerpt(file.path));
    if (!is_hash_text(file.hash)) return bad_manifest_error("Неверный хэш в манифесте: " + excerpt(file.path));
  }
  return {};
}

// One local file named twice (the same path twice, or two areas sharing a folder) would give two
// downloads one target and one temporary file. Identical duplicates are merged later; differing
// ones cannot both be right.
Status check_duplicates(const Manifest& manifest) {
  // Keyed by folder, "/" and path, so two areas that share a folder collide on any path both of
  // them list.
  std::unordered_map<std::string, const ManifestFile*> seen;
  for (const Area* area : std::array{&manifest.client, &manifest.assets, &manifest.java}) {
    for (const auto& file : area->files) {
      auto [it, inserted] = seen.try_emplace(area->dir + '/' + file.path, &file);
      // The same key seen with size 10 and then size 11 fails, while an exact repeat passes.
      if (!inserted && (it->second->size != file.size || it->second->hash != file.hash)) {
        return bad_manifest_error("Недопустимый путь в манифесте: " + excerpt(file.path));
      }
    }
  }
  return {};
}

}  // namespace

// Expects exactly three values, read as path, size and hash; an object or a two-element array is
// refused with the type or length text.
ReadError read_json_value(const Json& j, ManifestFile& out) {
  if (!j.is_array()) return "invalid type: " + describe_json_value(j) + ", expected a tuple of size 3";
  if (j.size() != 3) return "invalid length " + std::to_string(j.size()) + ", expected a tuple of size 3";
  if (auto err = read_json_value(j[0], out.path)) return err;
  if (auto err = read_json_value(j[1], out.size)) return err;
  return read_json_value(j[2], out.hash);
}

ReadError read_json_value(const Json& j, Area& out) {
  RecordReader r(j, "struct Area", {"dir", "verify", "exclusions", "files"});
  r.require_all_elements();
  r.required(0, out.dir);
  r.optional(1, out.verify);
  r.optional(2, out.exclusions);
  r.required(3, out.files);
  return r.error();
}

ReadError read_json_value(const Json& j, Manifest& out) {
  RecordReader r(j, "struct Manifest", {"profile", "client", "assets", "java"});
  r.require_all_elements();
  r.required(0, out.profile);
  r.required(1, out.client);
  r.required(2, out.assets);
  r.required(3, out.java);
  return r.error();
}

CommandError bad_manifest_error(std::string_view message) { return new_command_error("bad_manifest", message); }

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.size() > 1024 || path.front() == '/') return false;
  for (char c : path) {
    if (c == '\\' || c == ':' || c == '\0') return false;
  }
  std::size_t start = 0;
  // Every part is tested, the last one included: "a//b" and "a/" fail on an empty part, and
  // "lib/a.jar" passes after two parts.
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!is_safe_part(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool is_safe_folder_name(std::string_view name) {
  return is_safe_relative_path(name) && name.find('/') == std::string_view::npos;
}

Result<Manifest> verify_manifest(std::string_view body, std::string_view signature_b64, std::string_view profile) {
  // The signature is checked on the raw bytes before any parsing. An error result is passed on as
  // it is, while false means the signature did not match.
  auto signed_ok = verify_signature(body, signature_b64);
  if (!signed_ok) return signed_ok.error();
  if (!*signed_ok) {
    return bad_manifest_error("Подпись сборки не совпала - возможна подмена файлов. Обновление отменено.");
  }
  auto manifest = read_json_text<Manifest>(body);
  if (!manifest) return bad_manifest_error("Испорченный манифест: " + manifest.error().text);
  // A correctly signed manifest for another profile is still refused here.
  if (!same_profile(manifest->profile, profile)) return bad_manifest_error("Манифест не от этого сервера.");
  for (const Area* area : std::array{&manifest->client, &manifest->assets, &manifest->java}) {
    if (auto checked = check_area(*area); !checked) return checked.error();
  }
  // Runs only after every area has passed, so its keys are built from safe names.
  if (auto checked = check_duplicates(*manifest); !checked) return checked.error();
  return std::move(manifest).value();
}

}  // namespace quillmor
