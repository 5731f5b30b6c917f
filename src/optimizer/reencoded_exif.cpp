#include "optimizer/reencoded_exif.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "model/decoded_image.h"
#include "optimizer/decode/exif_orientation.h"
#include "optimizer/exif/exif_set.h"
#include "optimizer/exif/tiff_block.h"
#include "optimizer/exif/tiff_reader.h"
#include "optimizer/exif/tiff_bounds.h"

namespace pixlane {
namespace {

using exif::ExifGroup;
using exif::ExifSet;
using exif::ExifTag;

constexpr std::uint16_t kImageWidth = 0x0100;
constexpr std::uint16_t kImageLength = 0x0101;
constexpr std::uint16_t kPixelXDimension = 0xA002;
constexpr std::uint16_t kPixelYDimension = 0xA003;

ExifTag* find_tag(ExifSet& set, ExifGroup group, std::uint16_t number) {
    const auto it = std::find_if(set.tags.begin(), set.tags.end(),
                                 [&](const ExifTag& t) { return t.group == group && t.number == number; });
    return it == set.tags.end() ? nullptr : &*it;
}

// One SHORT or LONG value, little-endian as the set stores values.
ExifTag number_tag(ExifGroup group, std::uint16_t number, std::uint16_t type, std::uint32_t value) {
    ExifTag tag{number, group, type, 1, {}};
    const int bytes = type == exif::kTiffShort ? 2 : 4;
    for (int i = 0; i < bytes; ++i) tag.value.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return tag;
}

// Puts the tag in place of every tag of its number and group: a damaged IFD
// may hold a number twice, and the encoder would keep the last one.
void replace_tag(ExifSet& set, ExifTag tag) {
    std::erase_if(set.tags, [&](const ExifTag& t) { return t.group == tag.group && t.number == tag.number; });
    exif::set_tag(set, std::move(tag));
}

// A size tag the block already has gets the new size; a SHORT stays SHORT
// while the size fits one (the tags may be either type).
void set_size_if_present(ExifSet& set, ExifGroup group, std::uint16_t number, std::uint32_t size) {
    const ExifTag* present = find_tag(set, group, number);
    if (present == nullptr) return;
    const bool short_fits = present->type == exif::kTiffShort && size <= std::numeric_limits<std::uint16_t>::max();
    replace_tag(set, number_tag(group, number, short_fits ? exif::kTiffShort : exif::kTiffLong, size));
}

// The caller turned the pixels by exif_orientation(block): an orientation
// it applied now reads 1, in a SHORT as the tag is defined whatever type the
// source used. One it could not apply (a type other than an integer, a value
// outside 1-8) stays exactly as the source had it: the pixels are as stored,
// so every viewer shows the new file as it showed the old one. Several
// entries, of which readers may pick different ones, are dropped, as is an
// entry exiv2 read where the orientation reader found none: no claim at all
// is safer than one the pixels may not match.
void make_orientation_true(ExifSet& set, std::span<const std::uint8_t> block) {
    const auto is_orientation = [](const ExifTag& t) {
        return t.group == ExifGroup::Primary && t.number == exif::kOrientationTag;
    };
    if (std::none_of(set.tags.begin(), set.tags.end(), is_orientation)) return;
    const std::optional<OrientationTag> source = exif_orientation_tag(block);
    if (source && source->value) {
        replace_tag(set, number_tag(ExifGroup::Primary, exif::kOrientationTag, exif::kTiffShort, 1));
    } else if (!source || source->repeated) {
        std::erase_if(set.tags, is_orientation);
    }
}

}  // namespace

std::vector<std::uint8_t> reencoded_exif_block(std::span<const std::uint8_t> block, std::uint32_t width,
                                               std::uint32_t height) {
    if (block.empty() || block.size() > kMaxExifBytes || !exif::tiff_offsets_in_bounds(block)) return {};
    try {
        // IFD1 is the thumbnail: it would show the old pixels, and its offsets
        // would point nowhere in the new file.
        Result<ExifSet> read = exif::decode_tiff_block(block, exif::ThumbnailTags::Left);
        if (!read) return {};
        ExifSet set = std::move(read.value());
        make_orientation_true(set, block);
        set_size_if_present(set, ExifGroup::Primary, kImageWidth, width);
        set_size_if_present(set, ExifGroup::Primary, kImageLength, height);
        set_size_if_present(set, ExifGroup::Exif, kPixelXDimension, width);
        set_size_if_present(set, ExifGroup::Exif, kPixelYDimension, height);
        // The maker note and the strip, tile and thumbnail offsets are
        // structural tags the encoder leaves out.
        Result<std::vector<std::uint8_t>> rebuilt = exif::encode_tiff_block(set);
        if (!rebuilt || rebuilt.value().size() > kMaxExifBytes) return {};
        return std::move(rebuilt.value());
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace pixlane
