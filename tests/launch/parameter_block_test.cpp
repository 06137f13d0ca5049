/*
 * Tests for the binary parameter block handed to the game. Strings are written as a four-byte
 * big-endian length followed by their bytes, and lists as a four-byte count followed by their
 * items. The block starts and ends with the tag "QLMR".
 */
#include "launch/parameter_block.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmor {
namespace {

using namespace std::string_literals;

TEST(ParameterBlockTest, ExactBytesOfASmallBlock) {
  const std::vector<std::string> no_args;
  const std::map<std::string, std::string> no_properties;
  // Fields chosen so every byte is distinct and the last value is negative, which shows up in
  // two's complement as FF…FE.
  const FileIdentity identity{0x0102030405060708ULL, 9, 0x0A0B0C0D0E0F1011LL, -2};
  const std::vector<IntegrityRoot> roots = {
      {"client", "/g", {{"a.jar", 0x0102030405ULL, {}, std::nullopt}, {"b", 1, {}, identity}}}};
  BlockFields f;
  f.username = "u";
  f.uuid = "";
  f.access_token = "tk";
  f.version = "v";
  f.game_dir = "/g";
  f.assets_dir = "/a";
  f.resource_pack_dir = "/g/r";
  f.main_class = "M";
  f.client_args = &no_args;
  f.properties = &no_properties;
  f.server_address = "s";
  f.server_port = 25565;
  f.fullscreen = true;
  f.roots = &roots;
  const SecretBytes block = build_parameter_block(f);

  // Tag, a 32-bit 1, then each string length-prefixed (the empty uuid is just four zero bytes);
  // the port 25565 is 0x63DD, so 25344 + 221; then the fullscreen byte, then one root with name,
  // path and file count 2.
  const std::string expected =
      "QLMR" "\0\0\0\1"s
      "\0\0\0\1u" "\0\0\0\0" "\0\0\0\2tk" "\0\0\0\1v" "\0\0\0\2/g" "\0\0\0\2/a" "\0\0\0\4/g/r" "\0\0\0\1M"s
      "\0\0\0\0" "\0\0\0\0"s  // no client arguments, no properties
      "\0\0\0\1s" "\0\0\x63\xdd" "\1"s
      "\0\0\0\1" "\0\0\0\6client" "\0\0\0\2/g" "\0\0\0\2"s
      "\0\0\0\5a.jar" "\0\0\0\1\2\3\4\5"s + std::string(32, '\0') + "\0"s +
      "\0\0\0\1b" "\0\0\0\0\0\0\0\1"s + std::string(32, '\0') +
      "\1" "\1\2\3\4\5\6\7\x08" "\0\0\0\0\0\0\0\x09" "\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11" "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE"s +
      "QLMR";
  EXPECT_EQ(std::string(block.begin(), block.end()), expected);
}

// Each invalid byte becomes U+FFFD (EF BF BD), so "/g/" plus two replacements is 3 + 6 = 9 bytes,
// matching the length prefix.
TEST(ParameterBlockTest, PathsAreWrittenAsValidUtf8) {
  BlockFields f;
  f.game_dir = "/g/\xff\xfe";
  const SecretBytes block = build_parameter_block(f);
  const std::string text(block.begin(), block.end());
  EXPECT_NE(text.find("\0\0\0\x09/g/\xEF\xBF\xBD\xEF\xBF\xBD"s), std::string::npos);
}

// An empty item is written as a zero length with no bytes after it.
TEST(ParameterBlockTest, StringList) {
  SecretBytes block;
  write_string_list(block, {"ab", ""});
  EXPECT_EQ(std::string(block.begin(), block.end()), "\0\0\0\2\0\0\0\2ab\0\0\0\0"s);
}

}  // namespace
}  // namespace quillmor
