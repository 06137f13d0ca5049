#include "app/json.h"

#include "app/utf8.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quillmor {
namespace {

// " at line L column C" of the byte at `index` of `text` (both counted from 1, columns in bytes).
std::string position_text(std::string_view text, std::size_t index) {
  const std::string_view before = text.substr(0, index);
  const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const auto line_start = before.rfind('\n');
  const std::size_t column = line_start == std::string_view::npos ? index + 1 : index - line_start;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// What the lexer last read, as a fault text quotes it. The lexer stops inside a character as
// readily as between two, so a character cut short at the end is left out; any other byte that
// is not UTF-8 (the input need not be) becomes U+FFFD.
std::string quote_last_read(std::string_view bytes) {
  std::size_t end = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= end; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[end - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look for its lead
    if (byte >= 0xC2 && byte <= 0xF4) {
      const Utf8Step step = utf8_step(bytes, end - back);
      if (!step.valid && step.length == back) end -= back;  // a good beginning the end cuts short
    }
    break;
  }
  return excerpt(to_valid_utf8(bytes.substr(0, end)));
}

// Builds a Json tree that keeps every object member, duplicates included, in input order; or,
// without a root, only checks the document. Either way it bounds the depth and the values.
class TreeBuilder : public nlohmann::json_sax<Json> {
 public:
  // `text` is what is parsed and `taken` how many of its bytes the parser has taken, for the
  // position of a fault found here.
  TreeBuilder(Json* root, JsonLimits limits, std::string_view text, const std::size_t& taken)
      : root_(root), limits_(limits), text_(text), taken_(taken) {}

  bool null() override { return put([] { return Json(nullptr); }); }
  bool boolean(bool v) override { return put([v] { return Json(v); }); }
  bool number_integer(number_integer_t v) override { return put([v] { return Json(v); }); }
  bool number_unsigned(number_unsigned_t v) override { return put([v] { return Json(v); }); }
  bool number_float(number_float_t v, const string_t&) override { return put([v] { return Json(v); }); }
  bool string(string_t& v) override { return put([&v] { return Json(std::move(v)); }); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }
  bool key(string_t& k) override {
    if (root_) key_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) override { return open([] { return Json::object(); }); }
  bool start_array(std::size_t) override { return open([] { return Json::array(); }); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = reword(ex.what());
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  // nlohmann: "[json.exception.parse_error.101] parse error at line 2, column 3: syntax error
  // while parsing value - ...; last read: '...'" (sometimes followed by "; expected ...") becomes
  // "syntax error while parsing value - ...; last read: '...' at line 2 column 3". What was last
  // read is the input's own text (an unterminated string is all of the rest): only an excerpt of
  // it is kept, and every part is made valid UTF-8.
  static std::string reword(std::string_view what) {
    constexpr std::string_view marker = "parse error at line ";
    const auto at = what.find(marker);
    if (at == std::string_view::npos) return excerpt(to_valid_utf8(what), 2 * kExcerptBytes);
    std::string_view rest = what.substr(at + marker.size());
    const auto comma = rest.find(", column ");
    const auto colon = rest.find(": ");
    if (comma == std::string_view::npos || colon == std::string_view::npos || colon < comma) {
      return excerpt(to_valid_utf8(what), 2 * kExcerptBytes);
    }
    const std::string line(rest.substr(0, comma));
    const std::string column(rest.substr(comma + 9, colon - comma - 9));
    std::string_view description = rest.substr(colon + 2);
    constexpr std::string_view last_read = "last read: '";
    const auto quoted = description.find(last_read);
    // The quote ends before "; expected " and a token's name (at most a few words, some of them
    // quoted themselves, as "':'"), or else at the very end.
    constexpr std::size_t kLongestExpected = 48;
    auto close = description.rfind("'; expected ");
    if (close == std::string_view::npos || description.size() - close > kLongestExpected) {
      close = description.ends_with('\'') ? description.size() - 1 : std::string_view::npos;
    }
    std::string text;
    if (quoted != std::string_view::npos && close != std::string_view::npos && close >= quoted + last_read.size()) {
      const std::size_t start = quoted + last_read.size();
      text = to_valid_utf8(description.substr(0, start)) +
             quote_last_read(description.substr(start, close - start)) + to_valid_utf8(description.substr(close));
    } else {
      text = excerpt(to_valid_utf8(description), 2 * kExcerptBytes);
    }
    return text + " at line " + line + " column " + column;
  }

  bool fail_with(std::string text) {
    error_ = std::move(text);
    return false;
  }

  // Where reading stopped: the last byte the parser took.
  bool fail_here(std::string text) { return fail_with(text + position_text(text_, taken_ > 0 ? taken_ - 1 : 0)); }

  bool count() {
    if (values_ < limits_.max_values) {
      ++values_;
      return true;
    }
    return fail_here("more than " + std::to_string(limits_.max_values) + " values");
  }

  Json* place(Json&& value) {
    if (stack_.empty()) {
      *root_ = std::move(value);
      return root_;
    }
    Json* parent = stack_.back();
    if (parent->is_array()) {
      parent->push_back(std::move(value));
      return &parent->back();
    }
    // Append without the duplicate check of ordered_map::emplace.
    auto& members = static_cast<Json::object_t::Container&>(parent->get_ref<Json::object_t&>());
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }

  template <class Make>
  bool put(Make make) {
    if (!count()) return false;
    if (root_) place(make());
    return true;
  }

  template <class Make>
  bool open(Make make) {
    if (!count()) return false;
    if (depth_ >= kMaxJsonDepth) return fail_here("recursion limit exceeded");
    ++depth_;
    if (root_) stack_.push_back(place(make()));
    return true;
  }

  bool close() {
    --depth_;
    if (root_) stack_.pop_back();
    return true;
  }

  Json* root_;
  JsonLimits limits_;
  std::string_view text_;
  const std::size_t& taken_;
  std::size_t values_ = 0;
  std::size_t depth_ = 0;
  std::vector<Json*> stack_;
  std::string key_;
  std::optional<std::string> error_;
};

// The place of `target` among the values of the tree below `node` in document order (the order
// in which the parser reports them), counting on from `next`.
bool find_value(const Json& node, const Json* target, std::size_t& next) {
  if (&node == target) return true;
  ++next;
  if (node.is_structured()) {
    for (const auto& child : node) {
      if (find_value(child, target, next)) return true;
    }
  }
  return false;
}

// An input iterator that counts the bytes the parser has taken.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at_ == b.at_; }

 private:
  const char* at_;
  std::size_t* taken_;
};

// Parses the text again up to the end of the value with the given place in document order and
// notes where that value ends. The parser reports a value as soon as its last byte is read (a
// number one byte later: it reads the byte that ends it).
class ValueEndFinder : public nlohmann::json_sax<Json> {
 public:
  ValueEndFinder(std::string_view text, std::size_t target, const std::size_t& taken)
      : text_(text), target_(target), taken_(taken) {}

  bool null() override { return scalar(taken_); }
  bool boolean(bool) override { return scalar(taken_); }
  bool number_integer(number_integer_t) override { return number(); }
  bool number_unsigned(number_unsigned_t) override { return number(); }
  bool number_float(number_float_t, const string_t&) override { return number(); }
  bool string(string_t&) override { return scalar(taken_); }
  bool binary(binary_t&) override { return false; }
  bool key(string_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // The offset just past the value, once found.
  std::optional<std::size_t> end() const { return end_; }

 private:
  bool scalar(std::size_t end) {
    if (next_++ != target_) return true;
    end_ = end;
    return false;
  }
  bool number() {
    std::size_t end = taken_;
    if (end > 0 && end <= text_.size() && (text_[end - 1] < '0' || text_[end - 1] > '9')) --end;
    return scalar(end);
  }
  bool open() {
    open_.push_back(next_++);
    return true;
  }
  bool close() {
    const std::size_t index = open_.back();
    open_.pop_back();
    if (index != target_) return true;
    end_ = taken_;
    return false;
  }

  std::string_view text_;
  std::size_t target_;
  const std::size_t& taken_;
  std::size_t next_ = 0;
  std::vector<std::size_t> open_;
  std::optional<std::size_t> end_;
};

}  // namespace

std::string describe_read_fault(std::string_view text, const Json& root, const ReadFault& fault) {
  // Positions are found only here, on the way out of a failed read, so reading a good document
  // costs nothing for them.
  std::size_t target = 0;
  if (fault.at != nullptr && !find_value(root, fault.at, target)) target = 0;
  std::size_t taken = 0;
  ValueEndFinder finder(text, target, taken);
  Json::sax_parse(CountingIterator(text.data(), &taken), CountingIterator(text.data() + text.size(), &taken), &finder,
                  nlohmann::detail::input_format_t::json, false);
  const auto end = finder.end();
  if (!end || *end == 0) return fault.text;
  return fault.text + position_text(text, *end - 1);
}

namespace {

// Reads `text` by the reading rules into `root`, or only checks it when there is none.
std::optional<std::string> parse_strictly(std::string_view text, Json* root, JsonLimits limits) {
  // nlohmann skips a byte-order mark; ours is an error like any other leading byte.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return "expected value at line 1 column 1";
  std::size_t taken = 0;
  TreeBuilder builder(root, limits, text, taken);
  const bool ok = Json::sax_parse(CountingIterator(text.data(), &taken),
                                  CountingIterator(text.data() + text.size(), &taken), &builder,
                                  nlohmann::detail::input_format_t::json, true);
  if (!ok || builder.error()) return builder.error().value_or("invalid JSON");
  // The parser takes a NUL byte for the end of the input. Inside a value it is already an error,
  // so one left here follows the value: nothing but white space may.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return "trailing characters" + position_text(text, nul);
  }
  return std::nullopt;
}

}  // namespace

JsonResult<Json> parse_json(std::string_view text, JsonLimits limits) {
  Json root;
  if (auto error = parse_strictly(text, &root, limits)) return JsonError{std::move(*error)};
  return root;
}

JsonResult<void> check_json(std::string_view text) {
  if (auto error = parse_strictly(text, nullptr, {})) return JsonError{std::move(*error)};
  return {};
}

std::string json_to_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_to_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_to_pretty_text(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string describe_json_value(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(j.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(j.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + j.dump() + "`";
    case Json::value_t::string: return "string " + json_to_text(Json(excerpt(j.get_ref<const std::string&>())));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {

ReadFault type_error(const Json& j, std::string_view expected) {
  return {"invalid type: " + describe_json_value(j) + ", expected " + std::string(expected), &j};
}

template <class T>
ReadError read_integer(const Json& j, T& out, std::string_view expected) {
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return "invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(expected);
    }
    out = static_cast<T>(v);
    return std::nullopt;
  }
  if (j.is_number_integer()) {  // signed: negative when parsed, any value when built in code
    const auto v = j.get<std::int64_t>();
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
          v <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        out = static_cast<T>(v);
        return std::nullopt;
      }
    } else {
      if (v >= 0 && static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        out = static_cast<T>(v);
        return std::nullopt;
      }
    }
    return "invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(expected);
  }
  return type_error(j, expected);
}

}  // namespace

ReadError read_json_value(const Json& j, bool& out) {
  if (!j.is_boolean()) return type_error(j, "a boolean");
  out = j.get<bool>();
  return std::nullopt;
}
ReadError read_json_value(const Json& j, std::uint32_t& out) { return read_integer(j, out, "u32"); }
ReadError read_json_value(const Json& j, std::uint64_t& out) { return read_integer(j, out, "u64"); }
ReadError read_json_value(const Json& j, std::int32_t& out) { return read_integer(j, out, "i32"); }
ReadError read_json_value(const Json& j, std::int64_t& out) { return read_integer(j, out, "i64"); }

ReadError read_json_value(const Json& j, std::string& out) {
  if (!j.is_string()) return type_error(j, "a string");
  out = j.get_ref<const std::string&>();
  return std::nullopt;
}

RecordReader::RecordReader(const Json& value, std::string_view record_name,
                           std::initializer_list<std::string_view> members)
    : value_(&value), record_name_(record_name), names_(members), values_(members.size(), nullptr) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] != key) continue;
        if (values_[i] != nullptr) {
          fail({"duplicate field `" + key + "`", &member});
          return;
        }
        values_[i] = &member;
        break;
      }
    }
  } else if (value.is_array()) {
    array_size_ = value.size();
    if (value.size() > names_.size()) {
      fail_array_length();
      return;
    }
    for (std::size_t i = 0; i < value.size(); ++i) values_[i] = &value[i];
  } else {
    fail(type_error(value, record_name));
  }
}

const Json* RecordReader::member(std::size_t index) const {
  if (failed() || index >= values_.size()) return nullptr;
  return values_[index];
}

void RecordReader::fail_array_length() {
  fail("invalid length " + std::to_string(array_size_.value_or(0)) + ", expected " + record_name_ + " with " +
       std::to_string(names_.size()) + " elements");
}

void RecordReader::fail(ReadFault fault) {
  if (error_) return;
  if (fault.at == nullptr) fault.at = value_;
  error_ = std::move(fault);
}

}  // namespace quillmor
