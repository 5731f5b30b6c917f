// The settings object as the page sends it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "window/settings_json.h"

namespace pixlane {
namespace {

using nlohmann::json;

// The four optional members hold values other than those used when they are absent (50 and 3
// against 80 and 0, 7 against 0, true against false, 120 against 60), so a reader that skipped one
// would be noticed.
constexpr const char* kFull = R"({
  "quality": {"kind": "custom", "value": 80},
  "output_format": "jpeg",
  "metadata": "keep_all",
  "file_time": {"preserve_creation": false, "preserve_modified": true, "preserve_accessed": false},
  "make_backup": true,
  "recursive": true,
  "format_filter": {"jpeg": true, "png": false, "gif": true, "webp": false},
  "concurrency": {"cpu_percent": 50, "threads": 3},
  "max_file_size_mb": 7,
  "diagnostic_mode": true,
  "per_file_timeout_sec": 120
})";

// The same settings as kFull, to be changed along with it. The braced values go by position:
// file_time is creation, modified, accessed; format_filter is jpeg, png, gif, webp; concurrency is
// percent, then threads.
BatchSettings full_settings() {
    BatchSettings s;
    s.quality = Quality::custom(80);
    s.output_format = OutputFormat::Jpeg;
    s.metadata = MetadataMode::KeepAll;
    s.file_time = {false, true, false};
    s.make_backup = true;
    s.recursive = true;
    s.format_filter = {true, false, true, false};
    s.concurrency = {50, 3};
    s.max_file_size_mb = 7;
    s.diagnostic_mode = true;
    s.per_file_timeout_sec = 120;
    return s;
}

// The full object with one change, as text.
std::string edited(const std::function<void(json&)>& edit) {
    // nlohmann::json keeps one value per key and sorts the keys, so the text that comes out has
    // neither duplicates nor the order of kFull. Cases about duplicates or document order
    // therefore use raw text instead.
    json j = json::parse(kFull);
    edit(j);
    return j.dump();
}

// Text and parsed value are two ways into the reader, and both must end in equal settings.
TEST(SettingsJson, ReadsEveryMember) {
    const auto s = settings_from_json_text(kFull);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s.value(), full_settings());
    const auto from_value = settings_from_json(json::parse(kFull));
    ASSERT_TRUE(from_value.ok()) << from_value.error();
    EXPECT_EQ(from_value.value(), full_settings());
}

// A case edits the JSON and makes the matching change to full_settings(), so the comparison also
// proves that the untouched members kept their values.
TEST(SettingsJson, AcceptedVariations) {
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        std::function<void(BatchSettings&)> expect;
    };
    const Case cases[] = {
        {"optional members absent mean 80 %, no limit, no diagnostics, 60 s",
         [](json& j) {
             // These are the members that may be missing; the next test shows that others, such as
             // quality and make_backup, may not.
             for (const char* m : {"concurrency", "max_file_size_mb", "diagnostic_mode", "per_file_timeout_sec"}) {
                 j.erase(m);
             }
         },
         [](BatchSettings& s) {
             s.concurrency = {80, 0};
             s.max_file_size_mb = 0;
             s.diagnostic_mode = false;
             s.per_file_timeout_sec = 60;
         }},
        {"unknown members are ignored",
         [](json& j) {
             // Unknown members are skipped at the top level and inside nested objects, whatever
             // the type of their value.
             j["theme"] = "dark";
             j["file_time"]["preserve_birth"] = 5;
             j["quality"]["note"] = json::array();
         },
         [](BatchSettings&) {}},
        {"custom value below the encoder range is kept", [](json& j) { j["quality"]["value"] = 5; },
         [](BatchSettings& s) { s.quality = Quality::custom(5); }},
        {"custom value 255", [](json& j) { j["quality"]["value"] = 255; },
         [](BatchSettings& s) { s.quality = Quality::custom(255); }},
        {"plain kind",
         [](json& j) {
             // The doubled braces make an object with one pair. It replaces the whole quality
             // object, so the 80 from kFull is gone as well.
             j["quality"] = {{"kind", "veryhigh"}};
         },
         [](BatchSettings& s) { s.quality = Quality::very_high(); }},
        {"plain kind with null value",
         [](json& j) {
             // With a plain kind a null value counts as absent, whereas a number there is refused,
             // as the wrong-type cases show.
             j["quality"] = {{"kind", "low"}, {"value", nullptr}};
         },
         [](BatchSettings& s) { s.quality = Quality::low(); }},
        {"largest integers",
         [](json& j) {
             // The number of threads uses the full 64-bit range. The percentage is bounded by its
             // 8 bits and not by 100, so 255 is kept, and a timeout of 0 stays 0 instead of
             // turning into the default of 60.
             j["concurrency"]["threads"] = UINT64_MAX;
             j["concurrency"]["cpu_percent"] = 255;
             j["per_file_timeout_sec"] = 0;
         },
         [](BatchSettings& s) {
             s.concurrency = {255, UINT64_MAX};
             s.per_file_timeout_sec = 0;
         }},
    };
    for (const auto& c : cases) {
        // Expected settings start afresh for each case, so that no change leaks into the next one.
        BatchSettings expected = full_settings();
        c.expect(expected);
        const auto s = settings_from_json_text(edited(c.edit));
        ASSERT_TRUE(s.ok()) << c.name << ": " << s.error();
        EXPECT_EQ(s.value(), expected) << c.name;
    }
}

// The messages are compared in full, including the backquotes and the order of the listed
// variants; rewording one in the reader means changing it here.
TEST(SettingsJson, MissingUnknownAndDuplicateMembersAreNamed) {
    struct Case {
        std::string text;
        const char* error;
    };
    // Several raw texts lack required members and still expect another error: with "recursive"
    // given twice, the duplicate is reported although quality is missing. Missing members are thus
    // reported after the members present have been read. For "{}" the first one named is quality.
    // A repeated unknown member is no error, as "theme" shows.
    const Case cases[] = {
        {edited([](json& j) { j.erase("format_filter"); }), "missing field `format_filter`"},
        {edited([](json& j) { j.erase("quality"); }), "missing field `quality`"},
        {edited([](json& j) { j.erase("make_backup"); }), "missing field `make_backup`"},
        {edited([](json& j) { j["file_time"].erase("preserve_accessed"); }), "missing field `preserve_accessed`"},
        {edited([](json& j) { j["format_filter"].erase("gif"); }), "missing field `gif`"},
        {edited([](json& j) { j["concurrency"].erase("threads"); }), "missing field `threads`"},
        {edited([](json& j) { j["quality"] = json::object(); }), "missing field `kind`"},
        {edited([](json& j) {
             // The custom kind needs its number, so dropping value is an error here, while the
             // plain kinds do without it.
             j["quality"] = {{"kind", "custom"}};
         }),
         "missing field `value`"},
        {"{}", "missing field `quality`"},
        {edited([](json& j) { j["output_format"] = "jpg"; }),
         "unknown variant `jpg`, expected one of `original`, `jpeg`, `png`, `webp`"},
        {edited([](json& j) { j["metadata"] = "keep-all"; }),
         "unknown variant `keep-all`, expected one of `keep_all`, `strip_gps_and_camera`, `keep_date_only`, "
         "`strip_all`"},
        {edited([](json& j) { j["quality"]["kind"] = "High"; }),
         "unknown variant `High`, expected one of `veryhigh`, `high`, `mid`, `low`, `custom`"},
        {R"({"recursive": true, "recursive": false})", "duplicate field `recursive`"},
        {R"({"quality": {"kind": "high", "kind": "high"}})", "duplicate field `kind`"},
        {R"({"quality": {"kind": "custom", "value": 50, "value": 60}})", "duplicate field `value`"},
        {R"({"quality": {"kind": "mid"}, "file_time": {"preserve_creation": true, "preserve_modified": true,
            "preserve_creation": false, "preserve_accessed": false}})",
         "duplicate field `preserve_creation`"},
        {R"({"quality": {"kind": "mid"}, "format_filter": {"png": true, "png": true}})", "duplicate field `png`"},
        {R"({"quality": {"kind": "mid"}, "concurrency": {"threads": 1, "cpu_percent": 5, "threads": 2}})",
         "duplicate field `threads`"},
        // Problems are reported in document order.
        {R"({"output_format": "jpg", "output_format": "png"})",
         "unknown variant `jpg`, expected one of `original`, `jpeg`, `png`, `webp`"},
        {R"({"theme": 1, "theme": 2, "quality": {"kind": "mid"}, "quality": {"kind": "low"}})",
         "duplicate field `quality`"},
    };
    for (const auto& c : cases) {
        const auto s = settings_from_json_text(c.text);
        ASSERT_FALSE(s.ok()) << c.text;
        EXPECT_EQ(s.error(), c.error) << c.text;
    }
}

// The counterpart for values that are present but unusable. A member of the wrong type is an error
// even where the member itself is optional: a null concurrency is refused, though leaving it out
// is fine.
TEST(SettingsJson, WrongTypesAndRangesAreRejected) {
    struct Case {
        std::string text;
        const char* mentions;  // the offending value appears in the message
    };
    // 256 is the first percentage that no longer fits 8 bits. Whole numbers written as floats,
    // such as 80.0 and 5.0, are refused as well. 18446744073709551616 is one more than 64 bits
    // hold, and 5e2 would be 500; both are raw text because edited() would lose their spelling,
    // which the message must repeat.
    const Case cases[] = {
        {edited([](json& j) { j["quality"]["value"] = 300; }), "300"},
        {edited([](json& j) { j["quality"]["value"] = -1; }), "-1"},
        {edited([](json& j) { j["quality"]["value"] = 80.0; }), "80"},
        {edited([](json& j) { j["quality"]["value"] = "80"; }), "\"80\""},
        {edited([](json& j) {
             // A number next to a plain kind is a contradiction and is refused rather than
             // ignored.
             j["quality"] = {{"kind", "high"}, {"value", 80}};
         }),
         "80"},
        {edited([](json& j) { j["quality"] = "high"; }), "\"high\""},
        {edited([](json& j) { j["quality"]["kind"] = 1; }), "1"},
        {edited([](json& j) { j["concurrency"]["cpu_percent"] = 300; }), "300"},
        {edited([](json& j) { j["concurrency"]["cpu_percent"] = 256; }), "256"},
        {edited([](json& j) { j["concurrency"]["cpu_percent"] = -5; }), "-5"},
        {edited([](json& j) { j["concurrency"]["threads"] = -1; }), "-1"},
        {edited([](json& j) { j["concurrency"]["threads"] = 5.0; }), "5"},
        {edited([](json& j) { j["concurrency"] = nullptr; }), "null"},
        {edited([](json& j) { j["max_file_size_mb"] = -5; }), "-5"},
        {edited([](json& j) { j["per_file_timeout_sec"] = 5.5; }), "5.5"},
        {edited([](json& j) { j["per_file_timeout_sec"] = "60"; }), "\"60\""},
        {edited([](json& j) { j["make_backup"] = 1; }), "1"},
        {edited([](json& j) { j["diagnostic_mode"] = "true"; }), "\"true\""},
        {edited([](json& j) { j["file_time"] = true; }), "true"},
        {edited([](json& j) { j["format_filter"]["webp"] = nullptr; }), "null"},
        {edited([](json& j) { j["output_format"] = 1; }), "1"},
        {R"({"quality": {"kind": "mid"}, "max_file_size_mb": 18446744073709551616})", "18446744073709551616"},
        {R"({"quality": {"kind": "mid"}, "max_file_size_mb": 5e2})", "5e2"},
        {"[]", "sequence"},
        {"null", "null"},
    };
    for (const auto& c : cases) {
        const auto s = settings_from_json_text(c.text);
        ASSERT_FALSE(s.ok()) << c.text;
        // Only a part of the message is checked, so its wording may change as long as the
        // offending value stays in it.
        EXPECT_NE(s.error().find(c.mentions), std::string::npos) << c.text << " -> " << s.error();
    }
}

TEST(SettingsJson, ParsedValuesAreRangeCheckedToo) {
    // A parsed value converts 300 to 8 bits silently when asked; the reader must not.
    json j = json::parse(kFull);
    // A cut to 8 bits would turn 300 into 44, a believable percentage. The int assigned here is
    // also stored as a signed number, while parsed text gives an unsigned one, so the range check
    // meets both kinds.
    j["concurrency"]["cpu_percent"] = 300;
    EXPECT_FALSE(settings_from_json(j).ok());
    j = json::parse(kFull);
    j["quality"]["value"] = 300;
    EXPECT_FALSE(settings_from_json(j).ok());
    j = json::parse(kFull);
    // The value route must name a missing member in the same words as the text route.
    j.erase("recursive");
    const auto missing = settings_from_json(j);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "missing field `recursive`");
}

TEST(SettingsJson, MalformedTextIsAnError) {
    // With 100000 open brackets a reader that recursed without a bound could exhaust the stack; an
    // ordinary error is expected instead.
    std::string deep(100000, '[');
    // The other texts are empty, unclosed, followed by a stray character, and ended by a trailing
    // comma. The failure message is cut to 40 characters because of the deep one.
    for (const std::string& text : {std::string(""), std::string("{"), std::string(kFull) + "x",
                                    std::string(R"({"quality": {"kind": "mid"},})"), deep}) {
        EXPECT_FALSE(settings_from_json_text(text).ok()) << text.substr(0, 40);
    }
}

// Writing and reading must be inverses, which also means that the writer may not omit a member the
// reader requires.
TEST(SettingsJson, WrittenSettingsReadBackEqual) {
    std::vector<BatchSettings> samples = {BatchSettings{}, full_settings()};
    // custom(0) is the lowest custom value and must come back as a custom 0, not as a missing
    // value.
    for (const Quality q : {Quality::very_high(), Quality::mid(), Quality::low(), Quality::custom(0)}) {
        BatchSettings s;
        s.quality = q;
        s.output_format = OutputFormat::Webp;
        s.metadata = MetadataMode::StripGpsAndCamera;
        samples.push_back(s);
    }
    BatchSettings last;
    last.output_format = OutputFormat::Png;
    last.metadata = MetadataMode::KeepDateOnly;
    // The largest thread count has to pass through the written text as an integer; as a double it
    // would come back changed or be refused.
    last.concurrency = {255, UINT64_MAX};
    samples.push_back(last);
    for (const auto& s : samples) {
        const json written = settings_to_json(s);
        const auto from_text = settings_from_json_text(written.dump());
        ASSERT_TRUE(from_text.ok()) << written.dump() << " -> " << from_text.error();
        EXPECT_EQ(from_text.value(), s) << written.dump();
        EXPECT_EQ(settings_from_json(written).value(), s) << written.dump();
    }
    // The default quality is a plain kind, and for those the writer leaves value out instead of
    // writing null.
    EXPECT_FALSE(settings_to_json(BatchSettings{})["quality"].contains("value"));
}

}  // namespace
}  // namespace pixlane
