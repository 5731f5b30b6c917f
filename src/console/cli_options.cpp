// Command-line definition and parsing. CLI11 does the option syntax, help and
// version output; integers are taken as text and checked here because CLI11
// also accepts hexadecimal, octal and wrapped negative numbers.
#include "console/cli_options.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <limits>
#include <memory>
#include <string_view>

#include "util/text.h"

namespace pixlane {
namespace {

constexpr const char* kName = "pixlane";
// Joined by the compiler, so PIXLANE_VERSION must be defined as a string literal.
constexpr const char* kVersionLine = "pixlane " PIXLANE_VERSION;
constexpr const char* kShortAbout = "Pixlane - 画像最適化(Vellumo代替)";
constexpr const char* kLongAbout =
    "ローカル画像ファイル(JPG/PNG/GIF/WebP)を上書き圧縮する。\n"
    "数千〜数万ファイルの並列処理に対応。\n"
    "WebP出力: high / mid / low / 数値では非可逆(JPEGと同じ品質値、透過部分は可逆)、"
    "very-high と可逆WebPの入力では可逆。品質が目標以下の非可逆WebPはそのまま残す。";
constexpr const char* kTimeoutHelp =
    "Fix #016: 1ファイル処理タイムアウト(秒)。0=無効、既定60、10-600推奨。 例: --per-file-timeout-sec 60 "
    "で重いPNG(74秒)が来ると60秒経過時に \"TIMEOUT: encode took > 60s\"としてerror記録・次へ進む。";

// Plain decimal with an optional leading "+", no sign otherwise, no spaces,
// no radix prefixes; none when the value does not fit below `max`.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
    // One plus sign is dropped: "+5" gives 5, while "++5" fails at the second sign and "+" alone
    // is left empty and rejected. Leading zeros are accepted, so "007" is 7.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value can neither wrap nor pass max. With max 255 and
        // 25 read so far, a 5 passes because (255 - 5) / 10 is 25, but a 6 gives 24 and is
        // refused. max must be at least 9, or the subtraction itself would wrap.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// An empty return string means accepted, and any other text is the error. The limit is captured by
// value because the validator is used after this function returns. The value is only checked here;
// parse_command_line converts it after parsing.
CLI::Validator decimal_up_to(std::uint64_t max) {
    return CLI::Validator(
        [max](std::string& value) -> std::string {
            if (parse_decimal(value, max)) return {};
            return "'" + utf8_lossy(value) + "' is not a decimal number from 0 to " + std::to_string(max);
        },
        "");
}

// Text options are Unicode text; paths alone may carry any bytes.
CLI::Validator unicode_text() {
    // Follows the same contract as decimal_up_to. The bad value is quoted through utf8_lossy so
    // that the message itself is valid text.
    return CLI::Validator(
        [](std::string& value) -> std::string {
            if (is_valid_utf8(value)) return {};
            return "'" + utf8_lossy(value) + "' is not valid UTF-8";
        },
        "");
}

// The text values of the options, kept as typed until validation.
struct RawOptions {
    // The defaults repeat those of CliArgs as text, because they are what the help shows and what
    // is converted when an option is not given; change both together.
    std::vector<std::string> inputs;
    std::string threads = "0";
    std::string cpu_percent = "80";
    std::string max_size_mb = "0";
    std::string per_file_timeout_sec = "60";
};

// The app keeps references to args and raw and writes into them while parsing, so both must
// outlive the parse call.
void define_options(CLI::App& app, CliArgs& args, RawOptions& raw) {
    constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
    // Matches the uint8_t that the CPU percentage is cast to after parsing, so the cast cannot
    // lose digits.
    constexpr auto kU8 = std::numeric_limits<std::uint8_t>::max();

    // -h shows the short description, --help the long one.
    app.set_help_flag("-h", "ヘルプを表示(--help で詳しい説明)");
    // CLI11's own help flag covers both -h and --help; the call above narrows it to -h, which
    // frees --help for this one.
    app.set_help_all_flag("--help", "詳しいヘルプを表示");
    app.set_version_flag("-V,--version", kVersionLine, "バージョンを表示");

    app.add_option("INPUTS", raw.inputs, "入力ファイル or ディレクトリ(複数指定可)")->required()->type_name("");
    // Only the encoding is checked here for quality, format and metadata. Whether the word is a
    // known one is decided when the settings are built from CliArgs.
    app.add_option("-q,--quality", args.quality, "クオリティ: very-high / high / mid / low / 10-100の数値")
        ->type_name("QUALITY")
        ->capture_default_str()
        ->check(unicode_text());
    app.add_option("-f,--format", args.format, "出力形式: original / jpg / png / webp")
        ->type_name("FORMAT")
        ->capture_default_str()
        ->check(unicode_text());
    app.add_option("-m,--metadata", args.metadata,
                   "メタデータ削除: keep-all / strip-gps-camera / keep-date / strip-all")
        ->type_name("METADATA")
        ->capture_default_str()
        ->check(unicode_text());
    app.add_flag("-r,--recursive", args.recursive, "ディレクトリ指定時、サブディレクトリも処理する");
    app.add_flag("-b,--backup", args.backup, "_backup/ フォルダに原本コピーを残す");
    app.add_flag("--no-preserve-creation", args.no_preserve_creation, "作成日時を保持しない");
    app.add_flag("--no-preserve-modified", args.no_preserve_modified, "更新日時を保持しない");
    // No default is captured: without the option the optional stays empty.
    app.add_option("--skip", args.skip, "処理対象から除外する形式(jpeg/png/gif/webp、カンマ区切り)")
        ->type_name("SKIP")
        ->check(unicode_text());
    app.add_option("--threads", raw.threads, "並列スレッド数(0=cpu-percent優先)")
        ->type_name("THREADS")
        ->capture_default_str()
        ->check(decimal_up_to(kU64));
    app.add_option("--cpu-percent", raw.cpu_percent, "CPU使用率(10-100、threads=0時に有効)。既定80")
        ->type_name("CPU_PERCENT")
        ->capture_default_str()
        ->check(decimal_up_to(kU8));
    app.add_option("--max-size-mb", raw.max_size_mb, "このMB以上のファイルはスキップ(0=制限なし)")
        ->type_name("MAX_SIZE_MB")
        ->capture_default_str()
        ->check(decimal_up_to(kU64));
    app.add_option("--per-file-timeout-sec", raw.per_file_timeout_sec, kTimeoutHelp)
        ->type_name("PER_FILE_TIMEOUT_SEC")
        ->capture_default_str()
        ->check(decimal_up_to(kU64));
}

// The usage line names the executable as it was started.
std::string program_file_name(const std::vector<std::string>& argv) {
    if (argv.empty() || argv.front().empty()) return kName;
    const std::filesystem::path program = path_from_utf8(argv.front());
    const PathText text(program);
    // The text object is named because the view below refers to it and must not outlive it.
    const std::string_view path = text.view();
    const auto slash = path.find_last_of('/');
    // "/usr/bin/pixlane" gives "pixlane". A path ending in a slash leaves nothing, and the fixed
    // name is used instead.
    const std::string base(slash == std::string::npos ? path : path.substr(slash + 1));
    return base.empty() ? std::string(kName) : utf8_lossy(base);
}

// The description is set only now because both help forms share one app and differ in text and
// mode.
CliExit help_exit(CLI::App& app, const char* description, CLI::AppFormatMode mode) {
    app.description(description);
    return CliExit{kExitOk, utf8_lossy(app.help("", mode)), {}};
}

// The message can quote what was typed, so invalid bytes are replaced and control characters
// escaped before it reaches a terminal. Only the usage line is taken from the formatter, not the
// whole help.
CliExit usage_error(const CLI::App& app, const CLI::Formatter& formatter, const std::string& message) {
    std::string err = "error: " + escape_controls(utf8_lossy(message)) + "\n\n";
    err += formatter.make_usage(&app, app.get_name());
    if (err.back() != '\n') err += '\n';
    err += "\nRun with --help for more information.\n";
    return CliExit{kExitUsageError, {}, std::move(err)};
}

}  // namespace

// The inner try turns CLI11's ways of ending a parse into exit texts; the outer one turns any
// other standard exception into the fatal status.
CliParse parse_command_line(const std::vector<std::string>& argv) {
    try {
        CliArgs args;
        RawOptions raw;
        CLI::App app(kShortAbout, program_file_name(argv));
        // Kept in a variable of its own because usage_error calls make_usage on it directly.
        auto formatter = std::make_shared<CLI::Formatter>();
        app.formatter(formatter);
        define_options(app, args, raw);
        // On Windows CLI11 would read "/name" as an option; here it is a path.
        app.allow_windows_style_options(false);

        // CLI11 takes the arguments in reverse order, without the program path.
        std::vector<std::string> rest;
        // For {"pixlane", "a", "b"} this yields "b", "a". The size test keeps rend() - 1 from
        // being formed on an empty list.
        if (argv.size() > 1) rest.assign(argv.rbegin(), argv.rend() - 1);
        try {
            // Help and version requests also arrive as exceptions. Their types derive from
            // ParseError, so its handler must stay last or it would report them as usage errors.
            app.parse(rest);
        } catch (const CLI::CallForHelp&) {
            return help_exit(app, kShortAbout, CLI::AppFormatMode::Normal);
        } catch (const CLI::CallForAllHelp&) {
            return help_exit(app, kLongAbout, CLI::AppFormatMode::All);
        } catch (const CLI::CallForVersion& e) {
            return CliExit{kExitOk, std::string(e.what()) + "\n", {}};
        } catch (const CLI::ParseError& e) {
            return usage_error(app, *formatter, e.what());
        }

        constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
        for (const std::string& input : raw.inputs) args.inputs.push_back(path_from_utf8(input));
        // The validators have already accepted these texts and the defaults are plain decimals, so
        // the fallbacks only satisfy the optional; they repeat the defaults.
        args.threads = parse_decimal(raw.threads, kU64).value_or(0);
        args.cpu_percent = static_cast<std::uint8_t>(parse_decimal(raw.cpu_percent, 255).value_or(80));
        args.max_size_mb = parse_decimal(raw.max_size_mb, kU64).value_or(0);
        args.per_file_timeout_sec = parse_decimal(raw.per_file_timeout_sec, kU64).value_or(60);
        return args;
    } catch (const std::exception& e) {
        return CliExit{kExitFatal, {}, "[Pixlane] " + utf8_lossy(e.what()) + "\n"};
    }
}

}  // namespace pixlane
