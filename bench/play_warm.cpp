// Press-to-running of a launch whose files are intact and whose hash cache is valid, against the
// API world on loopback, with the fake game in the real JVM. Prints where the time goes, taken
// from the events the launch emits:
//   permit     from the call to the first "checking" (profile check, permit, update slot)
//   fetch      to the local check's first event (base choice, renewal, manifest 304 and
//              verification, launch parameters)
//   check      to "starting" (clean-up, size-and-time check of every file, cache rewrite)
//   start      to "running" (archive write, JVM start, parameter block, log set-up, readers)
// Usage: bench_play_warm [asset files] [runs]
#include "launch/play.h"
#include "play_setup.h"

#include "api/http_client.h"
#include "app/app_state.h"
#include "app/task_runner.h"
#include "build_config.h"
#include "session/session_commands.h"
#include "storage/storage.h"
#include "support/api_world.h"
#include "support/fake_server.h"
#include "support/game_world.h"
#include "support/java_fixtures.h"
#include "support/recording_host.h"
#include "support/temp_env.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <vector>

using namespace quillmor;
using Clock = std::chrono::steady_clock;

namespace {

// Records when each phase was first seen after `start`.
class TimedHost : public test::RecordingHost {
 public:
  void emit(std::string_view event, const Json& payload) override {
    const auto now = Clock::now();
    {
      std::lock_guard lock(mutex_);
      if (event == "launch:stage") {
        const std::string phase = payload.at("phase");
        ++stage_count_;
        if (phase == "checking" && stage_count_ == 2 && !check_) check_ = now;
        if (phase == "checking" && stage_count_ == 1) first_ = now;
        if (phase == "starting") starting_ = now;
        if (phase == "running") running_ = now;
      }
    }
    RecordingHost::emit(event, payload);
  }
  void reset() {
    std::lock_guard lock(mutex_);
    stage_count_ = 0;
    first_ = starting_ = running_ = {};
    check_.reset();
    clear();
  }
  struct Marks {
    Clock::time_point first, check, starting, running;
  };
  Marks marks() const {
    std::lock_guard lock(mutex_);
    return {first_, check_.value_or(starting_), starting_, running_};
  }

 private:
  mutable std::mutex mutex_;
  int stage_count_ = 0;
  Clock::time_point first_, starting_, running_;
  std::optional<Clock::time_point> check_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!QUILLMOR_DEV_OVERRIDES) {
    std::cerr << "needs a build with QUILLMOR_DEV_OVERRIDES\n";
    return 1;
  }
  const int assets = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  test::ignore_sigpipe();

  test::TempEnv temp;
  test::ApiWorld world;
  test::DevHostsEnvironment hosts(world.server());
  test::GameData data;
  data.profile = world.profiles().front().uuid;
  data.client.files["libs/game.jar"] = test::read_text(test::fake_game_jar());
  for (int i = 0; i < assets; ++i) {
    data.assets.files["objects/" + std::to_string(i % 256) + "/" + std::to_string(i)] = std::string(2048 + i % 4096, 'a');
  }
  auto game = bench::serve_fake_game(world.server(), data, "exit:0");
  TaskRunner tasks;
  TimedHost host;
  const auto state = bench::signed_in_state(host, tasks);
  if (!state) {
    std::cerr << "sign-in failed\n";
    return 1;
  }

  PlayHooks hooks;
  hooks.start_job = [&](std::function<void()> job) { return tasks.spawn(std::move(job)); };
  struct Sample {
    double permit, fetch, check, start, total;
  };
  auto launch = [&]() -> std::optional<Sample> {
    host.reset();
    const auto start = Clock::now();
    auto done = play(*state, host, data.profile, hooks);
    if (!done) {
      std::cerr << "play failed: " << done.error().message << "\n";
      return std::nullopt;
    }
    const auto m = host.marks();
    if (!host.wait_for("launch:exit", std::chrono::seconds(120))) return std::nullopt;
    return Sample{ms(m.first - start), ms(m.check - m.first), ms(m.starting - m.check), ms(m.running - m.starting),
                  ms(m.running - start)};
  };

  const auto cold = launch();
  if (!cold) return 1;
  std::printf("first launch, %d files downloaded (ms):\n", assets + 2);
  std::printf("  permit %.1f | fetch %.1f | check and download %.1f | start %.1f | press-to-running %.1f\n",
              cold->permit, cold->fetch, cold->check, cold->start, cold->total);

  std::vector<double> permit, fetch, check, start, total;
  for (int i = 0; i < runs; ++i) {
    auto sample = launch();
    if (!sample) return 1;
    permit.push_back(sample->permit);
    fetch.push_back(sample->fetch);
    check.push_back(sample->check);
    start.push_back(sample->start);
    total.push_back(sample->total);
  }
  std::printf("warm launch, %d files intact, median of %d runs (ms):\n", assets + 2, runs);
  std::printf("  permit %.1f | fetch %.1f | check %.1f | start %.1f | press-to-running %.1f\n", median(permit),
              median(fetch), median(check), median(start), median(total));
  return 0;
}
