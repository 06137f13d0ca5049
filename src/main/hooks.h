// The program's hooks into the window shell: second start, setup step, window events.
#pragma once

#include "app/command_error.h"
#include "shell/shell.h"

#include <string>
#include <vector>

namespace quillmor {

// The running copy, told of a second start: shows and focuses the main window.
void on_second_instance(Shell& shell, const std::vector<std::string>& args, const std::string& cwd);

// The setup step: fits, centres, outlines and shows the main window, then builds and registers
// the application state. A failure has been written to standard error as "init failed: ...".
Status init_app_state(Shell& shell);

void on_main_window_event(Shell& shell, MainWindow& window, WindowEvent event);

// Sizes the window to 560n x 355n and zooms the page to n / (2s).
void fit_main_window(MainWindow& window);
// Gives the window its stepped-corner outline for its current inner size.
void outline_main_window(MainWindow& window);

}  // namespace quillmor
