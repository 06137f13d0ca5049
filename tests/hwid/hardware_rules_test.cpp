/*
 * Tests the rules that turn hardware readings into a HardwareInfo record and its JSON. Text
 * helpers parse numbers, trim white space, repair UTF-8 and decode hex-pair serials. Choice rules
 * pick the disk, display, board, graphics card, processor counts, memory and clock.
 * survey_hardware is run over FakeSources: it fails only when open fails, and each empty source
 * leaves its field at a fallback. Parameterised suites name each case after its name member
 * through case_name, and PrintTo keeps failure output to that name.
 */
#include "hwid/hardware_info.h"
#include "hwid/hardware_sources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillmor {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
// The UTF-8 form of U+FFFD, the character that stands in for invalid bytes.
const std::string kReplacement = "\xEF\xBF\xBD";

// Uses the case's name as the gtest name suffix, so names must be unique and hold only letters,
// digits and underscores.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// --- text rules ---------------------------------------------------------------------------------

struct NumberCase {
  std::string name;
  friend std::ostream& operator<<(std::ostream& os, const NumberCase& c) { return os << c.name; }
  std::string text;
  std::uint64_t expected;
};
// Test names show the case, not a byte dump of it.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class TextAsU64Test : public testing::TestWithParam<NumberCase> {};

TEST_P(TextAsU64Test, ReadsOnlyPlainDecimals) { EXPECT_EQ(text_as_u64(GetParam().text), GetParam().expected); }

// Only plain decimal text is read: Unicode white space around it is trimmed and one leading plus
// is allowed. A minus, a second sign, inner space, hex, non-ASCII digits, blank text or anything
// above 18446744073709551615 gives 0, the same as the text 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextAsU64Test,
    testing::Values(NumberCase{"plain", "512110190592", 512110190592},
                    NumberCase{"spaces_around", "  123 \n", 123},
                    NumberCase{"unicode_spaces_around", "\xC2\xA0" "7\xE2\x80\x83", 7},
                    NumberCase{"plus_sign", "+42", 42},
                    NumberCase{"zero", "0", 0},
                    NumberCase{"largest", "18446744073709551615", kU64Max},
                    NumberCase{"above_largest", "18446744073709551616", 0},
                    NumberCase{"far_above_largest", "99999999999999999999999", 0},
                    NumberCase{"letter_after_digits", "12a", 0},
                    NumberCase{"space_inside", "1 2", 0},
                    NumberCase{"empty", "", 0},
                    NumberCase{"white_space_only", " \t ", 0},
                    NumberCase{"plus_alone", "+", 0},
                    NumberCase{"minus_alone", "-", 0},
                    NumberCase{"negative", "-5", 0},
                    NumberCase{"two_signs", "++1", 0},
                    NumberCase{"space_after_sign", "+ 1", 0},
                    NumberCase{"hexadecimal", "0x10", 0},
                    NumberCase{"non_ascii_digit", "\xD9\xA3", 0}),
    case_name<NumberCase>);

struct TextCase {
  std::string name;
  friend std::ostream& operator<<(std::ostream& os, const TextCase& c) { return os << c.name; }
  std::string input;
  std::string expected;
};
// Test names show the case, not a byte dump of it.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TrimUnicodeSpaceTest : public testing::TestWithParam<TextCase> {};

TEST_P(TrimUnicodeSpaceTest, TrimsWhiteSpaceOnly) {
  EXPECT_EQ(std::string(trim_unicode_space(GetParam().input)), GetParam().expected);
}

// White space, ASCII or Unicode, is trimmed from both ends. Trimming stops at the zero-width
// space, which is not white space, and at an invalid or cut-off byte sequence, which is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimUnicodeSpaceTest,
    testing::Values(TextCase{"ascii", " \t\r\n x y \v\f", "x y"},
                    TextCase{"no_break_and_ideographic", "\xC2\xA0x\xE3\x80\x80", "x"},
                    TextCase{"next_line_and_line_separator", "\xC2\x85x\xE2\x80\xA8", "x"},
                    TextCase{"zero_width_space_is_not_white_space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
                    TextCase{"invalid_byte_stops_trimming", "x\xFF ", "x\xFF"},
                    TextCase{"truncated_sequence_at_end_kept", "x \xE3\x80", "x \xE3\x80"},
                    TextCase{"only_spaces", " \xE2\x80\x89 ", ""},
                    TextCase{"empty", "", ""}),
    case_name<TextCase>);

class ValidUtf8Test : public testing::TestWithParam<TextCase> {};

TEST_P(ValidUtf8Test, ReplacesEachMaximalInvalidPartOnce) {
  EXPECT_EQ(to_valid_utf8(GetParam().input), GetParam().expected);
}

// Each maximal invalid part becomes one U+FFFD. A cut-off but well-begun sequence such as E2 82 is
// one part. An overlong lead, a surrogate or a value above U+10FFFF can never begin a valid
// sequence, so each of its bytes is replaced on its own. NUL is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidUtf8Test,
    testing::Values(TextCase{"ascii", "WD-W 123", "WD-W 123"},
                    TextCase{"cyrillic_and_emoji", "Ж\xF0\x9F\x98\x80", "Ж\xF0\x9F\x98\x80"},
                    TextCase{"nul_kept", std::string("a\0b", 3), std::string("a\0b", 3)},
                    TextCase{"stray_byte", "a\xFF" "b", "a" + kReplacement + "b"},
                    TextCase{"lone_continuation", "\x80", kReplacement},
                    TextCase{"truncated_three_byte", "\xE2\x82" "A", kReplacement + "A"},
                    TextCase{"truncated_at_end", "A\xF0\x9F\x98", "A" + kReplacement},
                    TextCase{"overlong_two_byte", "\xC0\xAF", kReplacement + kReplacement},
                    TextCase{"overlong_three_byte", "\xE0\x80\xAF", kReplacement + kReplacement + kReplacement},
                    TextCase{"surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
                    TextCase{"above_unicode", "\xF4\x90\x80\x80",
                             kReplacement + kReplacement + kReplacement + kReplacement},
                    TextCase{"lead_then_ascii", "\xC3(", kReplacement + "("}),
    case_name<TextCase>);

class HexPairSerialTest : public testing::TestWithParam<TextCase> {};

TEST_P(HexPairSerialTest, DecodesOnlyPrintableHexPairs) {
  EXPECT_EQ(decode_hex_pair_serial(GetParam().input), GetParam().expected);
}

// Text is decoded as hex pairs only when its length is even, every character is a hex digit of
// either case and every byte falls in 0x20..0x7F. Otherwise it comes back unchanged, spaces
// included. For example, 1F41 stays because 0x1F is below 0x20.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexPairSerialTest,
    testing::Values(TextCase{"printable", "57442D57", "WD-W"},
                    TextCase{"space_inside", "41202D42", "A -B"},
                    TextCase{"lower_case_digits", "6a6b", "jk"},
                    TextCase{"delete_is_still_taken", "7F41", "\x7F" "A"},
                    TextCase{"odd_length", "57442D5", "57442D5"},
                    TextCase{"not_hex", "57Z8", "57Z8"},
                    TextCase{"control_byte", "1F41", "1F41"},
                    TextCase{"above_ascii", "8041", "8041"},
                    TextCase{"plain_serial_of_even_length", "S4EWNX0R", "S4EWNX0R"},
                    TextCase{"spaces_not_trimmed", " 5741 ", " 5741 "},
                    TextCase{"empty", "", ""}),
    case_name<TextCase>);

// --- choices ------------------------------------------------------------------------------------

struct DiskCase {
  std::string name;
  friend std::ostream& operator<<(std::ostream& os, const DiskCase& c) { return os << c.name; }
  std::vector<DiskSource> disks;
  std::optional<std::string> expected;
};
// Test names show the case, not a byte dump of it.
void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

class DiskChoiceTest : public testing::TestWithParam<DiskCase> {};

TEST_P(DiskChoiceTest, TakesTheFirstStrictlyLargest) {
  EXPECT_EQ(choose_disk_serial(GetParam().disks), GetParam().expected);
}

// The first disk strictly larger than every earlier one wins, and size 0 never counts. No disk
// above 0 gives nullopt, and a winner without a serial gives an empty string. The chosen serial is
// hex-pair decoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiskChoiceTest,
    testing::Values(DiskCase{"none", {}, std::nullopt},
                    DiskCase{"only_size_zero", {{0, "A"}, {0, "B"}}, std::nullopt},
                    DiskCase{"larger_later", {{100, "small"}, {200, "big"}}, "big"},
                    DiskCase{"larger_first", {{200, "big"}, {100, "small"}}, "big"},
                    DiskCase{"equal_largest_first_wins", {{50, "x"}, {300, "first"}, {300, "second"}}, "first"},
                    DiskCase{"largest_without_serial", {{100, "small"}, {200, std::nullopt}}, ""},
                    DiskCase{"empty_serial_is_not_absent", {{1, ""}}, ""},
                    DiskCase{"serial_hex_decoded", {{1, "57442D57"}}, "WD-W"},
                    DiskCase{"size_zero_never_beats_nothing", {{0, "zero"}, {1, "one"}}, "one"}),
    case_name<DiskCase>);

// Entries shorter than two bytes are skipped, and the first remaining one is base64-encoded. Its 8
// bytes give 12 characters with one padding sign, and the later two-byte entry is never reached.
TEST(DisplayIdTest, FirstEdidOfAtLeastTwoBytesInBase64) {
  EXPECT_EQ(choose_display_id(std::vector<std::vector<std::uint8_t>>{}), std::nullopt);
  EXPECT_EQ(choose_display_id(std::vector<std::vector<std::uint8_t>>{{}, {0x00}}), std::nullopt);

  const std::vector<std::vector<std::uint8_t>> edids = {
      {},
      {0x42},
      {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
      {0x00, 0x01},
  };
  EXPECT_EQ(choose_display_id(edids), "AP///////wA=");
}

struct BoardCase {
  std::string name;
  friend std::ostream& operator<<(std::ostream& os, const BoardCase& c) { return os << c.name; }
  std::optional<std::string> serial;
  std::string expected;
};
// Test names show the case, not a byte dump of it.
void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.name; }

class BoardSerialTest : public testing::TestWithParam<BoardCase> {};

TEST_P(BoardSerialTest, BlankIsUnknownOtherwiseUntrimmed) {
  EXPECT_EQ(board_serial_value(GetParam().serial), GetParam().expected);
}

// A missing serial, or one that is empty or only Unicode white space, becomes unknown. Any other
// serial is returned with its surrounding spaces kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardSerialTest,
    testing::Values(BoardCase{"unreadable", std::nullopt, "unknown"},
                    BoardCase{"empty", "", "unknown"},
                    BoardCase{"three_spaces", "   ", "unknown"},
                    BoardCase{"tabs_and_line_feeds", "\t\n", "unknown"},
                    BoardCase{"ideographic_space", "\xE3\x80\x80", "unknown"},
                    BoardCase{"spaces_kept", " PF2ABC12 ", " PF2ABC12 "},
                    BoardCase{"plain", "PF2ABC12", "PF2ABC12"}),
    case_name<BoardCase>);

struct AdapterCase {
  std::string name;
  friend std::ostream& operator<<(std::ostream& os, const AdapterCase& c) { return os << c.name; }
  std::vector<DisplayAdapterSource> adapters;
  std::optional<std::string> expected;
};
// Test names show the case, not a byte dump of it.
void PrintTo(const AdapterCase& c, std::ostream* os) { *os << c.name; }

class GraphicCardTest : public testing::TestWithParam<AdapterCase> {};

TEST_P(GraphicCardTest, TakesTheFirstWithStrictlyMostMemory) {
  EXPECT_EQ(choose_graphic_card(GetParam().adapters), GetParam().expected);
}

// As with disks, the first adapter with strictly more memory wins and 0 never counts. 2^31 beats
// 2^31 − 1. A missing or blank name becomes unknown, and a padded name is kept as is.
INSTANTIATE_TEST_SUITE_P(
    Cases, GraphicCardTest,
    testing::Values(AdapterCase{"none", {}, std::nullopt},
                    AdapterCase{"all_without_memory", {{"A", 0}, {"B", 0}}, std::nullopt},
                    AdapterCase{"more_memory_later", {{"Integrated", 256u << 20}, {"Discrete", 16ull << 30}}, "Discrete"},
                    AdapterCase{"equal_memory_first_wins", {{"First", 1u << 30}, {"Second", 1u << 30}}, "First"},
                    AdapterCase{"two_to_the_31", {{"Small", (1ull << 31) - 1}, {"Big", 1ull << 31}}, "Big"},
                    AdapterCase{"missing_name", {{std::nullopt, 1}}, "unknown"},
                    AdapterCase{"blank_name", {{"  ", 1}}, "unknown"},
                    AdapterCase{"name_untrimmed", {{" GPU ", 1}}, " GPU "}),
    case_name<AdapterCase>);

// logical is the number of entries. physical counts distinct pairs of the second and third
// members, package and core. An entry missing either counts as a core of its own, so the last case
// is one shared core plus two, making 3.
TEST(ProcessorCountTest, CountsLogicalProcessorsAndDistinctCores) {
  using P = LogicalProcessorSource;
  struct Case {
    const char* name;
    std::vector<P> processors;
    std::int32_t logical;
    std::int32_t physical;
  };
  const Case cases[] = {
      {"none", {}, 0, 0},
      {"two_threads_per_core", {{0, 0, 0}, {1, 0, 1}, {2, 0, 0}, {3, 0, 1}}, 4, 2},
      {"same_core_ids_in_two_packages", {{0, 0, 0}, {1, 0, 1}, {2, 1, 0}, {3, 1, 1}}, 4, 4},
      {"unknown_topology_counts_as_own_core",
       {{0, 0, 0}, {1, 0, 0}, {2, std::nullopt, 0}, {3, 0, std::nullopt}},
       4,
       3},
  };
  for (const Case& c : cases) {
    const ProcessorCounts counts = count_processors(c.processors);
    EXPECT_EQ(counts.logical, c.logical) << c.name;
    EXPECT_EQ(counts.physical, c.physical) << c.name;
  }
}

// Memory is count times unit, clamped at INT64_MAX instead of wrapping, and 0 with no source. The
// clock is the largest kHz value times 1000, clamped the same way, and -1 for an empty list. For
// example, 4200000 kHz gives 4200000000 Hz.
TEST(MemoryAndClockTest, SaturateAndFallBack) {
  EXPECT_EQ(total_memory_bytes(std::nullopt), 0);
  EXPECT_EQ(total_memory_bytes(MemorySource{24682156, 1024}), 24682156LL * 1024);
  EXPECT_EQ(total_memory_bytes(MemorySource{0, 1024}), 0);
  EXPECT_EQ(total_memory_bytes(MemorySource{static_cast<std::uint64_t>(kI64Max) / 1024 + 1, 1024}), kI64Max);
  EXPECT_EQ(total_memory_bytes(MemorySource{kU64Max, kU64Max}), kI64Max);

  EXPECT_EQ(max_clock_hz(std::vector<std::uint64_t>{}), -1);
  EXPECT_EQ(max_clock_hz(std::vector<std::uint64_t>{3600000, 4200000, 800000}), 4200000000LL);
  EXPECT_EQ(max_clock_hz(std::vector<std::uint64_t>{kU64Max / 100}), kI64Max);
}

// --- the whole survey over made-up sources --------------------------------------------------------

struct FakeSources : HardwareSources {
  std::optional<std::string> open_error;
  std::vector<DiskSource> disk_list;
  std::vector<std::vector<std::uint8_t>> edids;
  std::optional<std::string> board;
  std::vector<DisplayAdapterSource> adapters;
  std::optional<MemorySource> memory;
  std::vector<LogicalProcessorSource> processors;
  std::vector<std::uint64_t> clocks;

  Result<void, std::string> open() override {
    if (open_error) return *open_error;
    return {};
  }
  std::vector<DiskSource> disks() override { return disk_list; }
  std::vector<std::vector<std::uint8_t>> monitor_edids() override { return edids; }
  std::optional<std::string> board_serial() override { return board; }
  std::vector<DisplayAdapterSource> display_adapters() override { return adapters; }
  std::optional<MemorySource> total_memory() override { return memory; }
  std::vector<LogicalProcessorSource> logical_processors() override { return processors; }
  std::vector<std::uint64_t> max_clocks_khz() override { return clocks; }
};

// A failed open gives its message as the error even though memory is set, and no record comes
// back.
TEST(SurveyTest, OpenFailureIsTheOnlyError) {
  FakeSources sources;
  sources.open_error = "sysfs: No such file or directory (os error 2)";
  sources.memory = MemorySource{1, 1};
  auto result = survey_hardware(sources);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "sysfs: No such file or directory (os error 2)");
}

// With every source empty the record holds only fallbacks: 64-bit, battery true, 0 memory and
// counts, clock -1, board unknown, and no text for the optional fields.
TEST(SurveyTest, EveryMissingSourceGivesItsFallback) {
  FakeSources sources;
  auto result = survey_hardware(sources);
  ASSERT_TRUE(result.ok()) << result.error();

  HardwareInfo expected;
  expected.bitness = 64;
  expected.totalMemory = 0;
  expected.logicalProcessors = 0;
  expected.physicalProcessors = 0;
  expected.processorMaxFreq = -1;
  expected.battery = true;
  expected.baseboardSerialNumber = "unknown";
  EXPECT_EQ(*result, expected);
}

// The larger disk's hex serial is decoded and the first EDID of two or more bytes is encoded. The
// board keeps its spaces and the bigger adapter wins. KiB become bytes, four threads sit on two
// cores, and the faster clock is times 1000.
TEST(SurveyTest, FillsEveryMemberFromItsSource) {
  FakeSources sources;
  sources.disk_list = {{128ull << 30, "small"}, {512ull << 30, "57442D57"}};
  sources.edids = {{}, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}};
  sources.board = " PF2ABC12 ";
  sources.adapters = {{"Intel UHD", 256u << 20}, {"NVIDIA GA102", 16ull << 30}};
  sources.memory = MemorySource{16384000, 1024};
  sources.processors = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 1}};
  sources.clocks = {4500000, 4700000};

  auto result = survey_hardware(sources);
  ASSERT_TRUE(result.ok()) << result.error();
  HardwareInfo expected;
  expected.totalMemory = 16384000LL * 1024;
  expected.logicalProcessors = 4;
  expected.physicalProcessors = 2;
  expected.processorMaxFreq = 4700000000LL;
  expected.hwDiskId = "WD-W";
  expected.displayId = "AP///////wA=";
  expected.baseboardSerialNumber = " PF2ABC12 ";
  expected.graphicCard = "NVIDIA GA102";
  EXPECT_EQ(*result, expected);
}

// Bytes that are not UTF-8 are repaired on the way into the record. That is what lets
// nlohmann::json dump, which throws on invalid UTF-8, run without an exception.
TEST(SurveyTest, BytesThatAreNotUtf8AreReplaced) {
  FakeSources sources;
  sources.disk_list = {{1, "SN\xFF" "1"}};
  sources.board = "\xC3(";
  sources.adapters = {{"GPU\xE2\x82", 1}};

  auto result = survey_hardware(sources);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->hwDiskId, "SN" + kReplacement + "1");
  EXPECT_EQ(result->baseboardSerialNumber, kReplacement + "(");
  EXPECT_EQ(result->graphicCard, "GPU" + kReplacement);
  EXPECT_NO_THROW((void)hardware_to_json(*result).dump());
}

// --- the wire form --------------------------------------------------------------------------------

TEST(HardwareJsonTest, TenMembersInByteOrderWithNulls) {
  // Keys come out in byte order, as nlohmann::json keeps objects sorted by key. Unset optional
  // text is null, while an empty disk id stays an empty string.
  HardwareInfo absent;
  absent.baseboardSerialNumber = "unknown";
  EXPECT_EQ(hardware_to_json(absent).dump(),
            R"({"baseboardSerialNumber":"unknown","battery":true,"bitness":64,"displayId":null,)"
            R"("graphicCard":null,"hwDiskId":null,"logicalProcessors":0,"physicalProcessors":0,)"
            R"("processorMaxFreq":-1,"totalMemory":0})");

  HardwareInfo full;
  full.totalMemory = 34359738368;
  full.logicalProcessors = 16;
  full.physicalProcessors = 8;
  full.processorMaxFreq = 4700000000;
  full.hwDiskId = "";
  full.displayId = "AP///////wA=";
  full.baseboardSerialNumber = " PF2 ";
  full.graphicCard = "Видеокарта";
  EXPECT_EQ(hardware_to_json(full).dump(),
            R"({"baseboardSerialNumber":" PF2 ","battery":true,"bitness":64,"displayId":"AP///////wA=",)"
            R"("graphicCard":"Видеокарта","hwDiskId":"","logicalProcessors":16,"physicalProcessors":8,)"
            R"("processorMaxFreq":4700000000,"totalMemory":34359738368})");
}

// hardware_to_json repairs the text itself, so a record built by hand with bad bytes still dumps.
// One stray byte gives one replacement, and the overlong pair gives two.
TEST(HardwareJsonTest, HandMadeRecordWithBadBytesStillDumps) {
  HardwareInfo info;
  info.baseboardSerialNumber = "\xFF";
  info.graphicCard = "\xC0\xAF";
  const nlohmann::json json = hardware_to_json(info);
  EXPECT_EQ(json.at("baseboardSerialNumber"), kReplacement);
  EXPECT_EQ(json.at("graphicCard"), kReplacement + kReplacement);
  EXPECT_NO_THROW((void)json.dump());
}

}  // namespace
}  // namespace quillmor
