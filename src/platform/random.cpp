/*
 * Fills a buffer with random bytes from the kernel's getrandom, then OpenSSL's generator, and
 * aborts when both fail.
 */
#include "platform/random.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace quillmor {

namespace {

bool fill_from_kernel(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without this check a zero-byte answer would loop forever.
    if (got == 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool fill_from_openssl(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // RAND_bytes takes an int length, so larger spans go in INT_MAX-byte pieces.
    const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) return false;
    done += chunk;
  }
  return true;
}

}  // namespace

void fill_random(std::span<std::uint8_t> out) {
  // After a kernel failure partway through, OpenSSL refills the whole span.
  if (fill_from_kernel(out) || fill_from_openssl(out)) return;
  std::fputs("fatal: no working random source\n", stderr);
  std::abort();
}

}  // namespace quillmor
