/*
 * Builds an error message from the caller's words plus the earliest queued OpenSSL error, then
 * empties the whole queue.
 */
#include "platform/openssl_error.h"

#include <openssl/err.h>

namespace quillmor {

std::string openssl_error_text(std::string_view what) {
  std::string text(what);
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

}  // namespace quillmor
