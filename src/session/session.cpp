#include "session/session.h"

#include <openssl/crypto.h>

namespace quillmor {

void wipe_string(std::string& text) {
  // capacity() covers the whole buffer, including bytes of an earlier, longer content.
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

Session& Session::operator=(const Session& other) {
  if (this == &other) return *this;
  Session copy(other);
  wipe_string(token);
  wipe_string(refreshToken);
  // Every member moves over; the wiped buffers go with `copy`, whose destructor wipes again.
  *this = std::move(copy);
  return *this;
}

Session::~Session() {
  wipe_string(token);
  wipe_string(refreshToken);
}

}  // namespace quillmor
