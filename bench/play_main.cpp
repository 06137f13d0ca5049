// A warm "play" until the game's main method runs, with a client class path of about 150 MB in
// 80 archives, against the same game started by a bare `java -cp` of the same archives, taking
// turns in one run; and the bootstrap's re-check of those archives on its own. The fake game
// prints System.nanoTime() as main begins (the same clock as steady_clock), so every figure is
// from the moment before the call or spawn to the game's main.
//
// Each round, in this order:
//   bare java -cp             updates/jre-64/bin/java -cp <archives> fakegame.Game
//   vouching, hashed          the launcher's vouching step as just after it started (it hashes
//                             every file)
//   vouching, known           the same step for files it hashed earlier in this run
//   bootstrap, no files       java -cp quillmor-boot.jar:<archives> Boot, empty client record
//   bootstrap, vouched        the client record with the identities the launcher vouches for
//   bootstrap, JVM options    vouched, with the options the launcher gives the JVM
//   bootstrap, hashed         the same record without identities: every file hashed again
//   play, warm                "play", files intact, hash cache valid, launcher running already
//   play, launcher started    the same, with nothing remembered from earlier starts
//   play, files just changed  every archive's change time made new right before (chmod to its
//                             own mode): the launcher cannot vouch, the bootstrap hashes all
// The data root is a temporary folder under TMPDIR (else /tmp); the launcher vouches only on
// file systems whose read lease sees every writer, so the first line names the one measured on.
// Usage: bench_play_main [rounds] [archives] [MB]
#include "launch/game_process.h"
#include "launch/play.h"
#include "play_setup.h"

#include "launch/vouched_files.h"
#include "platform/unique_fd.h"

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
#include "updater/local_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace quillmor;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

std::uint32_t crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// A valid archive holding one stored entry of `size` pseudo-random bytes.
std::string filler_archive(int index, std::size_t size, std::mt19937_64& random) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t r = random();
    std::memcpy(data.data() + i, &r, 8);
  }
  const std::string name = "data/blob" + std::to_string(index) + ".bin";
  const std::uint32_t crc = crc32(data);
  std::string zip;
  le(zip, 0x04034b50, 4);
  le(zip, 10, 2);
  le(zip, 0, 2);
  le(zip, 0, 2);  // stored
  le(zip, 0, 4);  // time and date
  le(zip, crc, 4);
  le(zip, static_cast<std::uint32_t>(size), 4);
  le(zip, static_cast<std::uint32_t>(size), 4);
  le(zip, static_cast<std::uint32_t>(name.size()), 2);
  le(zip, 0, 2);
  zip += name;
  zip += data;
  const std::size_t central = zip.size();
  le(zip, 0x02014b50, 4);
  le(zip, 20, 2);
  le(zip, 10, 2);
  le(zip, 0, 2);
  le(zip, 0, 2);
  le(zip, 0, 4);
  le(zip, crc, 4);
  le(zip, static_cast<std::uint32_t>(size), 4);
  le(zip, static_cast<std::uint32_t>(size), 4);
  le(zip, static_cast<std::uint32_t>(name.size()), 2);
  le(zip, 0, 2);
  le(zip, 0, 2);
  le(zip, 0, 2);
  le(zip, 0, 2);
  le(zip, 0, 4);
  le(zip, 0, 4);  // local header at 0
  zip += name;
  const std::size_t central_size = zip.size() - central;
  le(zip, 0x06054b50, 4);
  le(zip, 0, 2);
  le(zip, 0, 2);
  le(zip, 1, 2);
  le(zip, 1, 2);
  le(zip, static_cast<std::uint32_t>(central_size), 4);
  le(zip, static_cast<std::uint32_t>(central), 4);
  le(zip, 0, 2);
  return zip;
}

// When main began, from the game's "main <ns>" line; 0 when there is none.
std::int64_t main_mark(const std::string& output) {
  const auto at = output.find("main ");
  if (at == std::string::npos) return 0;
  return std::strtoll(output.c_str() + at + 5, nullptr, 10);
}

double ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class TimedHost : public test::RecordingHost {
 public:
  void emit(std::string_view event, const Json& payload) override {
    const auto now = now_ns();
    if (event == "launch:stage" && payload.at("phase") == "running") {
      std::lock_guard lock(mutex_);
      running_ = now;
    }
    RecordingHost::emit(event, payload);
  }
  void reset() {
    std::lock_guard lock(mutex_);
    running_ = 0;
    clear();
  }
  std::int64_t running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  mutable std::mutex mutex_;
  std::int64_t running_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (!QUILLMOR_DEV_OVERRIDES) {
    std::cerr << "needs a build with QUILLMOR_DEV_OVERRIDES\n";
    return 1;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const int archives = argc > 2 ? std::atoi(argv[2]) : 80;
  const double total_mb = argc > 3 ? std::atof(argv[3]) : 150.0;
  test::ignore_sigpipe();

  test::TempEnv temp;
  test::ApiWorld world;
  test::DevHostsEnvironment hosts(world.server());
  test::GameData data;
  data.profile = world.profiles().front().uuid;
  data.client.files["libs/game.jar"] = test::read_text(test::fake_game_jar());
  std::mt19937_64 random(17);
  const auto filler_size = static_cast<std::size_t>(total_mb * 1e6 / std::max(1, archives - 1));
  for (int i = 1; i < archives; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "libs/lib%03d.jar", i);
    data.client.files[name] = filler_archive(i, filler_size, random);
  }
  std::uint64_t client_bytes = 0;
  for (const auto& [path, content] : data.client.files) client_bytes += content.size();
  auto game = bench::serve_fake_game(world.server(), data, "clock");
  TaskRunner tasks;
  TimedHost host;
  const auto state = bench::signed_in_state(host, tasks);
  if (!state) {
    std::cerr << "sign-in failed\n";
    return 1;
  }

  PlayHooks hooks;
  hooks.start_job = [&](std::function<void()> job) { return tasks.spawn(std::move(job)); };
  // Milliseconds from the call to the game's main, and to "running".
  struct PlaySample {
    double main = 0, running = 0;
  };
  auto play_to_main = [&]() -> std::optional<PlaySample> {
    host.reset();
    const std::int64_t start = now_ns();
    auto done = play(*state, host, data.profile, hooks);
    if (!done) {
      std::cerr << "play failed: " << done.error().message << "\n";
      return std::nullopt;
    }
    if (!host.wait_for("launch:exit", std::chrono::seconds(120))) return std::nullopt;
    const auto log = state->gameLogPath->get();
    const std::int64_t main = log ? main_mark(test::read_text(*log)) : 0;
    if (main == 0) {
      std::cerr << "the game's main did not run\n";
      return std::nullopt;
    }
    return PlaySample{ms(main - start), ms(host.running() - start)};
  };

  // The first launch downloads everything.
  const auto first = play_to_main();
  if (!first) return 1;

  const fs::path updates = updates_dir();
  const fs::path game_dir = updates / data.client.dir;
  const fs::path java = updates / "jre-64" / "bin" / "java";
  std::vector<fs::path> archive_paths;  // class-path order
  std::string class_path;
  std::vector<SealedEntry> sealed;
  for (const auto& [path, content] : data.client.files) {
    archive_paths.push_back(game_dir / path);
    class_path += (class_path.empty() ? "" : ":") + (game_dir / path).native();
    sealed.push_back({path, content.size(), test::sha256_bytes(content), std::nullopt});
  }
  const std::string boot_class_path = (launcher_dir() / kBootArchiveName).native() + ":" + class_path;

  auto java_to_main = [&](const std::vector<std::string>& args, std::string_view input) -> double {
    const std::int64_t start = now_ns();
    const auto outcome = test::run_process(java, args, input, game_dir);
    const std::int64_t main = main_mark(outcome.out);
    if (outcome.code != 0 || main == 0) {
      std::cerr << "java failed (" << outcome.code << "): " << outcome.err << "\n";
      std::exit(1);
    }
    return ms(main - start);
  };
  const std::vector<std::string> game_args = {"clock"};
  const std::map<std::string, std::string> no_properties;
  auto boot_block = [&](const std::vector<SealedEntry>& files) {
    const std::vector<IntegrityRoot> roots = {
        {"client", game_dir, files}, {"assets", updates / "assets", {}}, {"java", updates / "jre-64", {}}};
    BlockFields f;
    f.username = test::ApiWorld::kDefaultUser;
    f.uuid = test::ApiWorld::kDefaultUuid;
    f.access_token = "token";
    f.version = "1.20.1";
    f.game_dir = game_dir;
    f.assets_dir = updates / "assets";
    f.resource_pack_dir = game_dir / "resourcepacks";
    f.main_class = "fakegame.Game";
    f.client_args = &game_args;
    f.properties = &no_properties;
    f.roots = &roots;
    const SecretBytes block = build_parameter_block(f);
    return std::string(block.begin(), block.end());
  };
  auto boot_to_main = [&](const std::string& block) {
    return java_to_main({"-cp", boot_class_path, std::string(kBootMainClass)}, block);
  };
  auto boot_opts_to_main = [&](const std::string& block) {
    std::vector<std::string> args = jvm_options({}, 0, game_dir / "natives" / "linux" / "x86-64");
    args.insert(args.end(), {"-cp", boot_class_path, std::string(kBootMainClass)});
    return java_to_main(args, block);
  };
  auto settle = [] { std::this_thread::sleep_for(kSettledAge + std::chrono::milliseconds(200)); };

  const std::uint64_t fs_type = [&] {
    const UniqueFd fd(::open(archive_paths.front().c_str(), O_RDONLY | O_CLOEXEC));
    return fd.valid() ? file_system_type(fd.get()).value_or(0) : 0;
  }();
  const bool vouches = lease_sees_every_writer(fs_type);

  settle();  // the downloaded files are too new to be vouched for
  std::vector<double> bare, vouch_hashed, vouch_known, boot_none, boot_vouched, boot_opts, boot_hashed;
  std::vector<double> play_warm, play_warm_run, play_started, play_started_run, play_changed, play_changed_run;
  for (int r = 0; r < rounds; ++r) {
    bare.push_back(java_to_main({"-cp", class_path, "fakegame.Game", "clock"}, ""));

    std::vector<SealedEntry> files = sealed;
    forget_vouched_files();
    auto t = now_ns();
    const VouchSummary hashed = vouch_for_files(game_dir, files);
    vouch_hashed.push_back(ms(now_ns() - t));
    t = now_ns();
    const VouchSummary known = vouch_for_files(game_dir, files);
    vouch_known.push_back(ms(now_ns() - t));
    if (hashed.vouched != (vouches ? files.size() : 0) || known.hashed != (vouches ? 0 : files.size())) {
      std::cerr << "vouched for " << hashed.vouched << " of " << files.size() << " files\n";
      return 1;
    }
    boot_none.push_back(boot_to_main(boot_block({})));
    boot_vouched.push_back(boot_to_main(boot_block(files)));
    boot_opts.push_back(boot_opts_to_main(boot_block(files)));
    for (auto& f : files) f.identity.reset();
    boot_hashed.push_back(boot_to_main(boot_block(files)));

    const auto warm = play_to_main();
    if (!warm) return 1;
    play_warm.push_back(warm->main);
    play_warm_run.push_back(warm->running);

    forget_vouched_files();
    const auto started = play_to_main();
    if (!started) return 1;
    play_started.push_back(started->main);
    play_started_run.push_back(started->running);

    for (const auto& p : archive_paths) {
      struct stat st {};
      if (::stat(p.c_str(), &st) != 0 || ::chmod(p.c_str(), st.st_mode & 07777) != 0) return 1;
    }
    const auto changed = play_to_main();
    if (!changed) return 1;
    play_changed.push_back(changed->main);
    play_changed_run.push_back(changed->running);
    settle();
  }

  const double b = median(bare);
  std::printf("data root %s: file system 0x%llx, %s\n", temp.root().c_str(), static_cast<unsigned long long>(fs_type),
              vouches ? "the launcher vouches for the files" : "one the launcher does not vouch on");
  std::printf("client: %d archives, %.1f MB; %u processors; first launch (downloads) %.0f ms to main\n", archives,
              static_cast<double>(client_bytes) / 1e6, reported_processor_count(), first->main);
  std::printf("median of %d rounds, ms from the call or spawn to the game's main:\n", rounds);
  auto row = [&](const char* name, const std::vector<double>& v) {
    const double m = median(v);
    std::printf("  %-46s %8.1f   %+7.1f   x%.2f\n", name, m, m - b, m / b);
  };
  std::printf("  %-46s %8s   %7s   %s\n", "", "ms", "vs bare", "ratio");
  row("bare java -cp", bare);
  row("bootstrap, no files to check", boot_none);
  row("bootstrap, files vouched for", boot_vouched);
  row("bootstrap, every file hashed", boot_hashed);
  row("bootstrap, vouched, the launcher's JVM options", boot_opts);
  row("play, warm (launcher running already)", play_warm);
  row("play, warm, launcher just started", play_started);
  row("play, warm, files changed just before", play_changed);
  std::printf("  to \"running\": warm %.1f, launcher just started %.1f, files just changed %.1f\n",
              median(play_warm_run), median(play_started_run), median(play_changed_run));
  const double boot_side = median(boot_vouched) - median(boot_none);
  std::printf("the re-check's cost:\n");
  std::printf("  bootstrap: files vouched for - no files to check   %6.1f ms\n", boot_side);
  std::printf("  launcher: vouching for files known from this run    %6.2f ms\n", median(vouch_known));
  std::printf("  launcher: vouching, hashing every file              %6.1f ms (while the JVM starts: play just\n"
              "            started - play warm %.1f ms)\n",
              median(vouch_hashed), median(play_started) - median(play_warm));
  std::printf("  before, the bootstrap hashing every file - no files %6.1f ms\n", median(boot_hashed) - median(boot_none));
  return 0;
}
