// The setup step without the window: builds the one AppState.
#pragma once

#include "app/app_state.h"
#include "app/command_error.h"

#include <memory>

namespace quillmor {

// HTTP client, initial API base (the site host), device key, hardware survey on a thread of its
// own, settings. A failure of the client, the key or the survey is returned; the caller writes
// "init failed: {message}" to standard error and ends the process.
Result<std::shared_ptr<AppState>> build_app_state();

}  // namespace quillmor
