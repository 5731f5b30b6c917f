// The per-file time limit on the real executable with a genuinely slow file.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "engine/lane.h"
#include "optimizer/decode/image_decoder.h"
#include "optimizer/pipeline.h"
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

    // What the line says is what happened: the given-up work stopped and
    // left nothing behind, neither its output nor its temporary file.
    EXPECT_EQ(read_all(dir / "slow.jpg"), slow);
    EXPECT_FALSE(std::filesystem::exists(dir / "slow.png"));
    EXPECT_EQ(test::temp_files_in(dir.path()), std::set<std::string>{});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::filesystem::exists(dir / ("quick" + std::to_string(i) + ".png")));
}

// The real pipeline on a file it would replace, given up by its limit in
// the middle of the encode: it stops there and the file stays as it was,
// with no temporary file left and no idle work going on.
TEST(TimeoutEndToEnd, GivenUpPipelineLeavesTheFileAsItWas) {
    ScratchDir dir;
    const std::string original = text_of(test::png_bytes(test::gradient_image(256, 256, ChannelLayout::Rgb)));
    dir.write("control.png", original);
    dir.write("slow.png", original);
    BatchSettings settings;
    settings.make_backup = false;
    // Without a limit the same file is replaced: the test can fail.
    EXPECT_TRUE(optimize_file(dir / "control.png", settings).result.success);
    ASSERT_NE(read_all(dir / "control.png"), original);

    // The first batch of pieces waits, as a long encode would, until the
    // limit has given the file up (at most 20 s), then runs.
    const auto pieces_run = std::make_shared<std::atomic<int>>(0);
    const auto calls = std::make_shared<std::atomic<int>>(0);
    TimeoutWorkerList list;
    const FileOutcome o =
        optimize_with_timeout(dir / "slow.png", settings, 1, original.size(), list,
                              [pieces_run, calls](const WorkItem& item, const BatchSettings& s, const ParallelFor&,
                                                  WorkGate& gate) {
                                  const std::filesystem::path& p = item.path;
                                  const ParallelFor slow_first_call =
                                      [&gate, pieces_run, calls](std::size_t count,
                                                                 const std::function<void(std::size_t)>& body) {
                                          if (calls->fetch_add(1) == 0) {
                                              const auto until =
                                                  std::chrono::steady_clock::now() + std::chrono::seconds(20);
                                              while (!gate.given_up() && std::chrono::steady_clock::now() < until) {
                                                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                              }
                                          }
                                          run_in_order(count, [&](std::size_t i) {
                                              body(i);
                                              ++*pieces_run;
                                          });
                                      };
                                  return optimize_file(p, s, slow_first_call, gate);
                              });
    EXPECT_EQ(o.result.error, std::optional<std::string>("TIMEOUT: encode took > 1s"));
    const EndOfBatchWait wait = end_of_batch_wait(list, std::chrono::seconds(20), std::chrono::milliseconds(10));
    EXPECT_EQ(wait.joined, 1u);
    EXPECT_EQ(read_all(dir / "slow.png"), original);
    EXPECT_EQ(test::temp_files_in(dir.path()), std::set<std::string>{});
    EXPECT_EQ(pieces_run->load(), 0) << "pieces of a given-up file still ran";
}

}  // namespace
}  // namespace pixlane
