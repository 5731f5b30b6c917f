/*
 * Turns the text options of a parsed command line into the typed settings a batch runs with.
 * settings_from_cli is the entry: it parses quality, format and metadata in that order and returns
 * the first error, then copies the remaining fields over. The name parsers lower-case their input
 * before comparing, so spelling is case-insensitive, and several aliases lead to one value. The
 * skip list is the lenient exception, since it cannot fail. No state is shared between calls.
 */
#include "console/cli_settings.h"

#include <cstdint>

#include "util/text.h"

namespace pixlane {
namespace {

constexpr const char* kQualityError = "--qualityは very-high/high/mid/low/10-100";
constexpr std::uint8_t kCustomMin = 10;
constexpr std::uint8_t kCustomMax = 100;

// Custom quality: one optional "+", then digits up to 255.
Result<Quality> custom_quality(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return Error{kQualityError};
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return Error{kQualityError};
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked at every digit, so value never exceeds 255 before the next multiplication and
        // cannot overflow however long the text is.
        if (value > 255) return Error{kQualityError};
    }
    const auto v = static_cast<std::uint8_t>(value);
    // Values that fit in a byte are clamped rather than refused: 5 becomes 10 and 200 becomes 100,
    // while 300 was already an error above.
    return Quality::custom(v < kCustomMin ? kCustomMin : v > kCustomMax ? kCustomMax : v);
}

// UTF-8 encodings of the characters with the Unicode White_Space property
// beyond ASCII.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character at the start (or end) of s; 0 if none.
std::size_t leading_space(std::string_view s) {
    if (!s.empty() && is_ascii_space(s.front())) return 1;
    for (const auto w : kWideSpaces) {
        if (s.starts_with(w)) return w.size();
    }
    return 0;
}

std::size_t trailing_space(std::string_view s) {
    if (!s.empty() && is_ascii_space(s.back())) return 1;
    // Each table entry starts with a UTF-8 lead byte, so in valid text a match at the end covers
    // one whole character and never the tail of another.
    for (const auto w : kWideSpaces) {
        if (s.ends_with(w)) return w.size();
    }
    return 0;
}

// Removes one character per step, 1 to 3 bytes long, until neither end matches. Text made only of
// spaces comes back empty.
std::string_view trim_unicode_space(std::string_view s) {
    while (const std::size_t n = leading_space(s)) s.remove_prefix(n);
    while (const std::size_t n = trailing_space(s)) s.remove_suffix(n);
    return s;
}

}  // namespace

Result<Quality> parse_quality(std::string_view text) {
    const std::string lower = unicode_lower(text);
    if (lower.empty()) return Error{kQualityError};
    if (lower == "h" || lower == "high") return Quality::high();
    if (lower == "m" || lower == "mid") return Quality::mid();
    if (lower == "l" || lower == "low") return Quality::low();
    if (lower == "vh" || lower == "veryhigh" || lower == "very-high") return Quality::very_high();
    // Only text that matched no name is tried as a number, so a misspelt name ends in the same
    // error as a bad number.
    return custom_quality(lower);
}

Result<OutputFormat> parse_output_format(std::string_view text) {
    const std::string lower = unicode_lower(text);
    if (lower == "original" || lower == "orig" || lower == "same") return OutputFormat::Original;
    if (lower == "jpg" || lower == "jpeg") return OutputFormat::Jpeg;
    if (lower == "png") return OutputFormat::Png;
    if (lower == "webp") return OutputFormat::Webp;
    return Error{"--format不正: " + utf8_lossy(lower)};
}

Result<MetadataMode> parse_metadata_mode(std::string_view text) {
    const std::string lower = unicode_lower(text);
    if (lower == "keep" || lower == "keep-all") return MetadataMode::KeepAll;
    if (lower == "strip-gps-camera" || lower == "gps-camera") return MetadataMode::StripGpsAndCamera;
    if (lower == "keep-date" || lower == "date-only") return MetadataMode::KeepDateOnly;
    if (lower == "strip" || lower == "strip-all") return MetadataMode::StripAll;
    return Error{"--metadata不正: " + utf8_lossy(lower)};
}

FormatFilter parse_skip_list(const std::optional<std::string>& skip) {
    FormatFilter filter;
    if (!skip) return filter;
    std::string_view rest = *skip;
    // Handles one name per pass. For "png, GIF" the passes see "png" and then " GIF", which is
    // trimmed and lower-cased to "gif". Without a further comma, substr takes the whole rest and
    // the loop ends after it. Unknown or empty names change nothing.
    while (true) {
        const auto comma = rest.find(',');
        const std::string name = unicode_lower(trim_unicode_space(rest.substr(0, comma)));
        if (name == "jpg" || name == "jpeg") filter.jpeg = false;
        if (name == "png") filter.png = false;
        if (name == "gif") filter.gif = false;
        if (name == "webp") filter.webp = false;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return filter;
}

Result<BatchSettings> settings_from_cli(const CliArgs& args) {
    auto quality = parse_quality(args.quality);
    if (!quality) return Error{quality.error()};
    auto format = parse_output_format(args.format);
    if (!format) return Error{format.error()};
    auto metadata = parse_metadata_mode(args.metadata);
    if (!metadata) return Error{metadata.error()};

    BatchSettings s;
    s.quality = quality.value();
    s.output_format = format.value();
    s.metadata = metadata.value();
    // The command line states what not to preserve and the settings state what to preserve, hence
    // the negations.
    s.file_time = FileTimeOptions{!args.no_preserve_creation, !args.no_preserve_modified, false};
    s.make_backup = args.backup;
    s.recursive = args.recursive;
    s.format_filter = parse_skip_list(args.skip);
    s.concurrency = Concurrency{args.cpu_percent, args.threads};
    s.max_file_size_mb = args.max_size_mb;
    s.diagnostic_mode = false;  // the console face has no diagnostic mode
    s.per_file_timeout_sec = args.per_file_timeout_sec;
    return s;
}

}  // namespace pixlane
