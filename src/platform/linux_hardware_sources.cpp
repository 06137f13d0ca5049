/*
 * Gathers Linux hardware facts from sysfs and procfs files under a chosen root folder: disks and
 * their serials, monitor EDIDs, the board serial, display adapters with names and memory, total
 * memory, and online processors with their topology and top clocks. Each method reads the files
 * again on every call. An unreadable or garbled file gives an empty list, nothing, or a skipped
 * entry rather than an error; only open() reports a failure. The text formats are parsed by
 * standalone functions that take text and touch no files, and online_cpus() supplies the processor
 * numbers that logical_processors() and max_clocks_khz() visit.
 */
#include "platform/linux_hardware_sources.h"

#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace quillmor {
namespace {

namespace fs = std::filesystem;

// Generous caps: sysfs attributes are a page at most, an EDID with every extension block is
// 32 KiB, and the PCI id database is a few MiB.
constexpr std::size_t kAttributeLimit = 64 * 1024;
// Only the pci.ids read in display_adapters() passes this larger cap; every other read uses
// kAttributeLimit.
constexpr std::size_t kPciIdsLimit = 16 * 1024 * 1024;
// Bounds both each processor number and the number of entries parse_cpu_list builds, and the
// processor numbers the fallback in online_cpus() accepts.
constexpr std::int64_t kCpuLimit = 65536;

// Reads at most `limit` bytes and silently drops the rest. A failed open or read gives nothing, a
// read interrupted by a signal is retried, and an empty file gives an empty string.
std::optional<std::string> read_file(const fs::path& path, std::size_t limit = kAttributeLimit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string data;
  char buffer[4096];
  while (data.size() < limit) {
    // Asking for no more than the room left keeps data.size() from ever passing `limit`.
    const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - data.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

// A text attribute: the kernel ends it with one line feed that is not part of the value.
std::optional<std::string> read_attribute(const fs::path& path) {
  auto text = read_file(path);
  // Only one trailing line feed is removed, so a value that itself ends in a line feed keeps the
  // rest.
  if (text && !text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

std::vector<std::uint8_t> to_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Entry names of a folder in byte order; empty when it cannot be read.
std::vector<std::string> list_folder(const fs::path& path) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code form, a folder that fails partway stops the loop and keeps the names read
  // so far.
  fs::directory_iterator it(path, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Sorting makes the order of disks, monitors and adapters independent of the order the kernel
  // lists them in.
  std::sort(names.begin(), names.end());
  return names;
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Hexadecimal with an optional 0x or 0X prefix and surrounding space allowed. For example,
// "0x030000" gives 0x30000, while "0x" alone keeps its x, so parsing stops early and gives
// nothing.
std::optional<std::uint64_t> parse_hex(std::string_view text) {
  text = trim_unicode_space(text);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Decimal. from_chars accepts a leading minus, so "-1" gives -1, while a plus sign or trailing
// text gives nothing.
std::optional<std::int64_t> parse_int(std::string_view text) {
  text = trim_unicode_space(text);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// True for "cpu0" or "cpu12", but false for "cpu", "cpufreq" and "cpuidle".
bool is_cpu_folder(std::string_view name) {
  if (name.size() <= 3 || name.substr(0, 3) != "cpu") return false;
  return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Lowercase and at least four digits, so 0x1a gives "001a", while a value above 0xFFFF gives more
// than four.
std::string hex4(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

// pci.ids lines are an id in four lowercase hex digits, two spaces, then the name, which is why
// callers take the name from offset 6.
bool starts_with_hex4(std::string_view line, std::uint32_t value) {
  return line.size() >= 6 && line.substr(0, 4) == hex4(value) && line.substr(4, 2) == "  ";
}

}  // namespace

// Parses the kernel's CPU list format into sorted, distinct numbers. For example, "0-3,8,2" gives
// 0 1 2 3 8. Blank text gives an empty list, not nothing; an empty item such as a trailing comma,
// a negative number, a reversed range or a number of 65536 or more makes the whole list nothing.
std::optional<std::vector<std::int64_t>> parse_cpu_list(std::string_view text) {
  text = trim_unicode_space(text);
  std::vector<std::int64_t> cpus;
  if (text.empty()) return cpus;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t dash = item.find('-');
    const auto first = parse_int(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : parse_int(item.substr(dash + 1));
    if (!first || !last || *first < 0 || *last < *first || *last >= kCpuLimit) return std::nullopt;
    for (std::int64_t cpu = *first; cpu <= *last; ++cpu) cpus.push_back(cpu);
    // The cap is checked before duplicates are removed, so overlapping ranges count twice toward
    // it.
    if (static_cast<std::int64_t>(cpus.size()) > kCpuLimit) return std::nullopt;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  return cpus;
}

// Each line of a PCI `resource` file is start, end and flags in hex. For example, "0xe0000000
// 0xefffffff 0x14220c" has both the memory and the prefetchable bit, giving 0x10000000 (256 MiB).
// Unused registers read as all zeros and fail the end > start test.
std::uint64_t largest_prefetchable_region(std::string_view resource) {
  constexpr std::uint64_t kMemory = 0x200;        // IORESOURCE_MEM
  constexpr std::uint64_t kPrefetchable = 0x2000;  // IORESOURCE_PREFETCH
  std::uint64_t largest = 0;
  // Lines 0 to 5 are the base address registers; the ROM and bridge windows follow.
  for (int line = 0; line < 6 && !resource.empty(); ++line) {
    const std::size_t end_of_line = resource.find('\n');
    std::string_view fields = resource.substr(0, end_of_line);
    resource.remove_prefix(end_of_line == std::string_view::npos ? resource.size() : end_of_line + 1);

    // Each pass takes the next space-separated token; a missing or non-hex token leaves that value
    // empty, and the line is skipped.
    std::optional<std::uint64_t> values[3];
    for (auto& value : values) {
      fields = trim_unicode_space(fields);
      const std::size_t space = fields.find(' ');
      value = parse_hex(fields.substr(0, space));
      fields.remove_prefix(space == std::string_view::npos ? fields.size() : space);
    }
    const auto& [start, end, flags] = values;
    if (!start || !end || !flags || *end <= *start) continue;
    if ((*flags & kMemory) == 0 || (*flags & kPrefetchable) == 0) continue;
    // The end address is inclusive, hence the +1.
    largest = std::max(largest, *end - *start + 1);
  }
  return largest;
}

// Bytes 2 and 3 of the page hold the big-endian length of the serial, which starts at byte 4. The
// length is clamped to the bytes actually present: a 12-byte page claiming 20 gives 8 bytes. The
// text is cut at its first NUL, and the result may be empty, which callers reject.
std::optional<std::string> vpd_page80_serial(std::span<const std::uint8_t> page) {
  if (page.size() < 4) return std::nullopt;
  const std::size_t length = std::min<std::size_t>((std::size_t{page[2]} << 8) | page[3], page.size() - 4);
  std::string serial(page.begin() + 4, page.begin() + 4 + static_cast<std::ptrdiff_t>(length));
  // find gives npos when there is no NUL, and min then keeps the whole string.
  serial.resize(std::min(serial.size(), serial.find('\0')));
  return serial;
}

// Uses the first line that starts with "MemTotal:". For example, "MemTotal:  16318248 kB" gives
// 16318248 units of 1024 bytes, and a bare number counts bytes. Any other unit gives nothing
// without looking further.
std::optional<MemorySource> parse_meminfo_total(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemTotal:";
  while (!meminfo.empty()) {
    const std::size_t end_of_line = meminfo.find('\n');
    std::string_view line = meminfo.substr(0, end_of_line);
    meminfo.remove_prefix(end_of_line == std::string_view::npos ? meminfo.size() : end_of_line + 1);
    if (line.substr(0, kKey.size()) != kKey) continue;

    line = trim_unicode_space(line.substr(kKey.size()));
    const std::size_t space = line.find(' ');
    const std::string_view number = line.substr(0, space);
    const std::string_view unit = space == std::string_view::npos ? "" : trim_unicode_space(line.substr(space));
    std::uint64_t unit_bytes = 0;
    if (unit.empty()) {
      unit_bytes = 1;
    } else if (unit == "kB") {
      unit_bytes = 1024;
    } else {
      return std::nullopt;
    }
    std::uint64_t units = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), units, 10);
    if (number.empty() || ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
    return MemorySource{units, unit_bytes};
  }
  return std::nullopt;
}

// Finds the vendor line at column 0, then looks only inside its block, which ends at the next
// non-blank, non-comment line without a leading tab. Given "abcd  Maker" followed by "\t1234
// Model", vendor 0xabcd and device 0x1234 give "Maker Model". A device missing from the block
// gives "Maker Device 1234", and an unknown vendor gives nothing.
std::optional<std::string> pci_ids_name(std::string_view database, std::uint32_t vendor, std::uint32_t device) {
  std::optional<std::string> vendor_name;
  while (!database.empty()) {
    const std::size_t end_of_line = database.find('\n');
    std::string_view line = database.substr(0, end_of_line);
    database.remove_prefix(end_of_line == std::string_view::npos ? database.size() : end_of_line + 1);
    // Tolerates a database saved with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    if (!vendor_name) {
      if (starts_with_hex4(line, vendor)) vendor_name = std::string(line.substr(6));
      continue;
    }
    // Inside the vendor's block: devices on one tab, their subsystems on two.
    if (line.front() != '\t') break;
    line.remove_prefix(1);
    // A subsystem line still starts with a tab after one is removed, so it never matches here.
    if (starts_with_hex4(line, device)) return *vendor_name + " " + std::string(line.substr(6));
  }
  if (!vendor_name) return std::nullopt;
  return *vendor_name + " Device " + hex4(device);
}

// Every path is built under root_, so a copy of the sysfs and procfs trees can stand in for the
// live system.
LinuxHardwareSources::LinuxHardwareSources(std::filesystem::path root) : root_(std::move(root)) {}

// Only checks that sys and proc open as folders, reporting the first failure as, for example,
// "sysfs: " plus the system's error text; the other methods do not depend on it having run.
Result<void, std::string> LinuxHardwareSources::open() {
  for (const auto& [folder, label] : {std::pair{"sys", "sysfs"}, std::pair{"proc", "procfs"}}) {
    UniqueFd fd(::open((root_ / folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::string(label) + ": " + os_error_text(errno);
  }
  return {};
}

// The `size` attribute counts 512-byte sectors whatever the disk's block size. The serial comes
// from `serial`, then `device/serial`, then SCSI VPD page 0x80, taking the first one that is not
// empty.
std::vector<DiskSource> LinuxHardwareSources::disks() {
  std::vector<DiskSource> disks;
  const fs::path block = root_ / "sys" / "block";
  for (const std::string& name : list_folder(block)) {
    const fs::path disk = block / name;
    // Loop, RAM, zram, device-mapper and software RAID devices have no `device` link.
    if (!path_exists(disk / "device")) continue;

    DiskSource source;
    const std::uint64_t sectors = text_as_u64(read_attribute(disk / "size").value_or(""));
    // A count that would overflow when multiplied by 512 leaves sizeBytes at its default.
    if (sectors <= std::numeric_limits<std::uint64_t>::max() / 512) source.sizeBytes = sectors * 512;

    for (const char* attribute : {"serial", "device/serial"}) {
      auto serial = read_attribute(disk / attribute);
      if (serial && !serial->empty()) {
        source.serial = std::move(serial);
        break;
      }
    }
    if (!source.serial) {
      if (auto page = read_file(disk / "device" / "vpd_pg80")) {
        auto serial = vpd_page80_serial(to_bytes(*page));
        if (serial && !serial->empty()) source.serial = std::move(serial);
      }
    }
    disks.push_back(std::move(source));
  }
  return disks;
}

std::vector<std::vector<std::uint8_t>> LinuxHardwareSources::monitor_edids() {
  std::vector<std::vector<std::uint8_t>> edids;
  const fs::path drm = root_ / "sys" / "class" / "drm";
  for (const std::string& name : list_folder(drm)) {
    // Connectors without a readable `edid` file, such as the card folders themselves, are skipped,
    // while one that reads as empty still adds an empty entry.
    if (auto edid = read_file(drm / name / "edid")) edids.push_back(to_bytes(*edid));
  }
  return edids;
}

std::optional<std::string> LinuxHardwareSources::board_serial() {
  // Readable by root only on most systems; the caller falls back to "unknown".
  return read_attribute(root_ / "sys" / "class" / "dmi" / "id" / "board_serial");
}

// The name comes from pci.ids, else the device's `label`, else "Device vvvv:dddd" from the raw
// ids, and an adapter with none of these has no name.
std::vector<DisplayAdapterSource> LinuxHardwareSources::display_adapters() {
  std::vector<DisplayAdapterSource> adapters;
  std::optional<std::string> database;
  // The database is read at most once per call, and only when an adapter with usable ids turns up.
  // After a failed read it stays empty and is not tried again.
  bool database_read = false;

  const fs::path devices = root_ / "sys" / "bus" / "pci" / "devices";
  for (const std::string& address : list_folder(devices)) {
    const fs::path device = devices / address;
    const auto device_class = parse_hex(read_attribute(device / "class").value_or(""));
    // The top byte of the 24-bit class is the PCI base class, and 0x03 is display controller; for
    // example, "0x030000" shifted right by 16 gives 0x03.
    if (!device_class || (*device_class >> 16) != 0x03) continue;

    DisplayAdapterSource adapter;
    const auto vendor_id = parse_hex(read_attribute(device / "vendor").value_or(""));
    const auto device_id = parse_hex(read_attribute(device / "device").value_or(""));
    // Ids wider than 16 bits would print as more than four digits and could never match a pci.ids
    // line.
    const bool ids_known = vendor_id && device_id && *vendor_id <= 0xFFFF && *device_id <= 0xFFFF;
    if (ids_known) {
      if (!database_read) {
        database_read = true;
        for (const char* path : {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids"}) {
          database = read_file(root_ / path, kPciIdsLimit);
          if (database) break;
        }
      }
      if (database) {
        adapter.name = pci_ids_name(*database, static_cast<std::uint32_t>(*vendor_id),
                                    static_cast<std::uint32_t>(*device_id));
      }
    }
    if (!adapter.name) {
      auto label = read_attribute(device / "label");
      // A label made only of spaces is treated as no label.
      if (label && !trim_unicode_space(*label).empty()) adapter.name = std::move(label);
    }
    if (!adapter.name && ids_known) {
      adapter.name = "Device " + hex4(static_cast<std::uint32_t>(*vendor_id)) + ":" +
                     hex4(static_cast<std::uint32_t>(*device_id));
    }
    // The driver's own figure where it gives one (amdgpu, among others): the prefetchable window
    // of a card without resizable BAR is 256 MiB whatever its memory.
    adapter.memoryBytes = text_as_u64(read_attribute(device / "mem_info_vram_total").value_or(""));
    if (adapter.memoryBytes == 0) {
      adapter.memoryBytes = largest_prefetchable_region(read_file(device / "resource").value_or(""));
    }
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

std::optional<MemorySource> LinuxHardwareSources::total_memory() {
  const auto meminfo = read_file(root_ / "proc" / "meminfo");
  if (!meminfo) return std::nullopt;
  return parse_meminfo_total(*meminfo);
}

// Reads the `online` summary, such as "0-7", and falls back to the per-folder scan when that file
// is missing or fails to parse.
std::vector<std::int64_t> LinuxHardwareSources::online_cpus() const {
  const fs::path cpu_root = root_ / "sys" / "devices" / "system" / "cpu";
  if (auto text = read_attribute(cpu_root / "online")) {
    if (auto cpus = parse_cpu_list(*text)) return std::move(*cpus);
  }
  // Without the summary, every processor folder whose own `online` is not "0" counts
  // (the boot processor often has no `online` file at all).
  std::vector<std::int64_t> cpus;
  for (const std::string& name : list_folder(cpu_root)) {
    if (!is_cpu_folder(name)) continue;
    const auto online = read_attribute(cpu_root / name / "online");
    // The comparison with 0 holds only for a parsed zero, so an unreadable or garbled `online`
    // counts the processor as online.
    if (online && parse_int(*online) == 0) continue;
    if (const auto number = parse_int(std::string_view(name).substr(3)); number && *number < kCpuLimit) {
      cpus.push_back(*number);
    }
  }
  std::sort(cpus.begin(), cpus.end());
  return cpus;
}

// package and core stay empty when their topology file is missing or not a decimal number.
std::vector<LogicalProcessorSource> LinuxHardwareSources::logical_processors() {
  const fs::path cpu_root = root_ / "sys" / "devices" / "system" / "cpu";
  std::vector<LogicalProcessorSource> processors;
  for (const std::int64_t cpu : online_cpus()) {
    const fs::path topology = cpu_root / ("cpu" + std::to_string(cpu)) / "topology";
    LogicalProcessorSource source;
    source.cpu = cpu;
    if (auto text = read_attribute(topology / "physical_package_id")) source.package = parse_int(*text);
    if (auto text = read_attribute(topology / "core_id")) source.core = parse_int(*text);
    processors.push_back(source);
  }
  return processors;
}

// One clock per online processor with a positive reading, in processor order, so the list can be
// shorter than the processor count.
std::vector<std::uint64_t> LinuxHardwareSources::max_clocks_khz() {
  const fs::path cpu_root = root_ / "sys" / "devices" / "system" / "cpu";
  std::vector<std::uint64_t> clocks;
  for (const std::int64_t cpu : online_cpus()) {
    const auto text = read_attribute(cpu_root / ("cpu" + std::to_string(cpu)) / "cpufreq" / "cpuinfo_max_freq");
    // 0 is what an unreadable or garbled value reads as; it says nothing about the clock.
    if (const std::uint64_t khz = text ? text_as_u64(*text) : 0; khz > 0) clocks.push_back(khz);
  }
  return clocks;
}

}  // namespace quillmor
