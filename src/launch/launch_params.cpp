/*
 * Reads the server's launch parameters and server entries from JSON, and accepts them only once
 * their signature and contents check out. verify_launch_params rebuilds the signed message from
 * the signing context, the profile and the body, and checks the signature before anything else.
 * Only then does it parse the body with the readers here and compare its folders, class path and
 * main class with the manifest and the name rules. Any rejection becomes a "bad_launch" error,
 * except a failure of the signature check itself, whose own error is passed on.
 */
#include "launch/launch_params.h"

#include "api/signature.h"

namespace quillmor {
namespace {

CommandError bad_launch_error(std::string_view message) { return new_command_error("bad_launch", message); }

// Reads through a 32-bit value and narrows it. The two checks ahead give their own "expected u16"
// messages: 70000 is refused by the first, and -1 (any integer stored as signed) by the second.
ReadError read_port(const Json& j, std::uint16_t& out) {
  std::uint32_t wide = 0;
  if (j.is_number_unsigned() && j.get<std::uint64_t>() > 0xFFFF) {
    return "invalid value: integer `" + std::to_string(j.get<std::uint64_t>()) + "`, expected u16";
  }
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    return "invalid value: integer `" + std::to_string(j.get<std::int64_t>()) + "`, expected u16";
  }
  // Any other JSON type falls to the generic reader, which reports its own error.
  if (auto err = read_json_value(j, wide)) return err;
  // An unsigned integer reaching here is at most 0xFFFF, so the cast keeps it whole.
  out = static_cast<std::uint16_t>(wide);
  return std::nullopt;
}

// A sorted map; a key given twice keeps its last value.
ReadError read_properties(const Json& j, std::map<std::string, std::string>& out) {
  if (!j.is_object()) return "invalid type: " + describe_json_value(j) + ", expected a map";
  // Filled locally and moved into `out` only on full success, so a bad element leaves `out`
  // untouched.
  std::map<std::string, std::string> items;
  for (const auto& [key, element] : j.items()) {
    std::string value;
    if (auto err = read_json_value(element, value)) return err;
    items.insert_or_assign(key, std::move(value));
  }
  out = std::move(items);
  return std::nullopt;
}

}  // namespace

ReadError read_json_value(const Json& j, ServerEntry& out) {
  RecordReader r(j, "struct ServerEntry", {"address", "port", "is_default"});
  r.require_all_elements();
  r.required(0, out.address);
  // The port is read only when the address was, so the first error is the one reported; a missing
  // port gets its own message.
  if (!r.failed()) {
    if (const Json* port = r.member(1)) {
      if (auto err = fault_at(read_port(*port, out.port), *port)) r.fail(std::move(*err));
    } else {
      r.fail("missing field `port`");
    }
  }
  r.required(2, out.is_default);
  return r.error();
}

ReadError read_json_value(const Json& j, LaunchParams& out) {
  RecordReader r(j, "struct LaunchParams",
                 {"username", "uuid", "version", "dir", "assetDir", "mainClass", "classPath", "jvmArgs", "clientArgs",
                  "legacyNatives", "properties", "verify", "exclusions", "servers"});
  r.require_all_elements();
  r.required(0, out.username);
  r.required(1, out.uuid);
  r.required(2, out.version);
  r.required(3, out.dir);
  r.required(4, out.assetDir);
  r.required(5, out.mainClass);
  r.required(6, out.classPath);
  r.required(7, out.jvmArgs);
  r.required(8, out.clientArgs);
  r.required(9, out.legacyNatives);
  // Properties go through read_properties instead of the generic reader, and only while no earlier
  // field has failed.
  if (!r.failed()) {
    if (const Json* properties = r.member(10)) {
      if (auto err = fault_at(read_properties(*properties, out.properties), *properties)) {
        r.fail(std::move(*err));
      }
    } else {
      r.fail("missing field `properties`");
    }
  }
  r.required(11, out.verify);
  r.required(12, out.exclusions);
  r.required(13, out.servers);
  return r.error();
}

// Empty text returns false, so callers must reject an empty name themselves, as
// verify_launch_params does.
bool has_bad_class_name_char(std::string_view text) {
  for (char c : text) {
    const bool good = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' ||
                      c == '.' || c == '_';
    if (!good) return true;
  }
  return false;
}

Result<LaunchParams> verify_launch_params(std::string_view body, std::string_view signature_b64,
                                          std::string_view profile, const Manifest& manifest) {
  std::string message;
  // Reserves exactly the signed message: context, profile, one LF and the body.
  message.reserve(kLaunchSigningContext.size() + profile.size() + 1 + body.size());
  message.append(kLaunchSigningContext).append(profile).append("\n").append(body);
  // The result is an error when verification could not run, false when the signature does not
  // match.
  auto signed_ok = verify_signature(message, signature_b64);
  if (!signed_ok) return signed_ok.error();
  if (!*signed_ok) {
    return bad_launch_error("Подпись параметров запуска не совпала - возможна подмена. Запуск отменён.");
  }
  // The body is parsed only after its signature has matched.
  auto params = read_json_text<LaunchParams>(body);
  if (!params) return bad_launch_error("Испорченные параметры запуска: " + params.error().text);
  // Both folders must equal the manifest's client and assets folders and be safe folder names, so
  // the game cannot be pointed elsewhere under the updates folder.
  if (params->dir != manifest.client.dir || params->assetDir != manifest.assets.dir ||
      !is_safe_folder_name(params->dir) || !is_safe_folder_name(params->assetDir)) {
    return bad_launch_error("Параметры запуска не совпадают со сборкой. Запуск отменён.");
  }
  for (const auto& entry : params->classPath) {
    if (!is_safe_relative_path(entry)) return bad_launch_error("Недопустимые параметры запуска. Запуск отменён.");
  }
  if (params->mainClass.empty() || has_bad_class_name_char(params->mainClass)) {
    return bad_launch_error("Недопустимые параметры запуска. Запуск отменён.");
  }
  return std::move(params).value();
}

}  // namespace quillmor
