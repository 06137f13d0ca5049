// The signed-in player's session. At most one exists, in AppState's session slot.
#pragma once

#include <cstdint>
#include <string>

namespace quillmor {

// Overwrites the string's whole buffer with zeros, then empties it.
void wipe_string(std::string& text);

struct Session {
  std::string token;
  std::string refreshToken;
  std::string username;
  std::string uuid;        // empty when the server sent null
  std::int64_t exp = 0;    // Unix seconds from the access token's payload; 0 when unreadable
  bool remember = false;   // the flag it was made with; reused when "play" renews the tokens

  Session() = default;
  Session(const Session&) = default;
  Session(Session&&) noexcept = default;
  // Wipes the tokens it replaces before copying (a longer copy would free them unwiped).
  Session& operator=(const Session& other);
  Session& operator=(Session&&) noexcept = default;
  ~Session();
};

}  // namespace quillmor
