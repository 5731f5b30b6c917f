// How an encoder that may stop early ended when it did not fail.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace pixlane {

enum class Encoded : std::uint8_t {
    // The whole file is in the stream.
    Written,
    // A cheap first pass showed the output cannot come out smaller than the
    // size it had to beat; nothing was written. The caller keeps the original,
    // as it would after comparing the sizes of a full encode.
    CannotWin,
};

// What an encoder made in memory: the file's bytes, or none with CannotWin.
// "Cannot win" has this one shape from the PNG optimizer up to the encoders'
// Encoded, which the pipeline reads.
struct EncodedBytes {
    Encoded kind = Encoded::Written;
    std::vector<std::uint8_t> bytes;  // empty with CannotWin

    static EncodedBytes written(std::vector<std::uint8_t> bytes) { return {Encoded::Written, std::move(bytes)}; }
    static EncodedBytes cannot_win() { return {Encoded::CannotWin, {}}; }
};

// The size an output must stay below to replace its original; kNoSizeToBeat
// when the output is kept whatever its size (a conversion to a new file).
inline constexpr std::uint64_t kNoSizeToBeat = 0;

}  // namespace pixlane
