// Giving freed heap memory back to the system, on the calling thread's heap
// and on the heap of another thread (where a batch's workers allocate).
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace pixlane::platform {
namespace {

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// Resident pages of this process, in bytes.
std::size_t resident_bytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    unsigned long size = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * 4096 : 0;
}

// Leaves `bytes` of freed memory in the heap: blocks below the size the
// allocator maps on its own, every other one freed, so each freed block
// lies between two kept ones and none can join the heap's top, where a
// plain free would return it. (Small blocks in between would not do: the
// allocator may take those from its caches instead of after each block.)
std::vector<std::unique_ptr<char[]>> leave_freed_blocks(std::size_t bytes) {
    constexpr std::size_t kBlock = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks;
    for (std::size_t done = 0; done < 2 * bytes; done += kBlock) {
        blocks.push_back(std::make_unique<char[]>(kBlock));
        std::memset(blocks.back().get(), 1, kBlock);
    }
    std::vector<std::unique_ptr<char[]>> kept;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i % 2 == 1) kept.push_back(std::move(blocks[i]));
    }
    blocks.clear();
    return kept;
}

TEST(ReleaseFreeMemory, ReturnsFreedBlocksOfEveryThreadsHeap) {
    constexpr std::size_t kFreed = 64u << 20;
    for (const bool other_thread : {false, true}) {
        std::vector<std::unique_ptr<char[]>> pins;
        std::size_t before = 0;
        const auto work = [&] {
            pins = leave_freed_blocks(kFreed);
            before = resident_bytes();
        };
        if (other_thread) {
            std::thread(work).join();
        } else {
            work();
        }
        release_free_memory();
        const std::size_t after = resident_bytes();
        ASSERT_GT(before, 0u);
        // Most of the freed memory leaves; a few pages around each kept
        // block stay.
        EXPECT_GT(before, after + kFreed / 2) << (other_thread ? "another thread's heap" : "this thread's heap")
                                              << ": resident " << before << " -> " << after;
    }
}
#endif

}  // namespace
}  // namespace pixlane::platform
