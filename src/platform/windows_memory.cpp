#include "platform/memory.h"

#include <malloc.h>

namespace pixlane::platform {

void release_free_memory() {
    // The C runtime's heap gives its free blocks back to the process heap.
    (void)_heapmin();
}

}  // namespace pixlane::platform
