// The real executable on a folder of Japanese names, as a Windows user has
// them: in-place replacement with backups, file times, a read-only original,
// a path past 260 characters, conversions that never overwrite, two
// conversions wanting one name, and the console lines as the bytes a pipe
// receives.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/buffers.h"
#include "support/os_error_text.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"
#include "util/text.h"

namespace pixlane {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// 2020-01-02 03:04:05 UTC and a day later, in FILETIME units.
constexpr std::uint64_t kCreated = 132224486450000000ULL;
constexpr std::uint64_t kModified = kCreated + 864'000'000'000ULL;

#ifdef _WIN32
// Wine runs these tests here. Under it, Linux keeps no creation time and
// the superuser's rename replaces a read-only file, as on Linux.
bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
bool creation_time_is_kept() { return !under_wine(); }
// Windows refuses to rename onto a read-only file.
bool read_only_is_replaced() { return under_wine(); }
#else
bool creation_time_is_kept() { return false; }  // Linux cannot set one
// On POSIX the folder decides, not the file.
bool read_only_is_replaced() { return true; }
#endif

std::string photo_jpeg() {
    const auto b = test::jpeg_bytes(test::gradient_image(96, 64, ChannelLayout::Rgb), 98);
    return std::string(b.begin(), b.end());
}

std::string photo_png() {
    const auto b = test::png_bytes(test::gradient_image(80, 60, ChannelLayout::Rgb));
    return std::string(b.begin(), b.end());
}

fs::path put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    test::write_bytes(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(platform::set_access_and_write_times(path, kModified, kModified));
    platform::set_creation_time(path, kCreated);
    return path;
}

test::ProcessResult pixlane(std::vector<std::string> args) {
    args.insert(args.begin(), PIXLANE_EXE);
    return test::run_process(args);
}

// "  [i/n] OK <path> (<before>→<after> bytes, -<saved> bytes)" for a file that shrank.
std::string ok_line(std::size_t i, std::size_t n, const fs::path& path, std::size_t before) {
    const std::uint64_t after = platform::file_size(path).value_or(0);
    return "  [" + std::to_string(i) + "/" + std::to_string(n) + "] OK " + path_display(path) + " (" +
           std::to_string(before) + "→" + std::to_string(after) + " bytes, -" + std::to_string(before - after) +
           " bytes)";
}

TEST(ConsoleFiles, JapaneseNamesAreReplacedWithBackupsTimesAndExactLines) {
    const ScratchDir dir;
    const fs::path folder = dir.path() / path_from_utf8("写真 2026");
    const std::string jpeg = photo_jpeg();
    const std::string png = photo_png();
    const fs::path sea = put(folder / path_from_utf8("夏の海.jpg"), jpeg);
    const fs::path flower = put(folder / path_from_utf8("桜🌸.png"), png);
    fs::path deep = folder;
    while (deep.native().size() < 280) deep /= path_from_utf8("とても長いフォルダの名前_とても長いフォルダの名前_0123456789");
    const fs::path distant = put(deep / path_from_utf8("遠く.jpg"), jpeg);
    ASSERT_GT(distant.native().size(), 260u);
    const fs::path locked = put(folder / path_from_utf8("読み取り専用.jpg"), jpeg);
    fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    // One worker: the lines come in the order of the work list (largest first).
    const auto run = pixlane({"-q", "mid", "-b", "-r", "--threads", "1", *path_text(folder)});
    fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");

    // Replaced in place, kept for the user in _backup; times as they were.
    for (const fs::path& path : {sea, distant, flower}) {
        SCOPED_TRACE(path_display(path));
        if (path != flower) {
            EXPECT_LT(test::read_all(path).size(), jpeg.size());
            EXPECT_TRUE(test::read_all(path.parent_path() / "_backup" / path.filename()) == jpeg);
        }
        const auto times = platform::read_file_times(path);
        ASSERT_TRUE(times);
        EXPECT_EQ(times->last_write, kModified);
        if (creation_time_is_kept()) {
            EXPECT_EQ(times->creation, kCreated);
        }
    }
    // A PNG that cannot shrink is kept as it was.
    EXPECT_TRUE(test::read_all(flower) == png);
    EXPECT_TRUE(test::read_all(folder / "_backup" / locked.filename()) == jpeg);
    if (read_only_is_replaced()) {
        EXPECT_LT(test::read_all(locked).size(), jpeg.size());
    } else {
        EXPECT_TRUE(test::read_all(locked) == jpeg);
    }

    // The console lines, byte for byte as the pipe received them (UTF-8).
    // Progress lines are throttled: the last file's always comes, and a
    // failure's; the position is all the order of equal sizes leaves open.
    const std::vector<std::string> lines = test::split_lines(run.err);
    ASSERT_GE(lines.size(), 4u) << run.err;
    EXPECT_EQ(lines[0], "[Pixlane] 処理対象 4 ファイル");
    EXPECT_EQ(lines[1], "[Pixlane] 開始: 4 ファイル (1並列・サイズ降順)");
    const std::string locked_line = read_only_is_replaced()
                                        ? ok_line(0, 4, locked, jpeg.size())
                                        : "  [0/4] NG " + path_display(locked) + " (" + std::to_string(jpeg.size()) +
                                              "→0 bytes, -" + std::to_string(jpeg.size()) + " bytes)";
    const std::string kept_line = "  [0/4] OK " + path_display(flower) + " (" + std::to_string(png.size()) + "→" +
                                  std::to_string(png.size()) + " bytes, +0 bytes)";
    const std::vector<std::string> expected = {ok_line(0, 4, sea, jpeg.size()), ok_line(0, 4, distant, jpeg.size()),
                                               kept_line, locked_line};
    const auto after_index = [](const std::string& line) { return line.substr(line.find(']')); };
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("    ERR: ", 0) == 0) {
            EXPECT_TRUE(test::ends_in_os_error(lines[i], "    ERR: 一時ファイル置換失敗: " + path_display(locked)))
                << lines[i];
            continue;
        }
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                                [&](const std::string& e) { return after_index(e) == after_index(lines[i]); }))
            << lines[i];
    }
    EXPECT_EQ(lines[lines.size() - 2].rfind("  [4/4] ", 0), 0u) << run.err;
    EXPECT_EQ(lines.back().rfind(read_only_is_replaced() ? "[Pixlane] 完了: 成功4 / 失敗0 / 元保持1 / 合計4 / "
                                                         : "[Pixlane] 完了: 成功3 / 失敗1 / 元保持1 / 合計4 / ",
                                 0),
              0u)
        << lines.back();
}

TEST(ConsoleFiles, ConversionNeverOverwritesAFileOfTheNewName) {
    const ScratchDir dir;
    const fs::path folder = dir.path() / path_from_utf8("変換");
    const fs::path flower = put(folder / path_from_utf8("花.png"), photo_png());
    const fs::path theirs = put(folder / path_from_utf8("花.webp"), "not ours");
    const fs::path sky = put(folder / path_from_utf8("空.png"), photo_png());

    const auto run = pixlane({"-f", "webp", "--threads", "1", *path_text(folder)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::read_all(theirs), "not ours");
    EXPECT_TRUE(test::read_all(flower) == photo_png());
    EXPECT_NE(run.err.find("出力先が既に存在: " + path_display(theirs)), std::string::npos) << run.err;
    const fs::path converted = folder / path_from_utf8("空.webp");
    const test::Rgba8 webp = test::decode_rgba8(test::read_bytes(converted));
    EXPECT_EQ(webp.pixels, test::decode_rgba8(test::read_bytes(sky)).pixels);
}

std::string bytes_of(const test::Bytes& b) { return std::string(b.begin(), b.end()); }

// Two conversions want one name, or a name an input of the batch already
// holds: whoever owns it, and what the other is told, must not depend on
// the worker count or on which file finishes first.
class ConversionNameClash : public testing::TestWithParam<int> {};

TEST_P(ConversionNameClash, OwnerIsTheSameEveryRunAndTheLoserIsToldWho) {
    // a.png is the larger, so it runs first; a.jpg comes first by name.
    const std::string a_jpg = bytes_of(test::jpeg_bytes(test::gradient_image(48, 32, ChannelLayout::Rgb), 90));
    const std::string a_png = bytes_of(test::png_bytes(test::noise_image(64, 64, ChannelLayout::Rgb, 8, 7)));
    ASSERT_GT(a_png.size(), a_jpg.size());
    const std::string b_png = bytes_of(test::png_bytes(test::noise_image(40, 40, ChannelLayout::Rgb, 8, 3)));
    const std::string b_webp = bytes_of(test::webp_lossless_bytes(test::gradient_image(30, 20, ChannelLayout::Rgb)));

    for (int run_number = 0; run_number < 3; ++run_number) {
        SCOPED_TRACE("run " + std::to_string(run_number));
        const ScratchDir dir;
        const fs::path folder = dir.path() / path_from_utf8("重複");
        const fs::path jpg = put(folder / "a.jpg", a_jpg);
        const fs::path png = put(folder / "a.png", a_png);
        const fs::path other = put(folder / "b.png", b_png);
        const fs::path existing = put(folder / "b.webp", b_webp);
        const test::Rgba8 existing_pixels = test::decode_rgba8(test::read_bytes(existing));

        const auto run = pixlane({"-f", "webp", "--threads", std::to_string(GetParam()), *path_text(folder)});
        ASSERT_EQ(run.status, 0) << run.err;

        std::vector<std::string> errors;
        for (const std::string& line : test::split_lines(run.err)) {
            if (line.rfind("    ERR: ", 0) == 0) errors.push_back(line);
        }
        std::sort(errors.begin(), errors.end());
        const std::vector<std::string> expected = {
            "    ERR: 出力先が既に存在: " + path_display(folder / "a.webp") + "（" + path_display(jpg) +
                " の出力と重複）",
            "    ERR: 出力先が既に存在: " + path_display(existing),
        };
        EXPECT_EQ(errors, expected) << run.err;
        for (const fs::path& loser : {png, other}) {
            EXPECT_NE(run.err.find("] NG " + path_display(loser) + " ("), std::string::npos) << run.err;
        }
        EXPECT_NE(run.err.find("[Pixlane] 完了: 成功2 / 失敗2 / "), std::string::npos) << run.err;

        // The owner's picture is in a.webp (lossy: close to it, not equal);
        // the losers' sources are as they were.
        const test::Rgba8 converted = test::decode_rgba8(test::read_bytes(folder / "a.webp"));
        const test::Rgba8 source = test::decode_rgba8(test::read_bytes(jpg));
        ASSERT_EQ(converted.width, source.width);
        ASSERT_EQ(converted.pixels.size(), source.pixels.size());
        long difference = 0;
        for (std::size_t i = 0; i < source.pixels.size(); ++i)
            difference += std::abs(converted.pixels[i] - source.pixels[i]);
        EXPECT_LT(difference, static_cast<long>(source.pixels.size()) * 3) << "mean difference of 3 levels or more";
        EXPECT_TRUE(test::read_all(png) == a_png);
        EXPECT_TRUE(test::read_all(other) == b_png);
        EXPECT_EQ(test::decode_rgba8(test::read_bytes(existing)).pixels, existing_pixels.pixels);
        EXPECT_EQ(test::temp_files_in(folder), std::set<std::string>{});
    }
}

// Files the user named like temporary files are theirs: a batch writing
// beside them, its backups and conversions included, leaves each byte for
// byte and leaves no file of its own behind.
TEST(ConsoleFiles, UsersFilesOfTemporaryNamesStayAsTheyWere) {
    struct Case {
        const char* label;
        std::vector<std::string> options;
        const char* input;
        std::string bytes;
        std::vector<std::string> theirs;
        std::set<std::string> after;  // the folder's whole listing
    };
    const Case cases[] = {
        {"in place with backup",
         {"-q", "mid", "-b"},
         "a.jpg",
         photo_jpeg(),
         {"a.jpg.tmp", "a.jpg.exif.tmp", "_backup/a.jpg.tmp"},
         {"a.jpg", "a.jpg.tmp", "a.jpg.exif.tmp", "_backup", "_backup/a.jpg", "_backup/a.jpg.tmp"}},
        {"conversion",
         {"-q", "high", "-f", "webp"},
         "a.png",
         photo_png(),
         {"a.png.tmp", "a.webp.tmp", "a.webp.exif.tmp"},
         {"a.png", "a.png.tmp", "a.webp", "a.webp.tmp", "a.webp.exif.tmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ScratchDir dir;
        const fs::path input = put(dir / c.input, c.bytes);
        for (const std::string& name : c.theirs) put(dir / name, "the user's own " + name);
        std::vector<std::string> args = c.options;
        args.push_back(input.string());
        const test::ProcessResult run = pixlane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("[Pixlane] 完了: 成功1 / 失敗0"), std::string::npos) << run.err;
        for (const std::string& name : c.theirs) EXPECT_EQ(test::read_all(dir / name), "the user's own " + name);
        EXPECT_EQ(test::folder_listing(dir.path()), c.after);
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, ConversionNameClash, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& param_info) {
                             return std::to_string(param_info.param) + "_workers";
                         });

}  // namespace
}  // namespace pixlane
