// The WebP skip check's chunk walk and frame header read over arbitrary
// bytes: no read outside the input, an estimate only for a lossy frame and
// within 0..100, a prefix length asked for only when the bytes ran out, and
// the decision consistent with the estimate.
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "optimizer/webp_quality_estimate.h"

using namespace pixlane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::size_t needed = 0;
    const WebpLook look = look_at_webp(bytes, &needed);
    fuzz::require(needed == 0 || look.coding == WebpCoding::Unknown, "more bytes asked for a known coding");
    fuzz::require(needed == 0 || needed > size, "more bytes asked for than were there");
    if (look.estimated_quality) {
        fuzz::require(look.coding == WebpCoding::Lossy, "an estimate for a frame that is not lossy");
        fuzz::require(*look.estimated_quality >= 0 && *look.estimated_quality <= 100, "estimate outside 0..100");
        fuzz::require(should_skip_webp(look, *look.estimated_quality), "a target equal to the estimate cannot gain");
        fuzz::require(*look.estimated_quality == 0 || !should_skip_webp(look, *look.estimated_quality - 1),
                      "a target below the estimate can gain");
    } else {
        fuzz::require(!should_skip_webp(look, 100), "no estimate never skips");
    }
    return 0;
}
