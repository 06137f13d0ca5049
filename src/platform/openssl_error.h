// OpenSSL's description of its latest failure, appended to our own words.
#pragma once

#include <string>
#include <string_view>

namespace quillmor {

// "what: <OpenSSL error text>", or just "what" when OpenSSL recorded nothing. Clears OpenSSL's
// error queue so the next failure starts afresh.
std::string openssl_error_text(std::string_view what);

}  // namespace quillmor
