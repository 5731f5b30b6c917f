// The file services where Windows and POSIX differ: renames onto open and
// existing files, file times (creation included where the system keeps it),
// names outside ASCII and paths past the classic 260-character limit.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <string>

#include "platform/file_identity.h"
#include "platform/held_folder.h"
#include "platform/platform.h"
#include "support/scratch_dir.h"
#include "util/text.h"

namespace pixlane::platform {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

#ifdef _WIN32
constexpr bool kCreationTimeCanBeSet = true;
// Wine runs these tests here; it keeps no creation time of its own (Linux
// cannot set one) and has no POSIX-semantics rename.
bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
#else
constexpr bool kCreationTimeCanBeSet = false;  // Linux has no call that sets a birth time
bool under_wine() { return false; }
#endif

void write_text(const fs::path& path, std::string_view text) {
    Result<WritableFile> file = WritableFile::create(path);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file.value().write(text));
    ASSERT_TRUE(file.value().close());
}

std::string read_text(const fs::path& path) {
    Result<std::string> text = read_file(path);
    return text ? text.value() : "<" + text.error() + ">";
}

TEST(PlatformRename, ReplacesATargetThatAReaderHoldsOpen) {
    const ScratchDir dir;
    const fs::path target = dir / "photo.png";
    const fs::path temp = dir / "photo.png.tmp";
    write_text(target, "old");
    write_text(temp, "new bytes");
    Result<ReadableFile> reader = ReadableFile::open(target);
    ASSERT_TRUE(reader);

    if (under_wine()) {
        // Without the POSIX-semantics rename the replace fails cleanly:
        // both files stay as they were, and it succeeds once the reader is gone.
        EXPECT_TRUE(rename_replace(temp, target).has_value());
        EXPECT_EQ(read_text(target), "old");
        EXPECT_EQ(read_text(temp), "new bytes");
        reader = Error{"closed"};
    }
    EXPECT_EQ(rename_replace(temp, target), std::nullopt);
    EXPECT_EQ(read_text(target), "new bytes");
    EXPECT_FALSE(exists_no_follow(temp));
    if (!reader) return;
    // The reader still reads what it opened.
    std::uint8_t buffer[8];
    const auto n = reader.value().read(buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), *n), "old");
}

TEST(PlatformRename, NoReplaceMoveRefusesAnExistingTargetAndKeepsBoth) {
    const ScratchDir dir;
    const fs::path target = dir / "photo.webp";
    const fs::path temp = dir / "photo.webp.tmp";
    write_text(target, "theirs");
    write_text(temp, "ours");

    const std::optional<int> error = rename_no_replace(temp, target);
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(os_error_text(*error).empty());
    EXPECT_EQ(read_text(target), "theirs");
    EXPECT_EQ(read_text(temp), "ours");

    const fs::path free_name = dir / "photo2.webp";
    EXPECT_EQ(rename_no_replace(temp, free_name), std::nullopt);
    EXPECT_EQ(read_text(free_name), "ours");
    EXPECT_FALSE(exists_no_follow(temp));
}

TEST(PlatformTimes, AccessWriteAndCreationTimesAreSetAndReadBack) {
    const ScratchDir dir;
    const fs::path path = dir / "times.jpg";
    write_text(path, "x");
    // 2001-02-03 04:05:06.7 UTC and two later moments, in FILETIME units.
    constexpr std::uint64_t kCreated = 126257079067000000ULL;
    constexpr std::uint64_t kAccessed = kCreated + 36'000'000'000ULL;
    constexpr std::uint64_t kModified = kCreated + 72'000'000'000ULL;

    ASSERT_TRUE(set_access_and_write_times(path, kAccessed, kModified));
    EXPECT_EQ(set_creation_time(path, kCreated), kCreationTimeCanBeSet);
    const std::optional<CapturedTimes> times = read_file_times(path);
    ASSERT_TRUE(times);
    EXPECT_EQ(times->last_access, kAccessed);
    EXPECT_EQ(times->last_write, kModified);
    if (kCreationTimeCanBeSet && !under_wine()) {
        EXPECT_EQ(times->creation, kCreated);
    }
}

// Japanese, an emoji (outside the BMP: a surrogate pair in UTF-16) and a
// folder path longer than 260 characters.
TEST(PlatformPaths, UnicodeNamesAndLongPathsWorkThroughEveryCall) {
    const ScratchDir dir;
    fs::path folder = dir.path() / path_from_utf8("写真フォルダ📷");
    while (folder.native().size() < 300) folder /= path_from_utf8("とても長いフォルダの名前_0123456789");
    ASSERT_TRUE(platform::create_directories(folder));
    const fs::path file = folder / path_from_utf8("夏の海🌊.png");
    ASSERT_GT(file.native().size(), 260u);

    write_text(file, "pixels");
    EXPECT_EQ(platform::file_size(file), 6u);
    EXPECT_EQ(read_text(file), "pixels");
    EXPECT_EQ(read_prefix(file, 3), "pix");
    EXPECT_TRUE(read_file_times(file));
    const std::optional<FileInfo> info = file_info(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, FileKind::Regular);
    EXPECT_EQ(path_text(file.filename()), "夏の海🌊.png");

    const fs::path moved = folder / path_from_utf8("冬の山.png");
    EXPECT_EQ(rename_no_replace(file, moved), std::nullopt);
    EXPECT_EQ(file_identity(moved), info->identity);
    EXPECT_TRUE(remove_if_same_file(moved, info->identity));
    EXPECT_FALSE(exists_no_follow(moved));
}

#ifndef _WIN32
// Permissions go to the open file, not to whatever its name holds by then:
// a name swapped for a link right after the file's creation (someone who
// may write the folder) redirects nothing.
TEST(PlatformFiles, PermissionsGoThroughTheHandleNotTheName) {
    ScratchDir dir;
    const fs::path source = dir.write("source.jpg", "s");
    fs::permissions(source, fs::perms(0640));
    const fs::path victim = dir.write("victim", "private");
    fs::permissions(victim, fs::perms(0600));
    const fs::path temp = dir / "a.tmp";
    Result<WritableFile> file = WritableFile::create_new(temp);
    ASSERT_TRUE(file.ok()) << file.error();
    fs::rename(temp, dir / "moved.tmp");
    fs::create_symlink(victim, temp);
    file.value().take_permissions_of(source);
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(dir / "moved.tmp").permissions(), fs::perms(0640));
    ASSERT_TRUE(file.value().close().ok());
}
#endif

TEST(PlatformFiles, CreateNewRefusesAnExistingNameAndTheRemovalChecksIdentity) {
    const ScratchDir dir;
    const fs::path path = dir / "out.gif";
    write_text(path, "first");
    EXPECT_FALSE(WritableFile::create_new(path));
    EXPECT_EQ(read_text(path), "first");

    const std::optional<FileIdentity> first = file_identity(path);
    ASSERT_TRUE(first);
    // Moved away, not removed: a removed file's number may be given again.
    ASSERT_EQ(rename_no_replace(path, dir / "first.gif"), std::nullopt);
    Result<WritableFile> second = WritableFile::create_new(path);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second.value().close());
    // A new file at the same name is not the one that was registered.
    EXPECT_FALSE(remove_if_same_file(path, *first));
    EXPECT_TRUE(exists_no_follow(path));
}

// A folder is held only while it is the folder the walk found; gone, no
// longer a folder, or another one, it is "changed".
TEST(PlatformHeldFolder, HeldOnlyAsTheFolderFound) {
    const ScratchDir dir;
    dir.write("found/a.txt", "a");
    dir.write("other/b.txt", "b");
    const std::optional<FileIdentity> found = file_identity(dir / "found");
    ASSERT_TRUE(found);
    struct Case {
        const char* label;
        fs::path folder;
        std::optional<FileIdentity> expected;
        bool held;
    };
    const Case cases[] = {
        {"the folder found", dir / "found", found, true}, {"named by the user", dir / "other", std::nullopt, true},
        {"another folder", dir / "other", found, false},  {"gone", dir / "missing", found, false},
        {"a file", dir / "found/a.txt", found, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const FolderHold hold = HeldFolder::hold(c.folder, c.expected);
        EXPECT_EQ(hold.folder.has_value(), c.held);
        EXPECT_EQ(hold.changed, !c.held);
    }
    const FolderHold hold = HeldFolder::hold(dir / "found", found);
    ASSERT_TRUE(hold.folder);
    EXPECT_EQ(read_text(hold.folder->reach("a.txt")), "a");
}

// Every call made through a held folder stays in it, whatever happens to
// its path meanwhile.
TEST(PlatformHeldFolder, ItsPathSwappedMeanwhileRedirectsNothing) {
    const ScratchDir dir;
    dir.write("tree/sub/a.txt", "ours");
    dir.write("outside/a.txt", "theirs");
    const fs::path sub = dir / "tree/sub";
    const FolderHold hold = HeldFolder::hold(sub, file_identity(sub));
    ASSERT_TRUE(hold.folder);
#ifdef _WIN32
    // Held, it cannot be moved away for a link to take its place.
    const bool moved = ::MoveFileExW(sub.c_str(), (dir / "tree/was").c_str(), 0) != 0;
    if (moved && under_wine()) GTEST_SKIP() << "Wine lets a held folder be renamed";
    EXPECT_FALSE(moved);
#else
    fs::rename(sub, dir / "tree/was");
    fs::create_directory_symlink(dir / "outside", sub);
    EXPECT_EQ(read_text(hold.folder->reach("a.txt")), "ours");
    Result<WritableFile> created = WritableFile::create_new(hold.folder->reach("new.txt"));
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(created.value().close());
    EXPECT_EQ(rename_replace(hold.folder->reach("new.txt"), hold.folder->reach("a.txt")), std::nullopt);
    EXPECT_EQ(read_text(dir / "tree/was/a.txt"), "");
    EXPECT_EQ(read_text(dir / "outside/a.txt"), "theirs");
    EXPECT_FALSE(fs::exists(dir / "outside/new.txt"));
#endif
}

#ifndef _WIN32
// A file's name swapped for a link is never read through: links are not
// worked on, and a read that followed one could take another's file.
TEST(PlatformFiles, ReadsRefuseALinkInTheFilesPlace) {
    const ScratchDir dir;
    const fs::path target = dir.write("target.png", "private");
    const fs::path link = dir / "link.png";
    fs::create_symlink(target, link);
    EXPECT_FALSE(read_file(link));
    EXPECT_FALSE(ReadableFile::open(link));
    EXPECT_EQ(read_text(target), "private");
}
#endif

}  // namespace
}  // namespace pixlane::platform
