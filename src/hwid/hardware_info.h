// The machine description sent with every device proof, collected once at start-up.
#pragma once

#include "app/command_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quillmor {

struct HardwareInfo {
  std::int32_t bitness = 64;
  std::int64_t totalMemory = 0;          // bytes; 0 when not available
  std::int32_t logicalProcessors = 0;    // 0 when not available
  std::int32_t physicalProcessors = 0;   // cores; 0 when not available
  std::int64_t processorMaxFreq = -1;    // hertz; -1 when not available
  bool battery = true;
  std::optional<std::string> hwDiskId;               // serial of the largest disk
  std::optional<std::string> displayId;              // first monitor's EDID, standard Base64
  std::optional<std::string> baseboardSerialNumber;  // always set; "unknown" when blank
  std::optional<std::string> graphicCard;            // adapter with the most memory

  bool operator==(const HardwareInfo&) const = default;
};

// The wire form: exactly ten members in ascending byte order of their names, absent strings as
// null. Strings are valid UTF-8 (the survey replaces anything else).
nlohmann::json hardware_to_json(const HardwareInfo& info);

// Surveys this machine (sysfs/procfs). The error text is the only fatal case: the sources
// cannot be opened at all. Every other missing source gives its member's fallback value.
Result<HardwareInfo, std::string> collect_hardware_info();

}  // namespace quillmor
