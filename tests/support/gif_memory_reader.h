// Feeds giflib a GIF held in memory:
//   GifMemoryReader reader{bytes};
//   GifFileType* gif = DGifOpen(&reader, read_gif_from_memory, &error);
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include <gif_lib.h>

namespace pixlane::test {

struct GifMemoryReader {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

inline int read_gif_from_memory(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<GifMemoryReader*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), reader->bytes.size() - reader->at);
    std::memcpy(out, reader->bytes.data() + reader->at, n);
    reader->at += n;
    return static_cast<int>(n);
}

}  // namespace pixlane::test
