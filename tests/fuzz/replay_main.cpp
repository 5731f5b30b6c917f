// Runs a fuzz target's entry point over every file in the given folders (or
// single files), for replaying saved corpora without a fuzzing engine.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PIXLANE_REPLAY_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PIXLANE_REPLAY_ASAN 1
#endif

#ifdef PIXLANE_REPLAY_ASAN
#include <cstdlib>

// From the sanitizer runtime (GCC installs no header declaring it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

#ifdef PIXLANE_REPLAY_ASAN
// The fuzzing runs fail any single allocation above this (-malloc_limit_mb);
// the replays under AddressSanitizer do the same, so an input saved for a
// huge allocation keeps failing if the guard against it goes away.
constexpr std::size_t kMaxAllocation = 256u * 1024 * 1024;

void on_malloc(const volatile void*, std::size_t size) {
    if (size > kMaxAllocation) {
        std::fprintf(stderr, "allocation of %zu bytes\n", size);
        std::abort();
    }
}

// The runtime installs no hooks unless both are given.
void on_free(const volatile void*) {}
#endif

std::vector<std::uint8_t> read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
#ifdef PIXLANE_REPLAY_ASAN
    if (__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) == 0) {
        std::fprintf(stderr, "allocation hooks could not be installed\n");
        return 2;
    }
#endif
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg = argv[i];
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
                if (entry.is_regular_file()) inputs.push_back(entry.path());
            }
        } else if (std::filesystem::is_regular_file(arg)) {
            inputs.push_back(arg);
        } else {
            std::fprintf(stderr, "no such file or folder: %s\n", arg.string().c_str());
            return 2;
        }
    }
    // Sorted so a failure always names the same first input.
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 2;
    }
    for (const auto& path : inputs) {
        const std::vector<std::uint8_t> bytes = read_all(path);
        // The file name is printed first so a crash points at its input.
        std::fprintf(stderr, "%s\n", path.string().c_str());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
