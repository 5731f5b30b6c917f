// The road of WebP output and WebP inputs: the skip check on lossy inputs
// (inputs made by libwebp at known qualities, as its command line encoder
// makes them, and real backgrounds), lossless inputs staying lossless, the
// graphics conversion picking the exact form, and the real executable
// converting a folder. Outputs are decoded with libwebp and with dwebp.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "optimizer/pipeline.h"
#include "optimizer/quality_presets.h"
#include "optimizer/webp_quality_estimate.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

BatchSettings at(Quality quality, OutputFormat format = OutputFormat::Original) {
    BatchSettings s;
    s.quality = quality;
    s.output_format = format;
    s.metadata = MetadataMode::KeepAll;
    return s;
}

// The image chunk of a WebP file: "VP8 ", "VP8L" or "" when there is none.
std::string image_chunk(const Bytes& b) {
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string name(b.begin() + static_cast<std::ptrdiff_t>(at),
                               b.begin() + static_cast<std::ptrdiff_t>(at + 4));
        if (name == "VP8 " || name == "VP8L") return name;
        const std::uint32_t size = b[at + 4] | (b[at + 5] << 8) | (b[at + 6] << 16) | (std::uint32_t{b[at + 7]} << 24);
        at += 8 + size + (size & 1u);
    }
    return "";
}

// dwebp's reading of the file: "<width> <height>", or why it did not read.
std::string dwebp_size(const fs::path& webp, const fs::path& scratch) {
#ifdef _WIN32
    (void)webp, (void)scratch;
    return "";
#else
    const fs::path pam = scratch / "dwebp.pam";
    const auto run = test::run_process({"/usr/bin/dwebp", "-quiet", webp.string(), "-pam", "-o", pam.string()});
    if (run.status != 0) return "dwebp failed: " + run.err;
    const Bytes head = test::read_bytes(pam);
    const std::string text(head.begin(),
                           head.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(head.size(), 64)));
    const auto field = [&](const std::string& key) {
        const auto at = text.find(key + " ");
        return at == std::string::npos ? std::string("?")
                                       : text.substr(at + key.size() + 1, text.find('\n', at) - at - key.size() - 1);
    };
    return field("WIDTH") + " " + field("HEIGHT");
#endif
}

// Four flat colours in quarters, as a simple chart or icon.
DecodedImage four_blocks(std::uint32_t width, std::uint32_t height) {
    DecodedImage image;
    image.width = width;
    image.height = height;
    image.layout = ChannelLayout::Rgb;
    const std::uint8_t colours[4][3] = {{250, 250, 250}, {20, 60, 200}, {200, 30, 30}, {30, 160, 40}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto& c = colours[(y * 2 / height) * 2 + x * 2 / width];
            image.pixels.insert(image.pixels.end(), c, c + 3);
        }
    }
    return image;
}

bool have_dwebp() {
#ifdef _WIN32
    return false;
#else
    return fs::exists("/usr/bin/dwebp");
#endif
}

// Noise is the hardest case (every macroblock alike): within 3 below and 1
// above the quality it was saved at.
TEST(WebpQualityEstimate, LibwebpQualitiesEstimateClose) {
    const DecodedImage image = test::noise_image(96, 64, ChannelLayout::Rgb, 8, 5);
    for (const int quality : {0, 10, 25, 50, 69, 70, 75, 82, 90, 95, 100}) {
        SCOPED_TRACE(quality);
        const Bytes webp = test::webp_lossy_bytes(image, static_cast<float>(quality));
        const WebpLook look = look_at_webp(webp);
        ASSERT_EQ(look.coding, WebpCoding::Lossy);
        ASSERT_TRUE(look.estimated_quality);
        EXPECT_GE(*look.estimated_quality, quality - 3);
        EXPECT_LE(*look.estimated_quality, quality + 1);
    }
    // With alpha (VP8X and ALPH before the frame) the frame is found too.
    const Bytes with_alpha = test::webp_lossy_bytes(test::noise_image(40, 30, ChannelLayout::Rgba, 8, 2), 82);
    const std::optional<int> alpha_estimate = look_at_webp(with_alpha).estimated_quality;
    ASSERT_TRUE(alpha_estimate);
    EXPECT_NEAR(*alpha_estimate, 81, 2);
}

TEST(WebpQualityEstimate, TellsLosslessAnimatedAndDamagedApart) {
    const DecodedImage frame = test::gradient_image(16, 12, ChannelLayout::Rgba);
    EXPECT_EQ(look_at_webp(test::webp_lossless_bytes(frame)).coding, WebpCoding::Lossless);
    EXPECT_EQ(look_at_webp(test::animated_webp_bytes({frame, frame})).coding, WebpCoding::Animated);
    Bytes lossy = test::webp_lossy_bytes(test::gradient_image(16, 12, ChannelLayout::Rgb), 80);
    EXPECT_EQ(look_at_webp(Bytes(lossy.begin(), lossy.begin() + 24)).coding, WebpCoding::Unknown);
    lossy[23] ^= 0xff;  // the start code
    const WebpLook damaged = look_at_webp(lossy);
    EXPECT_EQ(damaged.coding, WebpCoding::Lossy);
    EXPECT_EQ(damaged.estimated_quality, std::nullopt);
    EXPECT_FALSE(should_skip_webp(damaged, 100));
    EXPECT_EQ(look_at_webp(Bytes{'R', 'I', 'F', 'F'}).coding, WebpCoding::Unknown);
}

// Both sides of the line, per preset (4 or more away from the target, the
// estimate's error on noise): at or below the target the file is
// kept without decoding (its image data is damaged past the header, which a
// decode would report); above it, re-encoded lossy at the target, smaller.
TEST(WebpRoad, LossyInputsSkipOrShrinkOnEachSideOfTheTarget) {
    struct Case {
        int input_quality;
        Quality preset;
        bool skipped;
    };
    const Case cases[] = {
        {70, Quality::high(), true}, {86, Quality::high(), true},     {96, Quality::high(), false},
        {78, Quality::mid(), true},  {90, Quality::mid(), false},     {60, Quality::low(), true},
        {85, Quality::low(), false}, {36, Quality::custom(40), true}, {60, Quality::custom(40), false},
    };
    const DecodedImage image = test::noise_image(160, 120, ChannelLayout::Rgb, 8, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.input_quality) + " at " + to_text(c.preset));
        test::ScratchDir dir;
        Bytes webp = test::webp_lossy_bytes(image, static_cast<float>(c.input_quality));
        if (c.skipped) {
            for (std::size_t i = webp.size() / 2; i < webp.size(); ++i) webp[i] = 0;
        }
        const fs::path path = dir / "photo.webp";
        test::write_bytes(path, webp);
        const FileOutcome o = optimize_file(path, at(c.preset));
        ASSERT_TRUE(o.result.success) << o.result.error.value_or("");
        EXPECT_EQ(o.result.skipped_no_benefit, c.skipped);
        const Bytes after = test::read_bytes(path);
        if (c.skipped) {
            EXPECT_EQ(after, webp);
            EXPECT_EQ(o.row.timings.decode_ms, 0u);
            continue;
        }
        EXPECT_LT(after.size(), webp.size());
        EXPECT_EQ(image_chunk(after), "VP8 ");
        const std::optional<int> written = look_at_webp(after).estimated_quality;
        ASSERT_TRUE(written);
        EXPECT_NEAR(*written, *webp_lossy_quality(c.preset) - 1, 2);
        int w = 0, h = 0;
        ASSERT_TRUE(WebPGetInfo(after.data(), after.size(), &w, &h));
        EXPECT_EQ(w, 160);
        if (have_dwebp()) {
            EXPECT_EQ(dwebp_size(path, dir.path()), "160 120");
        }
    }
}

// A lossy background from Debian's packages (saved at about 93): kept at a
// preset not below its estimate, re-encoded smaller at Mid.
TEST(WebpRoad, RealLossyBackgroundsFollowTheirEstimate) {
    const fs::path source = "/usr/share/backgrounds/gnome/wood-d.webp";
    if (!fs::exists(source)) GTEST_SKIP() << source.string() << " is not installed";
    const Bytes original = test::read_bytes(source);
    const WebpLook look = look_at_webp(original);
    ASSERT_EQ(look.coding, WebpCoding::Lossy);
    ASSERT_TRUE(look.estimated_quality);
    test::ScratchDir dir;
    const fs::path path = dir / "wood.webp";
    test::write_bytes(path, original);
    const FileOutcome kept =
        optimize_file(path, at(Quality::custom(static_cast<std::uint8_t>(*look.estimated_quality))));
    EXPECT_TRUE(kept.result.skipped_no_benefit);
    const FileOutcome shrunk = optimize_file(path, at(Quality::mid()));
    ASSERT_TRUE(shrunk.result.success) << shrunk.result.error.value_or("");
    EXPECT_FALSE(shrunk.result.skipped_no_benefit);
    const Bytes after = test::read_bytes(path);
    EXPECT_LT(after.size(), original.size());
    EXPECT_EQ(image_chunk(after), "VP8 ");
    const std::optional<int> written = look_at_webp(after).estimated_quality;
    ASSERT_TRUE(written);
    EXPECT_NEAR(*written, 82, 1);
}

// A lossless input stays lossless at a lossy preset, every pixel exact; a
// conversion at Very High is lossless too.
TEST(WebpRoad, LosslessInputsAndVeryHighStayExact) {
    test::ScratchDir dir;
    const DecodedImage image = test::gradient_image(120, 90, ChannelLayout::Rgba);
    const fs::path webp = dir / "art.webp";
    test::write_bytes(webp, test::webp_lossless_bytes(image));
    const FileOutcome o = optimize_file(webp, at(Quality::low()));
    ASSERT_TRUE(o.result.success) << o.result.error.value_or("");
    const fs::path png = dir / "picture.png";
    test::write_bytes(png, test::png_bytes(image));
    const FileOutcome v = optimize_file(png, at(Quality::very_high(), OutputFormat::Webp));
    ASSERT_TRUE(v.result.success) << v.result.error.value_or("");
    for (const fs::path& out : {webp, dir / "picture.webp"}) {
        const Bytes bytes = test::read_bytes(out);
        EXPECT_EQ(image_chunk(bytes), "VP8L");
        EXPECT_EQ(test::decode_rgba8(bytes).pixels, image.pixels);
    }
}

// A PNG converted at a lossy preset: a flat graphic comes out lossless (the
// smaller), a noisy picture lossy.
TEST(WebpRoad, GraphicsConvertLosslessWhenSmaller) {
    struct Case {
        const char* name;
        DecodedImage image;
        const char* chunk;
    };
    const Case cases[] = {
        {"flat", four_blocks(200, 150), "VP8L"},
        {"noise", test::noise_image(200, 150, ChannelLayout::Rgb, 8, 4), "VP8 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        const fs::path png = dir / "in.png";
        test::write_bytes(png, test::png_bytes(c.image));
        const FileOutcome o = optimize_file(png, at(Quality::high(), OutputFormat::Webp));
        ASSERT_TRUE(o.result.success) << o.result.error.value_or("");
        const Bytes out = test::read_bytes(dir / "in.webp");
        EXPECT_EQ(image_chunk(out), c.chunk);
        if (std::string(c.chunk) == "VP8L") {
            const Bytes rgb = test::decode_rgba8(out).pixels;
            EXPECT_EQ(rgb.size(), std::size_t{c.image.width} * c.image.height * 4);
        }
    }
}

TEST(WebpRoad, AnimatedWebpIsLeftUntouched) {
    test::ScratchDir dir;
    const DecodedImage a = test::gradient_image(20, 10, ChannelLayout::Rgba);
    const DecodedImage b = test::noise_image(20, 10, ChannelLayout::Rgba, 8, 1);
    const Bytes anim = test::animated_webp_bytes({a, b});
    const fs::path path = dir / "anim.webp";
    test::write_bytes(path, anim);
    const FileOutcome o = optimize_file(path, at(Quality::low()));
    EXPECT_TRUE(o.result.success);
    EXPECT_TRUE(o.result.skipped_no_benefit);
    EXPECT_EQ(test::read_bytes(path), anim);
}

// The real executable on a folder: a photo converted to lossy WebP, a lossy
// WebP below the target kept, a lossless one still lossless.
TEST(WebpRoad, ExecutableWritesWhatThePresetSays) {
    test::ScratchDir dir;
    const DecodedImage photo = test::noise_image(240, 160, ChannelLayout::Rgb, 8, 3);
    test::write_bytes(dir / "photo.jpg", test::jpeg_bytes(photo, 95));
    const Bytes low = test::webp_lossy_bytes(photo, 60);
    test::write_bytes(dir / "low.webp", low);
    test::write_bytes(dir / "art.webp", test::webp_lossless_bytes(test::gradient_image(64, 64, ChannelLayout::Rgb)));
    const auto run = test::run_process({PIXLANE_EXE, "-f", "webp", "--threads", "1", dir.path().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes converted = test::read_bytes(dir / "photo.webp");
    EXPECT_EQ(image_chunk(converted), "VP8 ");
    EXPECT_EQ(test::decode_rgba8(converted).width, 240u);
    if (have_dwebp()) {
        EXPECT_EQ(dwebp_size(dir / "photo.webp", dir.path()), "240 160");
    }
    EXPECT_EQ(test::read_bytes(dir / "low.webp"), low);
    EXPECT_EQ(image_chunk(test::read_bytes(dir / "art.webp")), "VP8L");
}

}  // namespace
}  // namespace pixlane
