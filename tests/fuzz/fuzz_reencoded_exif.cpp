// Any bytes as an input's EXIF block, rebuilt for re-encoded pixels: no read
// outside the input, and a block that comes out fits one JPEG APP1 segment,
// passes the offset check, reads back without a thumbnail or maker note, and
// says the new size wherever it gives it. Its Orientation is 1 where the
// input's gave a value to turn by, the input's own where it gave none, and
// absent where the input held several.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "model/decoded_image.h"
#include "optimizer/decode/exif_orientation.h"
#include "optimizer/exif/tiff_block.h"
#include "optimizer/exif/tiff_bounds.h"
#include "optimizer/reencoded_exif.h"

using namespace pixlane;

namespace {

std::uint32_t le_value(const exif::ExifTag& tag) {
    std::uint32_t v = 0;
    for (std::size_t i = tag.value.size(); i-- > 0;) v = v << 8 | tag.value[i];
    return v;
}

bool is_orientation(const exif::ExifTag& tag) { return tag.group == exif::ExifGroup::Primary && tag.number == 0x0112; }

std::vector<exif::ExifTag> orientations(const exif::ExifSet& set) {
    std::vector<exif::ExifTag> found;
    std::copy_if(set.tags.begin(), set.tags.end(), std::back_inserter(found), is_orientation);
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The new size from the first four bytes, the block from the rest.
    fuzz::ByteSource source(std::span<const std::uint8_t>(data, size));
    const std::uint32_t width = 1u + source.u16();
    const std::uint32_t height = 1u + source.u16();
    const std::span<const std::uint8_t> block = source.rest();
    const std::vector<std::uint8_t> out = reencoded_exif_block(block, width, height);
    if (out.empty()) return 0;

    fuzz::require(out.size() <= kMaxExifBytes, "rebuilt block larger than an APP1 segment holds");
    fuzz::require(exif::tiff_offsets_in_bounds(out), "rebuilt block fails the offset check");
    const Result<exif::ExifSet> read = exif::decode_tiff_block(out);
    fuzz::require(read.ok(), "rebuilt block does not read back");
    const Result<exif::ExifSet> without_thumbnail = exif::decode_tiff_block(out, exif::ThumbnailTags::Left);
    fuzz::require(without_thumbnail.ok() && without_thumbnail.value().tags == read.value().tags,
                  "rebuilt block has a thumbnail IFD");
    for (const exif::ExifTag& tag : read.value().tags) {
        const bool primary = tag.group == exif::ExifGroup::Primary;
        const bool photo = tag.group == exif::ExifGroup::Exif;
        fuzz::require(!(photo && tag.number == 0x927C), "maker note carried");
        if ((primary && tag.number == 0x0100) || (photo && tag.number == 0xA002)) {
            fuzz::require(le_value(tag) == width, "width tag is not the new width");
        }
        if ((primary && tag.number == 0x0101) || (photo && tag.number == 0xA003)) {
            fuzz::require(le_value(tag) == height, "height tag is not the new height");
        }
    }

    const std::vector<exif::ExifTag> written = orientations(read.value());
    const Result<exif::ExifSet> input = exif::decode_tiff_block(block, exif::ThumbnailTags::Left);
    fuzz::require(input.ok(), "a block carried was not readable");
    const std::vector<exif::ExifTag> stored = orientations(input.value());
    const std::optional<OrientationTag> tag = exif_orientation_tag(block);
    if (tag && tag->value) {
        fuzz::require(written.size() == (stored.empty() ? 0u : 1u), "applied orientation not written once");
        for (const exif::ExifTag& t : written) {
            fuzz::require(t.type == 3 && t.count == 1 && le_value(t) == 1, "applied orientation is not SHORT 1");
        }
    } else if (tag && !tag->repeated) {
        fuzz::require(written == stored, "orientation not applied yet not carried as stored");
    } else {
        fuzz::require(written.empty(), "orientation carried though the input gave none or several");
    }
    return 0;
}
