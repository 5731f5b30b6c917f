/*
 * Walks the IFDs of a TIFF block depth first and stops with false at the first offset, count or
 * pointer that breaks the layout. The walk starts at IFD0, enters sub-IFDs as their pointer
 * entries come up and takes IFD1 last. One list of visited offsets serves the whole recursion,
 * which ends loops and limits the work.
 */
#include "optimizer/exif/tiff_bounds.h"

#include <algorithm>
#include <array>
#include <optional>

#include "optimizer/exif/tiff_reader.h"

namespace pixlane::exif {
namespace {

constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;
constexpr std::uint16_t kInteropPointer = 0xA005;
// IFD0, IFD1 and the three sub-IFDs: nothing else is followed.
constexpr std::size_t kMaxIfds = 5;

enum class Ifd : std::uint8_t { Primary, Thumbnail, Exif, Gps, Interop };

struct Walk {
    const TiffReader& tiff;
    std::array<std::uint64_t, kMaxIfds> seen{};
    std::size_t seen_count = 0;

    // The IFD at `offset` and every IFD it points to.
    bool visit(std::uint64_t offset, Ifd ifd) {
        if (offset < kTiffHeaderBytes || !tiff.holds(offset, 2)) return false;
        if (std::find(seen.begin(), seen.begin() + seen_count, offset) != seen.begin() + seen_count) return false;
        if (seen_count == seen.size()) return false;
        // Recorded before the entries are read, so a pointer back to an IFD still being walked is
        // refused too.
        seen[seen_count++] = offset;

        const std::uint64_t count = tiff.u16(offset);
        const std::uint64_t entries = offset + 2;
        // Checking the whole table once covers every entry read in the loop: 10 entries at offset
        // 8 need bytes 10 to 129.
        if (!tiff.holds(entries, count * kTiffEntryBytes)) return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto at = static_cast<std::size_t>(entries + i * kTiffEntryBytes);
            const std::uint32_t tag = tiff.u16(at);
            const std::uint32_t type = tiff.u16(at + 2);
            const std::uint64_t length = tiff_type_bytes(type) * tiff.u32(at + 4);
            // Up to four bytes sit in the entry itself, such as two SHORTs; two RATIONALs make 16
            // bytes stored at the offset.
            if (length > 4 && !tiff.holds(tiff.u32(at + 8), length)) return false;
            if (const std::optional<Ifd> sub = pointed_ifd(ifd, tag)) {
                if ((type != kTiffLong && type != kTiffIfd) || length != 4) return false;
                if (!visit(tiff.u32(at + 8), *sub)) return false;
            }
        }
        // Only IFD0's next offset means something here: the thumbnail's IFD1.
        const std::uint64_t next_at = entries + count * kTiffEntryBytes;
        // A block that ends before this field passes as having no IFD1.
        if (ifd == Ifd::Primary && tiff.holds(next_at, 4)) {
            const std::uint32_t next = tiff.u32(static_cast<std::size_t>(next_at));
            if (next != 0 && !visit(next, Ifd::Thumbnail)) return false;
        }
        return true;
    }

    // The same number in another IFD is an ordinary value, which keeps the nesting at three
    // levels: IFD0, Exif, Interop.
    static std::optional<Ifd> pointed_ifd(Ifd in, std::uint32_t tag) {
        if (in == Ifd::Primary && tag == kExifPointer) return Ifd::Exif;
        if (in == Ifd::Primary && tag == kGpsPointer) return Ifd::Gps;
        if (in == Ifd::Exif && tag == kInteropPointer) return Ifd::Interop;
        return std::nullopt;
    }
};

}  // namespace

bool tiff_offsets_in_bounds(std::span<const std::uint8_t> block) {
    const std::optional<TiffReader> tiff = open_tiff(block);
    if (!tiff) return false;
    Walk walk{*tiff};
    return walk.visit(tiff->first_ifd(), Ifd::Primary);
}

}  // namespace pixlane::exif
