// The JPEG skip check's marker walk over arbitrary bytes: no read outside the
// input, and any table it finds must lie in the input and give an estimate
// within 1..100 unless it is all zeros.
#include <algorithm>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "optimizer/jpeg_quality_estimate.h"

using namespace pixlane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::optional<QuantTable> table = find_luma_table_in(bytes);
    if (!table) return 0;
    fuzz::require(std::search(bytes.begin(), bytes.end(), table->begin(), table->end()) != bytes.end(),
                  "table bytes not found in the input");
    const std::optional<int> estimate = estimate_jpeg_quality(*table);
    const bool all_zero = std::all_of(table->begin(), table->end(), [](std::uint8_t v) { return v == 0; });
    fuzz::require(estimate.has_value() != all_zero, "estimate present exactly when some entry is non-zero");
    if (estimate) {
        fuzz::require(*estimate >= 1 && *estimate <= 100, "estimate outside 1..100");
        fuzz::require(target_cannot_gain(estimate, *estimate), "a target equal to the estimate cannot gain");
        fuzz::require(!target_cannot_gain(estimate, *estimate - 1), "a target below the estimate can gain");
    }
    fuzz::require(!target_cannot_gain(std::nullopt, 100), "no estimate never skips");
    return 0;
}
