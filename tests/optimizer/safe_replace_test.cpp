#include "optimizer/safe_replace.h"

#include <gtest/gtest.h>

#include "support/os_error_text.h"
#include "support/scratch_dir.h"
#include "util/text.h"

namespace pixlane {
namespace {

using test::read_all;
using test::ScratchDir;

TEST(ReplaceWithTemp, InPlaceKeepsOriginalUnlessStrictlySmaller) {
    struct Case {
        std::size_t original;
        std::size_t temp;
        ReplaceKind expected;
    };
    const Case cases[] = {
        {100, 100, ReplaceKind::NoBenefit},  // equal size is no benefit
        {100, 150, ReplaceKind::NoBenefit},
        {100, 99, ReplaceKind::Replaced},  // one byte smaller replaces
        {0, 0, ReplaceKind::Replaced},     // an empty input never gives no benefit
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        // The two files hold different letters, so the content read back tells which one survived
        // even when their sizes are equal.
        const auto input = dir.write("a.jpg", std::string(c.original, 'o'));
        const auto temp = dir.write("a.jpg.tmp", std::string(c.temp, 't'));
        const ReplaceResult r = replace_with_temp(input, temp, input);
        EXPECT_EQ(r.kind, c.expected) << c.original << " vs " << c.temp;
        // The temporary file must be gone in both outcomes, whether it took the input's place or
        // lost to it.
        EXPECT_FALSE(std::filesystem::exists(temp));
        if (c.expected == ReplaceKind::NoBenefit) {
            // The reported size is that of the surviving file: 100 for the row 100 vs 150, but 99
            // for the row 100 vs 99.
            EXPECT_EQ(r.size, c.original);
            EXPECT_EQ(read_all(input), std::string(c.original, 'o'));
        } else {
            EXPECT_EQ(r.size, c.temp);
            EXPECT_EQ(read_all(input), std::string(c.temp, 't'));
        }
    }
}

TEST(ReplaceWithTemp, ConversionLandsBesideOriginalEvenWhenLarger) {
    ScratchDir dir;
    const auto input = dir.write("a.png", "small");
    const auto output = dir / "a.webp";
    // The temporary file has 18 bytes against 5 in the input, which would be NoBenefit if the
    // output were the input itself.
    const auto temp = dir.write("a.webp.tmp", "much larger output");
    const ReplaceResult r = replace_with_temp(input, temp, output);
    EXPECT_EQ(r.kind, ReplaceKind::Replaced);
    EXPECT_EQ(read_all(output), "much larger output");
    EXPECT_EQ(read_all(input), "small");
}

TEST(ReplaceWithTemp, ConversionNeverReplacesAnExistingFile) {
    ScratchDir dir;
    const auto input = dir.write("a.png", "png");
    const auto output = dir.write("a.webp", "unrelated file");
    const auto temp = dir.write("a.webp.tmp", "new");
    const ReplaceResult r = replace_with_temp(input, temp, output);
    EXPECT_EQ(r.kind, ReplaceKind::Failed);
    EXPECT_TRUE(test::ends_in_os_error(r.message, "一時ファイル置換失敗: " + output.string())) << r.message;
    EXPECT_EQ(read_all(output), "unrelated file");
    EXPECT_EQ(read_all(input), "png");
}

TEST(ReplaceWithTemp, FailedRenameLeavesInputIntact) {
    ScratchDir dir;
    const auto input = dir.write("a.jpg", "original");
    // A folder in the output's place makes the rename fail.
    std::filesystem::create_directory(dir / "b.jpg");
    const auto temp = dir.write("b.jpg.tmp", "x");
    const ReplaceResult r = replace_with_temp(input, temp, dir / "b.jpg");
    EXPECT_EQ(r.kind, ReplaceKind::Failed);
    EXPECT_EQ(read_all(input), "original");
}

TEST(BackupCopy, KeepsEveryOriginalThatHadTheName) {
    ScratchDir dir;
    const auto input = dir.write("photos/a.jpg", "first original");
    ASSERT_TRUE(make_backup_copy(input).ok());
    EXPECT_EQ(read_all(dir / "photos/_backup/a.jpg"), "first original");
    const auto original_times = platform::read_file_times(input);
    ASSERT_TRUE(original_times);

    // Optimized since (a replacement keeps the original's write time): the
    // earlier copy is the true original, and no other copy is made.
    dir.write("photos/a.jpg", "optimized");
    platform::set_access_and_write_times(input, original_times->last_access, original_times->last_write);
    ASSERT_TRUE(make_backup_copy(input).ok());
    EXPECT_EQ(read_all(dir / "photos/_backup/a.jpg"), "first original");
    EXPECT_FALSE(std::filesystem::exists(dir / "photos/_backup/a (2).jpg"));

    // A new photo under the reused name: its original is kept beside the
    // first one, once.
    dir.write("photos/a.jpg", "second photo");
    platform::set_access_and_write_times(input, original_times->last_access, original_times->last_write + 10'000'000);
    ASSERT_TRUE(make_backup_copy(input).ok());
    ASSERT_TRUE(make_backup_copy(input).ok());
    EXPECT_EQ(read_all(dir / "photos/_backup/a.jpg"), "first original");
    EXPECT_EQ(read_all(dir / "photos/_backup/a (2).jpg"), "second photo");
    EXPECT_FALSE(std::filesystem::exists(dir / "photos/_backup/a (3).jpg"));

    // An empty copy (cut off by a crash) keeps nothing: the original goes beside it.
    const auto b = dir.write("photos/b.png", "b original");
    dir.write("photos/_backup/b.png", "");
    ASSERT_TRUE(make_backup_copy(b).ok());
    EXPECT_EQ(read_all(dir / "photos/_backup/b (2).png"), "b original");
}

#ifndef _WIN32
// A "_backup" that is a link (planted by whoever may write the folder) is
// refused: the copies would go wherever it points.
TEST(BackupCopy, BackupFolderThatIsALinkIsRefused) {
    ScratchDir dir;
    const auto input = dir.write("photos/a.jpg", "original");
    std::filesystem::create_directory(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "photos/_backup");
    const Status s = make_backup_copy(input);
    EXPECT_EQ(s.error(), "バックアップフォルダがリンク: " + path_display(dir / "photos/_backup"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}
#endif

TEST(BackupCopy, FailureCarriesTheSystemText) {
    ScratchDir dir;
    const auto input = dir.write("a.jpg", "x");
    // A file where the folder should be: creating "_backup" fails.
    dir.write("_backup", "in the way");
    const Status s = make_backup_copy(input);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find(" (os error "), std::string::npos) << s.error();
    EXPECT_EQ(s.error().back(), ')');
}

TEST(FileTimes, ModifiedTimePreservedAccessTimeSetToNow) {
    ScratchDir dir;
    const auto file = dir.write("a.jpg", "x");
    // An old, distinct pair of times.
    const std::uint64_t old_access = platform::now_as_filetime() - 3000ull * 10'000'000;
    const std::uint64_t old_write = platform::now_as_filetime() - 7200ull * 10'000'000;
    ASSERT_TRUE(platform::set_access_and_write_times(file, old_access, old_write));
    const auto captured = capture_file_times(file);
    ASSERT_TRUE(captured.has_value());

    dir.write("a.jpg", "rewritten");  // the replacement touches the times
    const std::uint64_t before_restore = platform::now_as_filetime();
    // With these options the write time must return to the captured value while the access time
    // moves to the present.
    restore_file_times(file, *captured, FileTimeOptions{true, true, false});
    const auto after = capture_file_times(file);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->last_write, captured->last_write);
    EXPECT_GE(after->last_access + 10'000'000, before_restore);  // within a second of "now"

    // The previous restore left the write time two hours back, so the check below passes only if
    // this call itself moves it to about now.
    restore_file_times(file, *captured, FileTimeOptions{false, false, false});
    const auto now_times = capture_file_times(file);
    EXPECT_GE(now_times->last_write + 10'000'000, before_restore);
}

TEST(FileTimes, InvalidCapturedTimesSetNothing) {
    ScratchDir dir;
    const auto file = dir.write("a.jpg", "x");
    const auto before = capture_file_times(file);
    // All-zero times count as invalid. Even with every option on, the write time must stay as it
    // was.
    CapturedTimes bogus{0, 0, 0};
    restore_file_times(file, bogus, FileTimeOptions{true, true, true});
    const auto after = capture_file_times(file);
    EXPECT_EQ(after->last_write, before->last_write);
}

}  // namespace
}  // namespace pixlane
