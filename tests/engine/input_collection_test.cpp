#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "engine/input_collection.h"
#include "platform/file_identity.h"
#include "support/recording_sink.h"
#include "util/text.h"
#ifndef _WIN32
#include "support/folder_chain.h"
#include "support/unprivileged.h"
#endif

namespace pixlane {
namespace {
namespace fs = std::filesystem;

// --- name rules ------------------------------------------------------------

FormatFilter only(bool jpeg, bool png, bool gif, bool webp) {
    FormatFilter f;
    f.jpeg = jpeg;
    f.png = png;
    f.gif = gif;
    f.webp = webp;
    return f;
}

TEST(InputRules, SupportedExtensionFollowsTheFormatFilter) {
    const FormatFilter all;
    const FormatFilter no_jpeg = only(false, true, true, true);
    const FormatFilter jpeg_only = only(true, false, false, false);
    struct Case {
        std::string path;
        FormatFilter filter;
        bool expected;
    };
    const Case cases[] = {
        {"photo.JPG", all, true},
        {"photo.JPG", no_jpeg, false},
        {"dir/photo.jfif", all, true},
        {"dir/photo.jfif", no_jpeg, false},
        {"a.jpe", jpeg_only, true},
        {"a.Jpeg", jpeg_only, true},
        {"a.png", jpeg_only, false},
        {"a.gif", only(true, true, false, true), false},
        {"a.webp", only(false, false, false, true), true},
        {"archive.tar.PNG", all, true},
        {".png", all, false},  // only a leading dot: no extension
        {"dir/.png", all, false},
        {"png", all, false},
        {"a.", all, false},
        {"a.tiff", all, false},
        {"a.png.bak", all, false},
        {"dir/..", all, false},
        {"写真.jpg", all, true},
#ifndef _WIN32                          // names that are raw bytes exist on POSIX only
        {"\xff\xfe.png", all, true},    // bad bytes before the extension do not matter
        {"photo.\xffpng", all, false},  // an extension that is not Unicode never matches
#endif
        {"photo.jp\xc3", all, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_supported_extension(path_from_utf8(c.path), c.filter), c.expected) << c.path;
    }
}

TEST(InputRules, ExcludedEntriesByNameAndProtectedLocation) {
    struct Case {
        std::string path;
        bool expected;
    };
    const Case cases[] = {
        {".git", true},
        {"photos/.git", true},
        {"photos/.git/", true},
        {"photos/.GIT", false},  // names compare case-sensitively
        {"photos/.gitignore", false},
        {"photos/_backup", true},
        {"photos/Thumbs.db", true},  // a file of that name as well
        {"photos/.tmp", true},
        {"photos/node_modules", true},
        {"photos/__MACOSX", true},
        {"photos/_vti_cnf", true},
        {"photos/backup", false},
        {"C:\\Program Files\\App", true},  // backslashes read as separators
        {"C:\\Program Files", false},      // the location itself lacks the trailing separator
        {"C:\\PROGRAM FILES (X86)\\x\\a.jpg", true},
        {"/mnt/c/Windows/System32/a.png", true},
        {"/mnt/c/windows/SysWOW64/b", true},
        {"D:\\$Recycle.Bin\\S-1-5\\a.png", true},
        {"E:\\System Volume Information\\x", true},
        {"/data/ProgramData/pics", true},
        {"/data/ProgramDataX/pics", false},
        {"/home/me/windows/photos", false},
#ifndef _WIN32                                 // names that are raw bytes exist on POSIX only
        {"/photos/\xff/.git", true},           // a Unicode name is enough for the name rule
        {"/program files/\xff/a.jpg", false},  // the whole path is not Unicode: not excluded
        {"/photos/\xff", false},
#endif
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_excluded_entry(path_from_utf8(c.path)), c.expected) << c.path;
    }
}

TEST(InputRules, JunkFilesByNameAndByExcludedAncestor) {
    struct Case {
        std::string path;
        bool expected;
    };
    const Case cases[] = {
        {"photos/~$draft.jpg", true},
        {"photos/photo.jpg~", true},
        {"photos/desktop.ini", true},
        {"photos/Desktop.ini", false},
        {"photos/.DS_Store", true},
        {"photos/Thumbs.db", true},
        {"photos/a.TMP", true},
        {"photos/a.jpg.Bak", true},
        {"photos/a.orig", true},
        {"photos/a.old", true},
        {"photos/a.swp", true},
        {"photos/a.lock", true},
        {"photos/photo.JPG", false},
        {"photos/old.jpg", false},
        {"photo.jpg", false},
        {"/photo.jpg", false},
        {"photos/_backup/a.jpg", true},
        {"photos/_backup/2024/a.jpg", true},
        {".git/a.png", true},
        {"/srv/node_modules/pkg/a.png", true},
        {"/mnt/c/Program Files/App/a.jpg", true},       // ancestor "/mnt/c/program files/app" is protected
        {"/mnt/c/Program Files/a.jpg", false},          // no ancestor holds "/program files/"
#ifndef _WIN32                                          // names that are raw bytes exist on POSIX only
        {"photos/\xff~.jpg", false},                    // name rules need a Unicode name
        {"_backup/\xff.jpg", true},                     // ancestor rules still apply
        {"/mnt/c/Program Files/App/\xff/a.jpg", true},  // a shorter ancestor is Unicode
        {"/mnt/c/Program Files/\xff/a.jpg", false},
#endif
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_junk_file(path_from_utf8(c.path)), c.expected) << c.path;
    }
}

// The ancestor rule must agree with asking is_excluded_entry for every
// ancestor in turn, whatever mix of names, separators, cases and bad bytes.
TEST(InputRules, AncestorRuleAgreesWithCheckingEveryAncestor) {
    const std::string parts[] = {"/",   "photos", "_backup", ".git", "\xce\xa3", "Program Files", "PROGRAMDATA",
                                 "App", "\\",     "//",      "\xff", "\xc3\xa9", "\xe2\x84\xaa",  "c:"};
    const auto by_every_ancestor = [](const fs::path& file) {
        for (fs::path a = file.parent_path(); !a.empty(); a = a.parent_path()) {
            if (is_excluded_entry(a)) return true;
            if (a == a.parent_path()) break;
        }
        return false;
    };
    std::size_t excluded = 0;
    for (const auto& p1 : parts) {
        for (const auto& p2 : parts) {
            for (const auto& p3 : parts) {
                for (const auto& p4 : parts) {
                    const fs::path file = p1 + "/" + p2 + "/" + p3 + "/" + p4 + "/a.jpg";
                    const bool expected = by_every_ancestor(file);
                    excluded += expected;
                    ASSERT_EQ(is_junk_file(file), expected) << path_display(file);
                }
            }
        }
    }
    EXPECT_GT(excluded, 0u);
}

// --- collection over real trees -------------------------------------------

using test::RecordingSink;

// The scanned counts of the "collecting" events, in order; -1 marks any
// other event.
std::vector<std::int64_t> scanned(const RecordingSink& sink) {
    std::vector<std::int64_t> out;
    for (const auto& e : sink.events()) {
        const auto* c = std::get_if<CollectingEvent>(&e);
        out.push_back(c ? static_cast<std::int64_t>(c->scanned) : -1);
    }
    return out;
}

// The last event, when it is a "collecting" one.
std::optional<CollectingEvent> last_collecting(const RecordingSink& sink) {
    const std::vector<ProgressEvent> events = sink.events();
    if (events.empty()) return std::nullopt;
    const auto* c = std::get_if<CollectingEvent>(&events.back());
    if (c == nullptr) return std::nullopt;
    return *c;
}

class InputCollection : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
#ifdef _WIN32
        const fs::path parent = fs::temp_directory_path();
#else
        // Reachable by the unprivileged user some tests run a walk as.
        const fs::path parent = test::reachable_temp_folder();
#endif
        root_ = parent / ("pixlane-collect-" + std::string(info->name()) + "-" +
                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root_ / "locked", fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }

    // Creates a file of `size` bytes (sparse, so large sizes cost nothing).
    fs::path file(const std::string& relative, std::uint64_t size = 1) {
        const fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p).put('x');
        fs::resize_file(p, size);
        return p;
    }
    fs::path dir(const std::string& relative) {
        const fs::path p = root_ / relative;
        fs::create_directories(p);
        return p;
    }

    std::vector<fs::path> collect(const std::vector<fs::path>& inputs, bool recursive, FormatFilter filter = {}) {
        BatchSettings settings;
        settings.recursive = recursive;
        settings.format_filter = filter;
        return paths(collect_inputs(inputs, settings, sink_).files);
    }

    static std::vector<fs::path> paths(const std::vector<WorkItem>& items) {
        std::vector<fs::path> v;
        for (const WorkItem& item : items) v.push_back(item.path);
        return v;
    }

    static std::vector<fs::path> sorted(std::vector<fs::path> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    fs::path root_;
    RecordingSink sink_;
};

TEST_F(InputCollection, FolderWalkRespectsDepthAndCountsEveryFile) {
    const fs::path a = file("a.jpg");
    const fs::path b = file("b.PNG");
    file("notes.txt");
    const fs::path c = file("sub/c.gif");
    const fs::path d = file("sub/deep/d.webp");
    file("sub/deep/e.bmp");

    // Own entries only: subfolders are neither entered nor counted.
    EXPECT_EQ(sorted(collect({root_}, false)), sorted({a, b}));
    EXPECT_EQ(scanned(sink_), (std::vector<std::int64_t>{3}));

    RecordingSink all_levels;
    BatchSettings settings;
    settings.recursive = true;
    EXPECT_EQ(sorted(paths(collect_inputs({root_}, settings, all_levels).files)), sorted({a, b, c, d}));
    EXPECT_EQ(scanned(all_levels), (std::vector<std::int64_t>{6}));
}

TEST_F(InputCollection, WalkIsDepthFirstWithEachFolderBeforeItsContents) {
    // One entry per folder so the listing order of the file system cannot vary.
    const fs::path a = file("x/a.jpg");
    const fs::path b = file("x/y/b.jpg");
    const fs::path c = file("x/y/z/c.jpg");
    EXPECT_EQ(collect({root_}, true), (std::vector<fs::path>{a, b, c}));
}

TEST_F(InputCollection, ExcludedFoldersJunkNamesAndFilteredFormatsAreLeftOut) {
    file("_backup/old.jpg");
    file("2024/_backup/older.jpg");
    file(".git/objects/x.png");
    file("node_modules/pkg/icon.png");
    file("Program Files/App/app.jpg");
    file("Program Files/top.jpg");
    file("Thumbs.db");
    const fs::path kept_jpg = file("photo.JPG");
    const fs::path kept_nested = file("2024/trip.jfif");
    file("~$draft.jpg");
    file("photo.jpg~");
    file("photo.jpg.bak");
    file(".png");
    file("anim.gif");  // gif switched off

    const auto got = collect({root_}, true, only(true, true, false, true));
    EXPECT_EQ(sorted(got), sorted({kept_jpg, kept_nested}));
    // Counted: photo.JPG, trip.jfif, ~$draft.jpg, photo.jpg~, photo.jpg.bak,
    // .png, anim.gif. Excluded entries are pruned before counting.
    EXPECT_EQ(scanned(sink_), (std::vector<std::int64_t>{7}));
}

TEST_F(InputCollection, ExcludedStartingFolderAndFilesBelowProtectedFolders) {
    const fs::path git = dir("repo/.git");
    file("repo/.git/a.png");
    const fs::path protected_file = file("Program Files/App/a.jpg");

    // A starting folder that is itself excluded yields nothing and counts nothing.
    EXPECT_TRUE(collect({git}, true).empty());
    // A file given directly is counted; its protected ancestor keeps it out.
    EXPECT_TRUE(collect({protected_file}, false).empty());
    // Walking the protected folder's parent prunes "Program Files/App".
    EXPECT_TRUE(collect({root_ / "Program Files"}, true).empty());
    EXPECT_EQ(scanned(sink_), (std::vector<std::int64_t>{0, 1, 0}));
}

#ifndef _WIN32  // symbolic links: creating them needs a privilege on Windows
TEST_F(InputCollection, LinksInsideTheTreeAreNotEnteredButALinkedStartingFolderIs) {
    const fs::path inside = file("tree/real/a.jpg");
    const fs::path outside = file("outside/o.png");
    fs::create_directory_symlink(root_ / "outside", root_ / "tree/linked");
    fs::create_symlink(root_ / "nowhere.jpg", root_ / "tree/broken.jpg");

    // The linked folder is not entered; the broken link cannot be examined.
    EXPECT_EQ(collect({root_ / "tree"}, true), (std::vector<fs::path>{inside}));
    // Given as the starting folder, the link is followed; paths keep the
    // spelling through the link.
    EXPECT_EQ(collect({root_ / "tree/linked"}, true), (std::vector<fs::path>{root_ / "tree/linked/o.png"}));
    EXPECT_EQ(scanned(sink_), (std::vector<std::int64_t>{1, 1}));
    EXPECT_TRUE(fs::exists(outside));
}
#endif

#ifndef _WIN32  // symbolic links: creating them needs a privilege on Windows
TEST_F(InputCollection, SameFileReachedTwiceIsCollectedOnceInFirstPlace) {
    const fs::path a = file("photos/a.jpg");
    const fs::path b = file("photos/sub/b.png");
    fs::create_directory_symlink(root_ / "photos", root_ / "alias");
    fs::create_symlink(a, root_ / "photos/sub/a-link.jpg");

    const auto got =
        collect({b, a, a, root_ / "photos", root_ / "photos/sub", root_ / "alias", root_ / "nonexistent.jpg"}, true);
    EXPECT_EQ(got, (std::vector<fs::path>{b, a}));
    // Duplicates still count as scanned: 3 direct + 3 in photos (a, b, a-link)
    // + 2 in photos/sub + 3 through the alias.
    EXPECT_EQ(scanned(sink_), (std::vector<std::int64_t>{11}));
}
#endif

TEST_F(InputCollection, MissingInputsAreIgnoredAndTheFinalCountIsStillReported) {
    EXPECT_TRUE(collect({root_ / "missing.jpg", root_ / "missing-folder"}, true).empty());
    EXPECT_EQ(scanned(sink_), (std::vector<std::int64_t>{0}));
}

#ifndef _WIN32  // names that are raw bytes exist on POSIX only
TEST_F(InputCollection, NamesThatAreNotUnicodeAreCollectedByTheirExtension) {
    const fs::path odd = file("\xff\xfe-photo.jpg");
    file("photo.\xff");
    const fs::path odd_dir_file = file("\xc3(/b.png");
    EXPECT_EQ(sorted(collect({root_}, true)), sorted({odd, odd_dir_file}));
    EXPECT_EQ(scanned(sink_), (std::vector<std::int64_t>{3}));
}
#endif

TEST_F(InputCollection, CollectingIsReportedEvery250MsWhileWalking) {
    const fs::path d1 = file("direct/one.jpg");
    const fs::path d2 = file("direct/two.jpg");
    for (int i = 0; i < 7; ++i) file(std::string("walked/").append(std::to_string(i)).append(".jpg"));

    // Each reading of the clock moves it on by 100 ms.
    auto now = std::chrono::steady_clock::time_point{};
    const CollectionClock clock = [&] { return now += std::chrono::milliseconds(100); };
    BatchSettings settings;
    const auto got = collect_inputs({d1, d2, root_ / "walked"}, settings, sink_, clock);
    EXPECT_EQ(got.files.size(), 9u);
    // Named files are counted without the check; walked files 3..9 are met
    // at 200, 300, ... ms after the start: reports at 5 (400 ms) and 8 (700 ms),
    // then the final count.
    EXPECT_EQ(scanned(sink_), (std::vector<std::int64_t>{5, 8, 9}));
}

TEST_F(InputCollection, TheLastReportCarriesTheCountAndAnEmptyCollectionSaysWhy) {
    file("photos/a.png");
    file("photos/b.gif");
    file("photos/notes.txt");
    file("photos/_backup/c.jpg");
    file("photos/~$d.jpg");
    dir("empty");
    const FormatFilter jpeg_only = only(true, false, false, false);
    struct Case {
        const char* what;
        std::vector<fs::path> inputs;
        FormatFilter filter;
        std::uint64_t collected;
        std::optional<EmptyBatchReason> why;
    };
    const Case cases[] = {
        {"images found", {root_ / "photos"}, {}, 2, std::nullopt},
        {"no input", {}, {}, 0, EmptyBatchReason::NoImage},
        {"missing path", {root_ / "gone"}, {}, 0, EmptyBatchReason::NoSuchPath},
        {"two missing paths", {root_ / "gone", root_ / "gone.jpg"}, {}, 0, EmptyBatchReason::NoSuchPath},
        {"empty folder", {root_ / "empty"}, {}, 0, EmptyBatchReason::NoImage},
        {"missing and empty", {root_ / "gone", root_ / "empty"}, {}, 0, EmptyBatchReason::NoImage},
        {"no image file", {root_ / "photos/notes.txt"}, {}, 0, EmptyBatchReason::NoImage},
        // Images only in a backup folder or under a lock-file name were never
        // candidates: nothing for the filter to turn away.
        {"format filter", {root_ / "photos"}, jpeg_only, 0, EmptyBatchReason::FormatFilter},
        {"backup and lock files only",
         {root_ / "photos/_backup", root_ / "photos/~$d.jpg"},
         {},
         0,
         EmptyBatchReason::NoImage},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        BatchSettings settings;
        settings.format_filter = c.filter;
        settings.recursive = false;
        const CollectedInputs got = collect_inputs(c.inputs, settings, sink);
        EXPECT_EQ(got.files.size(), c.collected) << c.what;
        EXPECT_EQ(got.why_empty, c.why) << c.what;
        const auto last = last_collecting(sink);
        ASSERT_TRUE(last.has_value()) << c.what;
        EXPECT_EQ(last->collected, c.collected) << c.what;
    }
}

#ifndef _WIN32  // POSIX permissions and another user
TEST_F(InputCollection, UnreadableFolderIsSkippedAndTheWalkGoesOn) {
    const fs::path a = file("a.jpg");
    const fs::path c = file("z/c.jpg");
    file("locked/b.jpg");
    fs::permissions(root_ / "locked", fs::perms::none);
    const auto walk_skips_locked = [&] {
        RecordingSink sink;
        BatchSettings settings;
        settings.recursive = true;
        return sorted(paths(collect_inputs({root_}, settings, sink).files)) == sorted({a, c}) &&
               scanned(sink) == std::vector<std::int64_t>{2};
    };
    // The superuser reads every folder, so the walk runs as an unprivileged
    // user, who must be able to reach everything but the locked folder.
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(root_, readable);
    fs::permissions(root_ / "z", readable);
    fs::permissions(a, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(c, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Result<std::string> walked = test::run_unprivileged(
        [&]() -> Result<std::string> { return std::string(walk_skips_locked() ? "skipped" : "not skipped"); });
    ASSERT_TRUE(walked.ok()) << walked.error();
    EXPECT_EQ(walked.value(), "skipped");
}

TEST_F(InputCollection, PathsPastTheSystemLimitAreLeftOutAndCounted) {
    // 4096 bytes, the terminating zero included, on Linux. The chain ends in
    // a folder 3950 bytes deep: a short name there still fits, a long name
    // or a subfolder crosses the limit.
    constexpr std::size_t kLimit = 4096;
    constexpr std::size_t kLastFitting = 3950;
    test::FolderChain chain(root_);
    while (chain.path().native().size() + 1 + 200 + 1 < kLastFitting) chain.descend(std::string(200, 'd'));
    chain.descend(std::string(kLastFitting - chain.path().native().size() - 1, 'e'));
    ASSERT_EQ(chain.path().native().size(), kLastFitting);
    const std::string long_stem(150, 'f');
    chain.write("ok.png", "x");
    chain.write(long_stem + ".png", "x");         // an image: left out and counted
    chain.write(long_stem + ".txt", "x");         // never a candidate: not counted
    chain.write("~$" + long_stem + ".jpg", "x");  // a lock file's name: not counted
    chain.descend(std::string(200, 'g'));         // a folder that cannot be entered: counted
    chain.write("below.jpg", "x");
    ASSERT_GE(chain.path().native().size(), kLimit);

    BatchSettings settings;
    settings.recursive = true;
    RecordingSink sink;
    const CollectedInputs got = collect_inputs({root_}, settings, sink);
    ASSERT_EQ(got.files.size(), 1u);
    EXPECT_EQ(got.files[0].path.filename(), "ok.png");
    const auto last = last_collecting(sink);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->too_long_paths, 2u);
    EXPECT_EQ(last->scanned, 1u);
}
#endif

// --- sizing, size limit, order ---------------------------------------------

using WorkListSizing = InputCollection;

TEST_F(WorkListSizing, SizesFromTheWalkAndALimitThatKeepsExactlyTheLimit) {
    const fs::path at_limit = file("at.jpg", 5'242'880);
    const fs::path over = file("over.jpg", 5'242'881);
    const fs::path empty = file("empty.jpg", 0);
    const fs::path named = file("sub/named.png", 7);
    BatchSettings settings;
    const std::vector<WorkItem> collected = collect_inputs({root_, named}, settings, sink_).files;

    // Each file keeps the folder the walk found it in; a file named by the
    // user has none.
    const std::optional<platform::FileIdentity> in_root = platform::file_identity(root_);
    ASSERT_TRUE(in_root);
    const SizedWorkList limited = limit_and_order(collected, 5);
    EXPECT_EQ(limited.items,
              (std::vector<WorkItem>{{at_limit, 5'242'880, in_root}, {named, 7, std::nullopt}, {empty, 0, in_root}}));
    EXPECT_EQ(limited.skipped_large, 1u);

    const SizedWorkList unlimited = limit_and_order(collected, 0);
    EXPECT_EQ(unlimited.items, (std::vector<WorkItem>{{over, 5'242'881, in_root},
                                                      {at_limit, 5'242'880, in_root},
                                                      {named, 7, std::nullopt},
                                                      {empty, 0, in_root}}));
    EXPECT_EQ(unlimited.skipped_large, 0u);
    // A limit whose byte count does not fit 64 bits saturates instead of
    // wrapping around to 0.
    const SizedWorkList huge = limit_and_order(collected, std::uint64_t{1} << 44);
    EXPECT_EQ(huge.items.size(), 4u);
    EXPECT_EQ(huge.skipped_large, 0u);
    EXPECT_EQ(limit_and_order(collected, std::numeric_limits<std::uint64_t>::max()).skipped_large, 0u);
}

TEST_F(WorkListSizing, LargestFirstWithEqualSizesInCollectedOrder) {
    // Enough files for any sort to take its general path.
    std::vector<WorkItem> collected;
    for (int i = 0; i < 40; ++i) {
        collected.push_back(
            {root_ / std::to_string(i).append(".png"), static_cast<std::uint64_t>(100 * (1 + i % 3)), std::nullopt});
    }
    const SizedWorkList list = limit_and_order(collected, 0);
    ASSERT_EQ(list.items.size(), collected.size());
    const auto position = [&](const WorkItem& item) { return std::find(collected.begin(), collected.end(), item); };
    for (std::size_t i = 1; i < list.items.size(); ++i) {
        const WorkItem& prev = list.items[i - 1];
        const WorkItem& cur = list.items[i];
        ASSERT_GE(prev.size, cur.size) << i;
        if (prev.size == cur.size) {
            ASSERT_LT(position(prev), position(cur)) << i;
        }
    }
    EXPECT_EQ(list.items.front().size, 300u);
    EXPECT_EQ(list.items.back().size, 100u);
}

}  // namespace
}  // namespace pixlane
