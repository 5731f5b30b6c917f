// Helpers shared by the fuzz targets: a hard failure that every fuzzing
// engine and the replay runner report as a crash, a per-process scratch file
// for encoders that write through platform::WritableFile, and a small reader
// that turns fuzz bytes into numbers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/platform.h"

namespace pixlane::fuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void require(bool condition, const char* what) {
    if (!condition) fail(what);
}

// One file per process and target, in memory-backed /dev/shm when present.
inline std::filesystem::path scratch_file(const char* tag) {
    std::error_code ec;
    std::filesystem::path dir = "/dev/shm";
    if (!std::filesystem::is_directory(dir, ec)) dir = std::filesystem::temp_directory_path();
    return dir / ("pixlane-fuzz-" + std::string(tag) + "-" + std::to_string(::getpid()));
}

// Writes through `write` into the scratch file and reads the bytes back;
// none when the encoder reported failure (the status text is kept).
template <class Write>
std::optional<std::vector<std::uint8_t>> written_bytes(const char* tag, Write&& write, std::string& error) {
    const std::filesystem::path path = scratch_file(tag);
    {
        auto file = platform::WritableFile::create(path);
        require(file.ok(), "scratch file cannot be created");
        const auto status = write(file.value());
        if (!status) {
            error = status.error();
            std::error_code ec;
            std::filesystem::remove(path, ec);
            return std::nullopt;
        }
        require(file.value().close().ok(), "scratch file cannot be closed");
    }
    auto text = platform::read_file(path);
    require(text.ok(), "scratch file cannot be read back");
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return std::vector<std::uint8_t>(text.value().begin(), text.value().end());
}

// Consumes fuzz bytes front to back; past the end every read is 0.
class ByteSource {
public:
    explicit ByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint8_t byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
    std::uint16_t u16() {
        const std::uint16_t hi = byte();
        return static_cast<std::uint16_t>(hi << 8 | byte());
    }
    std::size_t remaining() const { return bytes_.size() - at_; }
    std::span<const std::uint8_t> rest() const { return bytes_.subspan(at_); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

}  // namespace pixlane::fuzz
