// The EXIF reader/writer on real files: what it reads is what exiv2 reads,
// what it writes exiv2 and the system decoders accept, and damaged containers
// fail without touching the file.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_identity.h"
#include "optimizer/exif/exif_containers.h"
#include "optimizer/exif/exif_io.h"
#include "optimizer/exif/tiff_block.h"
#include "support/exif_fixtures.h"
#include "support/png_testing.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace {

namespace fs = std::filesystem;
using namespace pixlane::exif;
using pixlane::Result;
using pixlane::Status;
using pixlane::test::ExifBytes;
using pixlane::test::ExifFixture;

// Every container the suite covers, with and without an existing place for EXIF. The no-EXIF read
// test loops over it and the ExifIoWrite suite takes its parameters from it.
constexpr ExifFixture kAllFixtures[] = {ExifFixture::Jpeg,      ExifFixture::Png,          ExifFixture::WebpLossless,
                                        ExifFixture::WebpLossy, ExifFixture::WebpExtended, ExifFixture::WebpIcc};
// WebpLossless and WebpLossy are left out: a simple WebP has no VP8X header to announce an EXIF
// chunk, so those two only gain EXIF through the writer.
constexpr ExifFixture kExifCarriers[] = {ExifFixture::Jpeg, ExifFixture::Png, ExifFixture::WebpExtended,
                                         ExifFixture::WebpIcc};

// Builds a TIFF ASCII tag (type 2). The count and the value both include the closing NUL, so "S"
// gives count 2 and bytes {'S', 0}. A tag without it would not compare equal to one read from a
// file.
ExifTag ascii_tag(std::uint16_t number, ExifGroup group, const std::string& text) {
    ExifTag tag{number, group, 2, static_cast<std::uint32_t>(text.size() + 1), {}};
    tag.value.assign(text.begin(), text.end());
    tag.value.push_back(0);
    return tag;
}

// (number, group) of every tag exiv2 finds, in its order, IFD1 as primary.
std::vector<std::pair<std::uint16_t, ExifGroup>> exiv2_tag_order(const fs::path& path) {
    // exifData() stays empty until readMetadata() has run, so the order of these calls matters.
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    std::vector<std::pair<std::uint16_t, ExifGroup>> order;
    for (const Exiv2::Exifdatum& d : image->exifData()) {
        // Any group other than the three named here becomes Primary. That folds exiv2's "Image"
        // (IFD0) and "Thumbnail" (IFD1) into one group, as the reader under test does.
        const std::string g = d.groupName();
        const ExifGroup group = g == "Photo"     ? ExifGroup::Exif
                                : g == "GPSInfo" ? ExifGroup::Gps
                                : g == "Iop"     ? ExifGroup::Interop
                                                 : ExifGroup::Primary;
        order.emplace_back(d.tag(), group);
    }
    return order;
}

// concat changes the path it is called on, so it runs on a copy. "a.png" gives "a.png.exif.tmp",
// in the same folder.
fs::path temp_of(const fs::path& path) { return fs::path(path).concat(".exif.tmp"); }

// Lets a test tell an untouched file from one replaced by another file with the same bytes.
std::optional<pixlane::platform::FileIdentity> identity_of(const fs::path& path) {
    return pixlane::platform::file_identity(path);
}

using ExifIoFiles = pixlane::test::ExifFilesTest;

using ExifIoRead = ExifIoFiles;

TEST_F(ExifIoRead, TagsGroupsAndOrderAreThoseExiv2Finds) {
    for (const ExifFixture f : kExifCarriers) {
        SCOPED_TRACE(pixlane::test::fixture_name(f));
        const fs::path path = put(std::string("a") + pixlane::test::fixture_extension(f),
                                  pixlane::test::file_with_exif(f, pixlane::test::camera_exif_block()));
        const Result<ExifSet> set = read_exif_set(path);
        // The set is only there when the read succeeded, so this must stop the test before value()
        // is used below.
        ASSERT_TRUE(set.ok()) << set.error();
        std::vector<std::pair<std::uint16_t, ExifGroup>> got;
        for (const ExifTag& t : set.value().tags) got.emplace_back(t.number, t.group);
        // Comparing whole vectors checks the order and any repeated tags as well as which tags
        // were found.
        EXPECT_EQ(got, exiv2_tag_order(path));

        // Values come out little-endian whatever the block's byte order (big here).
        for (const ExifTag& t : set.value().tags) {
            if (t.number == 0x9003) {
                EXPECT_EQ(t, ascii_tag(0x9003, ExifGroup::Exif, "2021:05:06 07:08:09"));
            }
            // Type 5 is RATIONAL, two 32-bit numbers of 4 bytes each, so four of them take 4 * 8 =
            // 32 bytes. The first is 24/1, which in little-endian is 24,0,0,0 followed by 1,0,0,0.
            if (t.number == 0xA432) {
                EXPECT_EQ(t.type, 5);
                EXPECT_EQ(t.count, 4u);
                ASSERT_EQ(t.value.size(), 32u);
                EXPECT_EQ(std::vector<std::uint8_t>(t.value.begin(), t.value.begin() + 8),
                          (std::vector<std::uint8_t>{24, 0, 0, 0, 1, 0, 0, 0}));
            }
        }
    }
}

// Covers three ways to have no EXIF: a supported container without a block, a file of another
// format, and a path that does not exist. Each must be an error, not an empty set.
TEST_F(ExifIoRead, FailsWithoutExifOrContainer) {
    for (const ExifFixture f : kAllFixtures) {
        SCOPED_TRACE(pixlane::test::fixture_name(f));
        EXPECT_FALSE(
            read_exif_set(put(std::string("plain") + pixlane::test::fixture_extension(f), pixlane::test::plain_file(f)))
                .ok());
    }
    // A well-formed 2x2 GIF with two colours, so the read fails because of the format and not
    // because of damage.
    const ExifBytes gif = pixlane::test::gif_bytes(2, 2, {{0, 0, 0}, {255, 255, 255}}, {{0, 0, 2, 2, {0, 1, 1, 0}}});
    EXPECT_FALSE(read_exif_set(put("a.gif", gif)).ok());
    EXPECT_FALSE(read_exif_set(put("a.txt", ExifBytes{'h', 'i'})).ok());
    EXPECT_FALSE(read_exif_set(dir_ / "missing.jpg").ok());
}

class ExifIoWrite : public ExifIoFiles, public ::testing::WithParamInterface<ExifFixture> {};

TEST_P(ExifIoWrite, WrittenSetIsWhatExiv2ReadsAndPixelsStay) {
    const ExifFixture f = GetParam();
    // Carriers start with the camera's block, so the write has to replace it. The simple WebP
    // files start without one, so the write has to add it and the header that announces it.
    const ExifBytes before = pixlane::test::can_carry_exif(f)
                                 ? pixlane::test::file_with_exif(f, pixlane::test::camera_exif_block())
                                 : pixlane::test::plain_file(f);
    const fs::path path = put(std::string("a") + pixlane::test::fixture_extension(f), before);

    ExifSet set = new_exif_set();
    // One tag for each group, so the writer has to build every sub-IFD and the pointer to it.
    // Number 0x0001 appears in both Gps and Interop and must not be mixed up.
    set_tag(set, ascii_tag(0x010F, ExifGroup::Primary, "Maker"));
    set_tag(set, ascii_tag(0x9003, ExifGroup::Exif, "2020:01:02 03:04:05"));
    set_tag(set, ascii_tag(0x0001, ExifGroup::Gps, "S"));
    set_tag(set, ascii_tag(0x0001, ExifGroup::Interop, "R03"));
    const Status written = write_exif_set(path, set);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(pixlane::test::temp_files_in(path.parent_path()), std::set<std::string>{});

    // exiv2 also lists the pointer tags that link the IFDs. Each erase must remove exactly one
    // entry, which proves the pointer was written and leaves only the tags set above.
    auto tags = pixlane::test::exiv2_exif(path);
    for (const char* pointer : {"Exif.Image.ExifTag", "Exif.Image.GPSTag", "Exif.Photo.InteroperabilityTag"}) {
        EXPECT_EQ(tags.erase(pointer), 1u) << pointer;
    }
    // Equality of the whole map also shows that nothing from the camera's old block survived the
    // write.
    EXPECT_EQ(tags, (std::map<std::string, std::string>{{"Exif.Image.Make", "Maker"},
                                                        {"Exif.Photo.DateTimeOriginal", "2020:01:02 03:04:05"},
                                                        {"Exif.GPSInfo.GPSLatitudeRef", "S"},
                                                        {"Exif.Iop.InteroperabilityIndex", "R03"}}));

    const ExifBytes after = pixlane::test::read_bytes(path);
    const auto pixels = pixlane::test::decoded_pixels(f, after);
    // Makes sure the rewritten file really decodes before its pixels are compared with the old
    // ones.
    ASSERT_TRUE(pixels.has_value());
    EXPECT_EQ(pixels, pixlane::test::decoded_pixels(f, before));

    // What follows checks the WebP structure through libwebp and has no meaning for JPEG or PNG.
    if (f == ExifFixture::Jpeg || f == ExifFixture::Png) return;
    WebPBitstreamFeatures features;
    ASSERT_EQ(WebPGetFeatures(after.data(), after.size(), &features), VP8_STATUS_OK);
    EXPECT_EQ(features.width, 24);
    EXPECT_EQ(features.height, 16);
    // Of the WebP fixtures only the lossy one has no alpha. Adding a VP8X header must neither drop
    // the alpha flag nor invent one.
    EXPECT_EQ(features.has_alpha != 0, f != ExifFixture::WebpLossy);
    // WebPData only points at the bytes, so `after` must outlive the demuxer.
    const WebPData data{after.data(), after.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    ASSERT_NE(demux, nullptr);
    EXPECT_EQ(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), 24u);
    EXPECT_EQ(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT), 16u);
    // The flag in the VP8X header and the chunk itself are stored apart, so both are checked: a
    // reader may trust the flag and skip a chunk it does not announce.
    EXPECT_NE(WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG, 0u);
    WebPChunkIterator chunk;
    // Chunk numbers start at 1, and the iterator has to be released before the demuxer it came
    // from is deleted.
    EXPECT_TRUE(WebPDemuxGetChunk(demux, "EXIF", 1, &chunk));
    WebPDemuxReleaseChunkIterator(&chunk);
    WebPDemuxDelete(demux);
    // Chunk names are always four characters, hence the trailing spaces in "XMP " and "VP8 ". The
    // colour profile, XMP and image data must come through the rewrite unchanged.
    for (const char* kept : {"ICCP", "XMP ", "VP8L", "VP8 "}) {
        EXPECT_EQ(pixlane::test::webp_chunks(after, kept), pixlane::test::webp_chunks(before, kept)) << kept;
    }
}

TEST_P(ExifIoWrite, AddingThenRemovingExifGivesBackTheFile) {
    const ExifFixture f = GetParam();
    const ExifBytes plain = pixlane::test::plain_file(f);
    const fs::path path = put(std::string("a") + pixlane::test::fixture_extension(f), plain);
    ExifSet set;
    set_tag(set, ascii_tag(0x9003, ExifGroup::Exif, "2020:01:02 03:04:05"));
    ASSERT_TRUE(write_exif_set(path, set).ok());
    // Shows that the EXIF was really added; otherwise the removal below could pass with nothing to
    // remove.
    ASSERT_TRUE(read_exif_set(path).ok());
    ASSERT_TRUE(write_exif_set(path, new_exif_set()).ok());
    EXPECT_FALSE(read_exif_set(path).ok());
    const ExifBytes after = pixlane::test::read_bytes(path);
    // Carriers must come back byte for byte, including the sizes and flags that the insertion
    // changed.
    if (pixlane::test::can_carry_exif(f)) {
        EXPECT_EQ(after, plain);
    } else {
        // The simple file keeps the VP8X it was given, without the EXIF flag.
        const WebPData data{after.data(), after.size()};
        WebPDemuxer* demux = WebPDemux(&data);
        ASSERT_NE(demux, nullptr);
        EXPECT_EQ(WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG, 0u);
        WebPDemuxDelete(demux);
        EXPECT_EQ(pixlane::test::decoded_pixels(f, after), pixlane::test::decoded_pixels(f, plain));
    }
}

TEST_P(ExifIoWrite, EmptySetIntoAFileWithoutExifDoesNotRewriteIt) {
    const ExifFixture f = GetParam();
    const ExifBytes plain = pixlane::test::plain_file(f);
    const fs::path path = put(std::string("a") + pixlane::test::fixture_extension(f), plain);
    // Some 400 days back, so any rewrite would show as a newer time. Rounding to whole seconds
    // lets file systems with coarse timestamps store the value exactly, which the equality check
    // below needs.
    const auto old_time = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) - std::chrono::hours(24 * 400);
    fs::last_write_time(path, old_time);
    // Taken before the write. Bytes and time could match even after a replacement; the identity
    // would not.
    const auto identity = identity_of(path);
    ASSERT_TRUE(write_exif_set(path, new_exif_set()).ok());
    EXPECT_EQ(pixlane::test::read_bytes(path), plain);
    EXPECT_EQ(fs::last_write_time(path), old_time);
    EXPECT_EQ(identity_of(path), identity);
}

// The generator names each case after its fixture. GoogleTest accepts only letters, digits and
// underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(Containers, ExifIoWrite, ::testing::ValuesIn(kAllFixtures),
                         [](const ::testing::TestParamInfo<ExifFixture>& p) {
                             return std::string(pixlane::test::fixture_name(p.param));
                         });

// The fourth call matches the first in number and group, so "S" takes the place of "N" at index 0.
// The Interop tag shares the number 0x0001 but stays, and the order of the others does not change.
TEST(ExifSetTags, SetTagReplacesOnlyTheSameNumberInTheSameGroup) {
    ExifSet set;
    set_tag(set, ascii_tag(0x0001, ExifGroup::Gps, "N"));
    set_tag(set, ascii_tag(0x0001, ExifGroup::Interop, "R98"));
    set_tag(set, ascii_tag(0x010F, ExifGroup::Primary, "A"));
    set_tag(set, ascii_tag(0x0001, ExifGroup::Gps, "S"));
    EXPECT_EQ(set.tags, (std::vector<ExifTag>{ascii_tag(0x0001, ExifGroup::Gps, "S"),
                                              ascii_tag(0x0001, ExifGroup::Interop, "R98"),
                                              ascii_tag(0x010F, ExifGroup::Primary, "A")}));
}

TEST_F(ExifIoRead, ThumbnailTagsArePrimaryAndLandInIfd0) {
    const fs::path path =
        put("a.jpg", pixlane::test::file_with_exif(ExifFixture::Jpeg, pixlane::test::camera_exif_block_with_ifd1()));
    Result<ExifSet> read = read_exif_set(path);
    ASSERT_TRUE(read.ok()) << read.error();
    // 0x011A is XResolution, present in both IFD0 and IFD1 of this block. Both are read as
    // Primary, so the set from the reader holds the same number and group twice.
    int resolutions = 0;
    ExifSet rebuilt;
    for (const ExifTag& t : read.value().tags) {
        if (t.number == 0x011A) {
            EXPECT_EQ(t.group, ExifGroup::Primary);
            ++resolutions;
        }
        // set_tag replaces an equal number and group, so the second XResolution overwrites the
        // first and `rebuilt` keeps one. The 72/1 expected below is therefore the later value.
        set_tag(rebuilt, t);
    }
    EXPECT_EQ(resolutions, 2);
    ASSERT_TRUE(write_exif_set(path, rebuilt).ok());
    const auto tags = pixlane::test::exiv2_exif(path);
    EXPECT_EQ(tags.at("Exif.Image.XResolution"), "72/1");
    // The writer has no IFD1 group to write to, so the surviving tag must appear in IFD0 alone.
    EXPECT_EQ(tags.count("Exif.Thumbnail.XResolution"), 0u);
    EXPECT_EQ(tags.at("Exif.Photo.DateTimeOriginal"), "2021:05:06 07:08:09");
}

// --- damaged files ------------------------------------------------------------

ExifBytes patched(ExifBytes bytes, std::size_t at, std::vector<std::uint8_t> with) {
    // Overwrites without changing the size, so `at` plus the length of `with` must stay within the
    // bytes. The parameter is a copy, and the caller's file stays whole for the next case.
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

// Keeps the first `keep` bytes. It must not exceed the size, or resize would append zeros instead
// of cutting.
ExifBytes cut(ExifBytes bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
}

struct Damaged {
    const char* name;
    const char* extension;
    ExifBytes bytes;
    bool empty_set_fails;  // false where removing EXIF has nothing to do
};

std::vector<Damaged> damaged_files() {
    using pixlane::test::camera_exif_block;
    using pixlane::test::file_with_exif;
    using pixlane::test::plain_file;
    // In a JPEG the start marker takes bytes 0-1, the first segment's marker 2-3 and its
    // big-endian length 4-5. 0xFFF0 claims 65520 bytes. A length of 1 is impossible, since the
    // length counts its own two bytes.
    const ExifBytes jpeg = file_with_exif(ExifFixture::Jpeg, camera_exif_block());
    // The PNG signature takes 8 bytes, so offset 8 is the IHDR length. IHDR is 25 bytes in all, so
    // offset 33 is the length of the next chunk. The closing IEND chunk is 12 bytes, which is what
    // cutting off 12 removes.
    const ExifBytes png = file_with_exif(ExifFixture::Png, camera_exif_block());
    // Offset 4 holds the RIFF size and offset 16 the first chunk's size, both little-endian.
    // 0xFFFFFFF7 plus the 8-byte chunk header and one padding byte is exactly 2^32, which wraps to
    // 0 in 32 bits. The patch to 4 makes VP8X shorter than its fixed 10 bytes.
    const ExifBytes webp = file_with_exif(ExifFixture::WebpExtended, camera_exif_block());
    // Offset 20 is the first payload byte after the 12-byte RIFF header and the 8-byte chunk
    // header. In VP8L that is the signature 0x2F, needed to find the canvas size when a VP8X has
    // to be added. Removing EXIF never needs it, so the empty set succeeds.
    const ExifBytes lossless = plain_file(ExifFixture::WebpLossless);
    return {
        {"JpegCutInsideExif", ".jpg", cut(jpeg, 60), true},
        {"JpegSegmentPastEnd", ".jpg", patched(jpeg, 4, {0xFF, 0xF0}), true},
        {"JpegSegmentLengthBelowTwo", ".jpg", patched(jpeg, 4, {0x00, 0x01}), true},
        {"JpegWithoutScan", ".jpg", cut(plain_file(ExifFixture::Jpeg), 20), true},
        {"PngChunkLengthHuge", ".png", patched(png, 8, {0xFF, 0xFF, 0xFF, 0xF0}), true},
        {"PngChunkLengthPastEnd", ".png", patched(png, 33, {0x7F, 0xFF, 0xFF, 0xF0}), true},
        {"PngWithoutEnd", ".png", cut(png, png.size() - 12), true},
        {"WebpRiffPastEnd", ".webp", patched(webp, 4, {0xFF, 0xFF, 0x00, 0x00}), true},
        {"WebpChunkSizeOverflows", ".webp", patched(webp, 16, {0xF7, 0xFF, 0xFF, 0xFF}), true},
        {"WebpVp8xTooShort", ".webp", patched(webp, 16, {0x04, 0x00, 0x00, 0x00}), true},
        {"WebpCutInsideChunk", ".webp", cut(webp, webp.size() - 3), true},
        {"WebpLosslessHeaderBroken", ".webp", patched(lossless, 20, {0x00}), false},
    };
}

TEST_F(ExifIoFiles, DamagedContainersFailAndStayUntouched) {
    ExifSet set;
    set_tag(set, ascii_tag(0x9003, ExifGroup::Exif, "2020:01:02 03:04:05"));
    for (const Damaged& d : damaged_files()) {
        SCOPED_TRACE(d.name);
        const fs::path path = put(std::string("bad") + d.extension, d.bytes);
        EXPECT_FALSE(read_exif_set(path).ok());
        EXPECT_FALSE(write_exif_set(path, set).ok());
        EXPECT_EQ(write_exif_set(path, new_exif_set()).ok(), !d.empty_set_fails);
        // Checked after both writes, so it also covers the one case where the empty set succeeds:
        // success there means the file was left alone.
        EXPECT_EQ(pixlane::test::read_bytes(path), d.bytes);
        EXPECT_EQ(pixlane::test::temp_files_in(path.parent_path()), std::set<std::string>{});
    }
}

TEST_F(ExifIoFiles, UnreadableExifBlockFailsToReadButCanBeReplaced) {
    // Twelve bytes that do not begin with "II" or "MM", so no byte order can be found.
    const ExifBytes not_tiff = {'J', 'U', 'N', 'K', 1, 2, 3, 4, 5, 6, 7, 8};
    // A TIFF header whose first IFD lies far past the block.
    const ExifBytes ifd_past_end = {'I', 'I', 42, 0, 0x00, 0xFF, 0xFF, 0x7F, 0, 0};
    ExifBytes bad_crc = pixlane::test::file_with_exif(ExifFixture::Png, pixlane::test::camera_exif_block());
    // 33 is the 8-byte signature plus IHDR, 8 more skip the chunk's length and type, and 10 go
    // into its data. The CRC covers the data, so it no longer matches.
    bad_crc[33 + 8 + 10] ^= 0x55;  // inside the eXIf data, which follows the 25-byte IHDR
    const std::vector<std::pair<std::string, ExifBytes>> files = {
        {"a.jpg", pixlane::test::file_with_exif(ExifFixture::Jpeg, not_tiff)},
        {"b.png", pixlane::test::file_with_exif(ExifFixture::Png, not_tiff)},
        {"c.webp", pixlane::test::file_with_exif(ExifFixture::WebpExtended, ifd_past_end)},
        {"d.png", bad_crc},
    };
    ExifSet set;
    set_tag(set, ascii_tag(0x9003, ExifGroup::Exif, "2020:01:02 03:04:05"));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const fs::path path = put(name, bytes);
        const Result<ExifSet> read = read_exif_set(path);
        // Either answer is accepted, an error or an empty set; what must not happen is tags coming
        // out of a broken block.
        EXPECT_TRUE(!read.ok() || read.value().empty());
        // The container is intact, so the writer can swap the block without understanding the old
        // one.
        ASSERT_TRUE(write_exif_set(path, set).ok());
        EXPECT_EQ(pixlane::test::exiv2_exif(path).at("Exif.Photo.DateTimeOriginal"), "2020:01:02 03:04:05");
    }
}

// The names the rewrite's temporary file once had belong to the user.
TEST_F(ExifIoFiles, UsersFilesOfTempNamesStay) {
    const ExifBytes original = pixlane::test::file_with_exif(ExifFixture::Png, pixlane::test::camera_exif_block());
    const fs::path path = put("a.png", original);
    const fs::path theirs = put("a.png.tmp", {'u', 's', 'e', 'r'});
    // A folder with something in it can neither be opened as a file nor removed by a plain delete,
    // so the write has to succeed under another temporary name.
    fs::create_directories(temp_of(path) / "inside");
    ASSERT_TRUE(write_exif_set(path, new_exif_set()).ok());
    // Shows that a rewrite did take place, so the untouched neighbours below mean something.
    EXPECT_NE(pixlane::test::read_bytes(path), original);
    EXPECT_EQ(pixlane::test::read_bytes(theirs), (ExifBytes{'u', 's', 'e', 'r'}));
    EXPECT_EQ(pixlane::test::folder_listing(path.parent_path()),
              (std::set<std::string>{"a.png", "a.png.tmp", "a.png.exif.tmp", "a.png.exif.tmp/inside"}));
}

// --- hostile bytes ----------------------------------------------------------

// Every prefix and a few hundred random byte changes of each container: the
// parsers must answer (a value or an error) without reading past the buffer,
// and a file they accept must still be accepted after the rewrite.
TEST(ExifContainersHostile, TruncatedAndMutatedFilesAnswerCleanly) {
    using Reader = Result<std::optional<Bytes>> (*)(ByteView);
    using Writer = Result<Bytes> (*)(ByteView, ByteView);
    // All three formats share the same function signatures, so plain function pointers let one
    // loop run them all.
    const struct {
        ExifFixture fixture;
        Reader read;
        Writer write;
    } containers[] = {
        {ExifFixture::Jpeg, jpeg_exif_block, jpeg_with_exif_block},
        {ExifFixture::Png, png_exif_block, png_with_exif_block},
        {ExifFixture::WebpIcc, webp_exif_block, webp_with_exif_block},
    };
    const ExifBytes block = pixlane::test::camera_exif_block();
    // The fixed seed makes the same variants on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const auto& c : containers) {
        SCOPED_TRACE(pixlane::test::fixture_name(c.fixture));
        const ExifBytes whole = pixlane::test::file_with_exif(c.fixture, block);
        std::vector<ExifBytes> variants;
        for (std::size_t keep = 0; keep < whole.size(); ++keep)
            variants.emplace_back(whole.begin(), whole.begin() + keep);
        // Changes stay within the first 400 bytes, or the whole file if it is shorter, which keeps
        // them near the headers and sizes the parsers act on. Only the low 8 bits of the random
        // number are used.
        for (int i = 0; i < 300; ++i) {
            ExifBytes v = whole;
            v[random() % std::min<std::size_t>(v.size(), 400)] = static_cast<std::uint8_t>(random());
            variants.push_back(std::move(v));
        }
        for (const ExifBytes& v : variants) {
            const auto found = c.read(v);
            // The decoded tags do not matter here, only that decoding a block from a damaged file
            // returns.
            if (found.ok() && found.value()) (void)decode_tiff_block(*found.value());
            const auto rewritten = c.write(v, block);
            // Refusing a variant is fine. Once the writer accepts one, its output must be readable
            // and hold exactly the block that was put in.
            if (rewritten.ok()) {
                const auto again = c.read(rewritten.value());
                ASSERT_TRUE(again.ok() && again.value());
                EXPECT_EQ(*again.value(), block);
            }
            (void)c.write(v, {});
        }
    }
}

}  // namespace
