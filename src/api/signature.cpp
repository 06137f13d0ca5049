#include "api/signature.h"

#include "api/base64.h"

#include <build_config.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace quillmor {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

enum class PointCheck { ok, bad_point, no_resources };

// Point decoding of RFC 8032 section 5.1.3, as far as it decides whether the bytes are a point.
// OpenSSL's own decoding reduces y modulo p and ignores a sign bit on x = 0, and its verify
// answers a mere "no" for a key it cannot decode, so a broken key would pass for a bad signature.
PointCheck check_point(std::span<const std::uint8_t, kKeySize> encoded, std::string& why) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) return PointCheck::no_resources;
  BN_CTX* c = ctx.get();
  BN_CTX_start(c);
  struct End {
    BN_CTX* c;
    ~End() { BN_CTX_end(c); }
  } end{c};

  BIGNUM* p = BN_CTX_get(c);
  BIGNUM* d = BN_CTX_get(c);
  BIGNUM* t = BN_CTX_get(c);
  BIGNUM* y = BN_CTX_get(c);
  BIGNUM* y2 = BN_CTX_get(c);
  BIGNUM* u = BN_CTX_get(c);
  BIGNUM* v = BN_CTX_get(c);
  BIGNUM* w = BN_CTX_get(c);
  BIGNUM* x = BN_CTX_get(c);
  BIGNUM* vxx = BN_CTX_get(c);
  BIGNUM* neg_u = BN_CTX_get(c);
  if (neg_u == nullptr) return PointCheck::no_resources;

  const BIGNUM* one = BN_value_one();
  bool ok = true;
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  ok = ok && BN_lshift(p, one, 255) && BN_sub_word(p, 19);
  ok = ok && BN_set_word(t, 121666) && BN_mod_inverse(t, t, p, c) != nullptr;
  ok = ok && BN_set_word(d, 121665) && BN_mod_mul(d, d, t, p, c) && BN_sub(d, p, d);
  if (!ok) return PointCheck::no_resources;

  std::array<std::uint8_t, kKeySize> y_bytes{};
  std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;
  if (BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y) == nullptr) return PointCheck::no_resources;
  if (BN_cmp(y, p) >= 0) {
    why = "y coordinate is not below the field prime";
    return PointCheck::bad_point;
  }

  // x^2 = u / v with u = y^2 - 1, v = d y^2 + 1; candidate x = u v^3 (u v^7)^((p-5)/8).
  ok = ok && BN_mod_sqr(y2, y, p, c) && BN_mod_sub(u, y2, one, p, c);
  ok = ok && BN_mod_mul(v, d, y2, p, c) && BN_mod_add(v, v, one, p, c);
  ok = ok && BN_mod_sqr(t, v, p, c) && BN_mod_mul(t, t, v, p, c);  // v^3
  ok = ok && BN_mod_sqr(w, t, p, c) && BN_mod_mul(w, w, v, p, c);  // v^7
  ok = ok && BN_mod_mul(w, w, u, p, c);                            // u v^7
  ok = ok && BN_copy(x, p) != nullptr && BN_sub_word(x, 5) && BN_rshift(x, x, 3);
  ok = ok && BN_mod_exp(w, w, x, p, c);
  ok = ok && BN_mod_mul(x, u, t, p, c) && BN_mod_mul(x, x, w, p, c);
  ok = ok && BN_mod_sqr(vxx, x, p, c) && BN_mod_mul(vxx, vxx, v, p, c);
  ok = ok && BN_mod_sub(neg_u, p, u, p, c);
  if (!ok) return PointCheck::no_resources;

  if (BN_cmp(vxx, u) != 0 && BN_cmp(vxx, neg_u) != 0) {
    why = "point is not on the curve (no square root for x)";
    return PointCheck::bad_point;
  }
  // x is zero exactly when u is; multiplying by sqrt(-1) in the second case would not change that.
  if (BN_is_zero(u) && x_sign) {
    why = "x coordinate is zero but its sign bit is set";
    return PointCheck::bad_point;
  }
  return PointCheck::ok;
}

// S must be a canonical scalar: below L (which also keeps the top bit clear).
bool scalar_is_canonical(std::span<const std::uint8_t, 32> s) {
  if ((s[31] & 0x80) != 0) return false;
  for (std::size_t i = 32; i-- > 0;) {
    if (s[i] != kGroupOrder[i]) return s[i] < kGroupOrder[i];
  }
  return false;  // equal to L
}

CommandError openssl_failure(std::string_view what) {
  ERR_clear_error();
  return internal_error("signature check: " + std::string(what));
}

}  // namespace

Result<bool> verify_signature_with_key(std::string_view key_b64, std::span<const std::uint8_t> message,
                                       std::string_view signature_b64) {
  std::string why;
  const auto key = base64_decode_strict(key_b64, &why);
  if (!key) return internal_error("bad signing key: " + why);
  if (key->size() != kKeySize) return internal_error("signing key must be 32 bytes");
  const std::span<const std::uint8_t, kKeySize> key_bytes(key->data(), kKeySize);
  switch (check_point(key_bytes, why)) {
    case PointCheck::ok:
      break;
    case PointCheck::bad_point:
      return internal_error("bad signing key: " + why);
    case PointCheck::no_resources:
      return openssl_failure("cannot decode the signing key");
  }

  const auto signature = base64_decode_strict(signature_b64);
  if (!signature || signature->size() != kSignatureSize) return false;
  if (!scalar_is_canonical(std::span<const std::uint8_t, 32>(signature->data() + 32, 32))) return false;

  // OpenSSL computes k = SHA-512(R || A || M) mod L and compares the encoding of [S]B - [k]A with
  // R byte for byte: R is never decoded, no cofactor, no small-order refusal.
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes.data(), key_bytes.size()));
  if (!pkey) return openssl_failure("cannot load the signing key");
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return openssl_failure("cannot start the verification");
  }
  static const std::uint8_t kNoBytes = 0;
  const std::uint8_t* data = message.empty() ? &kNoBytes : message.data();
  const int rc = EVP_DigestVerify(md.get(), signature->data(), signature->size(), data, message.size());
  if (rc == 1) return true;
  ERR_clear_error();
  if (rc == 0) return false;
  return openssl_failure("verification did not run");
}

Result<bool> verify_signature(std::span<const std::uint8_t> message, std::string_view signature_b64) {
  return verify_signature_with_key(QUILLMOR_SIGNING_KEY, message, signature_b64);
}

Result<bool> verify_signature(std::string_view message, std::string_view signature_b64) {
  return verify_signature(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()),
      signature_b64);
}

}  // namespace quillmor
