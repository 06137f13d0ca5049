// The window shell on GTK 3 + WebKitGTK: one frameless window showing the interface files, the
// page bridge (commands in, events out), the single running copy, and the event loop.
#pragma once

#include "app/command_error.h"
#include "app/dispatcher.h"
#include "app/json.h"
#include "shape/window_shape.h"
#include "shell/app_context.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmor {

struct AppState;
class WindowHost;
class LinkOpener;
class Shell;

// What the shell reports of the main window to the core's window-event hook.
enum class WindowEvent { Resized, FocusGained, FocusLost, ScaleChanged, CloseRequested };

// The main window as the core drives it. Main thread only; sizes are physical pixels. Queries
// answer nothing when the window cannot tell.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual std::optional<double> scale_factor() = 0;
  virtual std::optional<MonitorSize> monitor_size() = 0;  // the monitor holding the window
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> inner_size() = 0;
  virtual std::optional<bool> is_minimized() = 0;
  virtual void set_zoom(double zoom) = 0;
  virtual void set_size(std::uint64_t width, std::uint64_t height) = 0;
  virtual void centre() = 0;
  virtual void set_outline(std::span<const RegionRect> rects) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
};

// The program's hooks, registered in this order: the single-running-copy callback, the setup
// step, the window-event handler and the command dispatcher.
class ShellBuilder {
 public:
  using SecondInstance = std::function<void(Shell&, const std::vector<std::string>& args, const std::string& cwd)>;
  using Setup = std::function<Status(Shell&)>;
  using WindowEventHandler = std::function<void(Shell&, MainWindow&, WindowEvent)>;
  using Dispatcher = std::function<bool(const CommandEnv&, CommandCall)>;

  ShellBuilder& single_instance(SecondInstance callback);
  ShellBuilder& setup(Setup hook);
  ShellBuilder& on_window_event(WindowEventHandler handler);
  ShellBuilder& invoke_handler(Dispatcher dispatcher);

  // Builds the application and runs its event loop on the calling (main) thread until the
  // program ends; returns the exit code. A second start hands its arguments to the running copy
  // and returns 0 without creating a window.
  int run(AppContext context, int argc, char** argv);

 private:
  SecondInstance second_instance_;
  Setup setup_;
  WindowEventHandler window_event_;
  Dispatcher dispatcher_;
};

// The running shell as hooks see it (main thread).
class Shell {
 public:
  virtual ~Shell() = default;
  // The window with this label, or nothing ("main" is the only one).
  virtual MainWindow* window(std::string_view label) = 0;
  // Registers the application state; the first one stays. Calls that the page made before
  // this are served now, in order.
  virtual void manage(std::shared_ptr<AppState> state) = 0;
  // Thread-safe handles for the core.
  virtual WindowHost& host() = 0;
  virtual LinkOpener& opener() = 0;
};

}  // namespace quillmor
