// The command line as a user meets it: the real executable for exit statuses
// and where text goes, parse_command_line for the parsed values.
#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "console/cli_options.h"
#include "support/run_process.h"
#include "util/text.h"

namespace pixlane {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Hides DISPLAY from the programs started while it lives.
class DisplayHidden {
public:
    // The variable is changed in this process, because a child started later inherits the
    // environment as it is at that moment. The object must therefore exist before the run.
    DisplayHidden() {
        // The text is copied before the next call, since getenv's pointer may not outlive a change
        // to the variable. An empty value after the equals sign makes _putenv remove the variable
        // rather than set it to nothing.
        if (const char* value = std::getenv("DISPLAY")) saved_ = value;
        _putenv("DISPLAY=");
    }
    // Runs on every way out of the scope, including the early return of a failed ASSERT, so later
    // tests see the display again.
    ~DisplayHidden() {
        if (!saved_.empty()) _putenv(("DISPLAY=" + saved_).c_str());
    }
    // A copy would put the variable back when it died, while the first object still needs it
    // hidden.
    DisplayHidden(const DisplayHidden&) = delete;
    DisplayHidden& operator=(const DisplayHidden&) = delete;

private:
    // Empty when there was no DISPLAY to begin with; the destructor then leaves it unset.
    std::string saved_;
};
#endif

// Compared with the whole of standard error, newline included, so any extra line fails the test.
constexpr const char* kQualityLine = "[Pixlane] エラー: --qualityは very-high/high/mid/low/10-100\n";

// An empty folder to run in, so that a run that gets as far as a batch finds
// nothing under the relative input names.
class CliExe : public ::testing::Test {
protected:
    // Takes the arguments without the program name and puts the executable in front. The list is
    // taken by value, so the caller's cases stay unchanged for use in failure labels.
    test::ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), PIXLANE_EXE);
        return test::run_process(args, dir_);
    }

    // Must be declared before dir_, which is initialised from it. GoogleTest builds a new fixture
    // for each test, so runs share a folder only within one test.
    test::ScratchDir scratch_;
    const fs::path& dir_ = scratch_.path();
};

TEST_F(CliExe, HelpAndVersionGoToStandardOutput) {
    const auto short_help = run({"-h"});
    EXPECT_EQ(short_help.status, 0);
    EXPECT_EQ(short_help.err, "");
    EXPECT_NE(short_help.out.find("Pixlane - 画像最適化(Vellumo代替)"), std::string::npos);
    EXPECT_NE(short_help.out.find("PER_FILE_TIMEOUT_SEC"), std::string::npos);
    EXPECT_NE(short_help.out.find("\"TIMEOUT: encode took > 60s\"としてerror記録・次へ進む。"), std::string::npos);

    // Help wins even after an input has been given: no batch is started and the status is still 0.
    const auto long_help = run({"x", "--help"});
    EXPECT_EQ(long_help.status, 0);
    EXPECT_EQ(long_help.err, "");
    EXPECT_NE(long_help.out.find(
                  "ローカル画像ファイル(JPG/PNG/GIF/WebP)を上書き圧縮する。\n数千〜数万ファイルの並列処理に対応。"),
              std::string::npos);
    EXPECT_NE(long_help.out.find("WebP出力: high / mid / low / 数値では非可逆"), std::string::npos);

    for (const char* flag : {"-V", "--version"}) {
        const auto version = run({flag});
        EXPECT_EQ(version.status, 0) << flag;
        EXPECT_EQ(version.out, "pixlane 0.1.0\n") << flag;
        EXPECT_EQ(version.err, "") << flag;
    }
}

// Each piece ties an option to its value name and default as one string. The defaults are also
// checked as parsed values in OnlyAPathGivesTheDefaults, so changing one means changing both
// tests.
TEST_F(CliExe, HelpListsEveryOptionWithValueNameAndDefault) {
    const auto help = run({"--help"});
    for (const char* piece :
         {"INPUTS", "-q,--quality QUALITY=high", "-f,--format FORMAT=original",
          "-m,--metadata METADATA=strip-gps-camera", "-r,--recursive", "-b,--backup", "--no-preserve-creation",
          "--no-preserve-modified", "--skip SKIP", "--threads THREADS=0", "--cpu-percent CPU_PERCENT=80",
          "--max-size-mb MAX_SIZE_MB=0", "--per-file-timeout-sec PER_FILE_TIMEOUT_SEC=60", "-V,--version",
          "クオリティ: very-high / high / mid / low / 10-100の数値",
          "処理対象から除外する形式(jpeg/png/gif/webp、カンマ区切り)"}) {
        EXPECT_NE(help.out.find(piece), std::string::npos) << piece;
    }
}

// These values are well formed as arguments but not accepted as settings, which gives status 1; a
// command line that cannot be parsed gives 2.
TEST_F(CliExe, SettingsErrorsAreOneLineWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // "-5" is taken as the value of -q, not as an unknown option, so it ends here with status 1.
    // TIFF is reported in lower case, and with both format and metadata wrong only the format is
    // named.
    const Case cases[] = {
        {{"-q", "ultra", "x"}, kQualityLine},
        {{"-q", "-5", "x"}, kQualityLine},
        {{"x", "--quality=256"}, kQualityLine},
        // Quality is checked first; the format error is not reported.
        {{"-q", "ultra", "-f", "tiff", "x"}, kQualityLine},
        {{"-f", "TIFF", "x"}, "[Pixlane] エラー: --format不正: tiff\n"},
        {{"-m", "keep_all", "-f", "tiff", "x"}, "[Pixlane] エラー: --format不正: tiff\n"},
        {{"-m", "keep_all", "x"}, "[Pixlane] エラー: --metadata不正: keep_all\n"},
    };
    for (const auto& c : cases) {
        const auto r = run(c.args);
        // The second argument serves as the label, so a new case needs at least two.
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1];
    }
}

TEST_F(CliExe, ParseErrorsGoToStandardErrorWithStatusTwo) {
    // The limits are tested from just outside: 256 for the percentage, where 255 is accepted
    // below, and 2^64 for the threads, where 2^64 - 1 is accepted. The repeated -q gives 2
    // although "a" is no quality either, so parsing fails before settings are checked.
    const std::vector<std::vector<std::string>> cases = {
        {"--quality", "mid"},  // no INPUTS
        {"--foo", "x"},        // unknown option
        {"x", "--threads"},    // value missing
        {"--cpu-percent", "256", "x"},
        {"--cpu-percent", "-1", "x"},
        {"--threads", "0x10", "x"},                  // no radix prefixes
        {"--threads", "-1", "x"},                    // must not wrap around
        {"--threads", "18446744073709551616", "x"},  // must not saturate
        {"--threads", "1e3", "x"},
        {"--threads", " 5", "x"},
        {"--threads", "+", "x"},
        {"--threads=", "x"},
        {"--max-size-mb", "5.0", "x"},
        {"--per-file-timeout-sec", "99999999999999999999", "x"},
        {"-q", "a", "-q", "b", "x"},
#ifndef _WIN32  // Windows arguments are UTF-16: they cannot hold stray bytes
        {"-q", "\xff", "x"},  // text options must be Unicode
        {"--skip", "png\xfe", "x"},
        {"--\xff", "x"},
#endif
    };
    for (const auto& args : cases) {
        const auto r = run(args);
        // Some arguments hold stray bytes, so the label is made printable first.
        const std::string label = utf8_lossy(args[0] + " " + args[1]);
        EXPECT_EQ(r.status, 2) << label << " " << r.start_error;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_FALSE(r.err.empty()) << label;
        // The message must stay valid UTF-8 even when the argument it complains about is not.
        EXPECT_TRUE(is_valid_utf8(r.err)) << label;
    }
}

TEST_F(CliExe, ValidOptionsRunTheBatch) {
    // None of these inputs exists in the scratch folder, so status 0 shows that the options were
    // accepted and that missing inputs are not an error. Names such as VH and jpg pass as other
    // spellings.
    const std::vector<std::vector<std::string>> cases = {
        {"x"},
        {"--threads", "+5", "x"},
        {"--threads", "18446744073709551615", "x"},
        {"--cpu-percent", "0", "x"},
        {"--cpu-percent", "255", "x"},
        {"-q", "VH", "-f", "jpg", "-m", "date-only", "-r", "-b", "--skip", "png,gif", "x", "y"},
        {"\xff\xfe-not-unicode"},  // paths may be any bytes
    };
    for (const auto& args : cases) {
        const auto r = run(args);
        // Only the first argument is used as the label, because some cases have just one.
        EXPECT_EQ(r.status, 0) << utf8_lossy(args[0]) << "\n" << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CliExe, NoArgumentsIsTheWindowFace) {
#ifdef _WIN32
    // Under Wine without a display (its X11 driver reads DISPLAY from the
    // environment a child inherits): no runtime and no dialog to show.
    const DisplayHidden hidden;
#endif
    // No display here: the window cannot open.
    const auto r = run({});
    // The same number as kWindowExitFailed, written out so that a change of the constant is
    // noticed here.
    EXPECT_EQ(r.status, 101);
    // Needed for the next check: with empty text, find gives npos and size() - 1 wraps to the same
    // value, so the comparison would pass.
    ASSERT_FALSE(r.err.empty());
    // The first newline is also the last character, which means exactly one complete line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.out, "");
}

// Parses in this process, with a program name in front because the parser expects one as its first
// element. On a CliExit it records a failure and returns default values, so the calling test goes
// on to its own checks; FAIL could not be used in a function that returns a value.
CliArgs parsed(std::vector<std::string> args) {
    args.insert(args.begin(), "pixlane");
    auto result = parse_command_line(args);
    if (auto* exit = std::get_if<CliExit>(&result)) {
        ADD_FAILURE() << "status " << exit->status << ": " << exit->err;
        return {};
    }
    return std::get<CliArgs>(result);
}

TEST(CliParse, OnlyAPathGivesTheDefaults) {
    const CliArgs a = parsed({"photos"});
    EXPECT_EQ(a.inputs, std::vector<fs::path>{"photos"});
    EXPECT_EQ(a.quality, "high");
    EXPECT_EQ(a.format, "original");
    EXPECT_EQ(a.metadata, "strip-gps-camera");
    EXPECT_FALSE(a.recursive || a.backup || a.no_preserve_creation || a.no_preserve_modified);
    // No --skip is kept apart from an empty one: the optional holds nothing.
    EXPECT_FALSE(a.skip.has_value());
    EXPECT_EQ(a.threads, 0u);
    EXPECT_EQ(a.cpu_percent, 80);
    EXPECT_EQ(a.max_size_mb, 0u);
    EXPECT_EQ(a.per_file_timeout_sec, 60u);
}

// Mixes the accepted forms: value as the next argument, value after an equals sign, two short
// flags in one (-rb), and inputs scattered between options.
TEST(CliParse, EveryOptionInAnyOrder) {
    const CliArgs a = parsed({"a.png",
                              "-q",
                              "mid",
                              "--format=webp",
                              "-m",
                              "strip",
                              "-rb",
                              "--no-preserve-creation",
                              "b\xff",
                              "--no-preserve-modified",
                              "--skip",
                              " PNG , gif,,foo",
                              "--threads",
                              "010",
                              "--cpu-percent",
                              "+7",
                              "--max-size-mb",
                              "18446744073709551615",
                              "--per-file-timeout-sec=100000",
                              "c"});
    // Inputs keep their order on the command line, and the stray byte goes through the same
    // conversion on both sides of the comparison.
    EXPECT_EQ(a.inputs, (std::vector<fs::path>{"a.png", path_from_utf8("b\xff"), "c"}));
    EXPECT_EQ(a.quality, "mid");
    EXPECT_EQ(a.format, "webp");
    EXPECT_EQ(a.metadata, "strip");
    EXPECT_TRUE(a.recursive && a.backup && a.no_preserve_creation && a.no_preserve_modified);
    // The parser hands the list over untouched: spaces, case, the empty entry and the unknown
    // "foo" are all still there.
    EXPECT_EQ(a.skip, " PNG , gif,,foo");
    EXPECT_EQ(a.threads, 10u);  // decimal, not octal
    EXPECT_EQ(a.cpu_percent, 7);
    EXPECT_EQ(a.max_size_mb, UINT64_MAX);
    EXPECT_EQ(a.per_file_timeout_sec, 100000u);
}

// Calls the parser directly, so the first element can be a path of the test's choosing; the usage
// line shows only its last part, pixlane-x.
TEST(CliParse, UsageErrorNamesTheOptionAndShowsUsage) {
    const auto result = parse_command_line({"/usr/bin/pixlane-x", "--threads", "0x10", "in"});
    const auto* exit = std::get_if<CliExit>(&result);
    // Has to stop the test on failure, since the pointer is dereferenced next.
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->status, 2);
    EXPECT_NE(exit->err.find("--threads"), std::string::npos) << exit->err;
    EXPECT_NE(exit->err.find("0x10"), std::string::npos) << exit->err;
    EXPECT_NE(exit->err.find("Usage: pixlane-x"), std::string::npos) << exit->err;
}

}  // namespace
}  // namespace pixlane
