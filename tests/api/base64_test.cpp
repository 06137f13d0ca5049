/*
 * Checks the Base64 encoder and strict decoder in both directions on fixed cases, and checks that
 * the decoder refuses a table of non-canonical inputs. A refusal must also fill in a non-empty
 * reason when given a place for it. Round trips cover every length 0 to 6: n bytes encode to
 * 4*ceil(n/3) characters, so "fooba" (5 bytes) gives 8 characters ending in one '='.
 */
#include "api/base64.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace quillmor {
namespace {

// Copies the characters into bytes so that the encoder's input and the decoder's output compare
// byte for byte with plain test strings.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

struct RoundTrip {
  std::string plain;
  std::string encoded;
};

// RFC 4648 section 10 plus a 6-byte case: every length 0..6 and each padding form.
class Base64RoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Each case must encode to exactly its text and decode back from it, so the encoding is checked to
// be the only accepted form.
TEST_P(Base64RoundTrip, EncodesAndDecodesCanonically) {
  const auto& c = GetParam();
  EXPECT_EQ(base64_encode(bytes_of(c.plain)), c.encoded);
  std::string why;
  const auto decoded = base64_decode_strict(c.encoded, &why);
  // ASSERT rather than EXPECT so that an empty optional is never dereferenced below, and the
  // decoder's reason is printed.
  ASSERT_TRUE(decoded.has_value()) << why;
  EXPECT_EQ(*decoded, bytes_of(c.plain));
}

INSTANTIATE_TEST_SUITE_P(Lengths0To6, Base64RoundTrip,
                         ::testing::Values(RoundTrip{"", ""}, RoundTrip{"f", "Zg=="}, RoundTrip{"fo", "Zm8="},
                                           RoundTrip{"foo", "Zm9v"}, RoundTrip{"foob", "Zm9vYg=="},
                                           RoundTrip{"fooba", "Zm9vYmE="}, RoundTrip{"foobar", "Zm9vYmFy"}));

TEST(Base64, EncodesEveryAlphabetSymbolAndHighBytes) {
  // 0xfb 0xff 0xbf -> "+/+/" style symbols: the two non-letter symbols must be '+' and '/'.
  const std::vector<std::uint8_t> b = {0xfb, 0xef, 0xbe, 0xff, 0xff, 0xff, 0x00, 0x10, 0x83};
  EXPECT_EQ(base64_encode(b), "++++////ABCD");
  // All 256 byte values in one buffer: the round trip then covers every byte, not only text
  // characters.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const auto back = base64_decode_strict(base64_encode(all));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all);
}

// The name becomes the test's name suffix, so it may hold only letters, digits and underscores.
struct Rejected {
  const char* name;
  std::string text;
};
// Test names show the case, not a byte dump of it.
void PrintTo(const Rejected& c, std::ostream* os) { *os << c.name; }

class Base64Rejects : public ::testing::TestWithParam<Rejected> {};

// The second call leaves out the reason pointer, so a refusal must not depend on having somewhere
// to write its reason.
TEST_P(Base64Rejects, NonCanonicalText) {
  std::string why;
  EXPECT_FALSE(base64_decode_strict(GetParam().text, &why).has_value());
  EXPECT_FALSE(why.empty()) << "a refusal must say why";
  // Without a place for the reason it still refuses.
  EXPECT_FALSE(base64_decode_strict(GetParam().text).has_value());
}

// Names are taken from each case's name rather than from its index, so a failing case is
// identified without decoding its bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, Base64Rejects,
    ::testing::Values(Rejected{"MissingPadding2", "Zg"}, Rejected{"MissingPadding1", "Zm8"},
                      Rejected{"ShortPadding", "Zg="}, Rejected{"ExtraPadding", "Zm8=="},
                      Rejected{"ThreePads", "Z==="}, Rejected{"OnlyPadding", "===="},
                      Rejected{"PaddingOnFullGroup", "Zm9v===="}, Rejected{"PaddingInMiddle", "Zg==Zm9v"},
                      Rejected{"PadThenData", "Zm=v"}, Rejected{"LowBitsBeforeDoublePad", "Zh=="},
                      Rejected{"LowBitsBeforeDoublePadLast", "Zv=="}, Rejected{"LowBitsBeforeSinglePad", "Zm9="},
                      Rejected{"LowBitsBeforeSinglePadLast", "Zm/="}, Rejected{"TrailingLf", "Zm9v\n"},
                      Rejected{"TrailingCrLf", "Zm9vYg==\r\n"}, Rejected{"LeadingSpace", " Zm9v"},
                      Rejected{"TrailingSpace", "Zm9vYg== "}, Rejected{"InnerSpace", "Zm9 v"},
                      Rejected{"InnerLf", "Zm9v\nYmFy"}, Rejected{"Tab", "Zm9\tv"},
                      Rejected{"UrlSafeMinus", "Zm-v"}, Rejected{"UrlSafeUnderscore", "Zm_v"},
                      Rejected{"Nul", std::string("Zm\0v", 4)}, Rejected{"HighByte", "Zm\xc3v"},
                      Rejected{"Dot", "Zm.v"}, Rejected{"OneChar", "Z"}, Rejected{"FiveChars", "Zm9vY"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmor
