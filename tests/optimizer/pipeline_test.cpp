#include "optimizer/pipeline.h"

#include <gtest/gtest.h>

#include "optimizer/decode/image_decoder.h"
#include "support/os_error_text.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using test::read_all;
using test::ScratchDir;
using test::text_of;

std::string photo_jpeg(int quality) {
    return text_of(test::jpeg_bytes(test::gradient_image(96, 64, ChannelLayout::Rgb), quality));
}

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
    EXPECT_EQ(temp_path_for("d/photo.jpg").generic_string(), "d/photo.jpg.tmp");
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
    EXPECT_EQ(o.row.outcome, "ok");
    EXPECT_EQ(o.row.thread, "main");
    EXPECT_GT(o.row.unix_ms, 1'600'000'000'000u);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.jpg.tmp"));
    const auto decoded = test::libjpeg_decode(test::read_bytes(input));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 96u);
}

TEST(OptimizeFile, SkipsAJpegSavedAtOrBelowTheTarget) {
    ScratchDir dir;
    const std::string original = photo_jpeg(80);
    const auto input = dir.write("a.jpg", original);
    BatchSettings s = with_quality(Quality::high());
    s.make_backup = true;
    const FileOutcome o = optimize_file(input, s);
    EXPECT_TRUE(o.result.success);
    EXPECT_TRUE(o.result.skipped_no_benefit);
    EXPECT_EQ(o.result.after_size, o.result.before_size);
    EXPECT_EQ(o.row.outcome, "skipped_no_benefit");
    EXPECT_EQ(o.row.timings, StageTimings{});
    EXPECT_FALSE(std::filesystem::exists(dir / "_backup"));  // nothing written, not even a backup
    EXPECT_EQ(read_all(input), original);
}

TEST(OptimizeFile, VeryHighKeepsJpegGifWebpByteIdentical) {
    ScratchDir dir;
    const std::string original = photo_jpeg(95);
    const auto input = dir.write("a.jpg", original);
    const FileOutcome o = optimize_file(input, with_quality(Quality::very_high()));
    EXPECT_TRUE(o.result.success);
    EXPECT_TRUE(o.result.skipped_no_benefit);
    EXPECT_EQ(o.row.timings.encode_ms, 0u);
    EXPECT_EQ(o.row.timings.decode_ms, 0u);
    EXPECT_EQ(read_all(input), original);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.jpg.tmp"));
}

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
        {"empty.png", "", Quality::high(), "画像decode失敗: {}"},
        {"cut.jpg", jpeg.substr(0, jpeg.size() / 2), Quality::low(), "画像decode失敗: {}"},
        {"bmp.webp", "BM" + std::string(64, '\0'), Quality::high(), "画像decode失敗: {}"},
        {"short.gif", "GIF8a", Quality::high(), "画像decode失敗: {}"},
    };
    for (const Case& c : cases) {
        const auto input = dir.write(c.name, c.content);
        const FileOutcome o = optimize_file(input, with_quality(c.quality));
        std::string expected = c.expected_error;
        if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, input.string());
        EXPECT_FALSE(o.result.success) << c.name;
        EXPECT_EQ(o.result.error, expected) << c.name;
        EXPECT_EQ(o.row.error_msg, expected);
        EXPECT_EQ(o.row.outcome, "error");
        EXPECT_EQ(o.result.after_size, 0u);
        EXPECT_EQ(read_all(input), c.content) << c.name;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(input).concat(".tmp"))) << c.name;
    }
    const FileOutcome missing = optimize_file(dir / "gone.jpg", with_quality(Quality::low()));
    EXPECT_EQ(missing.result.error, "画像読込失敗: " + (dir / "gone.jpg").string());
    EXPECT_EQ(missing.result.before_size, 0u);
}

TEST(OptimizeFile, EmptyPngAtVeryHighIsWrittenBack) {
    ScratchDir dir;
    const auto input = dir.write("empty.png", "");
    const FileOutcome o = optimize_file(input, with_quality(Quality::very_high()));
    EXPECT_TRUE(o.result.success);
    EXPECT_FALSE(o.result.skipped_no_benefit);
    EXPECT_EQ(o.result.after_size, 0u);
}

TEST(OptimizeFile, ContentDecidesTheDecoderExtensionTheTarget) {
    ScratchDir dir;
    // JPEG bytes of a flat picture under a .png name: decoded as JPEG,
    // written as a (much smaller) PNG.
    DecodedImage flat;
    flat.width = 200;
    flat.height = 200;
    flat.layout = ChannelLayout::Rgb;
    flat.pixels.assign(200 * 200 * 3, 90);
    const auto input = dir.write("photo.png", text_of(test::jpeg_bytes(flat, 100)));
    const FileOutcome o = optimize_file(input, with_quality(Quality::high()));
    ASSERT_TRUE(o.result.success) << o.result.error.value_or("");
    const auto bytes = test::read_bytes(input);
    ASSERT_GE(bytes.size(), 8u);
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
    EXPECT_FALSE(std::filesystem::exists(dir / "a.webp.tmp"));
}

// A lossy WebP whose lossless re-encode comes out several times larger is
// reported kept, as any file that does not shrink, and left untouched.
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
    EXPECT_EQ(o.row.outcome, "skipped_no_benefit");
    EXPECT_EQ(read_all(input), webp);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(input).concat(".tmp")));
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
    EXPECT_FALSE(std::filesystem::exists(dir / "anim.gif.tmp"));
}

TEST(OptimizeFile, StaleTempIsReplacedAndUnwritableTempFails) {
    ScratchDir dir;
    const auto input = dir.write("a.jpg", photo_jpeg(98));
    dir.write("a.jpg.tmp", std::string(100000, 'z'));  // left by an earlier run
    EXPECT_TRUE(optimize_file(input, with_quality(Quality::mid())).result.success);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.jpg.tmp"));

    const auto blocked = dir.write("b.jpg", photo_jpeg(98));
    std::filesystem::create_directories(dir / "b.jpg.tmp" / "inside");  // a folder can't be the temp file
    const FileOutcome o = optimize_file(blocked, with_quality(Quality::mid()));
    ASSERT_TRUE(o.result.error);
    EXPECT_TRUE(test::ends_in_os_error(*o.result.error, "出力作成失敗: " + (dir / "b.jpg.tmp").string()))
        << *o.result.error;
    EXPECT_EQ(read_all(blocked), photo_jpeg(98));
}

TEST(OptimizeFile, BackupFailureStopsBeforeAnythingIsWritten) {
    ScratchDir dir;
    const auto input = dir.write("a.jpg", photo_jpeg(98));
    dir.write("_backup", "a file in the folder's place");
    BatchSettings s = with_quality(Quality::mid());
    s.make_backup = true;
    const FileOutcome o = optimize_file(input, s);
    EXPECT_FALSE(o.result.success);
    EXPECT_NE(o.result.error->find("(os error "), std::string::npos);
    EXPECT_EQ(o.row.timings.decode_ms + o.row.timings.encode_ms + o.row.timings.io_ms, 0u);
    EXPECT_EQ(read_all(input), photo_jpeg(98));

    std::filesystem::remove(dir / "_backup");
    EXPECT_TRUE(optimize_file(input, s).result.success);
    EXPECT_EQ(read_all(dir / "_backup/a.jpg"), photo_jpeg(98));
}

}  // namespace
}  // namespace pixlane
