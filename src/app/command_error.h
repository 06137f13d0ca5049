// The one failure type of every command, and the small result type that carries it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace quillmor {

// code: short snake_case identifier the page may test; message: Russian text shown unchanged.
struct CommandError {
  std::string code;
  std::string message;

  bool operator==(const CommandError&) const = default;
};

// "Внутренняя ошибка: {}" prefix shared by every "internal" failure.
inline constexpr std::string_view kInternalPrefix = "Внутренняя ошибка: ";

CommandError new_command_error(std::string_view code, std::string_view message);
// code "internal" with "Внутренняя ошибка: " + text.
CommandError internal_error(std::string_view text);
// A JSON failure: the reader's text, which already ends in " at line L column C" when the
// fault has a position.
CommandError json_internal_error(std::string_view json_error_text);
// A file failure: the system's message followed by " (os error N)".
CommandError io_internal_error(const std::error_code& ec);
CommandError io_internal_error(int errno_value);
// The system's message for an errno value followed by " (os error N)".
std::string os_error_text(int errno_value);

// {"code", "message"} with the keys in that order.
nlohmann::ordered_json command_error_to_json(const CommandError& error);
// The text form: the message alone.
inline const std::string& to_text(const CommandError& error) { return error.message; }

// Result<T, E>: a value or an error (a CommandError unless said otherwise). Result<void, E> is a
// plain success or an error.
template <class T, class E = CommandError>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace quillmor
