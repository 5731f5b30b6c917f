#include "platform/memory.h"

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
