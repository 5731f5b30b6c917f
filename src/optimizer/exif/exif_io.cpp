/*
 * Joins a path on disk to the container and TIFF code. Reading loads the whole file, picks the
 * container from its leading bytes, cuts out the raw EXIF block and decodes it into tags. Writing
 * encodes the set first, splices the block into a copy in memory and goes to the disk only when
 * the bytes differ. The two exported functions wrap read_set and write_set, turning exceptions
 * into error values.
 */
#include "optimizer/exif/exif_io.h"

#include <cstring>
#include <optional>
#include <string>

#include "optimizer/exif/exif_containers.h"
#include "optimizer/changed_folders.h"
#include "optimizer/exif/tiff_block.h"
#include "optimizer/temp_files.h"
#include "platform/platform.h"
#include "util/text.h"

namespace pixlane::exif {

namespace {

enum class Container { Jpeg, Png, Webp };

// Each size test stands before its byte comparison, so a short or empty file yields nullopt
// instead of a read past its end. For RIFF, bytes 4 to 7 hold the size and are skipped; the form
// name at 8 tells WebP from other RIFF files.
std::optional<Container> container_of(ByteView file) {
    if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) return Container::Jpeg;
    if (file.size() >= 8 && std::memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return Container::Png;
    if (file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 && std::memcmp(file.data() + 8, "WEBP", 4) == 0) {
        return Container::Webp;
    }
    return std::nullopt;
}

// The view borrows the string's storage, so the string must outlive it.
ByteView bytes_of(const std::string& text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

Result<std::optional<Bytes>> exif_block(Container container, ByteView file) {
    switch (container) {
        case Container::Jpeg: return jpeg_exif_block(file);
        case Container::Png: return png_exif_block(file);
        case Container::Webp: return webp_exif_block(file);
    }
    return Error{"unsupported container"};
}

Result<Bytes> with_exif_block(Container container, ByteView file, ByteView block) {
    switch (container) {
        case Container::Jpeg: return jpeg_with_exif_block(file, block);
        case Container::Png: return png_with_exif_block(file, block);
        case Container::Webp: return webp_with_exif_block(file, block);
    }
    return Error{"unsupported container"};
}

Status write_beside_and_rename(const UserFile& file_named, ByteView bytes) {
    const std::filesystem::path& path = file_named.at;
    // A new file under a name of its own: nothing else in the folder is
    // touched. Registered while it exists.
    std::filesystem::path temp;
    Result<TempFile> file = TempFile::create_beside(path, temp);
    // The first failing step ends the sequence, and the result of close() counts too, so a file
    // that did not close properly is not renamed.
    Status written = [&]() -> Status {
        if (!file) return Error{file.error()};
        file.value().file().take_permissions_of(path);
        if (Status s = file.value().file().write(bytes); !s) return s;
        // On the disk before the rename puts it under the file's name.
        if (Status s = file.value().file().sync_data(); !s) return s;
        return file.value().file().close();
    }();
    if (written) {
        // This has to precede the rename: afterwards `path` names the new file and the old
        // attributes are gone. A failure here leaves the original in place.
        if (Status carried = platform::copy_extended_attributes(path, temp); !carried) {
            written = Error{"属性を引き継げない: " + path_display(file_named.shown) + ": " + carried.error()};
        } else if (const std::optional<int> code = platform::rename_replace(temp, path)) {
            written = Error{platform::os_error_text(*code)};
        } else {
            note_changed_folder(file_named.shown);
        }
    }
    // A file not renamed goes with `file`; the path of one never created
    // may be another's.
    return written;
}

Result<ExifSet> read_set(const std::filesystem::path& path) {
    Result<std::string> text = platform::read_file(path);
    if (!text) return Error{text.error()};
    const ByteView file = bytes_of(text.value());
    const std::optional<Container> container = container_of(file);
    if (!container) return Error{"no EXIF container"};
    Result<std::optional<Bytes>> block = exif_block(*container, file);
    if (!block) return Error{block.error()};
    // The container layer reports absent EXIF as a normal result; here it becomes an error, worded
    // apart from a damaged container.
    if (!block.value()) return Error{"no EXIF"};
    return decode_tiff_block(*block.value());
}

Status write_set(const UserFile& named, const ExifSet& set) {
    const std::filesystem::path& path = named.at;
    Bytes block;
    // An empty block is what tells the container functions to remove the EXIF. A set holding only
    // structural tags also encodes to an empty block, so it removes the EXIF as well.
    if (!set.empty()) {
        Result<Bytes> encoded = encode_tiff_block(set);
        if (!encoded) return Error{encoded.error()};
        block = std::move(encoded.value());
    }
    Result<std::string> text = platform::read_file(path);
    if (!text) return Error{text.error()};
    const ByteView file = bytes_of(text.value());
    const std::optional<Container> container = container_of(file);
    if (!container) return Error{"no EXIF container"};
    Result<Bytes> rewritten = with_exif_block(*container, file, block);
    if (!rewritten) return Error{rewritten.error()};
    const Bytes& out = rewritten.value();
    // The sizes are compared first because memcmp reads out.size() bytes from both buffers.
    if (out.size() == file.size() && std::memcmp(out.data(), file.data(), out.size()) == 0) return Status::success();
    return write_beside_and_rename(named, out);
}

}  // namespace

Result<ExifSet> read_exif_set(const std::filesystem::path& path) {
    // Running out of memory on a large file, for example, arrives here as an exception and leaves
    // as an Error.
    try {
        return read_set(path);
    } catch (const std::exception& e) {
        return Error{e.what()};
    } catch (...) {
        return Error{"EXIF read failed"};
    }
}

Status write_exif_set(const UserFile& file, const ExifSet& set) {
    try {
        return write_set(file, set);
    } catch (const std::exception& e) {
        return Error{e.what()};
    } catch (...) {
        return Error{"EXIF write failed"};
    }
}

}  // namespace pixlane::exif
