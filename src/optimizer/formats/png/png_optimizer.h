// Lossless PNG optimizer: bytes in, smaller PNG with identical pixels out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "util/result.h"

namespace pixlane {

// level 2, 3 or 4. Pure function, safe to call from many threads at once.
// The error text describes the problem (damaged or non-conforming input).
Result<std::vector<std::uint8_t>> optimize_png(std::span<const std::uint8_t> png, int level);

}  // namespace pixlane
