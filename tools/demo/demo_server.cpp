// The demo server: serves the demo world on 127.0.0.1 (a free port) until it gets SIGTERM or
// SIGINT, or its parent ends.
//
//   quillmor-demo-server --state DIR [--offer-update EXECUTABLE] [--assets-mb N]
//                        [--ms-per-mib N] [--game-jar JAR] [--runtime DIR]
// --ms-per-mib N answers each game file N ms per MiB late, so downloads take visible time.
//
// Once it listens it writes, in DIR, "ca.pem" (the CA to trust: QUILLMOR_DEV_CA_FILE) and
// "connect-to" (the value of QUILLMOR_DEV_CONNECT_TO), "connect-to" last and whole, and prints
// "ready" on standard output, then one line per request it answers.
#include "demo_world.h"

#include "support/test_ca.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

namespace {

namespace fs = std::filesystem;

int usage() {
  std::cerr << "usage: quillmor-demo-server --state DIR [--offer-update EXECUTABLE] [--assets-mb N]"
               " [--ms-per-mib N] [--game-jar JAR] [--runtime DIR]\n";
  return 2;
}

// Written beside and renamed into place, so a reader never sees half of it.
void write_whole(const fs::path& path, const std::string& content) {
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, path);
}

}  // namespace

int main(int argc, char** argv) {
  quillmor::demo::DemoOptions options;
  options.game_jar = QUILLMOR_DEMO_GAME_JAR;
  options.runtime_dir = QUILLMOR_DEMO_RUNTIME_DIR;
  fs::path state;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (arg == "--state") {
      state = value;
    } else if (arg == "--offer-update") {
      options.update_executable = value;
    } else if (arg == "--assets-mb") {
      options.asset_megabytes = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
    } else if (arg == "--ms-per-mib") {
      options.ms_per_mib = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
    } else if (arg == "--game-jar") {
      options.game_jar = value;
    } else if (arg == "--runtime") {
      options.runtime_dir = value;
    } else {
      return usage();
    }
  }
  if (state.empty()) return usage();

  // The server's threads inherit this mask; the main thread waits for the signals below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // Whatever started the world (scripts/run, a test) may end without stopping it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() == 1) return 1;

  try {
    quillmor::demo::DemoWorld world(options);
    fs::create_directories(state);
    fs::copy_file(quillmor::test::test_ca().ca_cert, state / "ca.pem", fs::copy_options::overwrite_existing);
    write_whole(state / "connect-to", world.connect_to() + "\n");
    std::cout << "ready " << world.server().url() << std::endl;
    // One line per request on standard output, for the person or the test watching the world.
    std::atomic<bool> done{false};
    std::thread logger([&] {
      std::size_t logged = 0;
      while (!done.load()) {
        const auto requests = world.server().requests();
        for (; logged < requests.size(); ++logged) {
          std::cout << requests[logged].method << " " << requests[logged].target << "\n";
        }
        std::cout.flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    int signal = 0;
    sigwait(&stop, &signal);
    done = true;
    logger.join();
    std::cerr << "demo server: " << world.server().request_count() << " requests served\n";
  } catch (const std::exception& e) {
    std::cerr << "demo server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
