/*
 * Tests Ed25519 signature checking over raw bytes and base64 texts, using the RFC 8032 section 7.1
 * vectors, hand-built 32-byte point encodings and key pairs derived here with OpenSSL. The helpers
 * build hex bytes and encodings, derive a public key with its reduced scalar, and compute the
 * parity of the challenge k, so a test can predict the verifier's answer without a signer. The
 * local verify wraps verify_signature_with_key by base64-encoding key and signature. The tests
 * hold that a bad signature or message gives ok() with false, while an unusable key gives the
 * internal error. The last test runs only when the built-in key equals the test key file.
 */
#include "api/signature.h"

#include "api/base64.h"
#include "support/test_signer.h"

#include <build_config.h>
#include <gtest/gtest.h>

#include <ostream>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace quillmor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits at a time; the i + 1 bound drops a trailing odd digit, so "abc" gives the
// single byte 0xab and "" gives no bytes; a pair that starts with a non-hex character makes
// std::stoi throw.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Copies the characters as raw bytes with no terminating zero, so bytes_of("m") is one byte.
Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A 32-byte encoding: `low` as the first byte, `fill` for bytes 1..30, `top` as the last byte.
Bytes encoding(std::uint8_t low, std::uint8_t fill, std::uint8_t top) {
  // The encoding is little-endian, so byte 31 holds the top bits and its bit 7 is where the cases
  // put the x sign bit, e.g. encoding(1, 0, 0x80) is y = 1 with that bit set.
  Bytes b(32, fill);
  b[0] = low;
  b[31] = top;
  return b;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// With S = 0, [S]B is the neutral point, so the check reduces to comparing -[k]A with R.
const Bytes kZeroScalar(32, 0);

// The public key and the reduced secret scalar a mod L of a seed: [a]B encodes to the key.
struct KeyPair {
  // The 32-byte key as OpenSSL reports it for the seed.
  Bytes pub;
  // a mod L as 32 little-endian bytes, ready to sit in the S half of a signature whose R is pub.
  Bytes scalar;
};

// The seed is 32 copies of fill; OpenSSL derives the public key, and the RFC 8032 scalar
// derivation is repeated by hand so the caller holds a scalar whose base-point multiple encodes to
// that key.
KeyPair key_pair_from_seed(std::uint8_t fill) {
  const Bytes seed(32, fill);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free);
  KeyPair kp;
  kp.pub.resize(32);
  std::size_t len = 32;
  // EXPECT rather than ASSERT because ASSERT_* can only return from a void function; len goes in
  // as the buffer size and comes back as the bytes written.
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(key.get(), kp.pub.data(), &len), 1);

  std::array<std::uint8_t, 64> h{};
  SHA512(seed.data(), seed.size(), h.data());
  // Clamps the low 32 hash bytes: the 3 lowest bits are cleared, bit 255 is cleared and bit 254 is
  // set.
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> a(BN_lebin2bn(h.data(), 32, nullptr), &BN_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> l(BN_new(), &BN_free);
  // L, the group order, as little-endian bytes; the same constant is used in k_is_odd and
  // SignatureTextIsStrict.
  const Bytes order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  BN_lebin2bn(order.data(), 32, l.get());
  // Reduces a in place; BN_nnmod leaves a non-negative value below L.
  BN_nnmod(a.get(), a.get(), l.get(), ctx.get());
  kp.scalar.resize(32);
  // Pads to exactly 32 bytes so a small result still fills the whole S half.
  BN_bn2lebinpad(a.get(), kp.scalar.data(), 32);
  return kp;
}

// k = SHA-512(R || A || M) mod L, odd or even.
bool k_is_odd(const Bytes& r, const Bytes& a, const Bytes& m) {
  // R || A || M, the same input the verifier hashes to get k.
  const Bytes input = concat(concat(r, a), m);
  std::array<std::uint8_t, 64> h{};
  SHA512(input.data(), input.size(), h.data());
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
  // All 64 hash bytes are read as one little-endian number before the reduction.
  std::unique_ptr<BIGNUM, decltype(&BN_free)> k(BN_lebin2bn(h.data(), 64, nullptr), &BN_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> l(BN_new(), &BN_free);
  const Bytes order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  BN_lebin2bn(order.data(), 32, l.get());
  BN_nnmod(k.get(), k.get(), l.get(), ctx.get());
  // Only the parity is needed: for A of order 2, [k]A is A when k is odd and the neutral point
  // when k is even.
  return BN_is_odd(k.get()) != 0;
}

// Sends raw bytes through the text API, so every test also passes through base64 decoding; ok()
// false means an error, not a refused signature.
Result<bool> verify(const Bytes& key, const Bytes& message, const Bytes& signature) {
  return verify_signature_with_key(base64_encode(key), message, base64_encode(signature));
}

// RFC 8032 section 7.1.
struct Vector {
  const char* name;
  // pub, message and signature are hex; message may be empty, as in Test1.
  const char* pub;
  const char* message;
  const char* signature;
};

// Tests below pick vectors by index: [0] has the empty message and [1] a one-byte message.
const Vector kVectors[] = {
    {"Test1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"Test2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"Test3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
    {"ShaAbc", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
     "0e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17a"
     "d9bef1177331a704"},
};

// gtest calls this to print a parameter in failure output, showing just the name instead of the
// struct's raw bytes.
void PrintTo(const Vector& v, std::ostream* os) { *os << v.name; }

class Rfc8032Vector : public ::testing::TestWithParam<Vector> {};

// Each variant must give ok() with false: bit 0 flipped in any signature byte, bit 7 flipped in
// any message byte, a byte appended or dropped, or another vector's key.
TEST_P(Rfc8032Vector, VerifiesAndAnyChangedByteFails) {
  const Bytes key = from_hex(GetParam().pub);
  const Bytes message = from_hex(GetParam().message);
  const Bytes signature = from_hex(GetParam().signature);
  // Stops before the loop indexes 64 bytes.
  ASSERT_EQ(signature.size(), 64u);

  auto ok = verify(key, message, signature);
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_TRUE(*ok);

  for (std::size_t i = 0; i < signature.size(); ++i) {
    Bytes changed = signature;
    changed[i] ^= 0x01;
    auto r = verify(key, message, changed);
    ASSERT_TRUE(r.ok());
    // Bytes 0..31 are R and 32..63 are S.
    EXPECT_FALSE(*r) << (i < 32 ? "R" : "S") << " byte " << i;
  }
  for (std::size_t i = 0; i < message.size(); ++i) {
    Bytes changed = message;
    changed[i] ^= 0x80;
    EXPECT_FALSE(*verify(key, changed, signature)) << "message byte " << i;
  }
  EXPECT_FALSE(*verify(key, concat(message, {0x00}), signature)) << "one byte longer";
  if (!message.empty()) {
    EXPECT_FALSE(*verify(key, Bytes(message.begin(), message.end() - 1), signature)) << "one byte shorter";
  }
  // The right signature under another valid key.
  EXPECT_FALSE(*verify(from_hex(kVectors[0].pub) == key ? from_hex(kVectors[1].pub) : from_hex(kVectors[0].pub),
                       message, signature));
}

// The lambda names each instance after Vector::name, e.g.
// Section7_1/Rfc8032Vector.VerifiesAndAnyChangedByteFails/Test2.
INSTANTIATE_TEST_SUITE_P(Section7_1, Rfc8032Vector, ::testing::ValuesIn(kVectors),
                         [](const auto& info) { return std::string(info.param.name); });

// The empty message's signature must not also hold for a lone zero byte or a lone space.
TEST(Signature, EmptyMessageSignatureHoldsOnlyForTheEmptyMessage) {
  const Bytes key = from_hex(kVectors[0].pub);
  const Bytes signature = from_hex(kVectors[0].signature);
  EXPECT_TRUE(*verify(key, {}, signature));
  EXPECT_FALSE(*verify(key, {0x00}, signature));
  EXPECT_FALSE(*verify(key, bytes_of(" "), signature));
}

// Texts around a valid signature (RFC 8032 TEST 2) that must all answer false, never an error.
TEST(Signature, SignatureTextIsStrict) {
  const Bytes key = from_hex(kVectors[1].pub);
  const Bytes message = from_hex(kVectors[1].message);
  const Bytes signature = from_hex(kVectors[1].signature);
  const std::string good = base64_encode(signature);
  // 64 bytes are 21 full 3-byte groups (84 symbols) plus one byte, which takes 2 symbols and "==",
  // 88 in all.
  ASSERT_EQ(good.size(), 88u);
  ASSERT_EQ(good.substr(86), "==");

  std::string stray_bits = good;
  {
    // The symbol before "==" carries 2 data bits; setting one of its 4 unused bits.
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // find gives the symbol's 6-bit value and OR 1 sets its lowest bit, one of the 4 unused bits,
    // which a canonical encoding leaves zero, so the symbol always changes.
    stray_bits[85] = alphabet[alphabet.find(good[85]) | 1];
  }
  Bytes s_plus_l = signature;
  {
    const Bytes l = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    // Adds L to S byte by byte as little-endian numbers, dropping the final carry; S + L is the
    // same scalar mod L, so only a verifier that demands S < L refuses it.
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
      const unsigned sum = s_plus_l[32 + i] + l[i] + carry;
      s_plus_l[32 + i] = static_cast<std::uint8_t>(sum);
      carry = sum >> 8;
    }
  }
  // R kept, S set to exactly L, the smallest value that is not below L.
  Bytes s_is_l(signature.begin(), signature.begin() + 32);
  s_is_l = concat(s_is_l, from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"));
  Bytes top_bit = signature;
  // Bit 255 set makes S at least 2^255, far above L.
  top_bit[63] |= 0x80;

  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"trailing LF", good + "\n"},
      {"trailing CRLF", good + "\r\n"},
      {"leading space", " " + good},
      {"trailing space", good + " "},
      {"LF inside", good.substr(0, 76) + "\n" + good.substr(76)},
      {"without ==", good.substr(0, 86)},
      {"non-zero unused bits", stray_bits},
      {"url-safe alphabet", [&] {
         std::string t = good;
         for (auto& c : t) c = c == '+' ? '-' : c == '/' ? '_' : c;
         // When the signature has no '+' or '/', the swap changes nothing, so the first symbol is
         // replaced by '-' to still put a url-safe symbol in the text.
         return t == good ? std::string("-") + good.substr(1) : t;
       }()},
      {"63 bytes", base64_encode(Bytes(signature.begin(), signature.end() - 1))},
      {"65 bytes", base64_encode(concat(signature, {0x00}))},
      {"32 bytes", base64_encode(Bytes(signature.begin(), signature.begin() + 32))},
      {"empty", ""},
      {"S plus L", base64_encode(s_plus_l)},
      {"S equal to L", base64_encode(s_is_l)},
      {"S top bit set", base64_encode(top_bit)},
  };
  for (const auto& c : cases) {
    auto r = verify_signature_with_key(base64_encode(key), message, c.text);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
    EXPECT_FALSE(*r) << c.name;
  }
  // The unchanged text still verifies, so each false above comes from its change.
  EXPECT_TRUE(*verify_signature_with_key(base64_encode(key), message, good));
}

// Keys that decode to no curve point, or to no 32 bytes, are the program's fault, not the
// server's: every call answers the internal error, whatever the signature text.
TEST(Signature, UnusableKeyIsAnInternalErrorWhateverTheSignature) {
  const std::string internal = "Внутренняя ошибка: ";
  const std::string good_key = base64_encode(from_hex(kVectors[1].pub));
  std::string why;
  // The decoder's own reasons for the two malformed key texts are captured first, so the expected
  // messages below embed whatever base64_decode_strict reports.
  ASSERT_FALSE(base64_decode_strict(good_key + "\n", &why).has_value());
  const std::string lf_why = why;
  ASSERT_FALSE(base64_decode_strict(good_key.substr(0, 43), &why).has_value());
  const std::string unpadded_why = why;

  const struct {
    const char* name;
    std::string key;
    std::string message;  // exact text, or a prefix when it ends in ": "
  } cases[] = {
      {"key text with LF", good_key + "\n", internal + "bad signing key: " + lf_why},
      {"key text without padding", good_key.substr(0, 43), internal + "bad signing key: " + unpadded_why},
      {"empty key text", "", internal + "signing key must be 32 bytes"},
      {"31 bytes", base64_encode(Bytes(31, 7)), internal + "signing key must be 32 bytes"},
      {"33 bytes", base64_encode(Bytes(33, 7)), internal + "signing key must be 32 bytes"},
      {"64 bytes", base64_encode(Bytes(64, 7)), internal + "signing key must be 32 bytes"},
      {"y without square root", base64_encode(encoding(2, 0, 0)), internal + "bad signing key: "},
      {"y equal to p", base64_encode(encoding(0xed, 0xff, 0x7f)), internal + "bad signing key: "},
      {"y equal to p + 1", base64_encode(encoding(0xee, 0xff, 0x7f)), internal + "bad signing key: "},
      {"y all ones", base64_encode(encoding(0xff, 0xff, 0x7f)), internal + "bad signing key: "},
      {"x zero with sign bit (y = 1)", base64_encode(encoding(1, 0, 0x80)), internal + "bad signing key: "},
      {"x zero with sign bit (y = p - 1)", base64_encode(encoding(0xec, 0xff, 0xff)), internal + "bad signing key: "},
  };
  const Bytes message = from_hex(kVectors[1].message);
  // An empty, a non-base64 and a valid signature text: every one must still give the key's
  // internal error.
  const std::string signatures[] = {"", "not base64", base64_encode(from_hex(kVectors[1].signature))};
  for (const auto& c : cases) {
    for (const auto& sig : signatures) {
      auto r = verify_signature_with_key(c.key, message, sig);
      ASSERT_FALSE(r.ok()) << c.name << " with signature \"" << sig << "\"";
      EXPECT_EQ(r.error().code, "internal") << c.name;
      // A trailing ": " marks a prefix: the rest comes from the point decoding, so the test only
      // requires that something follows it.
      if (c.message.ends_with(": ")) {
        EXPECT_TRUE(r.error().message.starts_with(c.message)) << c.name << ": " << r.error().message;
        EXPECT_GT(r.error().message.size(), c.message.size()) << c.name << ": the fault must be described";
      } else {
        EXPECT_EQ(r.error().message, c.message) << c.name;
      }
    }
  }
}

// Neighbours of the refused keys that are points after all: they must not be refused.
TEST(Signature, UnusualButValidKeysAreAccepted) {
  const Bytes keys[] = {
      encoding(3, 0, 0),        // y = 3 has a square root
      encoding(0, 0, 0),        // y = 0: x = sqrt(-1), a point of order 4
      encoding(1, 0, 0),        // the neutral point
      encoding(0xec, 0xff, 0x7f),  // (0, -1), the point of order 2
      encoding(0xea, 0xff, 0x7f),  // y = p - 3, the largest canonical y here
  };
  // Each key is a point unrelated to the signature, so the answer must be ok() with false, not the
  // internal error.
  for (const auto& key : keys) {
    auto r = verify(key, bytes_of("m"), from_hex(kVectors[1].signature));
    ASSERT_TRUE(r.ok()) << base64_encode(key) << ": " << r.error().message;
    EXPECT_FALSE(*r);
  }
}

// The check is [S]B - [k]A encoded and compared with R: R itself is never decoded, small-order
// keys are not refused and nothing is multiplied by the cofactor.
TEST(Signature, EquationIsCofactorlessAndComparesREncoding) {
  // Three texts of the neutral point: canonical, with the x sign bit set, and with y + p; only the
  // first can match an R computed and encoded by the verifier.
  const Bytes neutral = encoding(1, 0, 0);
  const Bytes neutral_with_sign = encoding(1, 0, 0x80);
  const Bytes neutral_y_plus_p = encoding(0xee, 0xff, 0x7f);
  const Bytes order_two = encoding(0xec, 0xff, 0x7f);

  // A = neutral: [S]B - [k]A = [S]B, so (encode([S]B), S) holds for every message.
  const KeyPair kp = key_pair_from_seed(0x42);
  for (const char* m : {"", "any", "other message"}) {
    // [scalar]B encodes to pub, so (pub, scalar) holds under A = neutral for any message.
    EXPECT_TRUE(*verify(neutral, bytes_of(m), concat(kp.pub, kp.scalar))) << m;
    EXPECT_TRUE(*verify(neutral, bytes_of(m), concat(neutral, kZeroScalar))) << m;
    // The same point as R, encoded otherwise, never matches.
    EXPECT_FALSE(*verify(neutral, bytes_of(m), concat(neutral_with_sign, kZeroScalar))) << m;
    EXPECT_FALSE(*verify(neutral, bytes_of(m), concat(neutral_y_plus_p, kZeroScalar))) << m;
  }

  // A of order 2, S = 0: [S]B - [k]A is A when k mod L is odd and the neutral point when even.
  // A cofactored check would take every such signature with R = neutral.
  int odd = 0;
  int even = 0;
  // 24 messages times two values of R give 48 cases; the counters then show that both parities of
  // k came up, so both branches were checked.
  for (int i = 0; i < 24; ++i) {
    const Bytes m = bytes_of("message " + std::to_string(i));
    for (const Bytes& r : {neutral, order_two}) {
      const bool k_odd = k_is_odd(r, order_two, m);
      (k_odd ? odd : even)++;
      // True exactly when R equals -[k]A: the order-2 point needs odd k and the neutral point
      // needs even k; e.g. odd k with R = neutral gives false.
      const bool expected = (r == order_two) == k_odd;
      auto got = verify(order_two, m, concat(r, kZeroScalar));
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, expected) << "message " << i << (r == neutral ? " R = neutral" : " R = order-2 point");
    }
  }
  EXPECT_GT(odd, 0);
  EXPECT_GT(even, 0);
}

// Right, wrong and broken keys alternate three times, and the right key must still verify after a
// refusal and an error, so nothing from one call carries into the next.
TEST(Signature, EachCallDecidesAfreshWithItsOwnKey) {
  const Bytes message = from_hex(kVectors[2].message);
  const std::string signature = base64_encode(from_hex(kVectors[2].signature));
  const std::string right = base64_encode(from_hex(kVectors[2].pub));
  const std::string wrong = base64_encode(from_hex(kVectors[3].pub));
  // The key refused above as y without square root.
  const std::string broken = base64_encode(encoding(2, 0, 0));
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(*verify_signature_with_key(right, message, signature));
    EXPECT_FALSE(*verify_signature_with_key(wrong, message, signature));
    EXPECT_FALSE(verify_signature_with_key(broken, message, signature).ok());
    EXPECT_TRUE(*verify_signature_with_key(right, message, signature));
  }
}

// Reads the file as bytes and strips trailing CR and LF, so a key file that ends in a newline
// still compares equal; a missing file gives an empty string.
std::string read_trimmed(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST(Signature, BuiltInKeyAcceptsTheTestSigner) {
  // The checks below need the built-in key to be the one sign_with_test_key signs for, so any
  // other key skips the test instead of failing it.
  if (read_trimmed(std::string(QUILLMOR_TEST_KEYS_DIR) + "/signing-test.pub.b64") != QUILLMOR_SIGNING_KEY) {
    GTEST_SKIP() << "built with a signing key other than the test key";
  }
  const std::string manifest = R"({"profile":"x","client":{}})";
  const std::string signature = sign_with_test_key(manifest);
  // A 64-byte signature in padded base64.
  EXPECT_EQ(signature.size(), 88u);

  auto ok = verify_signature(manifest, signature);
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_TRUE(*ok);
  // The byte overload must agree with the string one.
  EXPECT_TRUE(*verify_signature(bytes_of(manifest), signature));
  EXPECT_FALSE(*verify_signature(manifest + " ", signature));
  EXPECT_FALSE(*verify_signature(manifest, signature + "\n"));

  // An empty message can be signed and verified, but that signature must not hold for a non-empty
  // manifest.
  const std::string empty_signature = sign_with_test_key(std::string_view());
  EXPECT_TRUE(*verify_signature(std::string_view(), empty_signature));
  EXPECT_FALSE(*verify_signature(manifest, empty_signature));
}

}  // namespace
}  // namespace quillmor
