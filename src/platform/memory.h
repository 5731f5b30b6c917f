// Giving memory back to the system once a large piece of work has ended.
#pragma once

namespace pixlane::platform {

// Returns the heap's free pages to the system. A batch of many thousands of
// files frees far more than the program needs idle, and the allocator keeps
// what was freed for reuse; a window left open between batches then holds
// each batch's high-water mark. Costs a walk over the heap: call it after a
// batch, never during one.
void release_free_memory();

}  // namespace pixlane::platform
