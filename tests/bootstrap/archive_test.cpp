/*
 * Checks the bootstrap archive compiled into the launcher. Its bytes must equal the jar built on
 * disk. A small ZIP reader walks the archive's central directory to check the entry order, the
 * manifest text and each class file's version. The reader follows the archive's own offsets and
 * inflates deflated entries with zlib.
 */
#include "launch/boot_archive.h"

#include "support/java_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace quillmor {
namespace {

struct Entry {
  std::string name;
  std::string data;
};

// Folds `bytes` bytes from the highest index down, so the result is little-endian: bytes 0x34 0x12
// with bytes=2 give 0x1234.
std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// The negative window bits select raw deflate, which has no zlib header, as ZIP stores it. The one
// Z_FINISH call must end the stream inside a buffer of exactly the recorded size.
std::string inflate_raw(std::span<const std::uint8_t> packed, std::size_t size) {
  std::string out(size, '\0');
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

// The entries in central-directory order, each with its inflated content.
std::vector<Entry> read_zip(std::span<const std::uint8_t> zip) {
  // Starts where a comment-less end-of-central-directory record would begin, 22 bytes from the
  // end, and steps back byte by byte until its signature matches.
  std::size_t eocd = zip.size() - 22;
  while (eocd > 0 && le(zip, eocd, 4) != 0x06054b50) --eocd;
  const std::uint32_t count = le(zip, eocd + 10, 2);
  std::size_t at = le(zip, eocd + 16, 4);
  std::vector<Entry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(le(zip, at, 4), 0x02014b50u);
    const std::uint32_t method = le(zip, at + 10, 2);
    const std::uint32_t packed = le(zip, at + 20, 4);
    const std::uint32_t size = le(zip, at + 24, 4);
    const std::uint32_t name_len = le(zip, at + 28, 2);
    const std::uint32_t skip = le(zip, at + 30, 2) + le(zip, at + 32, 2);
    const std::uint32_t local = le(zip, at + 42, 4);
    Entry e{std::string(reinterpret_cast<const char*>(zip.data() + at + 46), name_len), {}};
    // Reads the name and extra lengths from the local header, because its extra field need not
    // match the central one.
    const std::size_t data = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
    if (method == 8) {
      e.data = inflate_raw(zip.subspan(data, packed), size);
    } else {
      e.data.assign(reinterpret_cast<const char*>(zip.data() + data), size);
    }
    entries.push_back(std::move(e));
    // Skips the 46-byte fixed part, the name, the extra field and the comment.
    at += 46 + name_len + skip;
  }
  return entries;
}

TEST(BootArchiveTest, EmbeddedBytesAreTheBuiltArchive) {
  std::ifstream in(test::boot_jar(), std::ios::binary);
  const std::vector<std::uint8_t> built((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto embedded = bootstrap_archive();
  // Without this check, an unreadable jar and an empty embedded range would compare equal.
  ASSERT_FALSE(built.empty());
  EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), built.begin(), built.end()));
}

TEST(BootArchiveTest, EntriesManifestAndClassVersion) {
  const auto entries = read_zip(bootstrap_archive());
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  const std::vector<std::string> expected = {
      "META-INF/",
      "META-INF/MANIFEST.MF",
      "com/",
      "com/quillmor/",
      "com/quillmor/boot/",
      "com/quillmor/boot/Boot.class",
      "com/quillmor/boot/Guard.class",
      "com/quillmor/boot/Params$Root.class",
      "com/quillmor/boot/Params.class",
      "com/quillmor/boot/Sealed.class",
      "com/quillmor/boot/Digest.class",
  };
  EXPECT_EQ(names, expected);
  // Stops before the position checks below if the entry count differed.
  ASSERT_EQ(entries.size(), expected.size());
  EXPECT_EQ(entries[1].data, "Manifest-Version: 1.0\r\nMain-Class: com.quillmor.boot.Boot\r\n\r\n");
  // From index 5 on the entries are classes. The version bytes 6 and 7 are big-endian, unlike the
  // ZIP fields.
  for (std::size_t i = 5; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    const std::string& c = entries[i].data;
    ASSERT_GE(c.size(), 8u);
    EXPECT_EQ(c.substr(0, 4), "\xCA\xFE\xBA\xBE");
    EXPECT_EQ(static_cast<unsigned char>(c[6]) * 256 + static_cast<unsigned char>(c[7]), 52);  // Java 8
  }
}

}  // namespace
}  // namespace quillmor
