#include "optimizer/pipeline.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <utility>

#include "optimizer/decode/image_decoder.h"
#include "support/os_error_text.h"
#include "platform/file_identity.h"
#include "platform/platform.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"
#include "util/text.h"

namespace pixlane {
namespace {

using test::read_all;
using test::ScratchDir;
using test::text_of;

// The same quality has to give the same bytes on each call: the temp and backup tests compare a
// file on disk with a fresh photo_jpeg(98) instead of keeping a copy.
std::string photo_jpeg(int quality) {
    return text_of(test::jpeg_bytes(test::gradient_image(96, 64, ChannelLayout::Rgb), quality));
}

// Fields not set here keep their BatchSettings defaults; tests that want a backup turn make_backup
// on afterwards.
BatchSettings with_quality(Quality q, OutputFormat f = OutputFormat::Original) {
    BatchSettings s;
    s.quality = q;
    s.output_format = f;
    return s;
}

TEST(OutputPath, KeepsFamilyNamesAndReplacesOthers) {
    struct Case {
        const char* input;
        ImageFormat target;
        const char* expected;
    };
    const Case cases[] = {
        {"d/photo.PNG", ImageFormat::Png, "d/photo.PNG"},    {"d/photo.png", ImageFormat::Webp, "d/photo.webp"},
        {"d/photo.jfif", ImageFormat::Jpeg, "d/photo.jfif"}, {"d/A.JPG", ImageFormat::Jpeg, "d/A.JPG"},
        {"d/a.tar.png", ImageFormat::Jpeg, "d/a.tar.jpg"},   {"d.x/noext", ImageFormat::Png, "d.x/noext.png"},
        {"d/.png", ImageFormat::Webp, "d/.png.webp"},
    };
    for (const Case& c : cases) EXPECT_EQ(output_path_for(c.input, c.target).generic_string(), c.expected) << c.input;
}

TEST(OptimizeFile, ReencodesAJpegThatCanGain) {
    ScratchDir dir;
    const auto input = dir.write("a.jpg", photo_jpeg(98));
    const auto before = std::filesystem::file_size(input);
    const FileOutcome o = optimize_file(input, with_quality(Quality::mid()));
    ASSERT_TRUE(o.result.success) << o.result.error.value_or("");
    EXPECT_FALSE(o.result.skipped_no_benefit);
    EXPECT_EQ(o.result.before_size, before);
    EXPECT_EQ(o.result.after_size, std::filesystem::file_size(input));
    EXPECT_LT(o.result.after_size, before);
    EXPECT_EQ(o.row.ending, FileEnding::Replaced);
    EXPECT_EQ(o.row.thread, "main");
    EXPECT_GT(o.row.unix_ms, 1'600'000'000'000u);
    EXPECT_EQ(test::temp_files_in(dir.path()), std::set<std::string>{});
    const auto decoded = test::libjpeg_decode(test::read_bytes(input));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 96u);
}

// A JPEG the estimate leaves to the lossless rewrite ends as replaced when
// the rewrite is smaller and as kept by the estimate when it is not; at Very
// High, where no estimate is made, the same file is simply kept.
TEST(OptimizeFile, AJpegTheEstimateLeavesAloneEndsAsItsRewriteDid) {
    ScratchDir dir;
    const auto input = dir.write("a.jpg", photo_jpeg(80));
    const FileOutcome first = optimize_file(input, with_quality(Quality::high()));
    EXPECT_EQ(first.result.ending, FileEnding::Replaced) << first.result.error.value_or("");
    const std::string rewritten = read_all(input);
    const FileOutcome again = optimize_file(input, with_quality(Quality::high()));
    EXPECT_EQ(again.result.ending, FileEnding::EstimateKept) << again.result.error.value_or("");
    EXPECT_EQ(again.row.ending, FileEnding::EstimateKept);
    EXPECT_TRUE(again.result.success && again.result.skipped_no_benefit);
    const FileOutcome very_high = optimize_file(input, with_quality(Quality::very_high()));
    EXPECT_EQ(very_high.result.ending, FileEnding::Kept) << very_high.result.error.value_or("");
    EXPECT_EQ(read_all(input), rewritten);
}

// Saved at 80 with the standard tables: High cannot gain by re-encoding, so
// the file is not decoded, but its own coefficients come out smaller with
// tables made for them, backed up first like any replaced file.
TEST(OptimizeFile, AJpegTheEstimateSkipsIsRewrittenWithoutDecoding) {
    ScratchDir dir;
    const std::string original = photo_jpeg(80);
    const auto input = dir.write("a.jpg", original);
    BatchSettings s = with_quality(Quality::high());
    s.make_backup = true;
    const FileOutcome o = optimize_file(input, s);
    ASSERT_TRUE(o.result.success) << o.result.error.value_or("");
    EXPECT_FALSE(o.result.skipped_no_benefit);
    EXPECT_LT(o.result.after_size, o.result.before_size);
    EXPECT_EQ(o.result.after_size, std::filesystem::file_size(input));
    EXPECT_EQ(o.row.ending, FileEnding::Replaced);
    EXPECT_EQ(o.row.timings.decode_ms, 0u);
    EXPECT_EQ(read_all(dir / "_backup/a.jpg"), original);
    const auto before = test::libjpeg_decode(test::Bytes(original.begin(), original.end()));
    const auto after = test::libjpeg_decode(test::read_bytes(input));
    ASSERT_TRUE(before.has_value() && after.has_value());
    EXPECT_TRUE(after->pixels == before->pixels);
    EXPECT_EQ(test::temp_files_in(dir.path()), std::set<std::string>{});
}

// JPEG content under a JPEG name is rewritten from its coefficients (same
// pixels); under a .png name only PNG content is optimized, and an image
// the other road decodes is no failure: it stays as it is.
TEST(OptimizeFile, VeryHighRewritesJpegLosslesslyAndKeepsOtherContent) {
    ScratchDir dir;
    const std::string original = photo_jpeg(95);
    const auto pixels = test::libjpeg_decode(test::Bytes(original.begin(), original.end()));
    ASSERT_TRUE(pixels.has_value());
    for (const char* name : {"a.jpg", "jpeg.png"}) {
        SCOPED_TRACE(name);
        const bool rewritten = std::string(name) == "a.jpg";
        const auto input = dir.write(name, original);
        const FileOutcome o = optimize_file(input, with_quality(Quality::very_high()));
        EXPECT_TRUE(o.result.success) << o.result.error.value_or("");
        EXPECT_EQ(o.result.skipped_no_benefit, !rewritten);
        EXPECT_EQ(o.row.timings.decode_ms, 0u);
        if (rewritten) {
            EXPECT_LT(std::filesystem::file_size(input), original.size());
            const auto after = test::libjpeg_decode(test::read_bytes(input));
            ASSERT_TRUE(after.has_value());
            EXPECT_TRUE(after->pixels == pixels->pixels);
        } else {
            EXPECT_EQ(o.row.timings.encode_ms, 0u);
            EXPECT_EQ(read_all(input), original);
        }
        EXPECT_EQ(test::temp_files_in(dir.path()), std::set<std::string>{});
    }
}

#ifndef _WIN32
// A FIFO put in a file's place after the walk: every road refuses it at
// once instead of waiting for a writer that never comes.
TEST(OptimizeFile, FifoInAFilesPlaceFailsAtOnceOnEveryRoad) {
    ScratchDir dir;
    struct Case {
        const char* name;
        BatchSettings settings;
    };
    const Case cases[] = {
        {"a.jpg", with_quality(Quality::high())},
        {"b.jpg", with_quality(Quality::very_high())},
        {"c.png", with_quality(Quality::high())},
        {"d.png", with_quality(Quality::very_high())},
        {"e.gif", with_quality(Quality::very_high(), OutputFormat::Webp)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path fifo = dir / c.name;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        auto outcome = std::async(std::launch::async, [&] { return optimize_file(fifo, c.settings); });
        if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let the blocked open go on so the test can end, and fail.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << "waited on the FIFO";
        }
        const FileOutcome o = outcome.get();
        EXPECT_FALSE(o.result.success);
        EXPECT_NE(o.result.error.value_or("").find("通常のファイルではない"), std::string::npos)
            << o.result.error.value_or("");
        struct stat st {};
        EXPECT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}),
                  std::ptrdiff_t(&c - cases + 1))
            << "something was written beside the FIFO";
    }
}
#endif

// With backups on, a name reused by another photo keeps both originals; a
// file optimized before keeps its one.
TEST(OptimizeFile, BackupOfAReusedNameKeepsBothOriginals) {
    ScratchDir dir;
    BatchSettings settings = with_quality(Quality::high());
    settings.make_backup = true;
    const std::string first = text_of(test::png_bytes(test::gradient_image(256, 256, ChannelLayout::Rgb)));
    const auto path = dir.write("IMG_0001.png", first);
    ASSERT_TRUE(optimize_file(path, settings).result.success);
    ASSERT_NE(read_all(path), first);
    // Again over the optimized file: its original is already kept.
    ASSERT_TRUE(optimize_file(path, settings).result.success);
    EXPECT_EQ(read_all(dir / "_backup/IMG_0001.png"), first);
    EXPECT_FALSE(std::filesystem::exists(dir / "_backup/IMG_0001 (2).png"));

    // The camera reuses the name for a new photo.
    const std::string second = text_of(test::png_bytes(test::gradient_image(256, 192, ChannelLayout::Rgb)));
    std::filesystem::remove(path);
    dir.write("IMG_0001.png", second);
    const auto times = platform::read_file_times(path);
    ASSERT_TRUE(times);
    platform::set_access_and_write_times(path, times->last_access, times->last_write + 20'000'000);
    ASSERT_TRUE(optimize_file(path, settings).result.success);
    EXPECT_EQ(read_all(dir / "_backup/IMG_0001.png"), first);
    EXPECT_EQ(read_all(dir / "_backup/IMG_0001 (2).png"), second);
}

// A replacement would turn a link into a copy of its target, and leave the
// other names of a hard-linked file with the old bytes: both are left alone,
// and the line says why.
TEST(OptimizeFile, LinkedFilesAreLeftAloneAndSaySo) {
    ScratchDir dir;
    const std::string original = text_of(test::png_bytes(test::gradient_image(256, 256, ChannelLayout::Rgb)));
    const auto target = dir.write("target.png", original);
    const std::filesystem::path hard = dir / "hard.png";
    std::filesystem::create_hard_link(target, hard);
    const FileOutcome o = optimize_file(hard, with_quality(Quality::high()));
    EXPECT_EQ(o.result.error,
              std::optional<std::string>("ハードリンクのため処理しない(名前2個): " + path_display(hard)));
    EXPECT_EQ(read_all(hard), original);
#ifndef _WIN32
    const auto single = dir.write("single.png", original);
    const std::filesystem::path link = dir / "link.png";
    std::filesystem::create_symlink("single.png", link);
    const FileOutcome l = optimize_file(link, with_quality(Quality::high()));
    EXPECT_EQ(l.result.error, std::optional<std::string>("リンクのため処理しない: " + path_display(link)));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_all(single), original);
    // The file itself, with one name, is optimized: the test can fail.
    EXPECT_TRUE(optimize_file(single, with_quality(Quality::high())).result.success);
    EXPECT_NE(read_all(single), original);
#endif
}

// A new version saved while the file is being encoded (in place, or by an
// editor writing another file and renaming it over the name) is kept: the
// old picture's result is dropped and the line says why.
TEST(OptimizeFile, NewVersionSavedMeanwhileIsNotOverwritten) {
    ScratchDir dir;
    const std::string original = text_of(test::png_bytes(test::gradient_image(256, 256, ChannelLayout::Rgb)));
    const std::string saved = text_of(test::png_bytes(test::gradient_image(64, 96, ChannelLayout::Rgba)));
    struct Case {
        const char* name;
        void (*save)(const std::filesystem::path& path, const std::string& bytes);
    };
    const Case cases[] = {
        {"in_place.png",
         [](const std::filesystem::path& path, const std::string& bytes) {
             std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
         }},
        {"by_rename.png",
         [](const std::filesystem::path& path, const std::string& bytes) {
             std::filesystem::path other = path;
             other += ".saving";
             std::ofstream(other, std::ios::binary) << bytes;
             std::filesystem::rename(other, path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir.write(c.name, original);
        // The encode hands out its first pieces after the file was read.
        bool saved_once = false;
        const ParallelFor saving_meanwhile = [&](std::size_t count, const std::function<void(std::size_t)>& body) {
            if (!std::exchange(saved_once, true)) c.save(path, saved);
            run_in_order(count, body);
        };
        const FileOutcome o = optimize_file(path, with_quality(Quality::high()), saving_meanwhile);
        ASSERT_TRUE(saved_once);
        EXPECT_EQ(o.result.error, std::optional<std::string>("処理中に変更された: " + path_display(path)));
        EXPECT_EQ(read_all(path), saved);
        EXPECT_EQ(test::temp_files_in(dir.path()), std::set<std::string>{});
    }
    // Unchanged, the same file is replaced: the check itself lets it through.
    const std::filesystem::path control = dir.write("control.png", original);
    EXPECT_TRUE(optimize_file(control, with_quality(Quality::high())).result.success);
    EXPECT_NE(read_all(control), original);
}

#ifndef _WIN32
// A folder of the walked tree swapped for a link to another folder (a
// hostile user's upload folder, a batch run as root) leads nowhere: after
// the walk the file is refused; during the run every write still goes to
// the folder that was found.
TEST(OptimizeFile, FolderSwappedForALinkLeadsNowhere) {
    const std::string original = text_of(test::png_bytes(test::gradient_image(256, 256, ChannelLayout::Rgb)));
    const std::string theirs = text_of(test::png_bytes(test::gradient_image(200, 180, ChannelLayout::Rgb)));
    struct Case {
        const char* label;
        bool during_the_run;
    };
    for (const Case& c : {Case{"after the walk", false}, Case{"during the run", true}}) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        const std::filesystem::path found = dir.write("tree/sub/a.png", original);
        const std::filesystem::path outside = dir.write("outside/a.png", theirs);
        const std::filesystem::path sub = dir / "tree/sub";
        const WorkItem item{found, original.size(), platform::file_identity(sub)};
        ASSERT_TRUE(item.folder);
        const auto swap = [&] {
            std::filesystem::rename(sub, dir / "tree/was");
            std::filesystem::create_directory_symlink(dir / "outside", sub);
        };
        bool swapped = false;
        // The encode hands out its first pieces once the temporary file exists.
        const ParallelFor swapping_meanwhile = [&](std::size_t count, const std::function<void(std::size_t)>& body) {
            if (!std::exchange(swapped, true)) swap();
            run_in_order(count, body);
        };
        if (!c.during_the_run) {
            swap();
            swapped = true;
        }
        WorkGate gate;
        const FileOutcome o = optimize_file(item, with_quality(Quality::high()), swapping_meanwhile, gate);
        ASSERT_TRUE(swapped);
        EXPECT_EQ(read_all(outside), theirs);
        EXPECT_EQ(test::temp_files_in(dir / "outside"), std::set<std::string>{});
        EXPECT_EQ(test::temp_files_in(dir / "tree/was"), std::set<std::string>{});
        if (c.during_the_run) {
            EXPECT_TRUE(o.result.success) << o.result.error.value_or("");
            EXPECT_LT(std::filesystem::file_size(dir / "tree/was/a.png"), original.size());
        } else {
            EXPECT_EQ(o.result.error, std::optional<std::string>("処理中に変更された: " + path_display(found)));
            EXPECT_EQ(read_all(dir / "tree/was/a.png"), original);
        }
    }
}
#endif

TEST(OptimizeFile, FailureTextsLeaveTheOriginalUntouched) {
    ScratchDir dir;
    const std::string jpeg = photo_jpeg(95);
    struct Case {
        std::string name;
        std::string content;
        Quality quality;
        std::string expected_error;  // "{}" stands for the input path
    };
    const std::vector<Case> cases = {
        {"noext", "x", Quality::high(), "入力形式を判定できない(対応拡張子外)"},
        {".png", "x", Quality::high(), "入力形式を判定できない(対応拡張子外)"},
        {"empty.png", "", Quality::high(), "画像decode失敗: {}（空のファイル）"},
        {"cut.jpg", jpeg.substr(0, jpeg.size() / 2), Quality::low(), "画像decode失敗: {}（データが途中で切れている）"},
        {"bmp.webp", "BM" + std::string(64, '\0'), Quality::high(), "画像decode失敗: {}（未対応の画像形式）"},
        {"short.gif", "GIF8a", Quality::high(), "画像decode失敗: {}（GIFではない）"},
    };
    for (const Case& c : cases) {
        const auto input = dir.write(c.name, c.content);
        const FileOutcome o = optimize_file(input, with_quality(c.quality));
        std::string expected = c.expected_error;
        if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, input.string());
        EXPECT_FALSE(o.result.success) << c.name;
        EXPECT_EQ(o.result.error, expected) << c.name;
        EXPECT_EQ(o.row.error_msg, expected);
        EXPECT_EQ(o.row.ending, FileEnding::Failed);
        EXPECT_EQ(o.result.after_size, 0u);
        EXPECT_EQ(read_all(input), c.content) << c.name;
        EXPECT_EQ(test::temp_files_in(dir.path()), std::set<std::string>{}) << c.name;
    }
    const FileOutcome missing = optimize_file(dir / "gone.jpg", with_quality(Quality::low()));
    EXPECT_TRUE(missing.result.error.value_or("").starts_with("画像読込失敗: " + path_display(dir / "gone.jpg") + "（"))
        << missing.result.error.value_or("");
    EXPECT_EQ(missing.result.before_size, 0u);
}

// Both roads refuse what is no image of the four formats, each with the
// reason. Very High only sniffs JPEG, GIF and WebP content (it never rewrites
// them), so a damaged file of those formats stays as it is there.
TEST(OptimizeFile, DecodeFailuresSayWhyOnBothRoads) {
    const test::Bytes png = test::png_bytes(test::noise_image(48, 40, ChannelLayout::Rgba, 8, 3));
    const test::Bytes webp = test::webp_lossless_bytes(test::noise_image(48, 40, ChannelLayout::Rgba, 8, 3));
    const std::string jpeg = photo_jpeg(98);
    test::Bytes bad_crc = png;
    bad_crc.at(png.size() - 13) ^= 0x01;  // the IDAT CRC, just before IEND
    test::Bytes bad_signature = png;
    bad_signature[0] = 0x88;
    test::Bytes bomb = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const test::Bytes ihdr = {0, 0, 0x71, 0x26, 0, 0, 0x71, 0x26, 8, 6, 0, 0, 0};  // 28966 × 28966 RGBA
    for (const test::Bytes& chunk : {test::png_chunk("IHDR", ihdr), test::png_chunk("IDAT", test::Bytes{0x78, 0x9c, 3, 0}),
                                     test::png_chunk("IEND", {})}) {
        bomb.insert(bomb.end(), chunk.begin(), chunk.end());
    }
    const auto half = [](std::string_view bytes) { return std::string(bytes.substr(0, bytes.size() / 2)); };
    const std::string kept;  // Very High: kept unchanged, no failure

    struct Case {
        std::string name;
        std::string content;
        std::string at_high;       // "{}" stands for the input path
        std::string at_very_high;  // empty: kept
    };
    const std::vector<Case> cases = {
        {"cut.jpg", half(jpeg), "画像decode失敗: {}（データが途中で切れている）", kept},
        {"cut.png", half(text_of(png)), "画像decode失敗: {}（データが途中で切れている）",
         "PNG最適化失敗: PNGデータ破損: データが途中で切れている"},
        {"cut.webp", half(text_of(webp)), "画像decode失敗: {}（データが途中で切れている）", kept},
        {"bad_crc.png", text_of(bad_crc), "画像decode失敗: {}（CRCが一致しない）",
         "PNG最適化失敗: PNGデータ破損: IDATチャンクのCRCが一致しない"},
        {"bomb.png", text_of(bomb), "画像decode失敗: {}（画像が大きすぎる: 839 MP）",
         "PNG最適化失敗: 画像が大きすぎる: 839 MP"},
        {"empty.jpeg", "", "画像decode失敗: {}（空のファイル）", "画像decode失敗: {}（空のファイル）"},
        {"empty.png", "", "画像decode失敗: {}（空のファイル）", "画像decode失敗: {}（空のファイル）"},
        {"bad_signature.png", text_of(bad_signature), "画像decode失敗: {}（PNGではない）",
         "画像decode失敗: {}（PNGではない）"},
        {"text.gif", "just some words, no picture", "画像decode失敗: {}（GIFではない）",
         "画像decode失敗: {}（GIFではない）"},
        {"bitmap.jpg", "BM" + std::string(64, '\0'), "画像decode失敗: {}（未対応の画像形式）",
         "画像decode失敗: {}（未対応の画像形式）"},
    };
    for (const bool very_high : {false, true}) {
        ScratchDir dir;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (very_high ? " at Very High" : " at High"));
            const auto input = dir.write(c.name, c.content);
            const FileOutcome o = optimize_file(input, with_quality(very_high ? Quality::very_high() : Quality::high()));
            std::string expected = very_high ? c.at_very_high : c.at_high;
            if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, input.string());
            if (expected.empty()) {
                EXPECT_TRUE(o.result.success) << o.result.error.value_or("");
                EXPECT_TRUE(o.result.skipped_no_benefit);
            } else {
                EXPECT_FALSE(o.result.success);
                EXPECT_EQ(o.result.error, expected);
                EXPECT_EQ(o.row.error_msg, expected);
            }
            EXPECT_EQ(read_all(input), c.content);
            EXPECT_EQ(test::temp_files_in(dir.path()), std::set<std::string>{});
        }
    }
}

// A PNG whose data reaches back beyond the window its zlib header claims:
// both roads read it, and what stays there holds its pixels.
TEST(OptimizeFile, PngBeyondItsClaimedZlibWindowOnBothRoads) {
    const DecodedImage source = test::short_window_source(64, 64);
    const test::Bytes png = test::png_with_short_claimed_window(64, 64);
    for (const Quality quality : {Quality::high(), Quality::very_high()}) {
        ScratchDir dir;
        const auto input = dir.write("window.png", text_of(png));
        const FileOutcome o = optimize_file(input, with_quality(quality));
        ASSERT_TRUE(o.result.success) << o.result.error.value_or("");
        const auto decoded = decode_image_file(input, ImageFormat::Png);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_TRUE(decoded.value().image.pixels == source.pixels);
    }
}

TEST(OptimizeFile, ContentDecidesTheDecoderExtensionTheTarget) {
    ScratchDir dir;
    // JPEG bytes of a flat picture under a .png name: decoded as JPEG,
    // written as a (much smaller) PNG.
    DecodedImage flat;
    flat.width = 200;
    flat.height = 200;
    flat.layout = ChannelLayout::Rgb;
    // 200 * 200 * 3 = 120,000 equal bytes. A flat picture makes the PNG smaller than the JPEG;
    // without that gain the file would be kept and still hold JPEG bytes.
    flat.pixels.assign(200 * 200 * 3, 90);
    const auto input = dir.write("photo.png", text_of(test::jpeg_bytes(flat, 100)));
    const FileOutcome o = optimize_file(input, with_quality(Quality::high()));
    ASSERT_TRUE(o.result.success) << o.result.error.value_or("");
    const auto bytes = test::read_bytes(input);
    ASSERT_GE(bytes.size(), 8u);
    // Bytes 1 to 3 of a PNG signature spell PNG, while a JPEG has 0xD8 at index 1. The size check
    // above keeps the index in range.
    EXPECT_EQ(bytes[1], 'P');  // PNG signature now
}

TEST(OptimizeFile, ConversionLandsBesideAndNeverOverwrites) {
    ScratchDir dir;
    const std::string png = text_of(test::png_bytes(test::gradient_image(40, 30, ChannelLayout::Rgba)));
    const auto input = dir.write("a.png", png);
    const FileOutcome o = optimize_file(input, with_quality(Quality::high(), OutputFormat::Webp));
    ASSERT_TRUE(o.result.success) << o.result.error.value_or("");
    EXPECT_EQ(o.result.output_path, dir / "a.webp");
    EXPECT_EQ(read_all(input), png);
    EXPECT_TRUE(decode_image_file(dir / "a.webp", ImageFormat::Webp));

    // A second conversion finds a.webp there and touches nothing.
    const auto again = optimize_file(input, with_quality(Quality::high(), OutputFormat::Webp));
    EXPECT_FALSE(again.result.success);
    EXPECT_EQ(again.result.error, "出力先が既に存在: " + (dir / "a.webp").string());
    EXPECT_EQ(test::temp_files_in(dir.path()), std::set<std::string>{});
}

// A large lossy WebP saved below the target is reported kept by its
// estimate, as any file that does not shrink, and left untouched.
TEST(OptimizeFile, LossyWebpThatCannotShrinkIsKept) {
    ScratchDir dir;
    const std::string webp =
        test::text_of(test::webp_lossy_bytes(test::noise_image(1024, 1024, ChannelLayout::Rgb, 8, 7), 75));
    ASSERT_FALSE(webp.empty());
    const auto input = dir.write("photo.webp", webp);
    const FileOutcome o = optimize_file(input, with_quality(Quality::high()));
    EXPECT_TRUE(o.result.success) << o.result.error.value_or("");
    EXPECT_TRUE(o.result.skipped_no_benefit);
    EXPECT_EQ(o.result.before_size, webp.size());
    EXPECT_EQ(o.result.after_size, webp.size());
    EXPECT_EQ(o.row.ending, FileEnding::EstimateKept);
    EXPECT_EQ(read_all(input), webp);
    EXPECT_EQ(test::temp_files_in(dir.path()), std::set<std::string>{});
}

TEST(OptimizeFile, AnimatedInputIsKeptUnchanged) {
    ScratchDir dir;
    const std::vector<std::array<std::uint8_t, 3>> palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const test::GifFrame f1{0, 0, 8, 8, test::Bytes(64, 1), -1, false};
    const test::GifFrame f2{0, 0, 8, 8, test::Bytes(64, 2), -1, false};
    const std::string gif = text_of(test::gif_bytes(8, 8, palette, {f1, f2}));
    const auto input = dir.write("anim.gif", gif);
    const FileOutcome o = optimize_file(input, with_quality(Quality::low()));
    EXPECT_TRUE(o.result.success);
    EXPECT_TRUE(o.result.skipped_no_benefit);
    EXPECT_EQ(o.result.after_size, o.result.before_size);
    EXPECT_EQ(read_all(input), gif);
    EXPECT_EQ(o.result.ending, FileEnding::Kept);
    EXPECT_EQ(test::temp_files_in(dir.path()), std::set<std::string>{});
}

// Files and folders of the names temporary files once had are the user's:
// every road writes beside them and leaves them exactly as they were.
TEST(OptimizeFile, UsersTempNamedFilesAndFoldersStayOnEveryRoad) {
    ScratchDir dir;
    const std::string png = text_of(test::png_bytes(test::gradient_image(64, 48, ChannelLayout::Rgb)));
    const struct {
        const char* name;
        std::string content;
        Quality quality;
        OutputFormat format;
        const char* output;
    } cases[] = {
        {"a.jpg", photo_jpeg(98), Quality::mid(), OutputFormat::Original, "a.jpg"},
        {"c.jpg", photo_jpeg(98), Quality::very_high(), OutputFormat::Original, "c.jpg"},
        {"d.png", png, Quality::very_high(), OutputFormat::Original, "d.png"},
        {"e.png", png, Quality::high(), OutputFormat::Webp, "e.webp"},
    };
    std::set<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = dir.write(c.name, c.content);
        const std::string theirs = std::string(c.output) + ".tmp";
        const std::string folder = std::string(c.output) + ".exif.tmp";
        dir.write(theirs, std::string(100000, 'z'));
        std::filesystem::create_directories(dir / folder / "inside");
        const FileOutcome o = optimize_file(input, with_quality(c.quality, c.format));
        EXPECT_TRUE(o.result.success) << o.result.error.value_or("");
        EXPECT_EQ(read_all(dir / theirs), std::string(100000, 'z'));
        expected.insert({c.name, c.output, theirs, folder, folder + "/inside"});
        EXPECT_EQ(test::folder_listing(dir.path()), expected);
    }
}

TEST(OptimizeFile, BackupFailureStopsBeforeAnythingIsWritten) {
    ScratchDir dir;
    const auto input = dir.write("a.jpg", photo_jpeg(98));
    // A regular file with this name stops the backup folder from being created.
    dir.write("_backup", "a file in the folder's place");
    BatchSettings s = with_quality(Quality::mid());
    s.make_backup = true;
    const FileOutcome o = optimize_file(input, s);
    EXPECT_FALSE(o.result.success);
    // The number after this prefix differs between systems, so just the prefix is checked.
    EXPECT_NE(o.result.error->find("(os error "), std::string::npos);
    // The timings are unsigned, so the sum is 0 only when each of the three is.
    EXPECT_EQ(o.row.timings.decode_ms + o.row.timings.encode_ms + o.row.timings.io_ms, 0u);
    EXPECT_EQ(read_all(input), photo_jpeg(98));

    // With the obstacle gone the same call succeeds, which shows that the failed run left nothing
    // behind that blocks a retry. The backup then holds the bytes from before the re-encode.
    std::filesystem::remove(dir / "_backup");
    EXPECT_TRUE(optimize_file(input, s).result.success);
    EXPECT_EQ(read_all(dir / "_backup/a.jpg"), photo_jpeg(98));
}

}  // namespace
}  // namespace pixlane
