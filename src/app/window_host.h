// What the core asks of the window shell. The shell implements it on GTK; tests replace it with
// a recording fake. Every call may come from any thread: the shell carries it to the main loop.
#pragma once

#include "app/json.h"

#include <string_view>

namespace quillmor {

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Emits an event with its payload to every page of the window.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Window operations on the main window; failures are ignored by every caller.
  virtual void show_main() = 0;
  virtual void hide_main() = 0;
  virtual void focus_main() = 0;
  // Ends the event loop; the process then ends with this code.
  virtual void exit(int code) = 0;
};

}  // namespace quillmor
