// A strict look at the layout of an EXIF block before any of it is trusted:
// the IFDs a reader follows and the values stored outside their entries must
// all lie inside the block. exiv2 skips a broken entry and reads on; a block
// copied into a new file is better dropped whole than carried in part.
#pragma once

#include <cstdint>
#include <span>

namespace pixlane::exif {

// True when the block (TIFF data, "II*\0" or "MM\0*" first) has IFD0 inside
// it, and so does every IFD reached from there (the Exif, GPS and
// interoperability IFDs through their pointer tags, the thumbnail's IFD1
// through IFD0's next-IFD offset), no IFD is reached twice, and every value
// longer than four bytes lies inside the block. Reads nothing outside it.
bool tiff_offsets_in_bounds(std::span<const std::uint8_t> block);

}  // namespace pixlane::exif
