// Command-line spellings of the settings and how a CliArgs becomes a
// BatchSettings.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "console/cli_settings.h"

namespace pixlane {
namespace {

// Feeds tables of option texts to the parsers for quality, format, metadata and the skip list,
// then checks how settings_from_cli joins their results with the plain number and flag members.
// Text parsers hand back a result that is either a value or an error, so each table says which
// side it expects. Error texts are compared whole, which pins the exact wording a user reads. The
// skip list has no error side: its parser always gives a filter. Each test builds its own input;
// the only thing shared is this message, used for the parser itself and again where it must win
// over later errors.
constexpr const char* kQualityError = "--qualityは very-high/high/mid/low/10-100";

TEST(CliSettings, QualitySpellings) {
    struct Case {
        const char* text;
        std::optional<Quality> expected;  // none: rejected
    };
    // Whole numbers up to 255 are accepted and then clamped to 10-100: 5 becomes 10, 101 and 255
    // become 100. From 256 on the text is rejected, not clamped, so 255 and 256 mark the border.
    // One leading plus and leading zeros are allowed; a minus, blanks and fractions are not.
    const Case cases[] = {
        {"VH", Quality::very_high()},
        {"Very-High", Quality::very_high()},
        {"veryhigh", Quality::very_high()},
        {"H", Quality::high()},
        {"HIGH", Quality::high()},
        {"m", Quality::mid()},
        {"Mid", Quality::mid()},
        {"L", Quality::low()},
        {"low", Quality::low()},
        {"5", Quality::custom(10)},
        {"0", Quality::custom(10)},
        {"10", Quality::custom(10)},
        {"+75", Quality::custom(75)},
        {"075", Quality::custom(75)},
        {"100", Quality::custom(100)},
        {"101", Quality::custom(100)},
        {"250", Quality::custom(100)},
        {"255", Quality::custom(100)},
        {"256", std::nullopt},
        {"1000", std::nullopt},
        {"-5", std::nullopt},
        {"7.5", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"++5", std::nullopt},
        {" 50", std::nullopt},
        {"ultra", std::nullopt},
        {"very high", std::nullopt},
        {"v", std::nullopt},
        {"\xEF\xBC\x95", std::nullopt},  // fullwidth digit five is no ASCII digit
        {"\xC4\xB0", std::nullopt},      // dotted capital I lower-cases to two characters
    };
    for (const auto& c : cases) {
        const auto q = parse_quality(c.text);
        // The optional picks the branch and also holds the expected value. The fatal ASSERT comes
        // first so that value() or error() is read only from a result that has it.
        if (c.expected) {
            ASSERT_TRUE(q.ok()) << c.text;
            EXPECT_EQ(q.value(), *c.expected) << c.text;
        } else {
            ASSERT_FALSE(q.ok()) << c.text;
            // The same message stands for every rejected text; it does not repeat what was typed.
            EXPECT_EQ(q.error(), kQualityError) << c.text;
        }
    }
}

TEST(CliSettings, FormatSpellings) {
    const std::pair<const char*, OutputFormat> accepted[] = {
        {"original", OutputFormat::Original}, {"ORIG", OutputFormat::Original}, {"Same", OutputFormat::Original},
        {"JPG", OutputFormat::Jpeg},          {"jpeg", OutputFormat::Jpeg},     {"Png", OutputFormat::Png},
        {"WEBP", OutputFormat::Webp},
    };
    for (const auto& [text, expected] : accepted) {
        const auto f = parse_output_format(text);
        ASSERT_TRUE(f.ok()) << text;
        EXPECT_EQ(f.value(), expected) << text;
    }
    // The message ends with the rejected text in lower case and otherwise untouched: "TIFF" gives
    // "tiff", an empty text leaves the message ending in its blank, and " png" gives two blanks in
    // a row because nothing is trimmed.
    const std::pair<const char*, const char*> rejected[] = {
        {"tiff", "--format不正: tiff"}, {"TIFF", "--format不正: tiff"}, {"", "--format不正: "},
        {" png", "--format不正:  png"}, {"ÉPS", "--format不正: éps"},  // lower-casing is not ASCII-only
    };
    for (const auto& [text, error] : rejected) {
        const auto f = parse_output_format(text);
        ASSERT_FALSE(f.ok()) << text;
        EXPECT_EQ(f.error(), error);
    }
}

TEST(CliSettings, MetadataSpellings) {
    const std::pair<const char*, MetadataMode> accepted[] = {
        {"keep", MetadataMode::KeepAll},
        {"KEEP-ALL", MetadataMode::KeepAll},
        {"strip-gps-camera", MetadataMode::StripGpsAndCamera},
        {"GPS-Camera", MetadataMode::StripGpsAndCamera},
        {"keep-date", MetadataMode::KeepDateOnly},
        {"date-only", MetadataMode::KeepDateOnly},
        {"Strip", MetadataMode::StripAll},
        {"strip-all", MetadataMode::StripAll},
    };
    for (const auto& [text, expected] : accepted) {
        const auto m = parse_metadata_mode(text);
        ASSERT_TRUE(m.ok()) << text;
        EXPECT_EQ(m.value(), expected) << text;
    }
    // Words are joined by hyphens only: "keep-all" is a spelling, "keep_all" is not.
    for (const char* text : {"keep_all", "Keep_All", "keep_date_only", "none"}) {
        const auto m = parse_metadata_mode(text);
        ASSERT_FALSE(m.ok()) << text;
        std::string lower = text;
        // Lower-casing byte by byte is enough for these ASCII texts. The cast to unsigned char is
        // needed because std::tolower is undefined for negative values other than EOF.
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(m.error(), "--metadata不正: " + lower);
    }
}

TEST(CliSettings, SkipList) {
    struct Case {
        std::optional<std::string> skip;
        // Members stand in the order JPEG, PNG, GIF, WebP, and true means the format is still
        // processed. Skipping "jpg" therefore clears the first one.
        FormatFilter expected;
    };
    // The text is split at commas and each piece is trimmed and compared without regard to case. "
    // PNG , gif,,foo" gives PNG, gif, an empty piece and foo; the last two change nothing. "png
    // gif" has no comma, so it is one unknown piece and PNG stays on.
    const Case cases[] = {
        {std::nullopt, {true, true, true, true}},
        {"", {true, true, true, true}},
        {" PNG , gif,,foo", {true, false, false, true}},
        {"jpg", {false, true, true, true}},
        {"JPEG,webp", {false, true, true, false}},
        {"jpe,jfif,png gif", {true, true, true, true}},             // unknown pieces are ignored
        {"\xE3\x80\x80webp\xC2\xA0\t", {true, true, true, false}},  // ideographic and no-break spaces trim too
        {"jpeg,png,gif,webp", {false, false, false, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_skip_list(c.skip), c.expected) << c.skip.value_or("<none>");
    }
}

TEST(CliSettings, DefaultsGiveTheConsoleSettings) {
    CliArgs args;
    // Only the input is set, so everything checked below comes from the defaults of CliArgs. The
    // next test leaves the inputs empty and still succeeds: the conversion does not check them.
    args.inputs = {"photos"};
    const auto s = settings_from_cli(args);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s.value().quality, Quality::high());
    EXPECT_EQ(s.value().output_format, OutputFormat::Original);
    EXPECT_EQ(s.value().metadata, MetadataMode::StripGpsAndCamera);
    // The first member is for the creation time, the second for the modification time. The command
    // line flags say "no", so an unset flag turns into true here.
    EXPECT_EQ(s.value().file_time, (FileTimeOptions{true, true, false}));
    EXPECT_FALSE(s.value().make_backup);
    EXPECT_FALSE(s.value().recursive);
    EXPECT_EQ(s.value().format_filter, (FormatFilter{true, true, true, true}));
    // The CPU percentage comes first, the thread count second.
    EXPECT_EQ(s.value().concurrency, (Concurrency{80, 0}));
    EXPECT_EQ(s.value().max_file_size_mb, 0u);
    EXPECT_FALSE(s.value().diagnostic_mode);
    EXPECT_EQ(s.value().per_file_timeout_sec, 60u);
}

// Each value set here differs from its default, so a member that is not carried over shows up as a
// mismatch.
TEST(CliSettings, EveryMemberIsCarriedOver) {
    CliArgs args;
    args.quality = "+42";
    args.format = "PNG";
    args.metadata = "strip";
    args.recursive = true;
    args.backup = true;
    args.no_preserve_creation = true;
    args.skip = "gif";
    args.threads = 3;
    args.cpu_percent = 0;
    args.max_size_mb = 12;
    args.per_file_timeout_sec = 0;
    const auto s = settings_from_cli(args);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s.value().quality, Quality::custom(42));
    EXPECT_EQ(s.value().output_format, OutputFormat::Png);
    EXPECT_EQ(s.value().metadata, MetadataMode::StripAll);
    EXPECT_EQ(s.value().file_time, (FileTimeOptions{false, true, false}));
    EXPECT_TRUE(s.value().make_backup);
    EXPECT_TRUE(s.value().recursive);
    EXPECT_EQ(s.value().format_filter, (FormatFilter{true, true, false, true}));
    // A percentage of 0 is passed on as given and does not fall back to the default of 80.
    EXPECT_EQ(s.value().concurrency, (Concurrency{0, 3}));
    EXPECT_EQ(s.value().max_file_size_mb, 12u);
    // Stays false with every option set; no member of CliArgs set here switches it on.
    EXPECT_FALSE(s.value().diagnostic_mode);
    EXPECT_EQ(s.value().per_file_timeout_sec, 0u);

    // Swaps the two flags on the same arguments, so that each is seen to act on its own member.
    // The other options are still the valid ones from above, which is why value() is read
    // directly.
    args.no_preserve_creation = false;
    args.no_preserve_modified = true;
    EXPECT_EQ(settings_from_cli(args).value().file_time, (FileTimeOptions{true, false, false}));
}

TEST(CliSettings, FirstInvalidTextOptionWins) {
    struct Case {
        const char* quality;
        const char* format;
        const char* metadata;
        const char* error;
    };
    // Each row repairs the option that failed in the row before, which shows the order of the
    // checks: quality, then format, then metadata. The first row has three bad texts and reports
    // only the first.
    const Case cases[] = {
        {"ultra", "tiff", "none", kQualityError},
        {"mid", "TIFF", "none", "--format不正: tiff"},
        {"mid", "png", "None", "--metadata不正: none"},
    };
    for (const auto& c : cases) {
        CliArgs args;
        args.quality = c.quality;
        args.format = c.format;
        args.metadata = c.metadata;
        const auto s = settings_from_cli(args);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), c.error);
    }
}

}  // namespace
}  // namespace pixlane
