// The Orientation tag (0x0112) of an EXIF block's first IFD: how a viewer
// turns the stored pixels for display. Only this one tag is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace pixlane {

// IFD0's Orientation as readers meet it. Writers do not always store the
// SHORT the tag is defined as; common readers take the first value of any
// integer type, and so does this one.
struct OrientationTag {
    // 1 (as stored) to 8 when IFD0's first Orientation entry is a BYTE,
    // SHORT or LONG (or their signed forms), holds at least one value and
    // its first value lies in that range. None for any other type, no
    // value, a value outside 1-8 or outside the block: nothing to turn by.
    std::optional<std::uint8_t> value;
    // IFD0 holds more than one Orientation entry: readers may differ on
    // which one counts.
    bool repeated = false;
};

// The block is the TIFF structure itself ("II*\0" or "MM\0*" first),
// optionally behind the "Exif\0\0" prefix that JPEG APP1 segments carry and
// some PNG/WebP writers copy. None when it is not readable TIFF, IFD0's
// entries are not all inside it, or IFD0 has no Orientation entry.
std::optional<OrientationTag> exif_orientation_tag(std::span<const std::uint8_t> exif);

// The turn the pixels need: the tag's value, 1 when there is none.
std::uint8_t exif_orientation(std::span<const std::uint8_t> exif);

// True when a JPEG APP1 payload is an EXIF block ("Exif\0\0" first).
bool is_exif_app1(std::span<const std::uint8_t> payload);

}  // namespace pixlane
