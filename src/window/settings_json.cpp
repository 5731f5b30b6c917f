// Settings are read in two steps: the text becomes a tree that keeps members
// in document order with duplicates (window/ordered_json.h), then the tree is
// read member by member in that order, so the first problem in the document
// is the one reported.
#include "window/settings_json.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "window/ordered_json.h"

namespace pixlane {
namespace {

using nlohmann::json;
using Node = JsonNode;

// --- messages ------------------------------------------------------------

std::string describe(const Node& n) {
    switch (n.type) {
        case Node::Type::Null: return "null";
        case Node::Type::Bool: return std::string("boolean `") + (n.boolean ? "true" : "false") + "`";
        case Node::Type::Integer: return "integer `" + std::to_string(n.integer) + "`";
        case Node::Type::Unsigned: return "integer `" + std::to_string(n.unsigned_value) + "`";
        case Node::Type::Float: return "floating point `" + n.text + "`";
        case Node::Type::String: return "string " + json(n.text).dump();
        case Node::Type::Array: return "sequence";
        case Node::Type::Object: return "map";
    }
    return "value";
}

Error invalid_type(const Node& n, std::string_view expected) {
    return Error{"invalid type: " + describe(n) + ", expected " + std::string(expected)};
}

Error duplicate_field(std::string_view name) { return Error{"duplicate field `" + std::string(name) + "`"}; }
Error missing_field(std::string_view name) { return Error{"missing field `" + std::string(name) + "`"}; }

// --- names ---------------------------------------------------------------

template <class E>
using NameTable = std::span<const std::pair<std::string_view, E>>;

constexpr std::array<std::pair<std::string_view, QualityKind>, 5> kQualityKinds{{
    {"veryhigh", QualityKind::VeryHigh},
    {"high", QualityKind::High},
    {"mid", QualityKind::Mid},
    {"low", QualityKind::Low},
    {"custom", QualityKind::Custom},
}};

constexpr std::array<std::pair<std::string_view, OutputFormat>, 4> kOutputFormats{{
    {"original", OutputFormat::Original},
    {"jpeg", OutputFormat::Jpeg},
    {"png", OutputFormat::Png},
    {"webp", OutputFormat::Webp},
}};

constexpr std::array<std::pair<std::string_view, MetadataMode>, 4> kMetadataModes{{
    {"keep_all", MetadataMode::KeepAll},
    {"strip_gps_and_camera", MetadataMode::StripGpsAndCamera},
    {"keep_date_only", MetadataMode::KeepDateOnly},
    {"strip_all", MetadataMode::StripAll},
}};

template <class E>
std::string expected_names(NameTable<E> names) {
    // Appended piecewise: "`" + std::string + "`" trips a false -Wrestrict in GCC 12.
    auto quoted = [&](std::size_t i) {
        std::string out(1, '`');
        out.append(names[i].first);
        out.push_back('`');
        return out;
    };
    if (names.size() == 1) return quoted(0);
    if (names.size() == 2) return quoted(0) + " or " + quoted(1);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + quoted(i);
    return out;
}

template <class E>
std::string_view name_of(NameTable<E> names, E value) {
    for (const auto& [name, v] : names) {
        if (v == value) return name;
    }
    return names[0].first;
}

// --- readers -------------------------------------------------------------

template <class E>
Result<E> read_variant(const Node& n, NameTable<E> names) {
    if (n.type != Node::Type::String) return invalid_type(n, "variant identifier");
    for (const auto& [name, value] : names) {
        if (n.text == name) return value;
    }
    return Error{"unknown variant `" + n.text + "`, expected " + expected_names(names)};
}

Result<bool> read_bool(const Node& n) {
    if (n.type != Node::Type::Bool) return invalid_type(n, "a boolean");
    return n.boolean;
}

// Unsigned integer up to `max`; floats (even 5.0) are the wrong type.
Result<std::uint64_t> read_unsigned(const Node& n, std::uint64_t max, std::string_view expected) {
    const auto out_of_range = [&] {
        return Error{"invalid value: " + describe(n) + ", expected " + std::string(expected)};
    };
    std::uint64_t value = 0;
    if (n.type == Node::Type::Unsigned) {
        value = n.unsigned_value;
    } else if (n.type == Node::Type::Integer) {
        if (n.integer < 0) return out_of_range();
        value = static_cast<std::uint64_t>(n.integer);
    } else {
        return invalid_type(n, expected);
    }
    if (value > max) return out_of_range();
    return value;
}

Result<std::uint64_t> read_u64(const Node& n) { return read_unsigned(n, UINT64_MAX, "u64"); }

Result<std::uint8_t> read_u8(const Node& n) {
    auto v = read_unsigned(n, UINT8_MAX, "u8");
    if (!v) return Error{v.error()};
    return static_cast<std::uint8_t>(v.value());
}

template <class T>
Status store(Result<T> result, T& out) {
    if (!result) return Error{result.error()};
    out = std::move(result.value());
    return Status::success();
}

struct Field {
    std::string_view name;
    bool required;
    std::function<Status(const Node&)> read;
};

// Members in document order: a known name seen twice is an error, unknown
// names are skipped; missing required members are named in field order.
Status read_object(const Node& n, std::string_view expected, std::span<const Field> fields) {
    if (n.type != Node::Type::Object) return invalid_type(n, expected);
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [name, value] : n.members) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != name) continue;
            if (seen[i]) return duplicate_field(name);
            seen[i] = true;
            if (Status s = fields[i].read(value); !s) return s;
            break;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) return missing_field(fields[i].name);
    }
    return Status::success();
}

// {"kind": "custom", "value": 80} or {"kind": "high"}.
Result<Quality> read_quality(const Node& n) {
    if (n.type != Node::Type::Object) return invalid_type(n, "adjacently tagged enum Quality");
    std::optional<QualityKind> kind;
    const Node* value = nullptr;
    for (const auto& [name, member] : n.members) {
        if (name == "kind") {
            if (kind) return duplicate_field(name);
            auto k = read_variant<QualityKind>(member, kQualityKinds);
            if (!k) return Error{k.error()};
            kind = k.value();
        } else if (name == "value") {
            if (value) return duplicate_field(name);
            value = &member;
        }
    }
    if (!kind) return missing_field("kind");
    if (*kind == QualityKind::Custom) {
        if (!value) return missing_field("value");
        auto v = read_u8(*value);
        if (!v) return Error{v.error()};
        return Quality::custom(v.value());
    }
    // The other kinds carry nothing; an explicit null is the same as nothing.
    if (value && value->type != Node::Type::Null) return invalid_type(*value, "unit variant");
    return Quality{*kind, 0};
}

Result<FileTimeOptions> read_file_time(const Node& n) {
    FileTimeOptions t;
    const Field fields[] = {
        {"preserve_creation", true, [&](const Node& v) { return store(read_bool(v), t.preserve_creation); }},
        {"preserve_modified", true, [&](const Node& v) { return store(read_bool(v), t.preserve_modified); }},
        {"preserve_accessed", true, [&](const Node& v) { return store(read_bool(v), t.preserve_accessed); }},
    };
    if (Status s = read_object(n, "struct FileTimeOptions", fields); !s) return Error{s.error()};
    return t;
}

Result<FormatFilter> read_format_filter(const Node& n) {
    FormatFilter f;
    const Field fields[] = {
        {"jpeg", true, [&](const Node& v) { return store(read_bool(v), f.jpeg); }},
        {"png", true, [&](const Node& v) { return store(read_bool(v), f.png); }},
        {"gif", true, [&](const Node& v) { return store(read_bool(v), f.gif); }},
        {"webp", true, [&](const Node& v) { return store(read_bool(v), f.webp); }},
    };
    if (Status s = read_object(n, "struct FormatFilter", fields); !s) return Error{s.error()};
    return f;
}

Result<Concurrency> read_concurrency(const Node& n) {
    Concurrency c;
    const Field fields[] = {
        {"cpu_percent", true, [&](const Node& v) { return store(read_u8(v), c.cpu_percent); }},
        {"threads", true, [&](const Node& v) { return store(read_u64(v), c.threads); }},
    };
    if (Status s = read_object(n, "struct Concurrency", fields); !s) return Error{s.error()};
    return c;
}

Result<BatchSettings> read_settings(const Node& n) {
    // Members that may be absent keep these defaults: 80 %, no size limit,
    // no diagnostics, 60 s per file.
    BatchSettings s;
    s.concurrency = Concurrency{80, 0};
    s.max_file_size_mb = 0;
    s.diagnostic_mode = false;
    s.per_file_timeout_sec = 60;
    const Field fields[] = {
        {"quality", true, [&](const Node& v) { return store(read_quality(v), s.quality); }},
        {"output_format", true,
         [&](const Node& v) { return store(read_variant<OutputFormat>(v, kOutputFormats), s.output_format); }},
        {"metadata", true,
         [&](const Node& v) { return store(read_variant<MetadataMode>(v, kMetadataModes), s.metadata); }},
        {"file_time", true, [&](const Node& v) { return store(read_file_time(v), s.file_time); }},
        {"make_backup", true, [&](const Node& v) { return store(read_bool(v), s.make_backup); }},
        {"recursive", true, [&](const Node& v) { return store(read_bool(v), s.recursive); }},
        {"format_filter", true, [&](const Node& v) { return store(read_format_filter(v), s.format_filter); }},
        {"concurrency", false, [&](const Node& v) { return store(read_concurrency(v), s.concurrency); }},
        {"max_file_size_mb", false, [&](const Node& v) { return store(read_u64(v), s.max_file_size_mb); }},
        {"diagnostic_mode", false, [&](const Node& v) { return store(read_bool(v), s.diagnostic_mode); }},
        {"per_file_timeout_sec", false, [&](const Node& v) { return store(read_u64(v), s.per_file_timeout_sec); }},
    };
    if (Status st = read_object(n, "struct BatchSettings", fields); !st) return Error{st.error()};
    return s;
}

}  // namespace

Result<BatchSettings> settings_from_json_text(std::string_view text) {
    try {
        Result<JsonNode> tree = parse_ordered_json(text);
        if (!tree) return Error{tree.error()};
        return read_settings(tree.value());
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

Result<BatchSettings> settings_from_json(const json& value) {
    try {
        Result<JsonNode> tree = ordered_json_from(value);
        if (!tree) return Error{tree.error()};
        return read_settings(tree.value());
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

json settings_to_json(const BatchSettings& s) {
    json quality = json::object();
    quality["kind"] = name_of<QualityKind>(kQualityKinds, s.quality.kind);
    if (s.quality.kind == QualityKind::Custom) quality["value"] = s.quality.value;

    json out = json::object();
    out["quality"] = std::move(quality);
    out["output_format"] = name_of<OutputFormat>(kOutputFormats, s.output_format);
    out["metadata"] = name_of<MetadataMode>(kMetadataModes, s.metadata);
    out["file_time"] = {{"preserve_creation", s.file_time.preserve_creation},
                        {"preserve_modified", s.file_time.preserve_modified},
                        {"preserve_accessed", s.file_time.preserve_accessed}};
    out["make_backup"] = s.make_backup;
    out["recursive"] = s.recursive;
    out["format_filter"] = {{"jpeg", s.format_filter.jpeg},
                            {"png", s.format_filter.png},
                            {"gif", s.format_filter.gif},
                            {"webp", s.format_filter.webp}};
    out["concurrency"] = {{"cpu_percent", s.concurrency.cpu_percent}, {"threads", s.concurrency.threads}};
    out["max_file_size_mb"] = s.max_file_size_mb;
    out["diagnostic_mode"] = s.diagnostic_mode;
    out["per_file_timeout_sec"] = s.per_file_timeout_sec;
    return out;
}

}  // namespace pixlane
