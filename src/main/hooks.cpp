/*
 * Hooks the launcher into the window shell. A second start only brings the main window forward.
 * Setup fits the window to its monitor's scale, centres it, outlines it and shows it, then builds
 * the application state and hands it to the shell. Window events redraw the outline and, on a
 * scale change, refit first, so the outline is always worked out from the size the last fit set.
 */
#include "main/hooks.h"

#include "app/setup.h"
#include "app/window_host.h"
#include "shape/window_shape.h"

#include <cstdio>

namespace quillmor {

void on_second_instance(Shell& shell, const std::vector<std::string>&, const std::string&) {
  if (MainWindow* window = shell.window("main")) {
    window->show();
    window->focus();
  }
}

void fit_main_window(MainWindow& window) {
  // Without a scale factor the window keeps its current size and zoom.
  const std::optional<double> scale = window.scale_factor();
  if (!scale) return;
  const WindowFit fit = compute_window_fit(*scale, window.monitor_size());
  window.set_zoom(fit.zoom);
  window.set_size(fit.width, fit.height);
}

void outline_main_window(MainWindow& window) {
  const auto size = window.inner_size();
  if (!size) return;
  const auto polygon = window_region_polygon(size->first, size->second);
  if (polygon.empty()) return;  // too small (or minimised): keep the current outline
  const auto rects = polygon_to_rectangles(polygon);
  if (!rects.empty()) window.set_outline(rects);
}

Status init_app_state(Shell& shell) {
  if (MainWindow* window = shell.window("main")) {
    fit_main_window(*window);
    window->centre();
    outline_main_window(*window);
    window->show();
  }
  // The window is already shown when this runs; on failure the error goes to standard error and is
  // returned, and the shell is given no state.
  auto state = build_app_state();
  if (!state) {
    const std::string line = "init failed: " + to_text(state.error()) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return std::move(state).error();
  }
  shell.manage(std::move(state).value());
  return {};
}

void on_main_window_event(Shell& shell, MainWindow& window, WindowEvent event) {
  switch (event) {
    case WindowEvent::Resized:
      // Every resize tells the page whether the window is now minimised, false when that cannot be
      // told.
      shell.host().emit("win:minimized", Json(window.is_minimized().value_or(false)));
      outline_main_window(window);
      break;
    case WindowEvent::FocusGained:
      outline_main_window(window);
      break;
    case WindowEvent::ScaleChanged:
      // The refit goes to the window named "main", while the outline is redrawn for the window the
      // event came from.
      if (MainWindow* main = shell.window("main")) fit_main_window(*main);
      outline_main_window(window);
      break;
    case WindowEvent::FocusLost:
    case WindowEvent::CloseRequested:
      break;
  }
}

}  // namespace quillmor
