/*
 * Builds the CommandError values that commands fail with and turns them into JSON. An error is
 * either a free code and message, or code "internal" with the shared Russian prefix before a text
 * from a JSON reader, an errno value or a std::error_code. The JSON form has the two keys "code"
 * and "message".
 */
#include "app/command_error.h"

#include <cstring>

namespace quillmor {

CommandError new_command_error(std::string_view code, std::string_view message) {
  return CommandError{std::string(code), std::string(message)};
}

CommandError internal_error(std::string_view text) {
  std::string message(kInternalPrefix);
  message += text;
  return CommandError{"internal", std::move(message)};
}

CommandError json_internal_error(std::string_view json_error_text) { return internal_error(json_error_text); }

std::string os_error_text(int errno_value) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(errno_value, buffer, sizeof buffer);
  // For errno 2 the result is the system's text for that value followed by " (os error 2)".
  return std::string(text) + " (os error " + std::to_string(errno_value) + ")";
}

CommandError io_internal_error(int errno_value) { return internal_error(os_error_text(errno_value)); }

CommandError io_internal_error(const std::error_code& ec) {
  // Codes in the generic or system category carry errno numbers, so they get the same " (os error
  // N)" form; codes from any other category fall back to that category's own message.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return io_internal_error(ec.value());
  }
  return internal_error(ec.message());
}

nlohmann::ordered_json command_error_to_json(const CommandError& error) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = error.code;
  j["message"] = error.message;
  return j;
}

}  // namespace quillmor
