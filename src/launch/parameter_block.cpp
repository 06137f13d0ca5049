/*
 * Serializes BlockFields into the layout described in its header. The block is the magic and
 * version, then the fields in fixed order, then the integrity section, then the magic again.
 * Integers go through write_u32 and write_u64, strings are length-prefixed, and paths become UTF-8
 * with invalid sequences replaced.
 */
#include "launch/parameter_block.h"

#include "app/utf8.h"

namespace quillmor {

namespace {

// Most significant byte first: 0x01020304 is written as 01 02 03 04.
void write_u32(SecretBytes& block, std::uint32_t v) {
  block.push_back(static_cast<std::uint8_t>(v >> 24));
  block.push_back(static_cast<std::uint8_t>(v >> 16));
  block.push_back(static_cast<std::uint8_t>(v >> 8));
  block.push_back(static_cast<std::uint8_t>(v));
}

void write_u64(SecretBytes& block, std::uint64_t v) {
  write_u32(block, static_cast<std::uint32_t>(v >> 32));
  write_u32(block, static_cast<std::uint32_t>(v));
}

void write_path(SecretBytes& block, const std::filesystem::path& path) {
  write_string(block, to_valid_utf8(path.native()));
}

void write_magic(SecretBytes& block) { block.insert(block.end(), kBlockMagic.begin(), kBlockMagic.end()); }

}  // namespace

void write_string(SecretBytes& block, std::string_view text) {
  write_u32(block, static_cast<std::uint32_t>(text.size()));
  block.insert(block.end(), text.begin(), text.end());
}

void write_string_list(SecretBytes& block, const std::vector<std::string>& list) {
  write_u32(block, static_cast<std::uint32_t>(list.size()));
  for (const auto& s : list) write_string(block, s);
}

SecretBytes build_parameter_block(const BlockFields& f) {
  static const std::vector<std::string> kNoArgs;
  static const std::map<std::string, std::string> kNoProperties;
  static const std::vector<IntegrityRoot> kNoRoots;
  // A null pointer field is written as an empty list or map: just a count of 0.
  const auto& args = f.client_args ? *f.client_args : kNoArgs;
  const auto& properties = f.properties ? *f.properties : kNoProperties;
  const auto& roots = f.roots ? *f.roots : kNoRoots;

  SecretBytes block;
  block.reserve(std::size_t{64} << 10);  // one buffer; growing wipes the old one
  write_magic(block);
  write_u32(block, kBlockVersion);
  write_string(block, f.username);
  write_string(block, f.uuid);
  write_string(block, f.access_token);
  write_string(block, f.version);
  write_path(block, f.game_dir);
  write_path(block, f.assets_dir);
  write_path(block, f.resource_pack_dir);
  write_string(block, f.main_class);
  write_string_list(block, args);
  write_u32(block, static_cast<std::uint32_t>(properties.size()));
  for (const auto& [key, value] : properties) {
    write_string(block, key);
    write_string(block, value);
  }
  write_string(block, f.server_address);
  write_u32(block, f.server_port);
  // One byte, 0 or 1.
  block.push_back(f.fullscreen ? 1 : 0);
  write_u32(block, static_cast<std::uint32_t>(roots.size()));
  for (const auto& root : roots) {
    write_string(block, root.area);
    write_path(block, root.folder);
    write_u32(block, static_cast<std::uint32_t>(root.files.size()));
    for (const auto& file : root.files) {
      write_string(block, file.path);
      write_u64(block, file.size);
      // The digest is its 32 raw bytes, with no length prefix.
      block.insert(block.end(), file.sha256.begin(), file.sha256.end());
      // A presence byte comes first; the four 64-bit identity values follow only when it is 1.
      block.push_back(file.identity ? 1 : 0);
      if (const auto& id = file.identity) {
        write_u64(block, id->dev);
        write_u64(block, id->ino);
        // Negative times are written as their two's-complement bit pattern.
        write_u64(block, static_cast<std::uint64_t>(id->mtime_ns));
        write_u64(block, static_cast<std::uint64_t>(id->ctime_ns));
      }
    }
  }
  // The closing magic follows the last record, so the block begins and ends with the same four
  // bytes.
  write_magic(block);
  return block;
}

}  // namespace quillmor
