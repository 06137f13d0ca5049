// Turning issued tokens into the session: expiry, the saved session file and the device proof.
#pragma once

#include "api/api_client.h"
#include "api/api_request.h"
#include "app/command_error.h"
#include "hwid/hardware_info.h"
#include "session/device_key.h"
#include "session/session.h"
#include "storage/secret_bytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmor {

// Wipes every string value of a JSON document (a request body with a password or token, a
// parsed secret) before it goes; member names are not secret.
template <class JsonType>
void wipe_json_strings(JsonType& value) {
  if (value.is_string()) {
    wipe_string(value.template get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& element : value) wipe_json_strings(element);
  }
}

// The first line of every device proof (19 bytes with its line feed); the server knows it.
inline constexpr std::string_view kDeviceContext = "quillmor-device-v1\n";

// The "exp" of the access token's payload (the part between the first and second "."), decoded
// as unpadded base64url after dropping trailing "=": an integer that fits 64 signed bits, or 0
// when anything is off (no ".", bad Base64, not a JSON object, no "exp", a fraction, an
// exponent, out of range). The token's signature plays no part.
std::int64_t token_expiry(std::string_view token);

// session.bin before protection: {"refresh", "username"}.
struct Saved {
  std::string refresh;
  std::string username;

  Saved() = default;
  Saved(const Saved&) = delete;
  Saved& operator=(const Saved&) = delete;
  Saved(Saved&&) noexcept = default;
  Saved& operator=(Saved&&) noexcept = default;
  ~Saved();  // wipes the refresh token
};

// Reads the plaintext of session.bin: an object with string members "refresh" and "username"
// (others skipped, none twice) or an array of exactly those two strings. Nothing on any fault.
// The caller wipes `plaintext`.
std::optional<Saved> read_saved(std::span<const std::uint8_t> plaintext);
// The compact JSON {"refresh":...,"username":...}, built straight into a wiping buffer.
SecretBytes write_saved(std::string_view refresh, std::string_view username);

// session.bin written under one lock of the process, so that a sign-in and a renewal storing at
// the same moment each replace the file whole (they would share one temporary file otherwise).
Status store_saved_session(std::string_view refresh, std::string_view username);
void forget_saved_session();

// The signed text: the context line, the nonce as received, a line feed, then the SHA-256 of the
// access token in lower-case hexadecimal.
std::string device_proof_message(std::string_view nonce, std::string_view token);
// The registration body {"hardware","nonce","publicKey","signature"} (members in that byte
// order), with the proof signed by `key`.
nlohmann::json device_registration(const DeviceKey& key, const HardwareInfo& hardware, std::string_view nonce,
                                   std::string_view token);

// Builds the session from issued tokens: expiry; session.bin written (remember) or removed;
// then the challenge and the device registration with the new access token. The tokens are
// wiped on every way out that does not hand them over.
Result<Session> establish_session(const ApiClient& api, const DeviceKey& key, const HardwareInfo& hardware,
                                  AuthResponse auth, bool remember);

// Renewal for a launch: POST "/api/refresh" with the refresh token, then establish_session with
// `remember`. The caller holds the session lock and then takes the new tokens over with
// adopt_renewed_tokens.
Result<Session> refresh_session(const ApiClient& api, const DeviceKey& key, const HardwareInfo& hardware,
                                std::string_view refresh_token, bool remember);
// Replaces the stored session's access token, refresh token and expiry by the renewed ones (the
// old tokens wiped); user name, uuid and remember flag stay.
void adopt_renewed_tokens(Session& stored, Session&& renewed);

}  // namespace quillmor
