// Giving the memory that the allocator keeps after a large job back to the system.
#pragma once

namespace quillmor {

// Keeps the allocator from holding on to large blocks: each allocation of 128 KiB or more gets
// pages of its own that go back when it is freed, and every thread's arena gives back what lies
// free above its last used block beyond 128 KiB. These are the allocator's starting thresholds;
// left to itself, it raises them to the largest block freed so far (up to 32 and 64 MiB) and then
// keeps that much in every arena for good. Call it once at start, before any other thread runs.
void limit_kept_memory();

// Returns the free pages of every thread's arena to the system. The allocator keeps what a job
// of many small records freed for later use, so without this the process stays as large as its
// largest job.
void release_free_memory();

}  // namespace quillmor
