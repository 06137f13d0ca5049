#include "session/session.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// Sanitizers supply their own allocator; there the heap is not watched.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLMOR_WATCH_HEAP 0
#else
#define QUILLMOR_WATCH_HEAP 1
#endif

namespace {

// While set, every block given back to the heap is searched for this text first.
std::atomic<const char*> g_watched{nullptr};
std::atomic<bool> g_freed_unwiped{false};

[[maybe_unused]] void inspect(void* block, std::size_t size) noexcept {
  const char* text = g_watched.load();
  if (text == nullptr || block == nullptr) return;
  if (::memmem(block, size, text, std::strlen(text)) != nullptr) g_freed_unwiped = true;
}

}  // namespace

#if QUILLMOR_WATCH_HEAP
// These replace the library's operator delete, which also hands the block to free().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
  if (block != nullptr) inspect(block, ::malloc_usable_size(block));
  std::free(block);
}
void operator delete(void* block, std::size_t size) noexcept {
  inspect(block, size);
  std::free(block);
}
#pragma GCC diagnostic pop
#endif

namespace quillmor {
namespace {

class SessionSecrets : public testing::Test {
 protected:
  void SetUp() override {
    if (!QUILLMOR_WATCH_HEAP) GTEST_SKIP() << "the heap is the sanitizer's";
  }
  void TearDown() override { g_watched = nullptr; }
  static void watch(const char* text) {
    g_freed_unwiped = false;
    g_watched = text;
  }
};

TEST_F(SessionSecrets, CopyAssignmentWipesTheTokensItReplaces) {
  static constexpr char kAccess[] = "access-token-that-must-never-stay-in-freed-memory";
  static constexpr char kRefresh[] = "refresh-token-that-must-never-stay-in-freed-memory";
  for (const char* secret : {kAccess, kRefresh}) {
    SCOPED_TRACE(secret);
    Session held;
    held.token = kAccess;
    held.refreshToken = kRefresh;
    Session longer;  // tokens too long for the old buffers: assignment must reallocate
    longer.token = std::string(400, 'a');
    longer.refreshToken = std::string(400, 'r');
    longer.username = "steve";
    watch(secret);
    held = longer;
    g_watched = nullptr;
    EXPECT_FALSE(g_freed_unwiped.load());
    EXPECT_EQ(held.token, longer.token);
    EXPECT_EQ(held.refreshToken, longer.refreshToken);
    EXPECT_EQ(held.username, "steve");
  }
}

TEST_F(SessionSecrets, DestructionWipesTheTokens) {
  static constexpr char kAccess[] = "access-token-that-must-never-stay-in-freed-memory";
  watch(kAccess);
  {
    Session s;
    s.token = kAccess;
  }
  g_watched = nullptr;
  EXPECT_FALSE(g_freed_unwiped.load());
}

}  // namespace
}  // namespace quillmor
