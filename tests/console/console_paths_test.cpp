// The real executable on names a terminal would misread and on a tree
// deeper than the longest path Linux takes: one console line per event,
// controls shown as escapes, and what was left out said.
#include <gtest/gtest.h>

#ifndef _WIN32  // names with line breaks, and the POSIX path limit

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/buffers.h"
#include "support/folder_chain.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

std::string small_png() {
    const auto b = test::png_bytes(test::gradient_image(16, 12, ChannelLayout::Rgb));
    return std::string(b.begin(), b.end());
}

test::ProcessResult pixlane(std::vector<std::string> args) {
    args.insert(args.begin(), PIXLANE_EXE);
    return test::run_process(args);
}

std::size_t lines_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

TEST(ConsolePaths, ControlCharactersInNamesShowEscapedOnTheirOwnLine) {
    // Each file fails (its content is no image), so every result is reported, whatever the progress throttle does, and
    // its failure text, which embeds the path, is shown too.
    struct Name {
        std::string real;
        std::string shown;
    };
    // The first name's "/" makes a folder: the forged line is in its path.
    const Name names[] = {
        {"a\n  [1/1] OK fake.png", "a\\n  [1/1] OK fake.png"},
        {"b\x1b[2J\t\x7f\u009b\u202e.png", "b\\x1b[2J\\t\\x7f\\u009b\\u202e.png"},
        {"c\r\n[Pixlane] 完了.png", "c\\r\\n[Pixlane] 完了.png"},
    };
    const ScratchDir dir;
    for (const Name& name : names) {
        dir.write(name.real, "no image");
    }

    const test::ProcessResult run = pixlane({"--threads", "1", "-r", "-q", "high", dir.path().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string folder = dir.path().string() + "/";
    const std::vector<std::string> lines = test::split_lines(run.err);
    // Collected, started, three results with their errors, finished.
    ASSERT_EQ(lines.size(), 9u) << run.err;
    EXPECT_EQ(lines_starting(lines, "  ["), 3u) << run.err;
    EXPECT_EQ(lines_starting(lines, "[Pixlane] "), 3u) << run.err;
    for (const char control : {'\x1b', '\r', '\t', '\x7f'}) {
        EXPECT_EQ(run.err.find(control), std::string::npos) << int{control};
    }
    for (const Name& name : names) {
        SCOPED_TRACE(name.shown);
        const std::string result = "NG " + folder + name.shown + " (";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(result) != std::string::npos; }),
                  1);
        EXPECT_EQ(lines_starting(lines, "    ERR: 画像decode失敗: " + folder + name.shown + "（"), 1u);
    }
}

TEST(ConsolePaths, FoldersPastThePathLimitAreLeftOutAndCounted) {
    const ScratchDir dir;
    dir.write("top/shallow.png", small_png());
    test::FolderChain chain(dir / "top");
    while (chain.path().native().size() < 4096) chain.descend(std::string(200, 'd'));
    chain.write("deep.png", small_png());

    const test::ProcessResult run = pixlane({"--threads", "1", "-r", (dir / "top").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = test::split_lines(run.err);
    ASSERT_GE(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines[0], "[Pixlane] パスが長すぎて除外: 1 件");
    EXPECT_EQ(lines[1], "[Pixlane] 処理対象 1 ファイル");
    EXPECT_EQ(run.err.find("deep.png"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("[Pixlane] 完了: 成功1 / 失敗0 / 合計1 / "), std::string::npos) << run.err;
}

}  // namespace
}  // namespace pixlane

#endif
