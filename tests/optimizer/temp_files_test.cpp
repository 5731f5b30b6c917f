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

TempFile created_beside(const fs::path& target, std::string_view bytes) {
    fs::path tried;
    Result<TempFile> file = TempFile::create_beside(target, tried);
    if (!file) throw std::runtime_error(file.error());
    EXPECT_EQ(file.value().path(), tried);
    if (!file.value().file().write(bytes)) throw std::runtime_error("write failed");
    return std::move(file).value();
}

TEST(TempFile, WhatItsRunLeftAtItsPathGoesWithIt) {
    ScratchDir dir;
    {
        TempFile file = created_beside(dir / "a.png", "half an image");
        EXPECT_TRUE(fs::exists(file.path()));
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TempFile, RenamedOntoItsOutputOrReplacedByAnotherFileIsLeftAlone) {
    ScratchDir dir;
    const fs::path output = dir / "a.png";
    fs::path temp;
    {
        TempFile file = created_beside(output, "new image");
        temp = file.path();
        ASSERT_TRUE(file.file().close());
        fs::rename(temp, output);
        // Someone else's file takes the free name before the run ends.
        dir.write(temp.filename().string(), "not ours");
    }
    EXPECT_EQ(read_all(output), "new image");
    EXPECT_EQ(read_all(temp), "not ours");
}

// Every name is new, in the target's folder, and tells whose it is; the
// user's own files of the old names stay as they are.
TEST(TempFile, NamedAfreshBesideItsTargetLeavingTheUsersFilesAlone) {
    ScratchDir dir;
    dir.write("a.png.tmp", "the user's");
    dir.write("a.png.exif.tmp", "the user's too");
    TempFile first = created_beside(dir / "a.png", "1");
    TempFile second = created_beside(dir / "a.png", "2");
    for (const TempFile* file : {&first, &second}) {
        const std::string name = file->path().filename().string();
        EXPECT_EQ(file->path().parent_path(), dir.path());
        EXPECT_TRUE(name.starts_with("a.png.")) << name;
        EXPECT_TRUE(name.ends_with(".pixlane.tmp")) << name;
        EXPECT_EQ(name.size(), std::string("a.png.").size() + 16 + std::string(".pixlane.tmp").size()) << name;
    }
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(read_all(dir / "a.png.tmp"), "the user's");
    EXPECT_EQ(read_all(dir / "a.png.exif.tmp"), "the user's too");
}

#ifndef _WIN32  // a 255-byte name of three-byte characters; Windows counts UTF-16 units
TEST(TempFile, LongNameIsShortenedInItsVisiblePartOnly) {
    ScratchDir dir;
    std::string name;
    while (name.size() + 3 + 4 <= 255) name += "\u5199";  // 写, three bytes
    name += ".jpg";
    const fs::path target = dir / name;
    TempFile file = created_beside(target, "x");
    const std::string temp = file.path().filename().string();
    EXPECT_LE(temp.size(), 255u);
    EXPECT_TRUE(temp.ends_with(".pixlane.tmp")) << temp;
    const std::string visible = temp.substr(0, temp.size() - 1 - 16 - std::string(".pixlane.tmp").size());
    EXPECT_EQ(visible.size() % 3, 0u) << "cut inside a character";
    EXPECT_TRUE(name.starts_with(visible));
}

TEST(TempFile, FileOrLinkAtThePathIsLeftAloneAndNeverWrittenThrough) {
    ScratchDir dir;
    const fs::path victim = dir.write("victim.png", "keep me");
    const fs::path link = dir / "b.png.tmp";
    const fs::path stale = dir.write("c.png.tmp", "stale");
    fs::create_symlink(victim, link);
    EXPECT_FALSE(TempFile::create(link).ok());
    EXPECT_FALSE(TempFile::create(stale).ok());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_all(victim), "keep me");
    EXPECT_EQ(read_all(stale), "stale");
}
#endif

#ifndef _WIN32  // the window face's shut-down; on Windows an open file removed keeps its name until closed
TempFile created(const fs::path& path, std::string_view bytes) {
    Result<TempFile> file = TempFile::create(path);
    if (!file) throw std::runtime_error(file.error());
    if (!file.value().file().write(bytes)) throw std::runtime_error("write failed");
    return std::move(file).value();
}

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
