// Giving the memory that the allocator keeps after a large job back to the system.
#pragma once

namespace quillmor {

// Returns the free pages of every thread's allocation arena to the system. The allocator keeps
// what a job of many small records freed (most of all in the arenas of threads that have ended)
// for later use, so without this the process stays as large as its largest job.
void release_free_memory();

}  // namespace quillmor
