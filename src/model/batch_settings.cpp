/*
 * Renders settings values as text: enums by enumerator name, structs as a type name with its
 * members in braces. The stored values are printed as they are, without range checks.
 */
#include "model/batch_settings.h"

namespace pixlane {
namespace {
const char* flag(bool b) { return b ? "true" : "false"; }
}  // namespace

std::string to_text(const Quality& q) {
    switch (q.kind) {
        case QualityKind::VeryHigh: return "VeryHigh";
        case QualityKind::High: return "High";
        case QualityKind::Mid: return "Mid";
        case QualityKind::Low: return "Low";
        // std::to_string takes the 8-bit value as an int, so 80 gives "Custom(80)" and not the
        // character with code 80.
        case QualityKind::Custom: return "Custom(" + std::to_string(q.value) + ")";
    }
    // Reached only when `kind` holds a number outside the enumerators, for example after a cast;
    // the text then matches the default quality.
    return "High";
}

std::string to_text(OutputFormat f) {
    switch (f) {
        case OutputFormat::Original: return "Original";
        case OutputFormat::Jpeg: return "Jpeg";
        case OutputFormat::Png: return "Png";
        case OutputFormat::Webp: return "Webp";
    }
    return "Original";
}

std::string to_text(MetadataMode m) {
    switch (m) {
        case MetadataMode::KeepAll: return "KeepAll";
        case MetadataMode::StripGpsAndCamera: return "StripGpsAndCamera";
        case MetadataMode::KeepDateOnly: return "KeepDateOnly";
        case MetadataMode::StripAll: return "StripAll";
    }
    return "KeepAll";
}

std::string to_text(const FileTimeOptions& t) {
    // The std::string comes first because two plain character pointers cannot be joined with +.
    return std::string("FileTimeOptions { preserve_creation: ") + flag(t.preserve_creation) +
           ", preserve_modified: " + flag(t.preserve_modified) + ", preserve_accessed: " + flag(t.preserve_accessed) +
           " }";
}

std::string to_text(const FormatFilter& f) {
    return std::string("FormatFilter { jpeg: ") + flag(f.jpeg) + ", png: " + flag(f.png) + ", gif: " + flag(f.gif) +
           ", webp: " + flag(f.webp) + " }";
}

std::string to_text(const Concurrency& c) {
    // No clamping here: a cpu_percent of 5 prints as 5.
    return "Concurrency { cpu_percent: " + std::to_string(c.cpu_percent) + ", threads: " + std::to_string(c.threads) +
           " }";
}

}  // namespace pixlane
