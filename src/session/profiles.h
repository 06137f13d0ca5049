// The profile list: the server's records, their reading and the list the page receives.
#pragma once

#include "app/command_error.h"
#include "app/json.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmor {

struct AppState;

struct ServerStatus {
  std::string name;
  std::uint32_t online = 0;
  std::uint32_t max = 0;
  bool up = false;
};

struct ApiProfile {
  std::string uuid;
  std::string title;
  std::string info;
  std::string version;
  std::vector<ServerStatus> servers;
};

struct ApiUser {
  std::string username;
  std::string uuid;
};

// The reply of GET "/api/launcher/profiles". Every member of every record is required.
struct ProfilesResponse {
  ApiUser user;
  std::vector<ApiProfile> profiles;
};

ReadError read_json_value(const Json& j, ServerStatus& out);
ReadError read_json_value(const Json& j, ApiProfile& out);
ReadError read_json_value(const Json& j, ApiUser& out);
ReadError read_json_value(const Json& j, ProfilesResponse& out);

// The list the page receives, as a JSON array in the order and with the member names below.
Json profile_list_json(const std::vector<ApiProfile>& profiles);
// Appends the compact JSON array the page receives: profiles and servers in the order given,
// members "uuid", "title", "info", "version", "servers" and "name", "online", "max", "up".
void write_profile_list(const std::vector<ApiProfile>& profiles, std::string& out);
// {"username":...,"uuid":...}
Json api_user_to_json(const ApiUser& user);

// The longest profile-list reply read: a list of many profiles with many servers each stays far
// below it; a longer reply is malformed ("network").
inline constexpr std::size_t kMaxProfilesReply = 8 * 1024 * 1024;
// The most values it may hold: a profile takes 6 and each of its servers 5 more, so even 500
// profiles of 10 servers each take under 30,000. More is malformed too: the count bounds the tree
// that reading builds (some 100 bytes a value), which the size cap alone would not.
inline constexpr JsonLimits kProfilesReplyLimits{100'000};

// GET "/api/launcher/profiles" with the session's token, holding the session lock for the whole
// request (so sign-out and the other session users wait for it). No session: "unauthorized".
Result<ProfilesResponse> fetch_profiles(AppState& state);

}  // namespace quillmor
