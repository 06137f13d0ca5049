#include "api/api_base.h"

#include "api/http_client.h"
#include "build_config.h"

#include <chrono>

namespace quillmor {

namespace {

constexpr std::size_t kProbeSize = 131'072;
bool probe_passes(const HttpClient& client, const std::string& candidate, std::chrono::milliseconds limit) {
  HttpRequest request;
  request.url = candidate + "/api/launcher/probe";
  request.timeout = limit;
  bool accepted = false;
  std::size_t received = 0;
  // The body is only counted, and the transfer stops at a refusal's first byte or at the first
  // byte beyond the expected size.
  request.stream_if = [&accepted](const HttpResponse& head) {
    accepted = head.status >= 200 && head.status <= 299;
    return true;
  };
  request.body_sink = [&](std::string_view piece) {
    if (!accepted) return false;
    received += piece.size();
    return received <= kProbeSize;
  };
  auto reply = client.send(request);
  if (!reply) return false;
  // An empty body never reaches stream_if: judge the status here as well.
  return reply->status >= 200 && reply->status <= 299 && received == kProbeSize;
}

}  // namespace

std::vector<std::string> api_base_urls() {
  return {std::string("https://") + QUILLMOR_API_HOST, std::string("https://") + QUILLMOR_SITE_HOST};
}

void select_api_base(ApiClient& api, std::chrono::milliseconds limit) {
  std::lock_guard lock(api.choice_mutex());
  if (api.chosen()) return;
  for (const std::string& candidate : api_base_urls()) {
    if (probe_passes(api.client(), candidate, limit)) {
      api.set_base(candidate);
      break;
    }
  }
  api.chosen() = true;
}

void probe_api_endpoint(std::shared_ptr<ApiClient> api) {
  if (api) select_api_base(*api);
}

}  // namespace quillmor
