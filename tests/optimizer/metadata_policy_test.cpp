// The metadata policy on real output files carrying camera, lens, date and
// GPS EXIF: what survives each mode (read back with exiv2), that pixels and
// other chunks stay, and which files the step must not open or rewrite.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/inotify.h>
#include <unistd.h>
#endif
#include <webp/demux.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_identity.h"
#include "optimizer/exif/exif_io.h"
#include "optimizer/metadata_policy.h"
#include "support/exif_fixtures.h"
#include "support/image_metadata.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace {

namespace fs = std::filesystem;
using pixlane::MetadataMode;
using pixlane::test::ExifBytes;
using pixlane::test::ExifFixture;

// The fixtures that are given EXIF in the mode tests. The simple WebP fixtures appear only in the
// test for outputs without EXIF.
constexpr ExifFixture kExifCarriers[] = {ExifFixture::Jpeg, ExifFixture::Png, ExifFixture::WebpExtended,
                                         ExifFixture::WebpIcc};

// Pairs a mode with the exact set of keys it leaves, so both a tag kept too many and a tag lost
// fail the comparison.
struct PolicyCase {
    MetadataMode mode;
    const char* name;
    std::set<std::string> keys_left;  // exiv2 keys, IFD pointers included
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PolicyCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const PolicyCase& policy, std::ostream* os) { *os << policy.name; }

// The order matters: the worker test at the end takes entry 0 for files with an even number and
// entry 1 for odd ones.
const PolicyCase kPolicyCases[] = {
    {MetadataMode::StripGpsAndCamera,
     "StripGpsAndCamera",
     {"Exif.Image.DateTime", "Exif.Image.XResolution", "Exif.Image.ExifTag", "Exif.Photo.DateTimeOriginal",
      "Exif.Photo.LensSpecification", "Exif.Photo.CameraOwnerName", "Exif.Photo.InteroperabilityTag",
      "Exif.Iop.RelatedImageWidth"}},
    {MetadataMode::KeepDateOnly,
     "KeepDateOnly",
     {"Exif.Image.DateTime", "Exif.Image.ExifTag", "Exif.Photo.DateTimeOriginal"}},
    {MetadataMode::StripAll, "StripAll", {}},
};

// Drops the values, so a whole tag set can be compared with keys_left in one step.
std::set<std::string> keys_of(const std::map<std::string, std::string>& tags) {
    std::set<std::string> keys;
    for (const auto& [key, value] : tags) keys.insert(key);
    return keys;
}

#ifndef _WIN32
// Reports whether anything opened the file while it was watched (inotify:
// Linux only, so the test that needs it is too).
class OpenWatch {
public:
    // Non-blocking, because saw_any reads after the step has run and would otherwise wait forever
    // when nothing happened.
    explicit OpenWatch(const fs::path& path) : fd_(::inotify_init1(IN_NONBLOCK)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY);
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool valid() const { return fd_ >= 0; }
    // The kernel queues events from the moment the watch is added, so reading afterwards is
    // enough. An empty queue makes read return -1, which counts as nothing seen. Events are not
    // parsed, as any one answers the question, but reading removes them, so a second call reports
    // only newer ones.
    bool saw_any() const {
        alignas(inotify_event) char buffer[4096];
        return ::read(fd_, buffer, sizeof buffer) > 0;
    }

private:
    int fd_;
};
#endif

using MetadataPolicy = pixlane::test::ExifFilesTest;

// Adds the fixture and mode pair to the shared EXIF file fixture; four carriers and three modes
// make 12 tests.
class MetadataPolicyModes : public MetadataPolicy,
                            public ::testing::WithParamInterface<std::tuple<ExifFixture, PolicyCase>> {};

// Applies one mode to one file and checks it in layers: tags, values, pixels, leftover temporary
// files and, for WebP, the other chunks and the header flag.
TEST_P(MetadataPolicyModes, LeavesExactlyTheTagsOfTheModeAndEverythingElse) {
    const auto& [fixture, policy] = GetParam();
    const ExifBytes before = pixlane::test::file_with_exif(fixture, pixlane::test::camera_exif_block());
    const fs::path path = put(std::string("photo") + pixlane::test::fixture_extension(fixture), before);
    const auto original = pixlane::test::exiv2_exif(path);
    // Makes sure there is GPS and camera data to remove; without it the stripping modes could pass
    // by doing nothing.
    ASSERT_TRUE(original.count("Exif.GPSInfo.GPSLatitude") && original.count("Exif.Image.Make"));

    pixlane::apply_metadata_policy(path, policy.mode);

    const auto tags = pixlane::test::exiv2_exif(path);
    EXPECT_EQ(keys_of(tags), policy.keys_left);
    for (const auto& [key, value] : tags) {
        // Keys ending in "Tag", such as Exif.Image.ExifTag, are pointers to other directories.
        // Their values are offsets, which may change when the block is written again, so only real
        // data is compared.
        if (!key.ends_with("Tag")) {
            EXPECT_EQ(value, original.at(key)) << key;
        }
    }
    const ExifBytes after = pixlane::test::read_bytes(path);
    const auto pixels = pixlane::test::decoded_pixels(fixture, after);
    ASSERT_TRUE(pixels.has_value());
    EXPECT_EQ(pixels, pixlane::test::decoded_pixels(fixture, before));
    // A rewrite that goes through a temporary file must not leave that file next to the output.
    EXPECT_EQ(pixlane::test::temp_files_in(path.parent_path()), std::set<std::string>{});
    if (policy.mode == MetadataMode::StripAll) {
        // The project's own reader must find no EXIF either, so an empty block left behind is not
        // enough.
        EXPECT_FALSE(pixlane::exif::read_exif_set(path).ok());
    }

    // The rest looks at WebP containers only.
    if (fixture == ExifFixture::Jpeg || fixture == ExifFixture::Png) return;
    // Every chunk other than the EXIF must come through byte for byte. A kind that was absent
    // before must still be absent.
    for (const char* kept : {"ICCP", "VP8L", "XMP "}) {
        EXPECT_EQ(pixlane::test::webp_chunks(after, kept), pixlane::test::webp_chunks(before, kept)) << kept;
    }
    // This only points into after, and the demuxer reads from there too, so after must stay alive
    // and unchanged until WebPDemuxDelete.
    const WebPData data{after.data(), after.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    ASSERT_NE(demux, nullptr);
    // The header's EXIF flag has to match the content: set while tags remain, cleared for
    // StripAll, the one mode with an empty set.
    EXPECT_EQ((WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG) != 0, !policy.keys_left.empty());
    WebPDemuxDelete(demux);
}

INSTANTIATE_TEST_SUITE_P(Outputs, MetadataPolicyModes,
                         ::testing::Combine(::testing::ValuesIn(kExifCarriers), ::testing::ValuesIn(kPolicyCases)),
                         [](const ::testing::TestParamInfo<std::tuple<ExifFixture, PolicyCase>>& p) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs distinct names, which fixture plus mode provides.
                             return std::string(pixlane::test::fixture_name(std::get<0>(p.param))) + "_" +
                                    std::get<1>(p.param).name;
                         });

#ifndef _WIN32
// Compares what the watch saw with what each file and mode should cause. The last row is a
// control: without it, a watch that never fires would pass the other three.
TEST_F(MetadataPolicy, KeepAllAndGifOutputsAreNeverOpened) {
    const ExifBytes jpeg = pixlane::test::file_with_exif(ExifFixture::Jpeg, pixlane::test::camera_exif_block());
    const ExifBytes gif =
        pixlane::test::gif_bytes(2, 2, {{0, 0, 0}, {255, 255, 255}}, {{0, 0, 2, 2, {0, 1, 1, 0}, -1, false}});
    const struct {
        const char* name;
        const ExifBytes& bytes;
        MetadataMode mode;
        bool opened;
    } cases[] = {
        {"keep.jpg", jpeg, MetadataMode::KeepAll, false},
        {"anim.GIF", gif, MetadataMode::StripAll, false},
        {"camera.gif", jpeg, MetadataMode::StripGpsAndCamera, false},  // the extension decides, not the bytes
        {"strip.jpg", jpeg, MetadataMode::StripAll, true},             // shows the watch sees an open
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = put(c.name, c.bytes);
        // Rounded down to whole seconds so the file system can store it exactly, and 400 days back
        // so that any write would move it visibly.
        const auto old_time = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) - std::chrono::hours(24 * 400);
        fs::last_write_time(path, old_time);
        // The watch starts after the file is written and dated, so the test's own accesses are not
        // counted. For the same reason saw_any is asked before read_bytes opens the file.
        const OpenWatch watch(path);
        ASSERT_TRUE(watch.valid());
        pixlane::apply_metadata_policy(path, c.mode);
        EXPECT_EQ(watch.saw_any(), c.opened);
        // The control file has been rewritten, so its bytes and time are expected to differ.
        if (c.opened) continue;
        EXPECT_EQ(pixlane::test::read_bytes(path), c.bytes);
        EXPECT_EQ(fs::last_write_time(path), old_time);
    }
}
#endif

// Runs six plain fixtures through three modes. With nothing to remove, the step must leave the
// very same file in place and not merely an equal copy.
TEST_F(MetadataPolicy, OutputsWithoutExifAreNotRewritten) {
    for (const ExifFixture f : {ExifFixture::Jpeg, ExifFixture::Png, ExifFixture::WebpLossless, ExifFixture::WebpLossy,
                                ExifFixture::WebpExtended, ExifFixture::WebpIcc}) {
        for (const PolicyCase& policy : kPolicyCases) {
            SCOPED_TRACE(std::string(pixlane::test::fixture_name(f)) + " " + policy.name);
            const ExifBytes plain = pixlane::test::plain_file(f);
            const fs::path path = put(std::string("out") + pixlane::test::fixture_extension(f), plain);
            const auto old_time = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) - std::chrono::hours(24 * 400);
            fs::last_write_time(path, old_time);
            // Taken after put, which writes the file anew in each round.
            const auto before = pixlane::platform::file_identity(path);
            ASSERT_TRUE(before);

            pixlane::apply_metadata_policy(path, policy.mode);

            // A copy renamed over the original would have the same bytes and could have its time
            // restored, but its identity would differ. The time check covers a rewrite in place.
            EXPECT_EQ(pixlane::platform::file_identity(path), before);
            EXPECT_EQ(fs::last_write_time(path), old_time);
            EXPECT_EQ(pixlane::test::read_bytes(path), plain);
        }
    }
}

// An output whose pixels are stored turned (the lossless PNG road) keeps the
// Orientation that turns them for display under every mode; Orientation 1
// is data like any other tag.
TEST_F(MetadataPolicy, OrientationThePixelsNeedStays) {
    // turned_left applies to orientation 6 and upright_left to orientation 1. They differ for the
    // two stricter modes, which drop an orientation of 1 along with the rest.
    const struct {
        MetadataMode mode;
        std::set<std::string> turned_left;
        std::set<std::string> upright_left;
    } cases[] = {
        {MetadataMode::StripGpsAndCamera,
         {"Exif.Image.ImageWidth", "Exif.Image.Orientation"},
         {"Exif.Image.ImageWidth", "Exif.Image.Orientation"}},
        {MetadataMode::KeepDateOnly, {"Exif.Image.Orientation"}, {}},
        {MetadataMode::StripAll, {"Exif.Image.Orientation"}, {}},
    };
    for (const ExifFixture fixture : {ExifFixture::Jpeg, ExifFixture::Png}) {
        for (const auto& c : cases) {
            for (const std::uint16_t orientation : {std::uint16_t{6}, std::uint16_t{1}}) {
                SCOPED_TRACE(std::string(pixlane::test::fixture_name(fixture)) + " mode " +
                             std::to_string(static_cast<int>(c.mode)) + " orientation " + std::to_string(orientation));
                // JPEG gets a little-endian block and PNG a big-endian one, so both byte orders
                // are filtered and written back.
                const ExifBytes before =
                    pixlane::test::file_with_exif(fixture,
                                                  pixlane::test::exif_tiff(orientation, fixture == ExifFixture::Png));
                const fs::path path = put(std::string("turned") + pixlane::test::fixture_extension(fixture), before);
                ASSERT_EQ(pixlane::test::exiv2_exif(path).at("Exif.Image.Orientation"), std::to_string(orientation));

                pixlane::apply_metadata_policy(path, c.mode);

                const auto tags = pixlane::test::exiv2_exif(path);
                EXPECT_EQ(keys_of(tags), orientation == 1 ? c.upright_left : c.turned_left);
                if (orientation != 1) {
                    EXPECT_EQ(tags.at("Exif.Image.Orientation"), "6");
                }
                // The step must not turn the pixels itself. If it did, the orientation it keeps
                // would turn them a second time on display.
                EXPECT_EQ(pixlane::test::decoded_pixels(fixture, pixlane::test::read_bytes(path)),
                          pixlane::test::decoded_pixels(fixture, before));
            }
        }
    }
}

// When the EXIF cannot be read, the step has to give up without touching the file, under every
// mode and without leaving a temporary file.
TEST_F(MetadataPolicy, DamagedOutputIsLeftAsItIs) {
    ExifBytes damaged = pixlane::test::file_with_exif(ExifFixture::Jpeg, pixlane::test::camera_exif_block());
    damaged.resize(60);  // cut inside the EXIF segment
    for (const PolicyCase& policy : kPolicyCases) {
        SCOPED_TRACE(policy.name);
        // Written afresh for each mode, so one mode's result cannot hide in the next.
        const fs::path path = put("cut.jpg", damaged);
        pixlane::apply_metadata_policy(path, policy.mode);
        EXPECT_EQ(pixlane::test::read_bytes(path), damaged);
        EXPECT_EQ(pixlane::test::temp_files_in(path.parent_path()), std::set<std::string>{});
    }
}

// Runs the policy from four threads on 24 separate files, mixing formats and modes, to show that
// calls do not disturb each other through shared state.
TEST_F(MetadataPolicy, WorkersFilterTheirOwnFilesAtTheSameTime) {
    constexpr int kThreads = 4;
    constexpr int kFilesEach = 6;
    const ExifFixture fixtures[] = {ExifFixture::Jpeg, ExifFixture::Png, ExifFixture::WebpExtended};
    std::vector<fs::path> paths;
    for (int i = 0; i < kThreads * kFilesEach; ++i) {
        // Three formats against a stride of four: thread 0 takes files 0, 4 and 8, which are
        // formats 0, 1 and 2, so every thread meets all of them.
        const ExifFixture f = fixtures[i % 3];
        paths.push_back(put("f" + std::to_string(i) + pixlane::test::fixture_extension(f),
                            pixlane::test::file_with_exif(f, pixlane::test::camera_exif_block())));
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while threads start. paths is shared
        // by reference, which holds because it is complete by now and outlives the joins.
        workers.emplace_back([&, t] {
            // Each thread steps by the thread count, so thread 1 takes 1, 5, 9, 13, 17 and 21 and
            // no file has two workers. As four is even, a thread keeps to one mode and the two
            // modes run side by side.
            for (int i = t; i < kThreads * kFilesEach; i += kThreads) {
                pixlane::apply_metadata_policy(paths[static_cast<std::size_t>(i)],
                                               i % 2 ? MetadataMode::KeepDateOnly : MetadataMode::StripGpsAndCamera);
            }
        });
    }
    // All workers must finish before the files are read back, and a std::thread destroyed unjoined
    // would end the program.
    for (std::thread& w : workers) w.join();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].filename().string());
        // The parity that chose the mode in the worker chooses the expected set here, so the two
        // have to change together.
        EXPECT_EQ(keys_of(pixlane::test::exiv2_exif(paths[i])), kPolicyCases[i % 2].keys_left);
    }
}

}  // namespace
