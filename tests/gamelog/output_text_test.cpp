#include "gamelog/output_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace quillmor {
namespace {

TEST(DecodeOutputLine, TakesUtf8AsItIsAndAnythingElseAsCodePage1251) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"", ""},
      {"Привет, мир", "Привет, мир"},
      {"\xC0", "А"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      // One invalid byte makes the whole line code page 1251, valid UTF-8 included.
      {"Мир \xFF", "РњРёСЂ я"},
      {"\x98", "\xEF\xBF\xBD"},
      {"a\x98z", "a\xEF\xBF\xBDz"},
      {"\x88\xB9\x85", "€№…"},
      // Overlong form and an encoded surrogate are not UTF-8.
      {"\xC0\xAF", "АЇ"},
      {"\xED\xA0\x80", "н\xC2\xA0Ђ"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_output_line(c.bytes), c.text) << c.bytes;
}

TEST(DecodeOutputLine, TableMatchesIconvForEveryAssignedByte) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 1; b < 256; ++b) {
    if (b == 0x98) continue;  // unassigned; iconv refuses it
    char in[1] = {static_cast<char>(b)};
    char out[8] = {};
    char* inp = in;
    char* outp = out;
    std::size_t inleft = 1, outleft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<std::size_t>(-1)) << b;
    // A line of the byte plus 0xFF is never valid UTF-8, so it goes through the table.
    const std::string expected = std::string(out, outp) + "я";
    EXPECT_EQ(decode_output_line(std::string{static_cast<char>(b), '\xFF'}), expected) << b;
  }
  iconv_close(cd);
}

}  // namespace
}  // namespace quillmor
