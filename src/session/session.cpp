#include "session/session.h"

#include <openssl/crypto.h>

namespace quillmor {

void wipe_string(std::string& text) {
  // capacity() covers the whole buffer, including bytes of an earlier, longer content.
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

Session::~Session() {
  wipe_string(token);
  wipe_string(refreshToken);
}

}  // namespace quillmor
