// Arbitrary bytes through the GIF decoder.
#include "decode_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pixlane::fuzz::check_decode({data, size}, pixlane::ImageFormat::Gif);
    return 0;
}
