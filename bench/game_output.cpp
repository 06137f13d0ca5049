// Game output pipeline: how fast one output reader takes realistic game output from a pipe
// (read, decode, mask, write to the log file), next to `cat` copying the same bytes from a pipe
// into a file. Both run in this one program, alternately, on the same data and folder.
//
// Usage: bench_game_output [MiB per run, default 30] [runs of each, default 5]
// Runs stay under the 32 MiB log cap so that every byte reaches the file.
#include "app/json.h"
#include "gamelog/game_log.h"
#include "gamelog/output_reader.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using quillmor::Redaction;
using quillmor::SharedGameLog;
using Clock = std::chrono::steady_clock;

const std::string kToken = "eyJhbGciOiJFZERTQSJ9.eyJzdWIiOiJwbGF5ZXIiLCJleHAiOjE3MDAwMDAwMDB9.c2lnbmF0dXJl";

// Lines shaped like a modded client's log: mostly ASCII with thread tags, some Russian chat and
// paths, stack traces, and now and then a secret the masking must catch.
std::string make_game_output(std::size_t bytes, const std::string& home) {
  std::mt19937 rng(42);
  const char* threads[] = {"Render thread", "Server thread", "Worker-Main-3", "Download-2", "Sound engine"};
  const char* levels[] = {"INFO", "INFO", "INFO", "WARN", "DEBUG"};
  const char* messages[] = {
      "Loaded 1284 recipes",
      "Reloading ResourceManager: vanilla, fabric, quillmor-pack",
      "Created: 1024x512x4 minecraft:textures/atlas/blocks.png-atlas",
      "[CHAT] <Игрок_42> привет всем, кто идёт в шахту?",
      "Received passengers for unknown entity",
      "Connecting to play.quillmor.test, 25565",
      "OpenAL initialized on device OpenAL Soft",
      "Can't keep up! Is the server overloaded? Running 2048ms or 40 ticks behind",
  };
  std::string out;
  out.reserve(bytes + 512);
  std::size_t n = 0;
  while (out.size() < bytes) {
    ++n;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%02zu:%02zu:%02zu] ", (n / 3600) % 24, (n / 60) % 60, n % 60);
    out += stamp;
    const unsigned pick = rng() % 100;
    if (pick < 80) {
      out += std::string("[") + threads[rng() % 5] + "/" + levels[rng() % 5] + "]: " + messages[rng() % 8] + "\n";
    } else if (pick < 92) {
      out += "\tat net.minecraft.client.renderer.LevelRenderer.renderLevel(LevelRenderer.java:" +
             std::to_string(rng() % 2000) + ")\n";
    } else if (pick < 97) {
      out += "[Render thread/INFO]: Loading " + home + "/.local/share/Quillmor-Project/updates/client/mods/mod" +
             std::to_string(rng() % 300) + ".jar\n";
    } else if (pick < 99) {
      out += "[main/WARN]: session " + kToken + " accepted\r\n";
    } else {
      out += "[Render thread/INFO]: \xCF\xF0\xE8\xE2\xE5\xF2 (cp1251 from an old mod)\n";
    }
  }
  return out;
}

void feed(int fd, const std::string& data) {
  quillmor::write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  ::close(fd);
}

double run_reader(const std::string& data, const std::filesystem::path& file, const std::string& home, bool debug) {
  auto shared = std::make_shared<SharedGameLog>();
  auto& log = shared->log;
  log.file.adopt(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  log.redactions.push_back(std::make_unique<Redaction>("access-token-value", "***"));
  log.redactions.push_back(std::make_unique<Redaction>("property-value-1", "***"));
  log.redactions.push_back(std::make_unique<Redaction>("property-value-2", "***"));
  log.redactions.push_back(std::make_unique<Redaction>(home, "$HOME"));
  std::size_t sent = 0;
  if (debug) {
    // What the page's side costs: each batch becomes the JSON text the shell passes on.
    log.emitter = [&sent](std::vector<std::string> batch) {
      quillmor::Json payload = quillmor::Json::array();
      for (auto& line : batch) payload.push_back(std::move(line));
      sent += payload.dump().size();
    };
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  const auto start = Clock::now();
  std::thread writer(feed, fds[1], std::cref(data));
  quillmor::pump_game_output(shared, fds[0]);
  writer.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (debug && sent == 0) std::abort();
  return seconds;
}

double run_cat(const std::string& data, const std::filesystem::path& file) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  const char* argv[] = {"cat", nullptr};
  const auto start = Clock::now();
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "cat", &actions, nullptr, const_cast<char**>(argv), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  ::close(out);
  feed(fds[1], data);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 30;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (mib == 0 || mib > 31 || runs <= 0) {
    std::fprintf(stderr, "usage: %s [MiB per run, 1..31] [runs]\n", argv[0]);
    return 2;
  }
  const std::string home = "/home/player";
  const std::string data = make_game_output(mib << 20, home);
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillmor-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const std::filesystem::path dir = tmpl;

  std::vector<double> ours, ours_debug, cat;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(run_reader(data, dir / "game.log", home, false));
    cat.push_back(run_cat(data, dir / "cat.log"));
    ours_debug.push_back(run_reader(data, dir / "game-debug.log", home, true));
  }
  std::filesystem::remove_all(dir);

  const double mb = static_cast<double>(data.size()) / 1e6;
  const double t_ours = median(ours), t_cat = median(cat), t_debug = median(ours_debug);
  const auto lines = std::count(data.begin(), data.end(), '\n');
  std::printf("game output: %.1f MB per run (%.0f bytes a line), %d runs each, median times, %u cores\n", mb,
              static_cast<double>(data.size()) / static_cast<double>(lines), runs, std::thread::hardware_concurrency());
  std::printf("  cat, pipe to file            %8.1f MB/s\n", mb / t_cat);
  std::printf("  one reader (decode, mask)    %8.1f MB/s  = %.2f x cat\n", mb / t_ours, t_cat / t_ours);
  std::printf("  one reader, debug batches    %8.1f MB/s  = %.2f x cat\n", mb / t_debug, t_cat / t_debug);
  std::printf("  goal: at least 200 MB/s per reader: %s\n", mb / t_ours >= 200 ? "met" : "NOT met");
  return 0;
}
