// The choice of the API base for this run: the two candidates are probed once, in order.
#pragma once

#include "api/api_client.h"

#include <chrono>
#include <memory>

namespace quillmor {

// Probes the candidates of api_base_urls() in order unless a choice was already made this run
// (a caller that finds a probe running waits for it). The first candidate whose probe passes
// becomes the base; when none passes the base stays as it was. Either way the choice is made:
// no later call probes again. Never fails.
//
// A probe passes when, within 10 s, GET <candidate>/api/launcher/probe answers 200-299 with a
// body of exactly 131,072 bytes after decoding (reading stops at the first byte beyond).
// `limit` exists for tests of a silent host.
void select_api_base(ApiClient& api, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The background job "boot" starts: select_api_base on its own share of the client.
void probe_api_endpoint(std::shared_ptr<ApiClient> api);

}  // namespace quillmor
