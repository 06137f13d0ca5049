/*
 * Turns an authentication reply into a session: it records the token's expiry, stores or forgets
 * the refresh token in session.bin, then proves the device to the server. For that proof it signs
 * a challenge nonce together with the SHA-256 of the access token. Tokens move by swaps and are
 * serialised into SecretBytes, and each parsed document is passed to wipe_json_strings after
 * reading. refresh_session obtains new tokens and runs the same establish path, and
 * adopt_renewed_tokens moves renewed tokens into an existing session.
 */
#include "session/establish.h"

#include "api/base64.h"
#include "app/json.h"
#include "storage/storage.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <mutex>

namespace quillmor {

namespace {

constexpr char kSessionFile[] = "session.bin";

struct Nonce {
  std::string nonce;
};

ReadError read_json_value(const Json& j, Nonce& out) {
  RecordReader r(j, "struct Nonce", {"nonce"});
  r.required(0, out.nonce);
  return r.error();
}

CommandError undecodable_body(std::string_view why) {
  return network_error("error decoding response body: " + std::string(why));
}

// JSON string text as the writer spells it, appended byte by byte to a wiping buffer.
void append_json_string(SecretBytes& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto put = [&out](char c) { out.push_back(static_cast<std::uint8_t>(c)); };
  put('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': put('\\'); put('"'); break;
      case '\\': put('\\'); put('\\'); break;
      case '\b': put('\\'); put('b'); break;
      case '\f': put('\\'); put('f'); break;
      case '\n': put('\\'); put('n'); break;
      case '\r': put('\\'); put('r'); break;
      case '\t': put('\\'); put('t'); break;
      default:
        if (c < 0x20) {
          for (char e : {'\\', 'u', '0', '0'}) put(e);
          put(kHex[c >> 4]);
          put(kHex[c & 15]);
        } else {
          put(ch);
        }
    }
  }
  put('"');
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  std::string hex;
  // If the digest fails, the result is an empty string, and the proof message then ends with an
  // empty hash.
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) return hex;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// A function-local static serialises writes and removals of session.bin within this process.
std::mutex& saved_session_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::int64_t token_expiry(std::string_view token) {
  const auto first = token.find('.');
  // A token without a dot has no payload, so its expiry is 0.
  if (first == std::string_view::npos) return 0;
  std::string_view payload = token.substr(first + 1);
  // For "h.p.s" only "p" remains; trailing '=' padding is stripped next because the decoder takes
  // unpadded input.
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);

  auto bytes = base64url_decode_unpadded(payload);
  if (!bytes) return 0;
  auto doc = parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  // The decoded payload is cleansed as soon as it has been parsed.
  OPENSSL_cleanse(bytes->data(), bytes->size());
  if (!doc || !doc->is_object()) return 0;
  std::int64_t exp = 0;
  RecordReader r(*doc, "struct Claims", {"exp"});
  r.required(0, exp);
  wipe_json_strings(*doc);
  // A missing or ill-typed "exp" gives 0, the same as an undecodable token.
  return r.failed() ? 0 : exp;
}

Saved::~Saved() { wipe_string(refresh); }

std::optional<Saved> read_saved(std::span<const std::uint8_t> plaintext) {
  auto doc = parse_json(std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
  if (!doc) return std::nullopt;
  Saved saved;
  RecordReader r(*doc, "struct Saved", {"refresh", "username"});
  r.required(0, saved.refresh);
  r.required(1, saved.username);
  // The strings are wiped before the failure check, so this happens on both paths.
  wipe_json_strings(*doc);
  if (r.failed()) return std::nullopt;
  return saved;
}

SecretBytes write_saved(std::string_view refresh, std::string_view username) {
  SecretBytes out;
  // Room for the worst case (every byte escaped as \u00XX), so the buffer never moves.
  out.reserve(32 + 6 * (refresh.size() + username.size()));
  // The record {"refresh":...,"username":...} is assembled byte by byte, so its serialised form
  // only ever exists in the wiping buffer.
  for (char c : std::string_view(R"({"refresh":)")) out.push_back(static_cast<std::uint8_t>(c));
  append_json_string(out, refresh);
  for (char c : std::string_view(R"(,"username":)")) out.push_back(static_cast<std::uint8_t>(c));
  append_json_string(out, username);
  out.push_back('}');
  return out;
}

Status store_saved_session(std::string_view refresh, std::string_view username) {
  SecretBytes plaintext = write_saved(refresh, username);
  // The lock covers only the file write; serialising happens before it.
  std::lock_guard lock(saved_session_mutex());
  return write_protected_file(kSessionFile, plaintext);
}

void forget_saved_session() {
  std::lock_guard lock(saved_session_mutex());
  remove_saved_session();
}

std::string device_proof_message(std::string_view nonce, std::string_view token) {
  std::string message(kDeviceContext);
  message += nonce;
  message += '\n';
  // Hashing the token ties the signature to both this nonce and this access token.
  message += sha256_hex(token);
  return message;
}

nlohmann::json device_registration(const DeviceKey& key, const HardwareInfo& hardware, std::string_view nonce,
                                   std::string_view token) {
  const std::string message = device_proof_message(nonce, token);
  const auto signature =
      key.sign(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  // nlohmann::json keeps members in ascending byte order of their names.
  return nlohmann::json{{"hardware", hardware_to_json(hardware)},
                        {"nonce", std::string(nonce)},
                        {"publicKey", base64_encode(key.public_key())},
                        {"signature", base64_encode(signature)}};
}

Result<Session> establish_session(const ApiClient& api, const DeviceKey& key, const HardwareInfo& hardware,
                                  AuthResponse auth, bool remember) {
  Session session;
  // The expiry is read before the token is swapped out of `auth`.
  session.exp = token_expiry(auth.token);
  std::swap(session.token, auth.token);
  std::swap(session.refreshToken, auth.refreshToken);
  session.username = std::move(auth.username);
  session.uuid = auth.uuid.value_or(std::string());
  session.remember = remember;

  // Not remembering deletes any earlier saved session, and a failed store aborts before the server
  // is contacted.
  if (remember) {
    if (auto stored = store_saved_session(session.refreshToken, session.username); !stored) {
      return std::move(stored).error();
    }
  } else {
    forget_saved_session();
  }

  // The challenge is requested with the new access token and no body.
  auto challenge = send_json_request(api, "POST", "/api/launcher/challenge", session.token, std::nullopt);
  if (!challenge) return std::move(challenge).error();
  auto nonce = read_json_text<Nonce>(challenge->body, kJsonReplyLimits);
  if (!nonce) return undecodable_body(nonce.error().text);

  const auto body = device_registration(key, hardware, nonce->nonce, session.token);
  auto registered = send_json_request(api, "POST", "/api/launcher/device", session.token, body);
  if (!registered) return std::move(registered).error();
  // Any JSON value will do; its content is not used, so nothing of it is built.
  if (auto reply = check_json(registered->body); !reply) return undecodable_body(reply.error().text);
  return session;
}

Result<Session> refresh_session(const ApiClient& api, const DeviceKey& key, const HardwareInfo& hardware,
                                std::string_view refresh_token, bool remember) {
  // The body is built in an optional so it can be wiped after the request, whatever the request's
  // outcome.
  std::optional<nlohmann::json> body = nlohmann::json{{"refreshToken", std::string(refresh_token)}};
  auto auth = request_tokens(api, "POST", "/api/refresh", std::nullopt, body);
  wipe_json_strings(*body);
  if (!auth) return std::move(auth).error();
  return establish_session(api, key, hardware, std::move(auth).value(), remember);
}

void adopt_renewed_tokens(Session& stored, Session&& renewed) {
  // Swapped, so the old tokens leave with `renewed`, which wipes them.
  std::swap(stored.token, renewed.token);
  std::swap(stored.refreshToken, renewed.refreshToken);
  // Only the tokens and the expiry change; username, uuid and remember stay as they were in
  // `stored`.
  stored.exp = renewed.exp;
}

}  // namespace quillmor
