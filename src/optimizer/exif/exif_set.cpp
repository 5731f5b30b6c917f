/*
 * Edits a tag set in place and tells structural tags from data. Both functions identify a tag by
 * group and number together, since a number has meaning only within its group.
 */
#include "optimizer/exif/exif_set.h"

#include <algorithm>
#include <utility>

namespace pixlane::exif {

void set_tag(ExifSet& set, ExifTag tag) {
    // The search stops at the first match, so if a set read from a file holds a number twice in
    // the group, the later one stays as it was.
    const auto same = std::find_if(set.tags.begin(), set.tags.end(),
                                   [&](const ExifTag& t) { return t.group == tag.group && t.number == tag.number; });
    if (same != set.tags.end()) {
        *same = std::move(tag);
    } else {
        set.tags.push_back(std::move(tag));
    }
}

bool is_structural_tag(const ExifTag& tag) {
    switch (tag.group) {
        case ExifGroup::Primary:
            switch (tag.number) {
                case 0x0111:  // StripOffsets
                case 0x0117:  // StripByteCounts
                case 0x0144:  // TileOffsets
                case 0x0145:  // TileByteCounts
                case 0x014A:  // SubIFDs
                case 0x0201:  // JPEGInterchangeFormat (thumbnail offset)
                case 0x0202:  // JPEGInterchangeFormatLength
                case 0x8769:  // ExifTag
                case 0x8825:  // GPSInfo
                    return true;
                default: return false;
            }
        // The group decides: 0x927C is structural here but would be plain data in the primary
        // group.
        case ExifGroup::Exif: return tag.number == 0xA005 || tag.number == 0x927C;  // InteropTag, MakerNote
        case ExifGroup::Gps:
        case ExifGroup::Interop: return false;
    }
    return false;
}

}  // namespace pixlane::exif
