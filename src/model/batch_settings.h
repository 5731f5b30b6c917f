// The settings of one batch, identical for both faces: the record, its member
// types and their textual forms. The JSON reader lives in window/settings_json.h,
// the command-line spellings in console/cli_settings.h.
#pragma once

#include <cstdint>
#include <string>

namespace pixlane {

enum class QualityKind : std::uint8_t { VeryHigh, High, Mid, Low, Custom };

struct Quality {
    QualityKind kind = QualityKind::High;
    std::uint8_t value = 0;  // only meaningful for Custom

    static Quality very_high() { return {QualityKind::VeryHigh, 0}; }
    static Quality high() { return {QualityKind::High, 0}; }
    static Quality mid() { return {QualityKind::Mid, 0}; }
    static Quality low() { return {QualityKind::Low, 0}; }
    static Quality custom(std::uint8_t v) { return {QualityKind::Custom, v}; }

    friend bool operator==(const Quality&, const Quality&) = default;
};

enum class OutputFormat : std::uint8_t { Original, Jpeg, Png, Webp };

enum class MetadataMode : std::uint8_t { KeepAll, StripGpsAndCamera, KeepDateOnly, StripAll };

struct FileTimeOptions {
    bool preserve_creation = true;
    bool preserve_modified = true;
    bool preserve_accessed = false;
    friend bool operator==(const FileTimeOptions&, const FileTimeOptions&) = default;
};

struct FormatFilter {
    bool jpeg = true;
    bool png = true;
    bool gif = true;
    bool webp = true;
    friend bool operator==(const FormatFilter&, const FormatFilter&) = default;
};

struct Concurrency {
    std::uint8_t cpu_percent = 80;  // used only when threads == 0; clamped to 10-100 then
    std::uint64_t threads = 0;      // 0 = derive from cpu_percent; capped at the processor count
    friend bool operator==(const Concurrency&, const Concurrency&) = default;
};

// Defaults are the console face's (no option besides the inputs).
struct BatchSettings {
    Quality quality = Quality::high();
    OutputFormat output_format = OutputFormat::Original;
    MetadataMode metadata = MetadataMode::StripGpsAndCamera;
    FileTimeOptions file_time;
    bool make_backup = false;
    bool recursive = false;
    FormatFilter format_filter;
    Concurrency concurrency;
    std::uint64_t max_file_size_mb = 0;  // 0 = no limit
    bool diagnostic_mode = false;
    std::uint64_t per_file_timeout_sec = 60;  // 0 = no limit
    friend bool operator==(const BatchSettings&, const BatchSettings&) = default;
};

// Textual forms used by the diagnostic summary ("Custom(80)", "StripGpsAndCamera",
// "FileTimeOptions { preserve_creation: true, ... }").
std::string to_text(const Quality& q);
std::string to_text(OutputFormat f);
std::string to_text(MetadataMode m);
std::string to_text(const FileTimeOptions& t);
std::string to_text(const FormatFilter& f);
std::string to_text(const Concurrency& c);

}  // namespace pixlane
