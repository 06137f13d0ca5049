// Entry point: the start-up order, then the window shell's event loop on this thread.
#include "app/dispatcher.h"
#include "main/hooks.h"
#include "main/startup.h"
#include "platform/executable_path.h"
#include "platform/free_memory.h"
#include "shell/app_context.h"
#include "shell/asset_table.h"
#include "shell/shell.h"
#include "storage/storage.h"

#include <gdk/gdk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace quillmor;

  // Before any thread: what a launch frees goes back to the system instead of staying with the
  // launcher while the game runs.
  limit_kept_memory();

  // Arguments are bytes on Linux; they are read as they are.
  const std::vector<std::string> args(argv, argv + argc);

  // The data folders, against the working folder the launcher was started in.
  fix_data_root();

  // 1. After a self-update, let the previous process end first.
  if (const auto pid = after_update_pid(args)) wait_for_process_end(*pid, std::chrono::milliseconds(15000));

  // 2. Leftovers of earlier self-updates beside the executable. The path is read once: the link
  //    follows the file if it is renamed later.
  if (const auto executable = read_executable_path()) {
    remember_executable_path(*executable);
    remove_update_leftovers(*executable);
  }
  //    And temporary state files of launcher processes that were killed mid-write.
  remove_stale_temporary_files();

  // 3. Browser variables a user may have set are never passed on.
  for (const std::string_view name : kBrowserVariables) {
    if (unsetenv(std::string(name).c_str()) != 0) broken_invariant("cannot remove a browser variable");
  }

  // A game's output pipe closing must not end the launcher.
  signal(SIGPIPE, SIG_IGN);
  gdk_set_allowed_backends("x11");

  // 4. The hooks, in their order.
  ShellBuilder builder;
  builder.single_instance(on_second_instance)
      .setup(init_app_state)
      .on_window_event(on_main_window_event)
      .invoke_handler(dispatch_command);

  // 5. The built-in context, made on its own thread with an 8 MiB stack.
  AppContext context =
      build_app_context_on_thread(InterfaceAssets(generated::interface_files()), generated::window_icons());

  // 6. The event loop on this thread; its exit code is the process's. Worker threads may still
  //    be busy (a download, a game's output): they do not hold the process.
  const int code = builder.run(std::move(context), argc, argv);
  std::fflush(nullptr);
  _exit(code);
}
