// Replies without a signature, within their size caps but built to cost the reader as much as
// they can (a huge number of small values, deep nesting, one long string), and the routes that
// read them: shared by the tests of those routes and by the benchmark of what reading costs.
#pragma once

#include "app/app_state.h"
#include "app/command_error.h"
#include "support/fake_server.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor::test {

// One route whose accepted reply is read whole: the record around the hostile value, and the
// request as its caller makes it.
struct HostileRoute {
  const char* name;
  const char* method;
  const char* path;
  std::size_t cap;
  std::string head;  // the body before the hostile value (a member the record skips)
  std::string tail;  // and after it
  // The same around a string member the record keeps (copied out of the body).
  std::string kept_head;
  std::string kept_tail;
  // false where any JSON value will do and nothing of it is kept.
  bool keeps_values;
  std::function<std::optional<CommandError>(AppState&)> run;
  // Replies of the other routes the request needs.
  std::function<void(FakeServer&)> arrange = [](FakeServer&) {};
};

inline void PrintTo(const HostileRoute& r, std::ostream* os) { *os << r.name; }

// Sign-in, renewal, device challenge and registration, profile list, update check.
const std::vector<HostileRoute>& hostile_routes();

// A hostile JSON value of about the given size.
struct HostileValue {
  const char* name;
  std::function<std::string(std::size_t size)> make;
  bool many_values;  // refused where values are kept
  bool too_deep;     // refused everywhere
  bool kept = false; // placed in a string member the record keeps (a string fits nowhere else)
};

inline void PrintTo(const HostileValue& h, std::ostream* os) { *os << h.name; }

// [[],[],...], [{},{},...], [0,0,...], [[[...]]], "aaa..." in a member that is skipped and in one
// that is kept.
const std::vector<HostileValue>& hostile_values();

// "[" unit "," unit ... "]" of at most `size` bytes.
std::string repeated_json(std::string_view unit, std::size_t size);

// The route's record with the hostile value inside, as long as the route's cap allows.
std::string hostile_body(const HostileRoute& route, const HostileValue& value);

// A profile list far larger than any real one: 500 profiles of 10 servers each, every profile
// with a description of 8,000 bytes of Cyrillic text and a long title.
std::string generous_profile_list();

// A state whose client reaches the development overrides' server, with a fixed device key and
// hardware record, and no session.
std::shared_ptr<AppState> hostile_route_state();

}  // namespace quillmor::test
