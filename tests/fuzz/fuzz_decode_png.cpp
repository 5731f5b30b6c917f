// Arbitrary bytes through the PNG decoder.
#include "decode_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pixlane::fuzz::check_decode({data, size}, pixlane::ImageFormat::Png);
    return 0;
}
