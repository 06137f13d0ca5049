// The setup step without the window: builds the one AppState.
#pragma once

#include "app/app_state.h"
#include "app/command_error.h"

#include <functional>
#include <memory>
#include <string>

namespace quillmor {

// HTTP client, initial API base (the site host), device key, hardware survey on a thread of its
// own, settings. A failure of the client, the key or the survey is returned; the caller writes
// "init failed: {message}" to standard error and ends the process.
struct SetupSources {
  // The hardware survey; tests replace it to make it fail.
  std::function<Result<HardwareInfo, std::string>()> survey = collect_hardware_info;
};

Result<std::shared_ptr<AppState>> build_app_state(const SetupSources& sources = {});

}  // namespace quillmor
