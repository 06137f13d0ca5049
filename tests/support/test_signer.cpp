/*
 * Signs test data with an Ed25519 key whose 32-byte seed is read again on every call from a base64
 * file under the build's test-keys folder. The string overload reinterprets its characters as
 * bytes and forwards to the span overload. That overload builds the key, signs in one shot and
 * returns the base64 text of the signature.
 */
#include "support/test_signer.h"

#include "api/base64.h"
#include "storage/secret_bytes.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace quillmor {
namespace {

SecretBytes read_test_seed() {
  const std::string path = std::string(QUILLMOR_TEST_KEYS_DIR) + "/signing-test.seed.b64";
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  auto seed = base64_decode_strict(text);
  if (!seed || seed->size() != 32) throw std::runtime_error("bad test seed in " + path);
  SecretBytes out(seed->begin(), seed->end());
  // Once the seed lives in SecretBytes, both the decoded and the encoded copies are wiped.
  OPENSSL_cleanse(seed->data(), seed->size());
  OPENSSL_cleanse(text.data(), text.size());
  return out;
}

}  // namespace

std::string sign_with_test_key(std::span<const std::uint8_t> message) {
  const SecretBytes seed = read_test_seed();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::uint8_t signature[64];
  std::size_t length = sizeof signature;
  // For an empty message a one-byte dummy is passed, so EVP_DigestSign never gets a null data
  // pointer; with a size of zero it is not read.
  static const std::uint8_t kNoBytes = 0;
  if (!key || !md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), signature, &length, message.empty() ? &kNoBytes : message.data(),
                     message.size()) != 1 ||
      length != sizeof signature) {
    throw std::runtime_error("signing with the test key failed");
  }
  return base64_encode(signature);
}

std::string sign_with_test_key(std::string_view message) {
  return sign_with_test_key(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

}  // namespace quillmor
