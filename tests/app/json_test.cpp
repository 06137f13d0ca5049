/*
 * Exercises the JSON layer from text to fault message: parse_json and check_json must accept
 * exactly one value and agree on every refusal, and value and depth limits stop reading at a
 * counted position. RecordReader turns objects or positional arrays into structs, with defaults,
 * duplicate checks and strict number types. json_to_text writes objects either in set order or
 * sorted, and every fault text quotes only a valid-UTF-8 excerpt of the input, with 1-based lines
 * and byte columns.
 */
#include "app/json.h"

#include "app/utf8.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillmor {
namespace {

// error_suffix is checked only when ok is false; it is the tail of the text, so the position is
// pinned without fixing the wording before it.
struct ParseCase {
  std::string name;
  std::string text;
  bool ok;
  std::string error_suffix;  // the error must end with this
};
// Test names show the case, not a byte dump of it.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseJsonTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseJsonTest, AcceptsOneValueOnly) {
  const auto& c = GetParam();
  auto parsed = parse_json(c.text);
  ASSERT_EQ(parsed.ok(), c.ok) << (parsed ? parsed->dump() : parsed.error().text);
  // check_json must accept and refuse the same inputs as parse_json and, on refusal, give exactly
  // the same error text.
  const auto checked = check_json(c.text);
  ASSERT_EQ(checked.ok(), c.ok);
  if (!c.ok) {
    const std::string& text = parsed.error().text;
    // Guards the substr below: a text shorter than the suffix would underflow the start index and
    // make substr throw.
    ASSERT_GE(text.size(), c.error_suffix.size()) << text;
    EXPECT_EQ(text.substr(text.size() - c.error_suffix.size()), c.error_suffix) << text;
    EXPECT_EQ(checked.error().text, text);
  }
}

// Positions point at the first refused byte: in "{} {}" the second brace is column 4, and in
// nul_then_garbage the NUL itself is column 3, so a NUL does not end the input. Strings holding a
// NUL pass their length, as the literal alone would stop there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseJsonTest,
    testing::Values(ParseCase{"plain_object", R"({"a":1})", true, ""},
                    ParseCase{"surrounding_white_space", " \t\r\n[1, 2]\n ", true, ""},
                    ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", false, " at line 1 column 1"},
                    ParseCase{"trailing_value", "{} {}", false, " at line 1 column 4"},
                    ParseCase{"trailing_garbage_next_line", "{}\nx", false, " at line 2 column 1"},
                    ParseCase{"nul_then_garbage", std::string("{}\0x", 4), false, " at line 1 column 3"},
                    ParseCase{"white_space_then_nul", std::string("[1]\n \0", 6), false, " at line 2 column 2"},
                    ParseCase{"nul_inside_array", std::string("[1,\0 2]", 7), false, " at line 1 column 4"},
                    ParseCase{"empty_input", "", false, " at line 1 column 1"},
                    ParseCase{"unclosed_object_second_line", "{\n\"a\": }", false, " at line 2 column 6"},
                    ParseCase{"invalid_utf8_in_string", "\"\xff\"", false, " at line 1 column 2"}),
    [](const auto& info) { return info.param.name; });

// Every repeat of a name is kept in input order, so items() yields the second a after b instead of
// merging it.
TEST(ParseJson, KeepsDuplicateNamesInOrder) {
  auto parsed = parse_json(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(parsed);
  std::vector<std::pair<std::string, int>> members;
  for (const auto& [k, v] : parsed->items()) members.emplace_back(k, v.get<int>());
  EXPECT_EQ(members, (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 2}, {"a", 3}}));
}

// Every value counts, containers included; reading stops at the first one over the limit.
TEST(ParseJson, StopsAtTheValueLimitAndTheDepthLimit) {
  constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();
  struct Case {
    const char* name;
    std::string text;
    std::size_t max_values;
    std::string error;  // empty: read
  };
  // A container counts when its bracket opens, a number only once the byte after it is read: in
  // [1,2] with a limit of 2 the third value, the 2, is refused at the ] in column 5, while in the
  // nested case the {} is refused at its own brace. The expected column 129 is the bracket one
  // past kMaxJsonDepth only while that limit is 128; kAny keeps the value limit out of the depth
  // cases.
  const Case cases[] = {
      {"one scalar", "5", 1, ""},
      {"array and its elements", "[1,2]", 3, ""},
      {"one element too many", "[1,2]", 2, "more than 2 values at line 1 column 5"},
      {"members count their values, not their names", R"({"a":1,"b":"x"})", 3, ""},
      {"empty containers count", "[[],\n{}]", 3, ""},
      {"an empty container too many", "[[],\n{}]", 2, "more than 2 values at line 2 column 1"},
      {"no values", "[]", 0, "more than 0 values at line 1 column 1"},
      {"deepest nesting", std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), kAny, ""},
      {"one level deeper", std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'), kAny,
       "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.text, JsonLimits{c.max_values});
    if (c.error.empty()) {
      // gtest streams the message only when the check fails, which is exactly when there is an
      // error to print.
      EXPECT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().text;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.name;
      EXPECT_EQ(parsed.error().text, c.error) << c.name;
    }
  }
}

// An unclosed run of 100000 brackets must be refused by the depth limit without overflowing the
// stack, while 100 balanced levels still parse under the default limits.
TEST(ParseJson, RefusesDeepNestingWithoutCrashing) {
  std::string deep(100000, '[');
  EXPECT_FALSE(parse_json(deep));
  std::string ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse_json(ok));
}

struct Point {
  std::uint32_t x = 7;
  bool flag = false;
  std::optional<std::string> label;
};

// Fills a copy and assigns out only when the reader reports no fault, so a refused record leaves
// out as it was. The indices name entries of the list given to RecordReader, whose order is also
// the order of the array form.
ReadError read_json_value(const Json& j, Point& out) {
  RecordReader r(j, "struct Point", {"x", "flag", "label"});
  Point p;
  r.optional(0, p.x);
  r.optional(1, p.flag);
  r.optional(2, p.label);
  if (!r.failed()) out = p;
  return r.error();
}

struct RecordCase {
  std::string name;
  std::string text;
  bool ok;
  std::uint32_t x;
  bool flag;
  std::optional<std::string> label;
  std::string error;  // a part of the error text
};
// Test names show the case, not a byte dump of it.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordReaderTest : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordReaderTest, ReadsObjectAndArrayForms) {
  const auto& c = GetParam();
  auto read = read_json_text<Point>(c.text);
  ASSERT_EQ(read.ok(), c.ok) << (read ? "" : read.error().text);
  if (c.ok) {
    EXPECT_EQ(read->x, c.x);
    EXPECT_EQ(read->flag, c.flag);
    EXPECT_EQ(read->label, c.label);
  } else {
    EXPECT_NE(read.error().text.find(c.error), std::string::npos) << read.error().text;
  }
}

// The array form maps by position: [1,true,"z"] gives x 1, flag true and label z, a shorter array
// keeps the defaults, and four elements against three names are refused. A repeated known member
// is refused, a repeated unknown one skipped. A u32 takes only whole numbers held as integers:
// 4294967295 passes, while 4294967296, -1, 1.5 and even 2048.0 are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordReaderTest,
    testing::Values(
        RecordCase{"object_any_order", R"({"label":"a","x":3})", true, 3, false, "a", ""},
        RecordCase{"absent_members_default", "{}", true, 7, false, std::nullopt, ""},
        RecordCase{"unknown_member_skipped", R"({"y":{"deep":[1,2]},"flag":true})", true, 7, true, std::nullopt, ""},
        RecordCase{"null_for_optional", R"({"label":null})", true, 7, false, std::nullopt, ""},
        RecordCase{"array_full", R"([1,true,"z"])", true, 1, true, "z", ""},
        RecordCase{"array_short", "[9]", true, 9, false, std::nullopt, ""},
        RecordCase{"array_too_long", "[1,true,null,4]", false, 0, false, std::nullopt, "invalid length 4"},
        RecordCase{"duplicate_member", R"({"x":1,"x":1})", false, 0, false, std::nullopt, "duplicate field `x`"},
        RecordCase{"duplicate_unknown_is_fine", R"({"q":1,"q":2})", true, 7, false, std::nullopt, ""},
        RecordCase{"null_record", "null", false, 0, false, std::nullopt, "expected struct Point"},
        RecordCase{"string_record", R"("x")", false, 0, false, std::nullopt, "expected struct Point"},
        RecordCase{"bool_as_string", R"({"flag":"true"})", false, 0, false, std::nullopt, "expected a boolean"},
        RecordCase{"bool_as_number", R"({"flag":1})", false, 0, false, std::nullopt, "expected a boolean"},
        RecordCase{"u32_negative", R"({"x":-1})", false, 0, false, std::nullopt, "expected u32"},
        RecordCase{"u32_fraction", R"({"x":1.5})", false, 0, false, std::nullopt, "expected u32"},
        RecordCase{"u32_whole_float", R"({"x":2048.0})", false, 0, false, std::nullopt, "expected u32"},
        RecordCase{"u32_max", R"({"x":4294967295})", true, 4294967295u, false, std::nullopt, ""},
        RecordCase{"u32_over", R"({"x":4294967296})", false, 0, false, std::nullopt, "expected u32"},
        RecordCase{"u64_beyond_range", R"({"x":18446744073709551616})", false, 0, false, std::nullopt, "expected u32"}),
    [](const auto& info) { return info.param.name; });

// A record with a required member and records and maps inside it.
struct Drawing {
  std::string name;
  std::vector<Point> points;
  std::unordered_map<std::string, std::uint32_t> marks;
};

// Writes straight into out; name is required, so a record without it is refused only at its
// closing bracket.
ReadError read_json_value(const Json& j, Drawing& out) {
  RecordReader r(j, "struct Drawing", {"name", "points", "marks"});
  r.required(0, out.name);
  r.optional(1, out.points);
  r.optional(2, out.marks);
  return r.error();
}

TEST(RecordReader, EveryFaultNamesItsLineAndColumn) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // exact
  };
  const Case cases[] = {
      {"wrong_type", R"({"name":"n","points":[{"flag":"true"}]})",
       "invalid type: string \"true\", expected a boolean at line 1 column 36"},
      {"number_out_of_range_before_line_break", "{\"name\":\"n\",\n \"points\": [{\"x\": -1\n}]}",
       "invalid value: integer `-1`, expected u32 at line 2 column 20"},
      {"element_not_a_record", "{\"name\":\"n\",\"points\":[{},\n  5]}",
       "invalid type: integer `5`, expected struct Point at line 2 column 3"},
      {"map_value", "{\"name\":\"n\",\"marks\":{\"a\":1,\"b\":true}}",
       "invalid type: boolean `true`, expected u32 at line 1 column 35"},
      // At the record's closing bracket, as only there is the member known to be missing.
      {"missing_member", "{\n  \"points\": []\n}", "missing field `name` at line 3 column 1"},
      {"missing_member_array_form", "[\n]", "missing field `name` at line 2 column 1"},
      {"duplicate_member", "{\"name\":\"n\",\n\"name\":\"m\"}", "duplicate field `name` at line 2 column 10"},
      {"array_too_long", R"({"name":"n","points":[[1,true,null,4]]})",
       "invalid length 4, expected struct Point with 3 elements at line 1 column 37"},
      {"not_a_record", "  null ", "invalid type: null, expected struct Drawing at line 1 column 6"},
      {"number_ends_the_text", "5", "invalid type: integer `5`, expected struct Drawing at line 1 column 1"},
      // Columns count bytes.
      {"after_multibyte_text", "{\"name\":\"ключ\",\"points\":1}",
       "invalid type: integer `1`, expected a sequence at line 1 column 29"},
  };
  // In after_multibyte_text the four Cyrillic letters take eight bytes, so the 1 sits at byte
  // column 29 though it is the 25th character.
  for (const auto& c : cases) {
    auto read = read_json_text<Drawing>(c.text);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error().text, c.error) << c.name;
  }
}

TEST(RecordReader, AcceptsNonNegativeIntegersHeldAsSigned) {
  // Values built in C++ (not parsed) keep a signed type even when they are not negative.
  Point p;
  EXPECT_EQ(read_json_value(Json{{"x", std::int64_t{86}}}, p), std::nullopt);
  EXPECT_EQ(p.x, 86u);
  std::uint64_t wide = 0;
  EXPECT_EQ(quillmor::read_json_value(Json(std::int64_t{0}), wide), std::nullopt);
  // Both values are held as int64, yet -1 and 4294967296, one past the u32 range, are refused for
  // the u32 member.
  EXPECT_NE(quillmor::read_json_value(Json(std::int64_t{-1}), p.x), std::nullopt);
  EXPECT_NE(quillmor::read_json_value(Json(std::int64_t{4294967296}), p.x), std::nullopt);
}

// Json keeps members in the order they were set, zeta before alpha; nlohmann::json keeps them
// sorted by bytes, so the capital Z of Zed comes before the lower-case names.
TEST(JsonWriting, KeepsDeclaredOrderAndSortsGenericObjects) {
  Json ordered = Json::object();
  ordered["zeta"] = 1;
  ordered["alpha"] = 2;
  EXPECT_EQ(json_to_text(ordered), R"({"zeta":1,"alpha":2})");

  nlohmann::json generic;
  generic["username"] = "u";
  generic["password"] = "p";
  generic["Zed"] = 0;
  EXPECT_EQ(json_to_text(generic), R"({"Zed":0,"password":"p","username":"u"})");
}

// The byte that is not UTF-8 is swapped for a replacement sequence, and a and b around it are
// kept, rather than the write throwing.
TEST(JsonWriting, ReplacesInvalidUtf8InsteadOfThrowing) {
  Json j = std::string("a\xff" "b");
  EXPECT_EQ(json_to_text(j), "\"a\xEF\xBF\xBD" "b\"");
}

// A fault text quotes the input only as an excerpt, however much of it the fault spans.
TEST(JsonFaultText, QuotesOnlyAnExcerptOfTheInput) {
  // A 1 MiB run, 1048576 bytes, against which the bound of 2 * kExcerptBytes + 20 bytes shows that
  // only an excerpt, marked by the ellipsis, reached the text.
  const std::string run(1 << 20, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string starts;  // the fault text begins with this
  };
  const Case cases[] = {
      {"unterminated string", R"({"token":")" + run,
       "syntax error while parsing value - invalid string: missing closing quote; last read: '\"aaaa"},
      {"string of the wrong type", R"({"x":")" + run + R"("})", "invalid type: string \"aaaa"},
      {"number too large", std::string(1 << 20, '9'), "[json.exception.out_of_range.406] number overflow parsing '9999"},
  };
  for (const auto& c : cases) {
    auto read = read_json_text<Point>(c.text);
    ASSERT_FALSE(read.ok()) << c.name;
    const std::string& text = read.error().text;
    EXPECT_LE(text.size(), 2 * kExcerptBytes + 20) << c.name;
    EXPECT_TRUE(text.starts_with(c.starts)) << c.name << ": " << text.substr(0, 400);
    EXPECT_NE(text.find("…"), std::string::npos) << c.name << ": " << text.substr(0, 400);
  }
}

// The lexer stops inside a character as readily as between two, and the input need not be UTF-8
// at all: what a fault text quotes of it is valid UTF-8 all the same, and the position is kept.
struct QuotedInputCase {
  std::string name;
  std::string text;
  std::string suffix;  // the fault text ends with this
};
void PrintTo(const QuotedInputCase& c, std::ostream* os) { *os << c.name; }

// Besides the fixed cases, each multibyte character is cut after every proper prefix and placed at
// the end of input, before a quote, and after runs of kExcerptBytes - 4 to kExcerptBytes a's, so
// the excerpt's cut falls before, on and after the part.
std::vector<QuotedInputCase> quoted_input_cases() {
  std::vector<QuotedInputCase> cases = {
      {"lead_byte_as_a_value", "[1,2,\xE2\x82\xAC]", "last read: '2,' at line 1 column 6"},
      {"lead_byte_on_line_two", "[1,\n2,\xD0\xB6]", " at line 2 column 3"},
      {"lead_byte_as_a_key", "{\xF0\x9F\x98\x80:1}", " at line 1 column 2"},
      // The quote is followed by the quoted name of what was expected.
      {"lead_byte_for_a_colon", "{\"a\"\xE2\x82\xAC:1}", "last read: '\"a\"'; expected ':' at line 1 column 5"},
      {"lead_byte_for_a_bracket", "[1 \xE2\x82\xAC]", "last read: '1 '; expected ']' at line 1 column 4"},
      {"lone_continuation_byte", "[\x80]", " at line 1 column 2"},
      {"byte_ff", "[1,\xFF]", " at line 1 column 4"},
      {"latin1_in_a_string", "{\"name\":\"caf\xE9\"}", " at line 1 column 14"},
      {"latin1_key", "{\"\xE9t\xE9\":1}", " at line 1 column 4"},
      {"overlong_slash", "[\"\xC0\xAF\"]", " at line 1 column 3"},
      {"surrogate", "[\"\xED\xA0\x80\"]", " at line 1 column 4"},
      {"above_u10ffff", "[\"\xF4\x90\x80\x80\"]", " at line 1 column 4"},
      {"utf16_with_its_mark", std::string("\xFF\xFE[\0001\000]\000", 8), " at line 1 column 1"},
      {"utf16_without_a_mark", std::string("[\0001\000]\000", 6), " at line 1 column 2"},
      {"long_unterminated_invalid_string", "{\"token\":\"" + std::string(400, '\xE9'), " at line 1 column 12"},
  };
  const std::string chars[] = {"\xD0\xB6", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};  // two, three and four bytes
  for (const auto& c : chars) {
    for (std::size_t cut = 1; cut < c.size(); ++cut) {
      const std::string name = std::to_string(c.size()) + "_byte_char_cut_after_" + std::to_string(cut);
      // In "[\"ab" + part the part starts at column 5, so column 5 + cut is the byte just past it,
      // either the end of input or the quote that cannot continue it: a three-byte character cut
      // after 2 is refused at column 7.
      const std::string part = c.substr(0, cut);
      // The input ends inside the character.
      cases.push_back({name + "_at_the_end", "[\"ab" + part, " at line 1 column " + std::to_string(5 + cut)});
      // A byte that cannot continue it follows.
      cases.push_back({name + "_then_a_quote", "[\"ab" + part + "\"]", " at line 1 column " + std::to_string(5 + cut)});
      // A long string, so that only an excerpt of it is quoted, cut near the character.
      for (std::size_t before = kExcerptBytes - 4; before <= kExcerptBytes; ++before) {
        // Here the part starts at column 3 + before, so 3 + before + cut is again the byte just
        // past it.
        cases.push_back({name + "_after_" + std::to_string(before) + "_bytes", "[\"" + std::string(before, 'a') + part,
                         " at line 1 column " + std::to_string(3 + before + cut)});
      }
    }
  }
  return cases;
}

class QuotedInputTest : public testing::TestWithParam<QuotedInputCase> {};

// error() is taken without checking ok, so every case must be refused both by parse_json and by
// read_json_text<Point>, and each text must be valid UTF-8 ending with the same position.
TEST_P(QuotedInputTest, FaultTextIsValidUtf8AndKeepsThePosition) {
  const auto& c = GetParam();
  for (const bool as_record : {false, true}) {
    const auto error = as_record ? read_json_text<Point>(c.text).error().text : parse_json(c.text).error().text;
    EXPECT_TRUE(is_valid_utf8(error)) << (as_record ? "record: " : "value: ") << testing::PrintToString(error);
    EXPECT_TRUE(error.ends_with(c.suffix)) << testing::PrintToString(error);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, QuotedInputTest, testing::ValuesIn(quoted_input_cases()),
                         [](const auto& info) { return info.param.name; });

// excerpt leaves text of up to kExcerptBytes bytes, or the given limit, as it is; longer text is
// cut to the limit and marked with an ellipsis.
TEST(Excerpt, CutsLongTextBeforeACharacter) {
  EXPECT_EQ(excerpt("short"), "short");
  EXPECT_EQ(excerpt(std::string(kExcerptBytes, 'x')), std::string(kExcerptBytes, 'x'));
  EXPECT_EQ(excerpt(std::string(kExcerptBytes + 1, 'x')), std::string(kExcerptBytes, 'x') + "…");
  // "ж" is two bytes: a cut after its first byte moves before it.
  EXPECT_EQ(excerpt("abж", 3), "ab…");
  EXPECT_EQ(excerpt("abж", 4), "abж");
  // € takes three bytes from column 3, so a 4-byte limit falls inside it and the cut moves back to
  // ab.
  EXPECT_EQ(excerpt("ab€cd", 4), "ab…");
}

}  // namespace
}  // namespace quillmor
