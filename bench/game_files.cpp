// Game-file benchmarks, each measured side by side with the tool a user would reach for:
//   bench_game_files cold      local check without a cache vs find | xargs -0 -P8 openssl dgst
//   bench_game_files warm      local check with a valid cache vs a find -printf stat walk
//   bench_game_files download  sync_game_files vs curl --parallel --parallel-max 16
// Sizes come from the environment: BENCH_FILES (small files, default 20000 for the checks and
// 4000 for downloads), BENCH_SMALL_KIB (largest small file, default 32), BENCH_LARGE (large
// files, default 10), BENCH_LARGE_MIB (their size, default 64 for the checks, 32 for
// downloads), BENCH_DIR (scratch folder, default /tmp). Ratios above 1 mean we are faster.
#include "api/api_client.h"
#include "api/http_client.h"
#include "build_config.h"
#include "child_server.h"
#include "resident_memory.h"
#include "platform/free_memory.h"
#include "storage/storage.h"
#include "support/fake_server.h"
#include "support/game_world.h"
#include "support/test_ca.h"
#include "updater/downloads.h"
#include "updater/local_check.h"
#include "updater/sha256.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using namespace quillmor;

namespace {

class NullHost : public WindowHost {
 public:
  void emit(std::string_view, const Json&) override {}
  void show_main() override {}
  void hide_main() override {}
  void focus_main() override {}
  void exit(int) override {}
};

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double run_shell(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::cerr << "command failed: " << command << "\n";
    std::exit(1);
  }
  return seconds_since(start);
}

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Writes the files of one area under `root` with pseudo-random content and answers the manifest
// area (hashes computed while writing).
Area make_files(const fs::path& root, std::size_t small, std::size_t small_kib, std::size_t large,
                std::size_t large_mib) {
  Area area;
  area.dir = root.filename();
  std::mt19937_64 random(42);
  std::vector<char> chunk(1 << 20);
  auto write_file = [&](const std::string& rel, std::size_t size) {
    const fs::path path = root / rel;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    Sha256 sha;
    for (std::size_t done = 0; done < size;) {
      const std::size_t n = std::min(chunk.size(), size - done);
      for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(chunk.data() + i, &word, std::min<std::size_t>(8, n - i));
      }
      out.write(chunk.data(), static_cast<std::streamsize>(n));
      sha.update(chunk.data(), n);
      done += n;
    }
    area.files.push_back({rel, size, sha.hex_digest()});
  };
  for (std::size_t i = 0; i < small; ++i) {
    write_file("small/" + std::to_string(i % 100) + "/file-" + std::to_string(i) + ".bin",
               1 + random() % (small_kib * 1024));
  }
  for (std::size_t i = 0; i < large; ++i) write_file("large/big-" + std::to_string(i) + ".bin", large_mib << 20);
  return area;
}

std::uint64_t total_bytes(const Area& area) {
  std::uint64_t sum = 0;
  for (const auto& f : area.files) sum += f.size;
  return sum;
}

Manifest manifest_with(Area client) {
  Manifest m;
  m.profile = "6f1b2c3d-0000-4000-8000-00000000abcd";
  m.client = std::move(client);
  m.assets.dir = "assets";
  m.java.dir = "jre-64";
  return m;
}

void print_header(const char* name, const Area& area) {
  std::printf("%s: %zu files, %.1f MiB, %u logical processors\n", name, area.files.size(),
              static_cast<double>(total_bytes(area)) / (1 << 20), std::thread::hardware_concurrency());
}

int bench_checks(bool warm) {
  const fs::path scratch = fs::path(std::getenv("BENCH_DIR") ? std::getenv("BENCH_DIR") : "/tmp") /
                           ("quillmor-bench-" + std::to_string(::getpid()));
  ::setenv("APPDATA", scratch.c_str(), 1);
  const fs::path area_root = updates_dir() / "client";
  const Area area = make_files(area_root, env_size("BENCH_FILES", 20000), env_size("BENCH_SMALL_KIB", 32),
                               env_size("BENCH_LARGE", 10), env_size("BENCH_LARGE_MIB", 64));
  const Manifest manifest = manifest_with(area);
  print_header(warm ? "warm check" : "cold check", area);
  NullHost host;
  fs::remove(hash_cache_path());

  auto ours = [&] {
    const auto start = std::chrono::steady_clock::now();
    auto result = check_local_files(host, manifest, {8});
    const double t = seconds_since(start);
    if (!result || !result->missing.empty()) {
      std::cerr << "check failed\n";
      std::exit(1);
    }
    return std::make_pair(t, std::move(result).value());
  };
  const std::string quoted = "'" + area_root.native() + "'";
  const std::string tool = warm ? "find " + quoted + " -type f -printf '%s %T@\\n' > /dev/null"
                                : "find " + quoted + " -type f -print0 | xargs -0 -n 256 -P8 openssl dgst -sha256 > /dev/null";
  // The cache write that follows every check in the launcher's sync.
  auto write_cache = [](const LocalCheckResult& result) {
    if (!write_file_atomic(hash_cache_path(), hash_cache_to_text(result.verified))) {
      std::cerr << "cannot write the hash cache\n";  // "warm" would measure a cold check
      std::exit(1);
    }
  };
  if (warm) write_cache(ours().second);
  {
    // What the set-up (and the first check of "warm") left free goes back first, so the check
    // pays for every page it touches.
    release_free_memory();
    const long before = bench::status_kib("VmRSS");
    bench::reset_peak();
    {
      auto result = ours();
      write_cache(result.second);
    }
    const long peak = bench::status_kib("VmHWM");
    const long after = bench::status_kib("VmRSS");
    release_free_memory();  // what "play" does once the launch's records are freed
    const long trimmed = bench::status_kib("VmRSS");
    const double files = static_cast<double>(area.files.size());
    std::printf("  memory: %.1f MiB after set-up, check and cache write peak +%.1f MiB (%.0f bytes a file; goal: at most 1024),\n"
                "          +%.1f MiB kept once the results are freed, +%.1f MiB once free memory is given back\n",
                before / 1024.0, (peak - before) / 1024.0, (peak - before) * 1024.0 / files, (after - before) / 1024.0,
                (trimmed - before) / 1024.0);
    if (!warm) fs::remove(hash_cache_path());
  }
  double best_ours = 1e9;
  double best_tool = 1e9;
  for (int round = 0; round < 3; ++round) {
    best_tool = std::min(best_tool, run_shell(tool));
    best_ours = std::min(best_ours, ours().first);
  }
  const double mib = static_cast<double>(total_bytes(area)) / (1 << 20);
  if (warm) {
    std::printf("  stat walk (find -printf):       %.3f s\n  launcher warm check:            %.3f s\n", best_tool,
                best_ours);
    std::printf("  time ratio launcher / stat walk: %.2f (goal: at most 1.5)\n", best_ours / best_tool);
  } else {
    std::printf("  find | xargs -P8 openssl dgst:  %.3f s (%.0f MiB/s)\n  launcher cold check (8 threads): %.3f s (%.0f MiB/s)\n",
                best_tool, mib / best_tool, best_ours, mib / best_ours);
    std::printf("  throughput ratio launcher / tool: %.2f (goal: at least 1.0)\n", best_tool / best_ours);
  }
  fs::remove_all(scratch);
  return 0;
}

// The file server runs in a child process so that its copy of the files does not count in the
// launcher's memory.
pid_t start_server(const Manifest& manifest, const fs::path& source, int& port) {
  std::string reply;
  const pid_t child = bench::serve_from_child(
      [&](const auto& ready) {
        test::GameData data;
        data.profile = manifest.profile;
        for (const auto& f : manifest.client.files) {
          std::ifstream in(source / f.path, std::ios::binary);
          data.client.files[f.path] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        test::FakeServer server;
        auto routes = test::attach_game_routes(server, data);
        ready(std::to_string(server.port()));
      },
      reply);
  port = std::stoi(reply);
  return child;
}

int bench_download() {
  const fs::path scratch = fs::path(std::getenv("BENCH_DIR") ? std::getenv("BENCH_DIR") : "/tmp") /
                           ("quillmor-bench-" + std::to_string(::getpid()));
  const fs::path source = scratch / "source";
  const Area area = make_files(source, env_size("BENCH_FILES", 4000), env_size("BENCH_SMALL_KIB", 32),
                               env_size("BENCH_LARGE", 10), env_size("BENCH_LARGE_MIB", 32));
  Manifest manifest = manifest_with(area);
  manifest.client.dir = "client";
  print_header("downloads", area);
  const test::TestCa& ca = test::test_ca();
  int port = 0;
  const pid_t server = start_server(manifest, source, port);

  const std::string host = QUILLMOR_API_HOST;
  const std::string connect_to = host + ":443:127.0.0.1:" + std::to_string(port);
  ::setenv("QUILLMOR_DEV_CA_FILE", ca.ca_cert.c_str(), 1);
  ::setenv("QUILLMOR_DEV_CONNECT_TO", connect_to.c_str(), 1);
  ::setenv("NO_PROXY", "*", 1);
  auto client = make_http_client();
  if (!client) return 1;
  ApiClient api(client.value(), "https://" + host);
  NullHost null_host;

  // curl's list of transfers.
  const fs::path config = scratch / "curl.conf";
  {
    std::ofstream out(config);
    for (const auto& f : area.files) {
      out << "url = \"https://" << host << "/api/launcher/file/" << manifest.profile << "/client/"
          << encode_url_path(f.path) << "\"\noutput = \"" << (scratch / "curl-out" / f.path).native() << "\"\n";
    }
  }
  const std::string curl = "curl -sS --no-progress-meter --fail --parallel --parallel-max 16 --create-dirs --connect-to '" + connect_to +
                           "' --cacert '" + ca.ca_cert.native() + "' -H 'Authorization: Bearer tok' -K '" +
                           config.native() + "'";

  const long rss_before = max_rss_kib();
  double best_ours = 1e9;
  double best_curl = 1e9;
  for (int round = 0; round < 2; ++round) {
    fs::remove_all(scratch / "curl-out");
    best_curl = std::min(best_curl, run_shell(curl));
    ::setenv("APPDATA", (scratch / ("ours-" + std::to_string(round))).c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    auto summary = sync_game_files(null_host, api, manifest.profile, "tok", manifest);
    best_ours = std::min(best_ours, seconds_since(start));
    if (!summary || summary->downloaded != area.files.size()) {
      std::cerr << "sync failed: " << (summary ? "" : summary.error().message) << "\n";
      return 1;
    }
    fs::remove_all(scratch / ("ours-" + std::to_string(round)));
  }
  const long rss_after = max_rss_kib();
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);

  const double mib = static_cast<double>(total_bytes(area)) / (1 << 20);
  std::printf("  curl --parallel --parallel-max 16: %.3f s (%.0f MiB/s)\n  launcher sync (16 transfers):     %.3f s (%.0f MiB/s)\n",
              best_curl, mib / best_curl, best_ours, mib / best_ours);
  std::printf("  throughput ratio launcher / curl: %.2f (goal: at least 1.0)\n", best_curl / best_ours);
  std::printf("  launcher peak memory: %.1f MiB before the downloads, %.1f MiB after (largest file %.0f MiB)\n",
              rss_before / 1024.0, rss_after / 1024.0, static_cast<double>(env_size("BENCH_LARGE_MIB", 32)));
  fs::remove_all(scratch);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  limit_kept_memory();  // as the launcher's start does
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "cold") return bench_checks(false);
  if (mode == "warm") return bench_checks(true);
  if (mode == "download") return bench_download();
  std::cerr << "usage: bench_game_files cold|warm|download\n";
  return 2;
}
