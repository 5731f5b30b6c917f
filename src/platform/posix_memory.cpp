#include "platform/memory.h"

// __GLIBC__ comes from the C library's own headers: one of them goes first,
// or the test below is always false.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pixlane::platform {

void release_free_memory() {
#if defined(__GLIBC__)
    // Every arena, not only the main one: workers allocate in arenas of their own.
    (void)malloc_trim(0);
#endif
}

}  // namespace pixlane::platform
