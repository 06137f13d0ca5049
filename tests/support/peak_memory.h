// The peak resident memory that one piece of work adds, measured in a forked child so that
// neither earlier work of the process nor other threads count.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace quillmor::test {

// True in a build whose sanitizer keeps its own shadow memory and quarantine, where resident
// memory says nothing about the program's own.
bool memory_is_instrumented();

struct PeakGrowth {
  std::size_t bytes = 0;   // the child's peak resident memory above what it held at the start
  bool completed = false;  // `work` returned (false: it threw, e.g. std::bad_alloc)
};

// Runs `setup` and then `work` in a forked child, and reports how far its resident memory rose
// above where it stood when `work` began. Before `work` the child gives free heap pages back,
// keeps large blocks in mappings of their own (so that a freed block leaves, as in a fresh
// process, whatever the parent allocated before) and resets its peak. Nothing (with `why` set)
// where the system cannot tell (no /proc/self/clear_refs). No other thread of this process is
// in the child.
std::optional<PeakGrowth> peak_growth_in_child(const std::function<void()>& setup, const std::function<void()>& work,
                                               std::string* why = nullptr);

}  // namespace quillmor::test
