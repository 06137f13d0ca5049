/*
 * Applies the allocator limits described in free_memory.h through glibc's mallopt and malloc_trim.
 */
#include "platform/free_memory.h"

#include <malloc.h>

namespace quillmor {

namespace {
constexpr int kLargeBlock = 128 * 1024;
}  // namespace

void limit_kept_memory() {
  ::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  ::mallopt(M_TRIM_THRESHOLD, kLargeBlock);
}

void release_free_memory() { ::malloc_trim(0); }

}  // namespace quillmor
