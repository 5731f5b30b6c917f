// The console face end to end: the real executable on real files.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <fstream>

#include "support/buffers.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using test::read_all;
using test::ScratchDir;
using test::split_lines;

// Writes small generated images into a scratch folder, runs the program on that folder and
// compares its standard error with the expected report, line by line or by fragments. The report
// goes from the number of files found, through the start line and the progress lines, to a
// summary. The JPEG quality chosen here decides the outcome: a file made at 98 shrinks, while one
// made at 70 is kept as it was. Standard output stays empty in the runs that check it.
std::string photo_jpeg(std::uint32_t width, int quality) {
    const auto b = test::jpeg_bytes(test::gradient_image(width, 48, ChannelLayout::Rgb), quality);
    return std::string(b.begin(), b.end());
}

test::ProcessResult pixlane(std::vector<std::string> args) {
    args.insert(args.begin(), PIXLANE_EXE);
    return test::run_process(args);
}

TEST(ConsoleBatch, OptimizesAFolderAndReportsEveryStep) {
    ScratchDir dir;
    for (int i = 0; i < 3; ++i)
        dir.write("p" + std::to_string(i) + ".jpg", photo_jpeg(64 + 32 * static_cast<std::uint32_t>(i), 98));
    const auto run = pixlane({"-q", "mid", "--threads", "2", dir.path().string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    const auto lines = split_lines(run.err);
    ASSERT_GE(lines.size(), 4u) << run.err;
    EXPECT_EQ(lines[0], "[Pixlane] 処理対象 3 ファイル");
    EXPECT_EQ(lines[1], "[Pixlane] 開始: 3 ファイル (2並列・サイズ降順)");
    bool saw_last = false;
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        // "  [i/3] OK <path> (<before>→<after> bytes, -<saved> bytes)": every file shrank.
        EXPECT_TRUE(lines[i].rfind("  [", 0) == 0 &&
                    lines[i].find("/3] OK " + (dir.path() / "p").string()) != std::string::npos)
            << lines[i];
        EXPECT_NE(lines[i].find(" bytes, -"), std::string::npos) << lines[i];
        saw_last = saw_last || lines[i].rfind("  [3/3] OK ", 0) == 0;
    }
    EXPECT_TRUE(saw_last);
    EXPECT_EQ(lines.back().rfind("[Pixlane] 完了: 成功3 / 失敗0 / 合計3 / ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("% 削減 ("), std::string::npos);

    // A second run finds nothing left to gain.
    const auto again = pixlane({"-q", "mid", dir.path().string()});
    EXPECT_NE(again.err.find("/ 元保持3 / 合計3 / 0.0% 削減"), std::string::npos) << again.err;
}

#ifndef _WIN32
// Workers are counted from the processors the program may run on, not from
// those the machine has.
TEST(ConsoleBatch, WorkersFollowTheProcessorsItMayRunOn) {
    ScratchDir dir;
    dir.write("a.jpg", photo_jpeg(64, 70));
    struct Case {
        const char* cpus;
        std::vector<std::string> options;
        const char* workers;
    };
    const Case cases[] = {
        {"0", {"--cpu-percent", "100"}, "1並列"},
        {"0,1", {"--cpu-percent", "100"}, "2並列"},
        {"0", {"--threads", "8"}, "1並列"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {"/usr/bin/taskset", "-c", c.cpus, PIXLANE_EXE};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(dir.path().string());
        const auto run = test::run_process(argv);
        if (run.status != 0 && run.err.find("[Pixlane]") == std::string::npos) {
            GTEST_SKIP() << "taskset cannot pin to " << c.cpus << ": " << run.err << run.start_error;
        }
        EXPECT_NE(run.err.find(std::string("開始: 1 ファイル (") + c.workers), std::string::npos) << c.cpus << "\n"
                                                                                                  << run.err;
    }
}

// A control group that allows two processors' time: two workers, however
// many processors the machine has. Needs a cpu hierarchy this user may make
// groups in (root on most machines).
TEST(ConsoleBatch, WorkersFollowTheCpuQuotaOfTheControlGroup) {
    ScratchDir dir;
    dir.write("a.jpg", photo_jpeg(64, 70));
    struct Hierarchy {
        const char* mount;
        const char* file;
        const char* quota;
    };
    const Hierarchy hierarchies[] = {
        {"/sys/fs/cgroup/cpu", "cpu.cfs_quota_us", "200000"},
        {"/sys/fs/cgroup", "cpu.max", "200000 100000"},
    };
    for (const Hierarchy& h : hierarchies) {
        const std::filesystem::path group =
            std::filesystem::path(h.mount) / ("pixlane-test-" + std::to_string(::getpid()));
        std::error_code ec;
        if (!std::filesystem::create_directory(group, ec)) continue;
        const bool limited = static_cast<bool>(std::ofstream(group / h.file) << h.quota << std::flush);
        test::ProcessResult run;
        if (limited) {
            run = test::run_process({"/bin/sh", "-c",
                                     "echo $$ > \"$0/cgroup.procs\" && exec \"$1\" --cpu-percent 100 \"$2\"",
                                     group.string(), PIXLANE_EXE, dir.path().string()});
        }
        std::filesystem::remove(group, ec);
        if (!limited || run.status != 0) continue;
        EXPECT_NE(run.err.find("開始: 1 ファイル (2並列"), std::string::npos) << run.err;
        return;
    }
    GTEST_SKIP() << "no cpu hierarchy to make a limited group in";
}
#endif

TEST(ConsoleBatch, FailuresKeptFilesAndLimits) {
    ScratchDir dir;
    // Saved below the target with tables already made for it: neither
    // re-encoding nor rewriting can make it smaller.
    test::JpegSourceForm optimal;
    optimal.optimized = true;
    const std::string kept =
        test::text_of(test::jpeg_source_bytes(test::gradient_image(64, 48, ChannelLayout::Rgb), 70, optimal));
    const auto kept_path = dir.write("kept.jpg", kept);
    // Larger than the kept file, so the kept file is the last one (always reported).
    const auto broken_path = dir.write("broken.png", std::string(2000, 'x'));
    // One worker: with two, the files can finish together and the throttle
    // may leave out the kept file's line.
    const auto run = pixlane({"-q", "high", "--threads", "1", dir.path().string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("OK " + kept_path.string() + " (" + std::to_string(kept.size()) + "→" +
                           std::to_string(kept.size()) + " bytes, +0 bytes)\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("NG " + broken_path.string() +
                           " (2000→0 bytes, -2000 bytes)\n    ERR: 画像decode失敗: " + broken_path.string() + "（PNGではない）\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("[Pixlane] 完了: 成功1 / 失敗1 / 元保持1 / 合計2 / 0.0% 削減"), std::string::npos);
    EXPECT_EQ(read_all(kept_path), kept);

    // Every file above the size limit (1 MiB): nothing is processed.
    ScratchDir big;
    big.write("a.jpg", std::string(1'048'577, 'x'));
    const auto limited = pixlane({"--max-size-mb", "1", big.path().string()});
    EXPECT_EQ(limited.status, 0);
    const auto lines = split_lines(limited.err);
    ASSERT_EQ(lines.size(), 4u) << limited.err;
    EXPECT_EQ(lines[1], "[Pixlane] サイズ超過で除外: 1 ファイル");
    EXPECT_TRUE(lines[2].rfind("[Pixlane] 開始: 0 ファイル (", 0) == 0);
    EXPECT_TRUE(lines[3].rfind("[Pixlane] 完了: 成功0 / 失敗0 / 合計0 / 0.0% 削減 (0 → 0 bytes) / ", 0) == 0);
}

TEST(ConsoleBatch, NothingToProcess) {
    ScratchDir dir;
    dir.write("notes.txt", "hello");
    const auto run = pixlane({dir.path().string()});
    EXPECT_EQ(run.status, 0);
    // With no image in the folder this is the whole report. That differs from the case where the
    // size limit removes every file, which still prints a start line and a summary.
    EXPECT_EQ(run.err, "[Pixlane] 処理対象ファイルなし\n");
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace pixlane
