// Strict JSON reading shared by every record the program reads (files, server replies, command
// arguments), and the two writing forms.
//
// Reading rules: one value surrounded by optional white space and nothing else; no byte-order
// mark. Every error of read_json_text ends in " at line L column C": for a syntax error where
// the parser stopped, for a wrong type, a missing member and the like at the last byte of the
// value at fault (a record's closing bracket when a member is missing). Records are read from
// an object (members by name in any order, unknown names skipped, a name given twice is an
// error) or from an array of the members in declaration order (fewer elements leave the
// trailing members absent, more are an error). Member types are strict: no number-to-bool or
// string-to-number conversion.
#pragma once

#include "app/command_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillmor {

// A parsed document. Object members keep their input order, and a name given twice is kept
// twice, so that each reader decides whether that is an error (a record) or not (a map).
using Json = nlohmann::ordered_json;

struct JsonError {
  std::string text;
};

template <class T>
using JsonResult = Result<T, JsonError>;

// Deepest nesting of arrays and objects that any document may have.
inline constexpr std::size_t kMaxJsonDepth = 128;

// What reading one document may build, checked while it is read: a document within its size cap
// that holds a huge number of small values would cost many times its size as a tree. Every value
// counts: the document itself, each element, each member's value, containers and scalars alike.
struct JsonLimits {
  std::size_t max_values = std::numeric_limits<std::size_t>::max();
};

// A document with more values than the limit is an error "more than N values" at the place
// where reading stopped.
JsonResult<Json> parse_json(std::string_view text, JsonLimits limits = {});
// Whether `text` is one value by the same rules, without building anything.
JsonResult<void> check_json(std::string_view text);

// Compact text; member order as held (declaration order for ordered_json, ascending byte order
// for nlohmann::json). Invalid UTF-8 in a string is replaced rather than thrown on.
std::string json_to_text(const Json& value);
std::string json_to_text(const nlohmann::json& value);
// Indented by two spaces, no final line break.
std::string json_to_pretty_text(const Json& value);

// "null", "boolean `true`", "string \"x\"", ... as used in error texts; a long string is quoted
// as an excerpt.
std::string describe_json_value(const Json& value);

// --- value readers (overloads found by RecordReader and by the container readers) -------------
// A reading fault: its description, and the value it was found at. A reader that leaves `at`
// empty means the value it was given; the reader of the enclosing value fills it in.
struct ReadFault {
  ReadFault(std::string description, const Json* value = nullptr) : text(std::move(description)), at(value) {}
  ReadFault(const char* description) : text(description) {}

  std::string text;
  const Json* at = nullptr;
};

// Each returns nothing on success, or the fault.
using ReadError = std::optional<ReadFault>;

// `error`, placed at `value` unless it names a value already.
inline ReadError fault_at(ReadError error, const Json& value) {
  if (error && error->at == nullptr) error->at = &value;
  return error;
}

// The fault's description followed by " at line L column C", the position in `text` (which
// `root` was parsed from) of the last byte of the value at fault (`root` when none is named).
std::string describe_read_fault(std::string_view text, const Json& root, const ReadFault& fault);

ReadError read_json_value(const Json& j, bool& out);
ReadError read_json_value(const Json& j, std::uint32_t& out);
ReadError read_json_value(const Json& j, std::uint64_t& out);
ReadError read_json_value(const Json& j, std::int32_t& out);
ReadError read_json_value(const Json& j, std::int64_t& out);
ReadError read_json_value(const Json& j, std::string& out);

template <class T>
ReadError read_json_value(const Json& j, std::optional<T>& out) {
  if (j.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T value{};
  if (auto err = read_json_value(j, value)) return err;
  out = std::move(value);
  return std::nullopt;
}

template <class T>
ReadError read_json_value(const Json& j, std::vector<T>& out) {
  if (!j.is_array()) return "invalid type: " + describe_json_value(j) + ", expected a sequence";
  std::vector<T> items;
  items.reserve(j.size());
  for (const auto& element : j) {
    T value{};
    if (auto err = read_json_value(element, value)) return fault_at(std::move(err), element);
    items.push_back(std::move(value));
  }
  out = std::move(items);
  return std::nullopt;
}

// A map from text to T: a JSON object whose later duplicate name replaces the earlier one.
template <class T>
ReadError read_json_value(const Json& j, std::unordered_map<std::string, T>& out) {
  if (!j.is_object()) return "invalid type: " + describe_json_value(j) + ", expected a map";
  std::unordered_map<std::string, T> items;
  for (const auto& [key, element] : j.items()) {
    T value{};
    if (auto err = read_json_value(element, value)) return fault_at(std::move(err), element);
    items.insert_or_assign(key, std::move(value));
  }
  out = std::move(items);
  return std::nullopt;
}

// Reads one record. Typical use:
//   RecordReader r(j, "struct ProfileSettings", {"ram", "fullscreen", "autoEnter"});
//   r.optional(0, s.ram); r.optional(1, s.fullscreen); r.optional(2, s.autoEnter);
//   return r.error();
class RecordReader {
 public:
  RecordReader(const Json& value, std::string_view record_name, std::initializer_list<std::string_view> members);

  // The member's value, or nullptr when absent (or when the record itself is malformed).
  const Json* member(std::size_t index) const;

  // Absent: out keeps its default.
  template <class T>
  void optional(std::size_t index, T& out) {
    if (const Json* j = member(index)) convert(index, *j, out);
  }
  // Absent: "missing field `name`", placed at the record.
  template <class T>
  void required(std::size_t index, T& out) {
    if (failed()) return;
    if (const Json* j = member(index)) {
      convert(index, *j, out);
    } else {
      fail("missing field `" + std::string(names_[index]) + "`");
    }
  }

  // The array form must hold every member (an object may still leave optional ones out).
  void require_all_elements() {
    if (array_size_ && *array_size_ < names_.size()) fail_array_length();
  }

  bool failed() const { return error_.has_value(); }
  // The first failure, if any.
  ReadError error() const { return error_; }
  // Keeps the first failure; one that names no value is placed at the record.
  void fail(ReadFault fault);

 private:
  template <class T>
  void convert(std::size_t index, const Json& j, T& out) {
    if (failed()) return;
    (void)index;
    if (auto err = fault_at(read_json_value(j, out), j)) fail(std::move(*err));
  }

  void fail_array_length();

  const Json* value_;
  std::string record_name_;
  std::optional<std::size_t> array_size_;  // set for the array form
  std::vector<std::string_view> names_;
  std::vector<const Json*> values_;
  ReadError error_;
};

// Parses text and reads one T from it.
template <class T>
JsonResult<T> read_json_text(std::string_view text, JsonLimits limits = {}) {
  auto doc = parse_json(text, limits);
  if (!doc) return std::move(doc).error();
  T value{};
  if (auto err = read_json_value(*doc, value)) return JsonError{describe_read_fault(text, *doc, *err)};
  return value;
}

}  // namespace quillmor
