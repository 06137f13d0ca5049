// What the hardware survey reads from the machine, behind an interface so that the rules that
// turn it into a HardwareInfo can be run on made-up machines.
#pragma once

#include "app/command_error.h"
#include "app/utf8.h"
#include "hwid/hardware_info.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

struct DiskSource {
  std::uint64_t sizeBytes = 0;        // 0 when unknown
  std::optional<std::string> serial;  // absent when the disk reports none
};

struct DisplayAdapterSource {
  std::optional<std::string> name;  // absent when nothing names the adapter
  std::uint64_t memoryBytes = 0;    // 0 when unknown
};

// One online logical processor and the core it runs on; a missing id means the kernel did not
// say, and the processor then counts as a core of its own.
struct LogicalProcessorSource {
  std::int64_t cpu = 0;
  std::optional<std::int64_t> package;
  std::optional<std::int64_t> core;
};

// Total physical memory as a count of units of a given size (kB lines of /proc/meminfo).
struct MemorySource {
  std::uint64_t units = 0;
  std::uint64_t unitBytes = 0;
};

class HardwareSources {
 public:
  virtual ~HardwareSources() = default;

  // The one check that may fail the survey: the system information cannot be reached at all.
  // Answers the error text.
  virtual Result<void, std::string> open() = 0;

  // Every real disk, in a stable order.
  virtual std::vector<DiskSource> disks() = 0;
  // The EDID bytes of each monitor connection in enumeration order (empty when none is read).
  virtual std::vector<std::vector<std::uint8_t>> monitor_edids() = 0;
  // The board serial as the firmware gives it; absent when it cannot be read.
  virtual std::optional<std::string> board_serial() = 0;
  virtual std::vector<DisplayAdapterSource> display_adapters() = 0;
  virtual std::optional<MemorySource> total_memory() = 0;
  virtual std::vector<LogicalProcessorSource> logical_processors() = 0;
  // Each online processor's highest rated clock in kHz, where the kernel knows it.
  virtual std::vector<std::uint64_t> max_clocks_khz() = 0;
};

// --- the rules, as pure functions ---------------------------------------------------------------

// Unicode white space (the White_Space property) removed at both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// A decimal size as text: white space trimmed, an optional "+", then digits only. Anything else
// (empty, a sign alone, "-", a letter, a value above 2^64 - 1) gives 0.
std::uint64_t text_as_u64(std::string_view text);

// A serial given as pairs of hexadecimal digits that spell printable ASCII (0x20 to 0x7F) is
// decoded; any other text (odd length, a non-hex pair, a byte outside that range) stays as it is.
std::string decode_hex_pair_serial(std::string_view serial);

// The serial of the largest disk: a disk is taken when its size is strictly greater than that of
// the one taken so far (starting at 0), so the first of equals wins and size 0 is never taken.
// A taken disk without a serial gives the empty text; no disk taken gives absent.
std::optional<std::string> choose_disk_serial(std::span<const DiskSource> disks);

// The first EDID of at least two bytes, in standard Base64; absent when none.
std::optional<std::string> choose_display_id(std::span<const std::vector<std::uint8_t>> edids);

// "unknown" when the serial is absent, empty or white space only; otherwise the text as read.
std::string board_serial_value(const std::optional<std::string>& serial);

// The name of the adapter with strictly the most memory (first of equals); absent when no adapter
// has memory above 0. A blank or missing name reads "unknown".
std::optional<std::string> choose_graphic_card(std::span<const DisplayAdapterSource> adapters);

struct ProcessorCounts {
  std::int32_t logical = 0;
  std::int32_t physical = 0;
};
// Logical: the number of processors; physical: distinct (package, core) pairs.
ProcessorCounts count_processors(std::span<const LogicalProcessorSource> processors);

// units * unitBytes, saturating at the largest signed 64-bit value; 0 when absent.
std::int64_t total_memory_bytes(const std::optional<MemorySource>& memory);

// The highest clock in hertz, saturating at the largest signed 64-bit value; -1 when none known.
std::int64_t max_clock_hz(std::span<const std::uint64_t> clocks_khz);

// Runs every rule over the sources. Fails only when `open` fails.
Result<HardwareInfo, std::string> survey_hardware(HardwareSources& sources);

}  // namespace quillmor
