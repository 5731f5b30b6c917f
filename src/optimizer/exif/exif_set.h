// The EXIF of one image as a list of tags, independent of any container or
// library: what the metadata policy filters and what the writer serialises.
#pragma once

#include <cstdint>
#include <vector>

namespace pixlane::exif {

// Where a tag lives. The primary image group covers IFD0 and the thumbnail
// IFD1; a set keeps no IFD1 of its own.
enum class ExifGroup : std::uint8_t { Primary, Exif, Gps, Interop };

// One tag: its number, its TIFF field type (1 BYTE ... 12 DOUBLE), the count
// of values of that type, and the values themselves in little-endian order.
struct ExifTag {
    std::uint16_t number = 0;
    ExifGroup group = ExifGroup::Primary;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> value;

    friend bool operator==(const ExifTag&, const ExifTag&) = default;
};

// Tags in file order. A set read from a file may hold the same number twice
// in the primary group (once from IFD0, once from IFD1); set_tag never makes
// such a pair.
struct ExifSet {
    std::vector<ExifTag> tags;

    bool empty() const { return tags.empty(); }
};

inline ExifSet new_exif_set() { return {}; }

// Puts the tag into the first IFD of its group, replacing a tag with the same
// number there (in its place, so the order stays the order of first arrival).
void set_tag(ExifSet& set, ExifTag tag);

// Tags that are the file's structure rather than data: the pointers to the
// Exif, GPS and interoperability IFDs and to sub-images, and the offset and
// length fields of strips, tiles and the thumbnail, whose data a set does not
// carry, and the maker note, whose inner offsets point into the layout of the
// file it came from. The writer derives the pointers from the tags present and
// leaves the rest out.
bool is_structural_tag(const ExifTag& tag);

}  // namespace pixlane::exif
