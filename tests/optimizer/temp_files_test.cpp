// Temporary files in flight: what a run leaves when it ends, and what the
// removal at the end of the process takes and leaves. Removing the files in
// flight closes the registry for the rest of the process, so those cases run
// in a child process of their own.
#include "optimizer/temp_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

namespace pixlane {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::ScratchDir;

TempFile created(const fs::path& path, std::string_view bytes) {
    Result<TempFile> file = TempFile::create(path);
    if (!file) throw std::runtime_error(file.error());
    if (!file.value().file().write(bytes)) throw std::runtime_error("write failed");
    return std::move(file).value();
}

TEST(TempFile, WhatItsRunLeftAtItsPathGoesWithIt) {
    ScratchDir dir;
    const fs::path temp = dir / "a.png.tmp";
    {
        TempFile file = created(temp, "half an image");
        EXPECT_TRUE(fs::exists(temp));
    }
    EXPECT_FALSE(fs::exists(temp));
}

TEST(TempFile, RenamedOntoItsOutputOrReplacedByAnotherFileIsLeftAlone) {
    ScratchDir dir;
    const fs::path output = dir / "a.png";
    const fs::path temp = dir / "a.png.tmp";
    {
        TempFile file = created(temp, "new image");
        ASSERT_TRUE(file.file().close());
        fs::rename(temp, output);
        // Someone else's file takes the free name before the run ends.
        dir.write("a.png.tmp", "not ours");
    }
    EXPECT_EQ(read_all(output), "new image");
    EXPECT_EQ(read_all(temp), "not ours");
}

#ifndef _WIN32  // symbolic links: creating them needs a privilege on Windows
TEST(TempFile, StaleFileOrLinkAtThePathIsReplacedNeverWrittenThrough) {
    ScratchDir dir;
    const fs::path victim = dir.write("victim.png", "keep me");
    const fs::path temp = dir / "b.png.tmp";
    fs::create_symlink(victim, temp);
    {
        TempFile file = created(temp, "new bytes");
        ASSERT_TRUE(file.file().close());
        EXPECT_FALSE(fs::is_symlink(temp));
        EXPECT_EQ(read_all(temp), "new bytes");
    }
    EXPECT_EQ(read_all(victim), "keep me");
}
#endif

#ifndef _WIN32  // the window face's shut-down; on Windows an open file removed keeps its name until closed
// In the child: three runs still holding their temporary files when the
// process ends: one still writing, one whose file a rename already moved
// onto its output, one whose name another file took. Exits 0 when only the
// first file went and nothing can be created afterwards.
[[noreturn]] void end_with_files_in_flight() {
    int failures = 0;
    const auto expect = [&](bool ok) { failures += ok ? 0 : 1; };
    ScratchDir dir;
    TempFile writing = created(dir / "a.png.tmp", "half");
    TempFile renamed = created(dir / "b.png.tmp", "whole");
    expect(renamed.file().close().ok());
    fs::rename(dir / "b.png.tmp", dir / "b.png");
    TempFile displaced = created(dir / "c.png.tmp", "ours");
    fs::remove(dir / "c.png.tmp");
    dir.write("c.png.tmp", "theirs");

    expect(remove_temp_files_in_flight() == 1);
    expect(!fs::exists(dir / "a.png.tmp"));
    expect(read_all(dir / "b.png") == "whole");
    expect(read_all(dir / "c.png.tmp") == "theirs");
    expect(!TempFile::create(dir / "d.png.tmp").ok());
    expect(!fs::exists(dir / "d.png.tmp"));
    // The workers never got to end their runs: leave without unwinding.
    std::error_code ec;
    fs::remove_all(dir.path(), ec);
    std::_Exit(failures == 0 ? 0 : 1);
}

TEST(TempFilesInFlight, OnlyOursStillAtTheirPathsAreRemovedAndNoneIsCreatedAfter) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(end_with_files_in_flight(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace pixlane
