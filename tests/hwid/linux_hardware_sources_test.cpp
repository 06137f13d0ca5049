/*
 * Tests the Linux hardware reader against a fake file tree and tests the parsers for kernel text
 * formats directly on strings. FakeRoot makes a fresh temp folder holding sys/ and proc/, and its
 * helpers add files, folders and relative links. sources() then builds a LinuxHardwareSources on
 * that root, so every reader sees the tree as it is at that moment. survey_hardware turns the
 * reader's findings into a HardwareInfo, which the tests compare as a whole. The last test runs
 * collect_hardware_info on the real machine and checks only loose bounds.
 */
#include "api/base64.h"
#include "hwid/hardware_info.h"
#include "platform/linux_hardware_sources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillmor {
namespace {

namespace fs = std::filesystem;

// A made-up root with sys/ and proc/ folders that the reader is pointed at.
class FakeRoot : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so it needs the writable buffer from
    // data(), and afterwards the string holds the created path that becomes root_.
    std::string pattern = (fs::temp_directory_path() / "quillmor-hwid-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "sys");
    fs::create_directories(root_ / "proc");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps teardown from throwing when a test has already removed part of
    // the tree.
    fs::remove_all(root_, ec);
  }

  void write(const fs::path& relative, std::string_view content) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // any reader opens it.
    std::ofstream(path, std::ios::binary) << content;
  }
  void mkdir(const fs::path& relative) { fs::create_directories(root_ / relative); }
  // A relative link, as sysfs has them.
  void link(const fs::path& relative, const fs::path& target) {
    fs::create_directories((root_ / relative).parent_path());
    // The target stays relative and resolves from the link's own folder, so sysfs-style paths land
    // inside root_ and never in the host's /sys.
    fs::create_directory_symlink(target, root_ / relative);
  }

  // A block device with its `device` link into the devices tree.
  void disk(const std::string& name, std::string_view sectors) {
    mkdir("sys/devices/" + name + "/dev");
    // Example for "sda": sys/block/sda/device points at ../../devices/sda/dev, so a later write to
    // sys/block/sda/device/serial ends up in sys/devices/sda/dev/serial.
    link("sys/block/" + name + "/device", "../../devices/" + name + "/dev");
    // The size is in 512-byte sectors; the tests expect sizeBytes to equal sectors times 512.
    write("sys/block/" + name + "/size", std::string(sectors) + "\n");
  }
  void cpu(int number, int package, int core, std::optional<std::string> max_khz = std::nullopt) {
    const std::string base = "sys/devices/system/cpu/cpu" + std::to_string(number);
    write(base + "/topology/physical_package_id", std::to_string(package) + "\n");
    write(base + "/topology/core_id", std::to_string(core) + "\n");
    // The clock file is written only when given, which models a CPU without cpufreq.
    if (max_khz) write(base + "/cpufreq/cpuinfo_max_freq", *max_khz + "\n");
  }
  void pci_display(const std::string& address, std::string_view vendor, std::string_view device,
                   std::string_view resource, std::string_view device_class = "0x030000") {
    const std::string base = "sys/bus/pci/devices/" + address;
    write(base + "/class", std::string(device_class) + "\n");
    write(base + "/vendor", std::string(vendor) + "\n");
    write(base + "/device", std::string(device) + "\n");
    write(base + "/resource", resource);
  }

  LinuxHardwareSources sources() const { return LinuxHardwareSources(root_); }

  fs::path root_;
};

// Six BAR lines, the ROM line and one bridge window.
std::string resource_file(const std::vector<std::string>& bars) {
  std::string text;
  // The output always has eight lines, and missing entries are zero lines;
  // resource_file({kMemory16M}) gives that line followed by seven zero lines.
  for (std::size_t i = 0; i < 8; ++i) {
    text += i < bars.size() ? bars[i] : "0x0000000000000000 0x0000000000000000 0x0000000000000000";
    text += "\n";
  }
  return text;
}

const std::string kNoBar = "0x0000000000000000 0x0000000000000000 0x0000000000000000";
// 256 MiB prefetchable memory, 16 MiB plain memory, 16 GiB prefetchable 64-bit memory.
const std::string kPrefetch256M = "0x00000000c0000000 0x00000000cfffffff 0x000000000014220c";
const std::string kMemory16M = "0x00000000f6000000 0x00000000f6ffffff 0x0000000000040200";
// 0x63ffffffff - 0x6000000000 + 1 = 0x400000000, which is 16 GiB; it has the same flags as
// kPrefetch256M.
const std::string kPrefetch16G = "0x0000006000000000 0x00000063ffffffff 0x000000000014220c";

std::vector<std::uint8_t> edid(std::uint8_t marker) {
  std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  // Every image shares the fixed eight-byte header and is padded to 128 bytes with the marker, so
  // two displays differ only after the header.
  bytes.resize(128, marker);
  return bytes;
}
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST_F(FakeRoot, SurveysAWholeMachine) {
  // nvme0n1 has more sectors than sda, so its serial becomes hwDiskId even though sda has a serial
  // of its own.
  disk("nvme0n1", "1000215216");
  // Written through the device link; the expected value keeps the inner spaces and drops only the
  // newline.
  write("sys/block/nvme0n1/device/serial", "S4EWNX0R123456      \n");
  disk("sda", "500118192");
  write("sys/block/sda/serial", "WD-SMALLER\n");
  mkdir("sys/devices/virtual/block/loop0");
  // loop0's folder lies under devices/virtual, and its huge size must not win, so virtual block
  // devices are not counted.
  link("sys/block/loop0", "../devices/virtual/block/loop0");
  write("sys/block/loop0/size", "99999999999\n");

  mkdir("sys/class/drm/card0");
  // The expected displayId shows that the empty DP-1 file and the card0 folder without edid are
  // skipped, and that HDMI-A-1 is taken over HDMI-A-2.
  write("sys/class/drm/card0-DP-1/edid", "");
  write("sys/class/drm/card0-HDMI-A-1/edid", as_text(edid(0x11)));
  write("sys/class/drm/card0-HDMI-A-2/edid", as_text(edid(0x22)));
  // The expected value keeps the surrounding spaces and drops only the newline.
  write("sys/class/dmi/id/board_serial", " PF2ABC12 \n");

  pci_display("0000:00:02.0", "0x8086", "0x3e92", resource_file({kMemory16M, kNoBar, kPrefetch256M}));
  // NVIDIA maps 16 GiB and Intel 256 MiB, so graphicCard names the NVIDIA card, using the vendor
  // and device lines from pci.ids.
  pci_display("0000:01:00.0", "0x10de", "0x2204", resource_file({kMemory16M, kPrefetch16G}));
  // Not a display device, however much memory it maps.
  pci_display("0000:02:00.0", "0x10de", "0x1aef", resource_file({"0x0000008000000000 0x000000ffffffffff 0x000000000014220c"}),
              "0x040300");
  // Vendor lines start at the margin, device lines have one tab, subsystem lines have two tabs,
  // and "C" opens the class section.
  write("usr/share/misc/pci.ids",
        "# comment\n8086  Intel Corporation\n\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
        "10de  NVIDIA Corporation\n\t1aef  GA102 High Definition Audio Controller\n"
        "\t2204  GA102 [GeForce RTX 3090]\n\t\t1043 87b3  ROG Strix\n"
        "C 03  Display controller\n");

  // MemTotal is in kB, so totalMemory is 32768000 * 1024; MemFree is ignored.
  write("proc/meminfo", "MemTotal:       32768000 kB\nMemFree:         1000000 kB\n");
  // The online list "0-3" gives four logical CPUs, so cpu4 and its 5200000 kHz are left out; the
  // distinct (package, core) pairs (0,0) and (0,1) give two physical; the highest online clock,
  // 4700000 kHz, times 1000 gives 4700000000 Hz.
  write("sys/devices/system/cpu/online", "0-3\n");
  cpu(0, 0, 0, "3600000");
  cpu(1, 0, 1, "4700000");
  cpu(2, 0, 0, "3600000");
  cpu(3, 0, 1, "4700000");
  cpu(4, 0, 2, "5200000");  // offline

  auto reader = sources();
  auto result = survey_hardware(reader);
  ASSERT_TRUE(result.ok()) << result.error();

  HardwareInfo expected;
  expected.totalMemory = 32768000LL * 1024;
  expected.logicalProcessors = 4;
  expected.physicalProcessors = 2;
  expected.processorMaxFreq = 4700000000LL;
  expected.hwDiskId = "S4EWNX0R123456      ";
  expected.displayId = base64_encode(edid(0x11));
  expected.baseboardSerialNumber = " PF2ABC12 ";
  expected.graphicCard = "NVIDIA Corporation GA102 [GeForce RTX 3090]";
  EXPECT_EQ(*result, expected);
}

TEST_F(FakeRoot, EmptyTreesGiveEveryFallback) {
  auto reader = sources();
  auto result = survey_hardware(reader);
  ASSERT_TRUE(result.ok()) << result.error();
  HardwareInfo expected;
  // With nothing to read, every field keeps its default except the baseboard serial, which becomes
  // "unknown".
  expected.baseboardSerialNumber = "unknown";
  EXPECT_EQ(*result, expected);
}

TEST_F(FakeRoot, UnopenableTreesFailTheSurvey) {
  struct Case {
    const char* name;
    const char* remove;
    const char* file_instead;  // a file where the folder should be
    const char* expected;
  };
  const Case cases[] = {
      {"no_sys", "sys", nullptr, "sysfs: No such file or directory (os error 2)"},
      {"no_proc", "proc", nullptr, "procfs: No such file or directory (os error 2)"},
      {"sys_is_a_file", "sys", "sys", "sysfs: Not a directory (os error 20)"},
  };
  // Each case breaks the tree and expects the error to name the tree, then give the OS message and
  // errno.
  for (const Case& c : cases) {
    fs::remove_all(root_ / c.remove);
    if (c.file_instead) write(c.file_instead, "x");
    auto reader = sources();
    auto result = survey_hardware(reader);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
    fs::remove_all(root_ / c.remove);
    // Restore the folder so the next case starts from a whole tree.
    mkdir(c.remove);
  }
}

TEST_F(FakeRoot, DisksTakeSizeAndTheFirstSerialThatIsThere) {
  disk("sda", "1000");
  write("sys/block/sda/serial", "OWN\n");
  write("sys/block/sda/device/serial", "DEVICE\n");
  // The spaces around the number are accepted.
  disk("sdb", " 2000 ");
  write("sys/block/sdb/serial", "\n");  // empty: the next source is asked
  write("sys/block/sdb/device/serial", "DEVICE-B\n");
  disk("sdc", "3000");
  // The header's last two bytes give a length of 0x000C, which is 12, so the serial is "
  // ZA1B2C3D" plus two NULs; the NULs are trimmed, the leading spaces are kept, and "trailing"
  // lies past the length.
  const std::string page = std::string("\x00\x80\x00\x0C", 4) + "  ZA1B2C3D" + std::string("\0\0", 2) + "trailing";
  write("sys/block/sdc/device/vpd_pg80", page);
  disk("sdd", "12a");  // not a number: size 0
  disk("sde", "36028797018963968");  // 2^55 sectors: the byte size overflows, so 0
  disk("sdf", "4000");  // no serial anywhere
  // zram0 is a plain folder with no device link, so only the six sdX disks are listed.
  mkdir("sys/block/zram0");
  write("sys/block/zram0/size", "8000\n");

  auto reader = sources();
  const auto disks = reader.disks();
  ASSERT_EQ(disks.size(), 6u);
  const std::vector<std::pair<std::uint64_t, std::optional<std::string>>> expected = {
      {1000 * 512, "OWN"}, {2000 * 512, "DEVICE-B"}, {3000 * 512, "  ZA1B2C3D"},
      {0, std::nullopt},   {0, std::nullopt},        {4000 * 512, std::nullopt},
  };
  for (std::size_t i = 0; i < disks.size(); ++i) {
    EXPECT_EQ(disks[i].sizeBytes, expected[i].first) << i;
    EXPECT_EQ(disks[i].serial, expected[i].second) << i;
  }
  // The largest has no serial: the empty text, not absent.
  EXPECT_EQ(choose_disk_serial(disks), "");
}

TEST_F(FakeRoot, AdapterNamesFallBackToLabelThenIds) {
  pci_display("0000:00:01.0", "0x1234", "0x1111", resource_file({kPrefetch256M}));
  // A label is used as it stands, leading space included.
  write("sys/bus/pci/devices/0000:00:01.0/label", " Onboard VGA\n");
  // kMemory16M is not prefetchable, so this adapter reports zero memory.
  pci_display("0000:00:02.0", "0x1af4", "0x1050", resource_file({kMemory16M}));
  write("sys/bus/pci/devices/0000:00:02.0/label", "   \n");  // blank label: ids instead
  // Class 0x030200 still counts as display; the device id is missing from the database, so the
  // name is the vendor plus "Device 9999".
  pci_display("0000:00:03.0", "0x10de", "0x9999", resource_file({kPrefetch16G}), "0x030200");
  // This database sits under usr/share/hwdata rather than usr/share/misc.
  write("usr/share/hwdata/pci.ids", "10de  NVIDIA Corporation\n\t2204  GA102\n1af4  Red Hat, Inc.\n");

  auto reader = sources();
  const auto adapters = reader.display_adapters();
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0].name, " Onboard VGA");
  EXPECT_EQ(adapters[0].memoryBytes, 256u << 20);
  EXPECT_EQ(adapters[1].name, "Red Hat, Inc. Device 1050");
  EXPECT_EQ(adapters[1].memoryBytes, 0u);
  EXPECT_EQ(adapters[2].name, "NVIDIA Corporation Device 9999");
  EXPECT_EQ(adapters[2].memoryBytes, 16ull << 30);

  // The same reader reads the tree again, and with no database the name becomes the raw "Device
  // vendor:device".
  fs::remove(root_ / "usr/share/hwdata/pci.ids");
  const auto without_database = reader.display_adapters();
  ASSERT_EQ(without_database.size(), 3u);
  EXPECT_EQ(without_database[1].name, "Device 1af4:1050");
}

TEST_F(FakeRoot, VideoMemoryComesFromTheDriverWhereItReportsIt) {
  // Without resizable BAR both cards show a 256 MiB window; only the driver knows the real size.
  pci_display("0000:00:02.0", "0x8086", "0x3e92", resource_file({kMemory16M, kPrefetch256M}));
  pci_display("0000:03:00.0", "0x1002", "0x73bf", resource_file({kPrefetch256M, kMemory16M}));
  // The driver's byte count replaces the 256 MiB window.
  write("sys/bus/pci/devices/0000:03:00.0/mem_info_vram_total", "17163091968\n");
  pci_display("0000:04:00.0", "0x1002", "0x1638", resource_file({kPrefetch256M}));
  write("sys/bus/pci/devices/0000:04:00.0/mem_info_vram_total", "a lot\n");  // unreadable: the window
  write("usr/share/misc/pci.ids", "8086  Intel Corporation\n\t3e92  UHD Graphics 630\n"
                                  "1002  AMD\n\t73bf  Navi 21\n\t1638  Cezanne\n");

  auto reader = sources();
  const auto adapters = reader.display_adapters();
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0].memoryBytes, 256u << 20);
  EXPECT_EQ(adapters[1].memoryBytes, 17163091968u);
  EXPECT_EQ(adapters[2].memoryBytes, 256u << 20);

  write("proc/meminfo", "MemTotal: 1000 kB\n");
  auto result = survey_hardware(reader);
  ASSERT_TRUE(result.ok()) << result.error();
  // The adapter with the most memory, at 17163091968 bytes, names the card.
  EXPECT_EQ(result->graphicCard, "AMD Navi 21");
}

TEST_F(FakeRoot, ProcessorsWithoutTheOnlineSummary) {
  // With no cpu/online summary, each cpuN is counted unless its own online file says 0; cpu0 has
  // no such file and counts.
  cpu(0, 0, 0, "2400000");
  // Its clock cannot be parsed, so it is dropped from the clocks while the CPU still counts.
  cpu(1, 0, 1, "garbage");
  write("sys/devices/system/cpu/cpu1/online", "1\n");
  cpu(2, 0, 2, "9900000");
  write("sys/devices/system/cpu/cpu2/online", "0\n");  // offline: neither counted nor its clock
  mkdir("sys/devices/system/cpu/cpu10");                // no topology: a core of its own
  // The cpufreq and cpuidle folders are not CPUs, so logical is cpu0, cpu1 and cpu10, and physical
  // is (0,0), (0,1) and cpu10's own core.
  mkdir("sys/devices/system/cpu/cpufreq");
  mkdir("sys/devices/system/cpu/cpuidle");

  auto reader = sources();
  const ProcessorCounts counts = count_processors(reader.logical_processors());
  EXPECT_EQ(counts.logical, 3);
  EXPECT_EQ(counts.physical, 3);
  EXPECT_EQ(reader.max_clocks_khz(), std::vector<std::uint64_t>{2400000});
}

struct CpuListCase {
  std::string name;
  // With this operator and PrintTo, gtest shows the case name in its messages.
  friend std::ostream& operator<<(std::ostream& os, const CpuListCase& c) { return os << c.name; }
  std::string text;
  std::optional<std::vector<std::int64_t>> expected;
};
// Test names show the case, not a byte dump of it.
void PrintTo(const CpuListCase& c, std::ostream* os) { *os << c.name; }

class CpuListTest : public testing::TestWithParam<CpuListCase> {};

// parse_cpu_list returns nullopt for any text it refuses, not a partial list.
TEST_P(CpuListTest, ReadsRangesAndRefusesNonsense) { EXPECT_EQ(parse_cpu_list(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CpuListTest,
    testing::Values(CpuListCase{"single", "0\n", std::vector<std::int64_t>{0}},
                    CpuListCase{"range", "0-3\n", std::vector<std::int64_t>{0, 1, 2, 3}},
                    CpuListCase{"mixed", "0-1,4,6-7", std::vector<std::int64_t>{0, 1, 4, 6, 7}},
                    CpuListCase{"empty", "\n", std::vector<std::int64_t>{}},
                    CpuListCase{"reversed_range", "3-1", std::nullopt},
                    CpuListCase{"negative", "-1", std::nullopt},
                    CpuListCase{"trailing_comma", "0,", std::nullopt},
                    CpuListCase{"absurd_range", "0-4294967295", std::nullopt},
                    CpuListCase{"letters", "a-b", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(KernelFormatsTest, PrefetchableRegionsAmongTheSixBars) {
  // Empty text and memory without the prefetch flag both give 0, and with several regions the
  // largest wins.
  EXPECT_EQ(largest_prefetchable_region(""), 0u);
  EXPECT_EQ(largest_prefetchable_region(resource_file({kMemory16M})), 0u);
  EXPECT_EQ(largest_prefetchable_region(resource_file({kPrefetch256M, kMemory16M, kPrefetch16G})), 16ull << 30);
  // Only lines 0 to 5 are the device's own registers; line 6 is the ROM, then bridge windows.
  std::vector<std::string> bars(8, kNoBar);
  bars[7] = kPrefetch16G;
  EXPECT_EQ(largest_prefetchable_region(resource_file(bars)), 0u);
  // An I/O port range with the prefetch bit is not memory.
  EXPECT_EQ(largest_prefetchable_region("0x000000000000e000 0x000000000000e07f 0x0000000000002101\n"), 0u);
  // A line that cannot be parsed is skipped, and the lines after it are still read.
  EXPECT_EQ(largest_prefetchable_region("garbage\n" + kPrefetch256M + "\n"), 256u << 20);
}

TEST(KernelFormatsTest, VpdPage80AndMeminfo) {
  const auto page = [](std::string text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  // Fewer than the four header bytes give nullopt, and a length of zero gives the empty text.
  EXPECT_EQ(vpd_page80_serial(page(std::string("\x00\x80\x00", 3))), std::nullopt);
  EXPECT_EQ(vpd_page80_serial(page(std::string("\x00\x80\x00\x00", 4))), "");
  // Length 4 takes "ABCD" out of "ABCDEFG".
  EXPECT_EQ(vpd_page80_serial(page(std::string("\x00\x80\x00\x04", 4) + "ABCDEFG")), "ABCD");
  // Length 0x0100 is more than the five bytes present, so all five are taken.
  EXPECT_EQ(vpd_page80_serial(page(std::string("\x00\x80\x01\x00", 4) + "SHORT")), "SHORT");

  using Total = std::pair<std::uint64_t, std::uint64_t>;
  const auto total = [](std::string_view text) -> std::optional<Total> {
    auto memory = parse_meminfo_total(text);
    if (!memory) return std::nullopt;
    // The pair is the count and the bytes per unit: "kB" means 1024, no unit means 1, and any
    // other unit or a count that is not a number gives nullopt.
    return Total{memory->units, memory->unitBytes};
  };
  EXPECT_EQ(total("MemTotal:       24682156 kB\nMemFree: 1 kB\n"), Total(24682156, 1024));
  EXPECT_EQ(total("MemFree: 1 kB\nMemTotal: 4096\n"), Total(4096, 1));
  EXPECT_EQ(total("MemTotal: 4096 MB\n"), std::nullopt);
  EXPECT_EQ(total("MemTotal: lots kB\n"), std::nullopt);
  // Only a MemTotal line counts, wherever it appears.
  EXPECT_EQ(total("SwapTotal: 1 kB\n"), std::nullopt);
}

TEST(KernelFormatsTest, PciIdsLookup) {
  const std::string database =
      "# 1234  Not a vendor\n"
      "10de  NVIDIA Corporation\n"
      "\t2204  GA102 [GeForce RTX 3090]\n"
      "\t\t2204 0001  Subsystem that must not match\n"
      "10df  Emulex Corporation\n"
      "\t2205  Not NVIDIA's\n"
      "C 03  Display controller\n"
      "\t00  VGA compatible controller\n";
  // A device is looked up only under its own vendor: 2205 belongs to 10df, and the subsystem
  // line's 0001 is no device of 10de.
  EXPECT_EQ(pci_ids_name(database, 0x10de, 0x2204), "NVIDIA Corporation GA102 [GeForce RTX 3090]");
  EXPECT_EQ(pci_ids_name(database, 0x10de, 0x2205), "NVIDIA Corporation Device 2205");
  EXPECT_EQ(pci_ids_name(database, 0x10de, 0x0001), "NVIDIA Corporation Device 0001");
  // A vendor missing from the list and the "C 03" class line both give nullopt, and commented-out
  // lines are ignored.
  EXPECT_EQ(pci_ids_name(database, 0x1234, 0x0001), std::nullopt);
  EXPECT_EQ(pci_ids_name(database, 0x0003, 0x0000), std::nullopt);
}

// This machine (or container) lacks many sources; the survey must still succeed.
TEST(CollectHardwareInfoTest, SucceedsOnThisMachine) {
  auto result = collect_hardware_info();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->bitness, 64);
  EXPECT_TRUE(result->battery);
  EXPECT_GT(result->totalMemory, 0);
  EXPECT_GT(result->logicalProcessors, 0);
  EXPECT_GE(result->logicalProcessors, result->physicalProcessors);
  ASSERT_TRUE(result->baseboardSerialNumber.has_value());
  const nlohmann::json json = hardware_to_json(*result);
  // The JSON object is expected to have ten keys.
  EXPECT_EQ(json.size(), 10u);
  EXPECT_NO_THROW((void)json.dump());
}

}  // namespace
}  // namespace quillmor
