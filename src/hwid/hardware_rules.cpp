/*
 * Turns what a HardwareSources reports into a HardwareInfo and writes that out as JSON. Each rule
 * is a free function over plain values that share no state. survey_hardware calls open first and
 * stops on its error, then hands each source's answer to its rule. Text members go through
 * to_valid_utf8 when stored and again in hardware_to_json, so a HardwareInfo built elsewhere still
 * serializes as valid UTF-8. Numeric rules saturate or clamp instead of wrapping.
 */
#include "api/base64.h"
#include "app/utf8.h"
#include "hwid/hardware_sources.h"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <utility>
#include <variant>

namespace quillmor {
namespace {

// The ceiling for every derived byte and hertz value, because the wire fields are signed 64-bit.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Accepts either case; -1 tells the caller the pair is not hexadecimal.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// The zero test keeps the division from dividing by zero. Overflow is caught before multiplying:
// for a = 2^62 and b = 4, max / 4 is about 2.3e18, below a, so the result is kInt64Max.
std::int64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a > static_cast<std::uint64_t>(kInt64Max) / b) return kInt64Max;
  return static_cast<std::int64_t>(a * b);
}

// Counts above INT32_MAX become INT32_MAX, so the narrowing cast cannot wrap.
std::int32_t clamp_count(std::size_t n) {
  return static_cast<std::int32_t>(std::min<std::size_t>(n, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Works on whole UTF-8 sequences and stops at the first invalid one on either side, so malformed
// bytes are never trimmed away.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Step step = utf8_step(text, begin);
    if (!step.valid || !is_unicode_space(step.code_point)) break;
    begin += step.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The last sequence starts at most three continuation bytes back.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Utf8Step step = utf8_step(text, start);
    // A sequence is removed only if it decodes validly and ends exactly at end; a stray
    // continuation byte stops the trim.
    if (!step.valid || start + step.length != end || !is_unicode_space(step.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::uint64_t text_as_u64(std::string_view text) {
  std::string_view digits = trim_unicode_space(text);
  // The sign is removed before the empty test, so "+" alone gives 0.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: max is 18446744073709551615, so with value 1844674407370955161
    // and d 6 the bound (max - 6) / 10 = 1844674407370955160 is exceeded and the text gives 0.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    value = value * 10 + d;
  }
  return value;
}

std::string decode_hex_pair_serial(std::string_view serial) {
  if (serial.size() % 2 != 0) return std::string(serial);
  std::string decoded;
  decoded.reserve(serial.size() / 2);
  for (std::size_t i = 0; i < serial.size(); i += 2) {
    const int high = hex_digit(serial[i]);
    const int low = hex_digit(serial[i + 1]);
    if (high < 0 || low < 0) return std::string(serial);
    const int byte = high * 16 + low;
    // "4142" decodes to "AB", but "1F" stays "1F" because 0x1F is below 0x20. An empty serial
    // gives an empty result.
    if (byte < 0x20 || byte > 0x7F) return std::string(serial);
    decoded.push_back(static_cast<char>(byte));
  }
  return decoded;
}

std::optional<std::string> choose_disk_serial(std::span<const DiskSource> disks) {
  const DiskSource* taken = nullptr;
  std::uint64_t taken_size = 0;
  for (const DiskSource& disk : disks) {
    if (disk.sizeBytes > taken_size) {
      taken = &disk;
      taken_size = disk.sizeBytes;
    }
  }
  if (taken == nullptr) return std::nullopt;
  // With sizes 500 and 1000 and serials "X" and "3132", the second disk wins and gives "12".
  return decode_hex_pair_serial(taken->serial.value_or(""));
}

std::optional<std::string> choose_display_id(std::span<const std::vector<std::uint8_t>> edids) {
  // Short EDIDs, empty reads included, are skipped rather than ending the search.
  for (const auto& edid : edids) {
    if (edid.size() >= 2) return base64_encode(edid);
  }
  return std::nullopt;
}

std::string board_serial_value(const std::optional<std::string>& serial) {
  if (!serial || is_blank(*serial)) return "unknown";
  return *serial;
}

std::optional<std::string> choose_graphic_card(std::span<const DisplayAdapterSource> adapters) {
  const DisplayAdapterSource* taken = nullptr;
  std::uint64_t taken_memory = 0;
  for (const DisplayAdapterSource& adapter : adapters) {
    if (adapter.memoryBytes > taken_memory) {
      taken = &adapter;
      taken_memory = adapter.memoryBytes;
    }
  }
  if (taken == nullptr) return std::nullopt;
  // When no adapter has memory this test is never reached, so the result is absent rather than
  // "unknown".
  if (!taken->name || is_blank(*taken->name)) return "unknown";
  return *taken->name;
}

ProcessorCounts count_processors(std::span<const LogicalProcessorSource> processors) {
  // A processor whose package or core is unknown is keyed by its own number instead.
  using Key = std::variant<std::pair<std::int64_t, std::int64_t>, std::int64_t>;
  std::set<Key> cores;
  for (const auto& p : processors) {
    // For cpu 0 and 1 on package 0 core 0, plus cpu 2 with no core id, the keys are (0,0) twice
    // and 2, giving logical 3 and physical 2. The variant index keeps a lone number from equalling
    // a pair.
    if (p.package && p.core) {
      cores.insert(Key(std::in_place_index<0>, *p.package, *p.core));
    } else {
      cores.insert(Key(std::in_place_index<1>, p.cpu));
    }
  }
  return {clamp_count(processors.size()), clamp_count(cores.size())};
}

std::int64_t total_memory_bytes(const std::optional<MemorySource>& memory) {
  if (!memory) return 0;
  return saturating_product(memory->units, memory->unitBytes);
}

std::int64_t max_clock_hz(std::span<const std::uint64_t> clocks_khz) {
  if (clocks_khz.empty()) return -1;
  // 3,600,000 kHz becomes 3,600,000,000 Hz; the factor of 1000 is why saturation is needed.
  return saturating_product(*std::max_element(clocks_khz.begin(), clocks_khz.end()), 1000);
}

Result<HardwareInfo, std::string> survey_hardware(HardwareSources& sources) {
  if (auto opened = sources.open(); !opened) return opened.error();

  HardwareInfo info;
  const auto processors = sources.logical_processors();
  const ProcessorCounts counts = count_processors(processors);
  info.logicalProcessors = counts.logical;
  info.physicalProcessors = counts.physical;
  info.totalMemory = total_memory_bytes(sources.total_memory());
  info.processorMaxFreq = max_clock_hz(sources.max_clocks_khz());

  // Keeps absent apart from empty, and only repairs text that is present.
  const auto to_text = [](std::optional<std::string> text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    return to_valid_utf8(*text);
  };
  info.hwDiskId = to_text(choose_disk_serial(sources.disks()));
  info.displayId = choose_display_id(sources.monitor_edids());
  // board_serial_value never answers absent, which is why this member is always set.
  info.baseboardSerialNumber = to_valid_utf8(board_serial_value(sources.board_serial()));
  info.graphicCard = to_text(choose_graphic_card(sources.display_adapters()));
  // Fixed values, not read from the sources.
  info.bitness = 64;
  info.battery = true;
  return info;
}

nlohmann::json hardware_to_json(const HardwareInfo& info) {
  // Checks the text again, so a HardwareInfo not produced by survey_hardware still serializes as
  // valid UTF-8.
  const auto text = [](const std::optional<std::string>& value) -> nlohmann::json {
    if (!value) return nullptr;
    return to_valid_utf8(*value);
  };
  // nlohmann::json keeps object members in ascending byte order of their names.
  nlohmann::json out = nlohmann::json::object();
  out["baseboardSerialNumber"] = text(info.baseboardSerialNumber);
  out["battery"] = info.battery;
  out["bitness"] = info.bitness;
  out["displayId"] = text(info.displayId);
  out["graphicCard"] = text(info.graphicCard);
  out["hwDiskId"] = text(info.hwDiskId);
  out["logicalProcessors"] = info.logicalProcessors;
  out["physicalProcessors"] = info.physicalProcessors;
  out["processorMaxFreq"] = info.processorMaxFreq;
  out["totalMemory"] = info.totalMemory;
  return out;
}

}  // namespace quillmor
