// The policy works on tag numbers alone (save for an orientation the pixels
// need), in whatever IFD a tag sits. The IFD pointers (ExifTag, GPSInfo,
// InteropTag) go through the same tables, but the writer rebuilds them from
// the tags that remain: an IFD left without tags disappears with its pointer,
// and an IFD that keeps tags keeps its pointer.
#include "optimizer/metadata_policy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "optimizer/exif/exif_io.h"
#include "optimizer/image_format.h"

namespace pixlane {

namespace {

// Removed by StripGpsAndCamera, besides every tag numbered below 32 (the
// whole GPS range, which also takes the interoperability index and version).
constexpr std::uint16_t kFirstNonGpsTag = 0x0020;
constexpr std::array<std::uint16_t, 8> kCameraTags = {
    0x8825,  // GPSInfo
    0x010F,  // Make
    0x0110,  // Model
    0x0131,  // Software
    0xA431,  // BodySerialNumber
    0xA433,  // LensMake
    0xA434,  // LensModel
    0xA435,  // LensSerialNumber
};

// The only tags KeepDateOnly keeps.
constexpr std::array<std::uint16_t, 9> kDateTags = {
    0x0132,  // DateTime
    0x9003,  // DateTimeOriginal
    0x9004,  // DateTimeDigitized
    0x9010,  // OffsetTime
    0x9011,  // OffsetTimeOriginal
    0x9012,  // OffsetTimeDigitized
    0x9290,  // SubSecTime
    0x9291,  // SubSecTimeOriginal
    0x9292,  // SubSecTimeDigitized
};

template <std::size_t N>
bool listed(const std::array<std::uint16_t, N>& table, std::uint16_t number) {
    return std::find(table.begin(), table.end(), number) != table.end();
}

bool keeps(MetadataMode mode, std::uint16_t number) {
    if (mode == MetadataMode::KeepDateOnly) return listed(kDateTags, number);
    return number >= kFirstNonGpsTag && !listed(kCameraTags, number);
}

constexpr std::uint16_t kOrientationTag = 0x0112;

// IFD0's Orientation when it turns the stored pixels for display: only a
// losslessly optimized file keeps one (a re-encoded one is upright, with
// Orientation 1), and removing it would show the picture turned.
bool is_needed_orientation(const exif::ExifTag& tag) {
    return tag.number == kOrientationTag && tag.group == exif::ExifGroup::Primary && tag.type == 3 && tag.count == 1 &&
           tag.value.size() == 2 && tag.value[1] == 0 && tag.value[0] >= 2 && tag.value[0] <= 8;
}

void filter_exif(const UserFile& output, MetadataMode mode) {
    Result<exif::ExifSet> read = exif::read_exif_set(output.at);
    // Without EXIF there is nothing to remove; an unreadable one goes whole
    // under StripAll.
    if (!read && mode != MetadataMode::StripAll) return;
    exif::ExifSet kept = exif::new_exif_set();
    if (read) {
        // The first Orientation of the primary group is IFD0's; IFD1's
        // describes the thumbnail.
        bool orientation_seen = false;
        for (exif::ExifTag& tag : read.value().tags) {
            const bool first_orientation =
                !orientation_seen && tag.number == kOrientationTag && tag.group == exif::ExifGroup::Primary;
            if (first_orientation) orientation_seen = true;
            const bool policy_keeps = mode != MetadataMode::StripAll && keeps(mode, tag.number);
            if (policy_keeps || (first_orientation && is_needed_orientation(tag))) exif::set_tag(kept, std::move(tag));
        }
    }
    (void)exif::write_exif_set(output, kept);
}

}  // namespace

void apply_metadata_policy(const UserFile& output, MetadataMode mode) {
    if (mode == MetadataMode::KeepAll) return;
    if (lowercase_extension(output.shown) == std::optional<std::string>("gif")) return;
    try {
        filter_exif(output, mode);
    } catch (...) {
        // Never fails the file; the output stays as the rename left it.
    }
}

}  // namespace pixlane
