/*
 * Reads the profile-list reply into ServerStatus, ApiProfile, ApiUser and ProfilesResponse records
 * and writes the profiles back out as the JSON array the page receives. Each reader builds a
 * RecordReader over a fixed list of member names and fills the record's fields by their index in
 * that list. fetch_profiles ties the parts together: under the session lock it sends the
 * authenticated GET with a time limit and a body cap, then parses the body as a ProfilesResponse
 * under a value-count limit.
 */
#include "session/profiles.h"

#include "api/api_request.h"
#include "app/app_state.h"

#include <mutex>

namespace quillmor {

namespace {

constexpr std::chrono::seconds kProfilesTimeout{30};

// Built anew on each call, with the code "unauthorized" that the page receives when the slot is
// empty.
CommandError not_signed_in() { return new_command_error("unauthorized", "Сначала войдите."); }

}  // namespace

// Every member is required, and the array form must hold all of them.
ReadError read_json_value(const Json& j, ServerStatus& out) {
  // Each required(i, ...) refers to the i-th name in this list, so the list and the calls below
  // must keep the same order.
  RecordReader r(j, "struct ServerStatus", {"name", "online", "max", "up"});
  r.required(0, out.name);
  r.required(1, out.online);
  r.required(2, out.max);
  r.required(3, out.up);
  return r.error();
}

ReadError read_json_value(const Json& j, ApiProfile& out) {
  RecordReader r(j, "struct ApiProfile", {"uuid", "title", "info", "version", "servers"});
  r.required(0, out.uuid);
  r.required(1, out.title);
  r.required(2, out.info);
  r.required(3, out.version);
  r.required(4, out.servers);
  return r.error();
}

ReadError read_json_value(const Json& j, ApiUser& out) {
  RecordReader r(j, "struct ApiUser", {"username", "uuid"});
  r.required(0, out.username);
  r.required(1, out.uuid);
  return r.error();
}

ReadError read_json_value(const Json& j, ProfilesResponse& out) {
  RecordReader r(j, "struct ProfilesResponse", {"user", "profiles"});
  r.required(0, out.user);
  r.required(1, out.profiles);
  return r.error();
}

// An empty vector gives [], and a profile with no servers gets "servers": [].
Json profile_list_json(const std::vector<ApiProfile>& profiles) {
  Json list = Json::array();
  for (const auto& profile : profiles) {
    Json servers = Json::array();
    for (const auto& server : profile.servers) {
      servers.push_back(
          Json{{"name", server.name}, {"online", server.online}, {"max", server.max}, {"up", server.up}});
    }
    list.push_back(Json{{"uuid", profile.uuid},
                        {"title", profile.title},
                        {"info", profile.info},
                        {"version", profile.version},
                        {"servers", std::move(servers)}});
  }
  return list;
}

void write_profile_list(const std::vector<ApiProfile>& profiles, std::string& out) {
  out += json_to_text(profile_list_json(profiles));
}

Json api_user_to_json(const ApiUser& user) { return Json{{"username", user.username}, {"uuid", user.uuid}}; }

Result<ProfilesResponse> fetch_profiles(AppState& state) {
  // Taken before the slot is checked and kept through the send, because the request is built from
  // the session's token.
  std::lock_guard lock(state.sessionMutex);
  if (!state.session) return not_signed_in();
  HttpRequest request = build_api_request(*state.api, "GET", "/api/launcher/profiles", state.session->token);
  request.timeout = kProfilesTimeout;
  request.max_body = kMaxProfilesReply;
  auto reply = send_api_request(*state.api, std::move(request));
  if (!reply) return std::move(reply).error();
  auto parsed = read_json_text<ProfilesResponse>(reply->body, kProfilesReplyLimits);
  // A body that arrived but does not read as a ProfilesResponse within kProfilesReplyLimits is
  // reported as a "network" error carrying the reader's text.
  if (!parsed) return network_error("error decoding response body: " + parsed.error().text);
  return std::move(parsed).value();
}

}  // namespace quillmor
