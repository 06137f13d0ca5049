// The process's resident memory as the benchmarks read it.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace quillmor::bench {

// A line of /proc/self/status in KiB: "VmRSS" (resident now), "VmHWM" (the peak).
inline long status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// Starts the peak (VmHWM) again from the resident memory now.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace quillmor::bench
