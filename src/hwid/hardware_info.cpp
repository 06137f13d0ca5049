/*
 * Runs the hardware survey over Linux sources rooted at the file system root.
 */
#include "hwid/hardware_info.h"

#include "hwid/hardware_sources.h"
#include "platform/linux_hardware_sources.h"

namespace quillmor {

Result<HardwareInfo, std::string> collect_hardware_info() {
  LinuxHardwareSources sources("/");
  return survey_hardware(sources);
}

}  // namespace quillmor
