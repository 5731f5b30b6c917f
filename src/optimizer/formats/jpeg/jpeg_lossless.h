// Lossless JPEG rewriting: the file's own quantized coefficients written
// again with Huffman tables made for them. No decode to pixels, so the
// decoded picture stays identical to the original's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pixlane {

// The whole rewritten file: every APPn and COM segment of `jpeg` kept as it
// was and in its order (the metadata policy filters them afterwards), the
// same quantization tables, sampling factors and component identifiers, no
// restart markers, optimized Huffman coding (arithmetic-coded input comes
// out Huffman-coded). A sequential file stays one sequential scan; a
// progressive one is written both progressive and sequential, and the
// smaller is returned.
//
// None when the file is not one libjpeg reads whole and clean (any warning
// counts: a damaged file must not be "repaired" into other pixels), when its
// coefficient buffer would exceed the per-file decode limit, or when memory
// runs out: the caller keeps the original as it is.
//
// Memory: `jpeg`, the coefficients (2 bytes each, 64 per block: about 3
// bytes per pixel at 4:2:0, 6 at 4:4:4) and the written outputs.
std::optional<std::vector<std::uint8_t>> losslessly_rewritten_jpeg(std::span<const std::uint8_t> jpeg);

}  // namespace pixlane
