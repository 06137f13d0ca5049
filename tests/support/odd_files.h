// Things a careless user may leave where a file of the launcher belongs, and a guard for the
// steps that must answer them without hanging.
//
//   for (const test::OddFile& odd : test::kOddFiles) {
//     odd.make(path);
//     test::answered_without_hanging(odd.name, [&] { ... read path ... });
//   }
//
// answered_without_hanging runs the step on a thread of its own; one still running after a
// generous bound ends the test program with a message, so that a hang fails the test instead of
// blocking the run.
#pragma once

#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quillmor::test {

struct OddFile {
  const char* name;
  void (*make)(const std::filesystem::path&);
  bool replaceable;  // whether an atomic save (a rename) can take its place
};

inline const OddFile kOddFiles[] = {
    {"sparse 1 TiB file",
     [](const std::filesystem::path& p) {
       UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
       ASSERT_GE(fd.get(), 0);
       ASSERT_EQ(::ftruncate(fd.get(), off_t{1} << 40), 0);
     },
     true},
    {"FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
    {"link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
     true},
    {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p / "inside"); }, false},
};


inline void answered_without_hanging(const std::string& what, const std::function<void()>& step,
                                     std::chrono::seconds bound = std::chrono::seconds(60)) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread worker([&] {
    step();
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  });
  std::unique_lock lock(mutex);
  if (!finished.wait_for(lock, bound, [&] { return done; })) {
    std::fprintf(stderr, "%s: no answer after %lld s\n", what.c_str(), static_cast<long long>(bound.count()));
    std::abort();
  }
  lock.unlock();
  worker.join();
}

}  // namespace quillmor::test
