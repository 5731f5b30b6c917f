// Built on the exiv2 library's TIFF parser and encoder (ExifParser), called
// only from here.
//
// Threads: workers call this concurrently on different files. ExifParser
// works on its arguments, but exiv2 0.27 promises nothing about concurrent
// use and keeps process-wide state (the log level and handler among it); we
// have not audited the rest of its internals (maker-note decoders included).
// The blocks are a few kilobytes and take microseconds, so one mutex around
// every exiv2 call costs nothing measurable and settles the question.
#include "optimizer/exif/tiff_block.h"

#include <exiv2/exiv2.hpp>

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pixlane::exif {

namespace {

std::mutex& exiv2_mutex() {
    static std::mutex mutex;
    return mutex;
}

// exiv2 reports oddities of damaged blocks on stderr by default; the console
// face owns stderr, and a damaged block is an error value here anyway.
void silence_exiv2_log() {
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

struct GroupName {
    ExifGroup group;
    std::string_view name;
};

// exiv2's group names; "Thumbnail" is IFD1, read into the primary group.
constexpr std::array<GroupName, 5> kReadGroups = {{
    {ExifGroup::Primary, "Image"},
    {ExifGroup::Primary, "Thumbnail"},
    {ExifGroup::Exif, "Photo"},
    {ExifGroup::Gps, "GPSInfo"},
    {ExifGroup::Interop, "Iop"},
}};

std::optional<ExifGroup> group_of(const std::string& exiv2_group) {
    for (const GroupName& g : kReadGroups) {
        if (g.name == exiv2_group) return g.group;
    }
    return std::nullopt;
}

const char* exiv2_group_of(ExifGroup group) {
    switch (group) {
        case ExifGroup::Primary: return "Image";
        case ExifGroup::Exif: return "Photo";
        case ExifGroup::Gps: return "GPSInfo";
        case ExifGroup::Interop: return "Iop";
    }
    return "Image";
}

// TIFF field types 1 (BYTE) to 12 (DOUBLE); exiv2 uses the same numbers.
bool is_tiff_field_type(long type) { return type >= 1 && type <= 12; }

bool has_tiff_header(std::span<const std::uint8_t> block) {
    if (block.size() < 8) return false;
    const bool little = block[0] == 'I' && block[1] == 'I' && block[2] == 42 && block[3] == 0;
    const bool big = block[0] == 'M' && block[1] == 'M' && block[2] == 0 && block[3] == 42;
    return little || big;
}

ExifSet set_from(const Exiv2::ExifData& data, ThumbnailTags thumbnail) {
    ExifSet set;
    for (const Exiv2::Exifdatum& datum : data) {
        if (thumbnail == ThumbnailTags::Left && datum.groupName() == "Thumbnail") continue;
        const std::optional<ExifGroup> group = group_of(datum.groupName());
        const long type = static_cast<long>(datum.typeId());
        if (!group || !is_tiff_field_type(type)) continue;
        ExifTag tag;
        tag.number = datum.tag();
        tag.group = *group;
        tag.type = static_cast<std::uint16_t>(type);
        tag.count = static_cast<std::uint32_t>(datum.count());
        tag.value.resize(datum.size());
        if (!tag.value.empty()) datum.copy(tag.value.data(), Exiv2::littleEndian);
        set.tags.push_back(std::move(tag));
    }
    return set;
}

}  // namespace

Result<ExifSet> decode_tiff_block(std::span<const std::uint8_t> block, ThumbnailTags thumbnail) {
    if (!has_tiff_header(block) || block.size() > 0xFFFFFFFFu) return Error{"EXIF block is not TIFF data"};
    try {
        silence_exiv2_log();
        const std::lock_guard lock(exiv2_mutex());
        Exiv2::ExifData data;
        const Exiv2::ByteOrder order =
            Exiv2::ExifParser::decode(data, block.data(), static_cast<std::uint32_t>(block.size()));
        if (order == Exiv2::invalidByteOrder) return Error{"EXIF block is not TIFF data"};
        return set_from(data, thumbnail);
    } catch (const std::exception& e) {
        return Error{std::string("EXIF block unreadable: ") + e.what()};
    } catch (...) {
        return Error{"EXIF block unreadable"};
    }
}

Result<std::vector<std::uint8_t>> encode_tiff_block(const ExifSet& set) {
    try {
        silence_exiv2_log();
        const std::lock_guard lock(exiv2_mutex());
        Exiv2::ExifData data;
        for (const ExifTag& tag : set.tags) {
            if (is_structural_tag(tag) || !is_tiff_field_type(tag.type)) continue;
            // A read set may carry a number twice in the primary group (IFD0
            // and IFD1); the later one wins, as set_tag would have it.
            const Exiv2::ExifKey key(tag.number, exiv2_group_of(tag.group));
            const auto previous = data.findKey(key);
            if (previous != data.end()) data.erase(previous);
            // exiv2 0.27 hands back a std::auto_ptr; its name is not spelled here.
            auto value = Exiv2::Value::create(static_cast<Exiv2::TypeId>(tag.type));
            if (value->read(tag.value.data(), static_cast<long>(tag.value.size()), Exiv2::littleEndian) != 0) {
                return Error{"EXIF tag value unusable"};
            }
            data.add(key, value.get());
        }
        if (data.empty()) return std::vector<std::uint8_t>{};
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, nullptr, 0, Exiv2::littleEndian, data);
        if (blob.empty()) return Error{"EXIF block could not be built"};
        return std::vector<std::uint8_t>(blob.begin(), blob.end());
    } catch (const std::exception& e) {
        return Error{std::string("EXIF block could not be built: ") + e.what()};
    } catch (...) {
        return Error{"EXIF block could not be built"};
    }
}

}  // namespace pixlane::exif
