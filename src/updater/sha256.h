// Incremental SHA-256 (OpenSSL, hardware accelerated) answering 64 lower-case hex digits.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("SHA-256 unavailable");
    }
  }
  void update(const void* data, std::size_t length) { EVP_DigestUpdate(ctx_.get(), data, length); }
  void update(std::string_view piece) { update(piece.data(), piece.size()); }
  std::array<std::uint8_t, 32> digest() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length);
    return digest;
  }
  std::string hex_digest() {
    const auto digest = this->digest();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(64, '0');
    for (unsigned i = 0; i < 32; ++i) {
      text[2 * i] = kDigits[digest[i] >> 4];
      text[2 * i + 1] = kDigits[digest[i] & 15];
    }
    return text;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// Feeds `sha` an open file from its offset to its end, read through `buffer` (not empty); false
// with errno in `error` on a read failure.
inline bool hash_rest_of_file(int fd, Sha256& sha, std::vector<char>& buffer, int& error) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (got == 0) return true;
    sha.update(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace quillmor
