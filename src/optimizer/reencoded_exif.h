// The input's EXIF block as a re-encoded output may carry it: made true for
// the new pixels, with everything that described the old ones left out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pixlane {

// The block rebuilt for pixels of `width` x `height` that were turned by
// exif_orientation(block): Orientation 1 where the block gave a value to turn
// by (an Orientation entry it gave none by, such as value 0 or an ASCII
// entry, stays as it was, since nothing was turned; several are dropped),
// PixelXDimension, PixelYDimension and IFD0's ImageWidth/ImageLength (where
// present) giving the new size, no thumbnail (IFD1 and its offsets), no maker
// note, no strip or tile offsets. Empty when nothing is to be carried: no
// block, a block larger than kMaxExifBytes or with offsets outside it, one
// the TIFF reader rejects, or a rebuilt block with no tags or larger than
// kMaxExifBytes. `block` is TIFF data without the "Exif\0\0" prefix; the
// result is little-endian TIFF data.
std::vector<std::uint8_t> reencoded_exif_block(std::span<const std::uint8_t> block, std::uint32_t width,
                                               std::uint32_t height);

}  // namespace pixlane
