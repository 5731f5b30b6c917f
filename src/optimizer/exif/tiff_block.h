// The EXIF block itself (a small TIFF structure: header, IFD0, the Exif, GPS
// and interoperability IFDs, IFD1) to and from an ExifSet. Containers only
// find and place this block; they never look inside it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "optimizer/exif/exif_set.h"
#include "util/result.h"

namespace pixlane::exif {

// What becomes of the thumbnail's IFD1 tags when a block is read.
enum class ThumbnailTags : std::uint8_t {
    IntoPrimary,  // read into the primary group, as the set defines it
    Left,         // left out: they describe pixels the reader will not keep
};

// Fails when the block is not TIFF-structured EXIF or cannot be parsed. Tags
// outside the four groups (maker-note and sub-image IFDs) are left out.
Result<ExifSet> decode_tiff_block(std::span<const std::uint8_t> block,
                                  ThumbnailTags thumbnail = ThumbnailTags::IntoPrimary);

// A little-endian block holding the set's data tags; the IFD pointers follow
// from which groups have tags. An empty vector when nothing is left to write.
Result<std::vector<std::uint8_t>> encode_tiff_block(const ExifSet& set);

}  // namespace pixlane::exif
