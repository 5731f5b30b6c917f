// The Orientation tag (0x0112) of an EXIF block's first IFD: how a viewer
// turns the stored pixels for display. Only this one tag is read.
#pragma once

#include <cstdint>
#include <span>

namespace pixlane {

// 1 (as stored) to 8. The block is the TIFF structure itself ("II*\0" or
// "MM\0*" first), optionally behind the "Exif\0\0" prefix that JPEG APP1
// segments carry and some PNG/WebP writers copy. Anything unreadable,
// truncated or out of range gives 1.
std::uint8_t exif_orientation(std::span<const std::uint8_t> exif);

// True when a JPEG APP1 payload is an EXIF block ("Exif\0\0" first).
bool is_exif_app1(std::span<const std::uint8_t> payload);

}  // namespace pixlane
