// The hardware survey's sources on Linux: sysfs and procfs under a given root ("/" for the real
// machine, a prepared folder in tests).
#pragma once

#include "hwid/hardware_sources.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

// Where each member comes from, all below the root:
//   disks            sys/block/* with a `device` link; `size` * 512; serial from `serial`,
//                    `device/serial` or `device/vpd_pg80` (the first that is not empty)
//   monitor EDIDs    sys/class/drm/*/edid, connectors in byte order of their names
//   board serial     sys/class/dmi/id/board_serial
//   display adapters sys/bus/pci/devices/* of class 0x03 (display); name from pci.ids under
//                    usr/share/misc or usr/share/hwdata, else `label`, else the vendor and device
//                    ids; memory = the driver's `mem_info_vram_total` where it is a positive
//                    number, else the largest prefetchable memory region of `resource`
//   memory           proc/meminfo MemTotal
//   processors       sys/devices/system/cpu/online with each processor's topology/
//                    physical_package_id and topology/core_id
//   clock            sys/devices/system/cpu/cpuN/cpufreq/cpuinfo_max_freq (kHz)
class LinuxHardwareSources final : public HardwareSources {
 public:
  explicit LinuxHardwareSources(std::filesystem::path root = "/");

  // "sysfs: {os error}" or "procfs: {os error}" when either tree cannot be opened at all.
  Result<void, std::string> open() override;
  std::vector<DiskSource> disks() override;
  std::vector<std::vector<std::uint8_t>> monitor_edids() override;
  std::optional<std::string> board_serial() override;
  std::vector<DisplayAdapterSource> display_adapters() override;
  std::optional<MemorySource> total_memory() override;
  std::vector<LogicalProcessorSource> logical_processors() override;
  std::vector<std::uint64_t> max_clocks_khz() override;

 private:
  std::vector<std::int64_t> online_cpus() const;

  std::filesystem::path root_;
};

// --- readers of the kernel's text formats -------------------------------------------------------

// A CPU list such as "0-3,8,10-11"; absent when malformed or absurdly large.
std::optional<std::vector<std::int64_t>> parse_cpu_list(std::string_view text);

// The size of the largest prefetchable memory region among the six base address registers of a
// PCI device's `resource` file; 0 when there is none.
std::uint64_t largest_prefetchable_region(std::string_view resource);

// The unit serial number of a SCSI VPD page 0x80 (the 4-byte header removed, cut at a NUL);
// absent when the page is too short.
std::optional<std::string> vpd_page80_serial(std::span<const std::uint8_t> page);

// The MemTotal line of /proc/meminfo.
std::optional<MemorySource> parse_meminfo_total(std::string_view meminfo);

// "{vendor name} {device name}" from the text of a pci.ids database, "{vendor name} Device 1f2e"
// when only the vendor is listed; absent when the vendor is not.
std::optional<std::string> pci_ids_name(std::string_view database, std::uint32_t vendor, std::uint32_t device);

}  // namespace quillmor
