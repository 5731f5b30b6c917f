// The per-file time limit on the real executable with a genuinely slow file.
#include <gtest/gtest.h>

#include "optimizer/decode/image_decoder.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using test::read_all;
using test::ScratchDir;
using test::text_of;

TEST(TimeoutEndToEnd, SlowFileTimesOutWhileTheBatchMovesOn) {
    ScratchDir dir;
    // Lossless PNG of 2 megapixels of noise at the highest effort: seconds of work.
    const std::string slow = text_of(test::jpeg_bytes(test::noise_image(1500, 1500, ChannelLayout::Rgb, 8, 7), 100));
    dir.write("slow.jpg", slow);
    for (int i = 0; i < 3; ++i) {
        dir.write("quick" + std::to_string(i) + ".jpg",
                  text_of(test::jpeg_bytes(test::gradient_image(64, 48, ChannelLayout::Rgb), 90)));
    }
    const auto run = test::run_process({PIXLANE_EXE, "-q", "very-high", "-f", "png", "--threads", "2",
                                        "--per-file-timeout-sec", "1", dir.path().string()});
    EXPECT_EQ(run.status, 0);
    const std::string slow_path = (dir / "slow.jpg").string();
    EXPECT_NE(run.err.find("NG " + slow_path + " (" + std::to_string(slow.size()) + "→0 bytes, -" +
                           std::to_string(slow.size()) + " bytes)\n    ERR: TIMEOUT: encode took > 1s\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("[Pixlane] 完了: 成功3 / 失敗1 / 合計4"), std::string::npos) << run.err;

    // The original is untouched; the given-up worker finished its output
    // during the end-of-batch wait, and that output is complete.
    EXPECT_EQ(read_all(dir / "slow.jpg"), slow);
    ASSERT_TRUE(std::filesystem::exists(dir / "slow.png"));
    const auto decoded = decode_image_file(dir / "slow.png", ImageFormat::Png);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value().image.width, 1500u);
    EXPECT_FALSE(std::filesystem::exists(dir / "slow.png.tmp"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::filesystem::exists(dir / ("quick" + std::to_string(i) + ".png")));
}

}  // namespace
}  // namespace pixlane
