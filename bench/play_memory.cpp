// The launcher's own resident memory around "play" with a large manifest: before the call, at its
// peak, and while the game runs. The game files are put in place by the benchmark (as an earlier
// run of the launcher would have left them), the launcher signs in to the API world on loopback,
// and "play" runs as the page calls it (a task of the dispatcher) with the fake game in the real
// JVM, sleeping until the benchmark ends it. Three launches, each from the same state:
//   cold check        no hash cache: every file is hashed, the cache is written
//   warm check        a valid hash cache: every file recognised by size and time
//   downloads         a tenth of the asset files removed: the check, then their downloads
// Before each launch the benchmark gives back what its own set-up and the launch before left
// free (malloc_trim), so each row is what one "play" keeps. The API world runs in this process,
// so what it holds counts too (the manifest body, the file contents it serves: in "before").
// No other program does this job; the figures stand alone.
// Usage: bench_play_memory [asset files, default 100000]
#include "launch/play.h"
#include "play_setup.h"

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/task_runner.h"
#include "build_config.h"
#include "storage/storage.h"
#include "support/api_world.h"
#include "support/fake_server.h"
#include "support/game_world.h"
#include "support/java_fixtures.h"
#include "support/recording_host.h"
#include "support/temp_env.h"
#include "updater/local_check.h"

#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

using namespace quillmor;
namespace fs = std::filesystem;

namespace {

// A line of /proc/self/status ("VmRSS", "VmHWM") in KiB.
long status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The processes this one started that still run (the game), by their parent in /proc.
std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid() && state != 'Z') {
      children.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return children;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  if (!QUILLMOR_DEV_OVERRIDES) {
    std::cerr << "needs a build with QUILLMOR_DEV_OVERRIDES\n";
    return 1;
  }
  const int assets = argc > 1 ? std::atoi(argv[1]) : 100000;
  test::ignore_sigpipe();

  test::TempEnv temp;
  test::ApiWorld world;
  test::DevHostsEnvironment hosts(world.server());
  test::GameData data;
  data.profile = world.profiles().front().uuid;
  data.client.files["libs/game.jar"] = test::read_text(test::fake_game_jar());
  for (int i = 0; i < assets; ++i) {
    data.assets.files["objects/" + std::to_string(i % 256) + "/" + std::to_string(i)] = std::string(64 + i % 512, 'a');
  }
  auto game = bench::serve_fake_game(world.server(), data, "sleep");
  auto install = [&](const test::GameArea& area, auto&& wanted) {
    for (const auto& [path, content] : area.files) {
      if (wanted(path)) test::write_text(updates_dir() / area.dir / path, content);
    }
  };
  const auto all = [](const std::string&) { return true; };
  install(data.client, all);
  install(data.assets, all);
  install(data.java, all);

  TaskRunner tasks;
  test::RecordingHost host;
  const auto state = bench::signed_in_state(host, tasks);
  if (!state) {
    std::cerr << "sign-in failed\n";
    return 1;
  }
  const CommandEnv env{state, &host, nullptr, &tasks};
  const std::size_t files = data.client.files.size() + data.assets.files.size() + data.java.files.size();
  std::printf("%zu game files (%d assets of 64-575 bytes); %u processors\n", files, assets,
              reported_processor_count());
  std::printf("  %-42s %10s %10s %14s\n", "launch", "before MiB", "peak", "while running");

  auto launch = [&](const char* name) {
    host.clear();
    ::malloc_trim(0);
    const long before = status_kib("VmRSS");
    reset_peak();
    std::mutex m;
    std::condition_variable cv;
    std::optional<CommandReply> reply;
    dispatch_command(env, CommandCall{"play", Json{{"profileUuid", data.profile}}, [&](CommandReply r) {
                                        std::lock_guard lock(m);
                                        reply = std::move(r);
                                        cv.notify_all();
                                      }});
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return reply.has_value(); });
    }
    if (reply->kind != CommandReply::Kind::Ok) {
      std::cerr << "play failed: " << json_to_text(reply->value) << reply->text << "\n";
      std::exit(1);
    }
    // The game runs: its output readers and exit watcher wait on it.
    if (!host.wait_for("game:log", std::chrono::seconds(60))) {
      std::cerr << "the game wrote nothing\n";
      std::exit(1);
    }
    long running = status_kib("VmRSS");
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      running = std::max(running, status_kib("VmRSS"));
    }
    const long peak = status_kib("VmHWM");
    for (const pid_t child : own_children()) ::kill(child, SIGKILL);
    if (!host.wait_for("launch:exit", std::chrono::seconds(60))) {
      std::cerr << "the game did not end\n";
      std::exit(1);
    }
    std::printf("  %-42s %10.1f %+10.1f %+14.1f\n", name, mib(before), mib(peak - before), mib(running - before));
  };

  launch("cold check (no hash cache)");
  launch("warm check (hash cache valid)");
  std::size_t removed = 0;
  for (const auto& [path, content] : data.assets.files) {
    if (removed * 10 < data.assets.files.size() && fs::remove(updates_dir() / data.assets.dir / path)) ++removed;
    if (removed * 10 >= data.assets.files.size()) break;
  }
  const std::string downloads = "check, " + std::to_string(removed) + " files downloaded";
  launch(downloads.c_str());
  std::printf("(before: resident memory when \"play\" is called; peak and while running: above it)\n");
  return 0;
}
