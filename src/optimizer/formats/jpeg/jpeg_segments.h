// Marker-segment arithmetic on the header bytes libjpeg writes, used by the
// encoder to put SOF0 where the program's layout wants it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pixlane {

// Length of the header (SOI up to the end of the SOS segment) once `bytes`
// hold all of it; none while the SOS segment is still incomplete.
std::optional<std::size_t> complete_header_length(std::span<const std::uint8_t> bytes);

// Moves the SOF0 segment in front of the first DQT segment, in place.
// `header` is a complete header; false when it has no SOF0 or DQT.
bool move_frame_before_tables(std::span<std::uint8_t> header);

}  // namespace pixlane
