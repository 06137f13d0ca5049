// A game server of a profile, as the signed launch parameters list it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmor {

struct ServerEntry {
  std::string address;
  std::uint16_t port = 0;
  bool is_default = false;
};

// The server a direct join goes to: the first marked default, else the first; none when empty.
inline const ServerEntry* preferred_server(const std::vector<ServerEntry>& servers) {
  if (servers.empty()) return nullptr;
  const auto it = std::find_if(servers.begin(), servers.end(), [](const ServerEntry& s) { return s.is_default; });
  return it != servers.end() ? &*it : &servers.front();
}

}  // namespace quillmor
