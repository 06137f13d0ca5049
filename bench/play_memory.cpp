// The launcher's own resident memory around "play" with a large manifest: before the call, at its
// peak, and while the game runs. The API world (sign-in, manifest, launch parameters, files)
// runs in a child process, so that only the launcher's side counts. The game files are put in
// place by the benchmark (as an earlier run of the launcher would have left them), and "play"
// runs as the page calls it (a task of the dispatcher) with the fake game in the real JVM,
// sleeping until the benchmark ends it. Three launches, one after the other:
//   cold check        no hash cache: every file is hashed, the cache is written
//   warm check        a valid hash cache: every file recognised by size and time
//   downloads         a tenth of the asset files removed: the check, then their downloads
// The process sets up its allocator as the launcher's start does (BENCH_NO_LIMIT=1 leaves it
// as it is), and gives back what its own set-up left free before the first launch. No other
// program does this job; the figures stand alone.
// Usage: bench_play_memory [asset files, default 100000]
#include "launch/play.h"
#include "play_setup.h"

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/task_runner.h"
#include "build_config.h"
#include "child_server.h"
#include "resident_memory.h"
#include "platform/free_memory.h"
#include "storage/storage.h"
#include "support/api_world.h"
#include "support/fake_server.h"
#include "support/game_world.h"
#include "support/java_fixtures.h"
#include "support/recording_host.h"
#include "support/temp_env.h"
#include "support/test_ca.h"
#include "updater/local_check.h"

#include <signal.h>
#include <sys/wait.h>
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

// The processes this one started that still run, by their parent in /proc.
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

test::GameData game_data(int assets) {
  test::GameData data;
  data.client.files["libs/game.jar"] = test::read_text(test::fake_game_jar());
  for (int i = 0; i < assets; ++i) {
    data.assets.files["objects/" + std::to_string(i % 256) + "/" + std::to_string(i)] = std::string(64 + i % 512, 'a');
  }
  bench::use_system_java(data);
  return data;
}

// Runs the API world serving `data` in a child process; answers its pid, its port and the
// profile it serves.
pid_t start_world(test::GameData data, int& port, std::string& profile) {
  std::string reply;
  const pid_t child = bench::serve_from_child(
      [&](const auto& ready) {
        test::ApiWorld world;
        data.profile = world.profiles().front().uuid;
        auto game = bench::serve_fake_game(world.server(), data, "sleep");
        ready(std::to_string(world.server().port()) + " " + data.profile);
      },
      reply);
  port = std::stoi(reply);
  profile = reply.substr(reply.find(' ') + 1);
  return child;
}

}  // namespace

int main(int argc, char** argv) {
  if (!QUILLMOR_DEV_OVERRIDES) {
    std::cerr << "needs a build with QUILLMOR_DEV_OVERRIDES\n";
    return 1;
  }
  const int assets = argc > 1 ? std::atoi(argv[1]) : 100000;
  if (std::getenv("BENCH_NO_LIMIT") == nullptr) limit_kept_memory();
  test::ignore_sigpipe();

  test::TempEnv temp;
  const test::TestCa& ca = test::test_ca();
  int port = 0;
  std::string profile;
  const pid_t world = start_world(game_data(assets), port, profile);
  const std::string target = ":443:127.0.0.1:" + std::to_string(port);
  ::setenv("QUILLMOR_DEV_CA_FILE", ca.ca_cert.c_str(), 1);
  ::setenv("QUILLMOR_DEV_CONNECT_TO",
           (std::string(QUILLMOR_API_HOST) + target + "," + QUILLMOR_SITE_HOST + target).c_str(), 1);
  ::setenv("NO_PROXY", "*", 1);

  std::size_t files = 0;
  std::vector<fs::path> removable;  // a tenth of the assets
  {
    const test::GameData data = game_data(assets);
    for (const auto* area : {&data.client, &data.assets, &data.java}) {
      for (const auto& [path, content] : area->files) {
        const fs::path local = updates_dir() / area->dir / path;
        test::write_text(local, content);
        if (area == &data.assets && removable.size() * 10 < data.assets.files.size()) removable.push_back(local);
        ++files;
      }
    }
  }

  TaskRunner tasks;
  test::RecordingHost host;
  const auto state = bench::signed_in_state(host, tasks);
  if (!state) {
    std::cerr << "sign-in failed\n";
    return 1;
  }
  const CommandEnv env{state, &host, nullptr, &tasks};
  std::printf("%zu game files (%d assets of 64-575 bytes); %u processors; allocator %s\n", files, assets,
              reported_processor_count(), std::getenv("BENCH_NO_LIMIT") ? "as it starts" : "set up as the launcher's");
  std::printf("  %-42s %10s %10s %14s\n", "launch", "before MiB", "peak", "while running");
  // What the set-up left free.
  release_free_memory();

  auto launch = [&](const std::string& name) {
    host.clear();
    const long before = bench::status_kib("VmRSS");
    bench::reset_peak();
    std::mutex m;
    std::condition_variable cv;
    std::optional<CommandReply> reply;
    dispatch_command(env, CommandCall{"play", Json{{"profileUuid", profile}}, [&](CommandReply r) {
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
    // The game runs (its first line is in its log): its output readers and exit watcher wait on it.
    const auto log = state->gameLogPath->get();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!log || test::read_text(*log).find("sleeping") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::cerr << "the game did not start\n";
        std::exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    long running = bench::status_kib("VmRSS");
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      running = std::max(running, bench::status_kib("VmRSS"));
    }
    const long peak = bench::status_kib("VmHWM");
    for (const pid_t child : own_children()) {
      if (child != world) ::kill(child, SIGKILL);
    }
    if (!host.wait_for("launch:exit", std::chrono::seconds(60))) {
      std::cerr << "the game did not end\n";
      std::exit(1);
    }
    std::printf("  %-42s %10.1f %+10.1f %+14.1f\n", name.c_str(), mib(before), mib(peak - before), mib(running - before));
  };

  launch("cold check (no hash cache)");
  launch("warm check (hash cache valid)");
  for (const auto& path : removable) fs::remove(path);
  launch("check, " + std::to_string(removable.size()) + " files downloaded");
  std::printf("(before: resident memory when \"play\" is called; peak and while running: above it)\n");
  ::kill(world, SIGKILL);
  ::waitpid(world, nullptr, 0);
  return 0;
}
