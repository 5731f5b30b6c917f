/*
 * Compares the text that to_json makes of progress events and of result lists with literal JSON,
 * character by character, so member order and the absence of spaces count too. sample_result and
 * kSampleResultJson are two forms of one result and have to change together; the event test and
 * the list test both build on the pair. Bad bytes have two outcomes: in a path they cost the whole
 * text, while in an error message they are replaced and the text is still produced.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "util/text.h"
#include "support/not_unicode_path.h"
#include "window/progress_json.h"

namespace pixlane {
namespace {

// The fields not set here keep their defaults, which the JSON shows as false for
// skipped_no_benefit and cancelled and as null for error. Tests take a copy and alter it.
FileResult sample_result() {
    FileResult r;
    r.input_path = path_from_utf8("/写真/a.png");
    r.output_path = path_from_utf8("/写真/a.webp");
    r.before_size = 2048;
    r.after_size = 1024;
    r.success = true;
    r.elapsed_ms = 37;
    r.ending = FileEnding::Replaced;
    return r;
}

// The adjacent raw literals join into one string without a space or line break between them, as
// the compact form requires.
constexpr const char* kSampleResultJson =
    R"({"input_path":"/写真/a.png","output_path":"/写真/a.webp","before_size":2048,"after_size":1024,)"
    R"("success":true,"skipped_no_benefit":false,"cancelled":false,"error":null,"elapsed_ms":37,)"
    R"("ending":"replaced"})";

TEST(ProgressJson, EveryEventVariantInItsExactCompactForm) {
    // No ending is set, so the expected "failed" is the default of FileResult. The paths carry
    // backslashes and quotes that must come out escaped.
    FileResult failure;
    failure.input_path = "C:\\in \"q\".png";
    failure.output_path = "C:\\in \"q\".png";
    // The largest 64-bit value must be written as 18446744073709551615; a detour through double
    // would round it.
    failure.before_size = std::numeric_limits<std::uint64_t>::max();
    failure.error = "画像読込失敗: bad\n\tline\x01";

    // The counts do not add up on purpose of the check: 3 + 1 + 2 + 1 is 7 against a total of 5,
    // and the JSON must repeat the numbers as given. The activity path stays unset and is written
    // as an empty string, not left out.
    BatchSummary summary;
    summary.total = 5;
    summary.success_count = 3;
    summary.failed_count = 1;
    summary.skipped_count = 2;
    summary.cancelled_count = 1;
    summary.was_cancelled = true;
    summary.total_before = 9000;
    summary.total_after = 7000;
    summary.elapsed_ms = 1234;
    summary.diagnostic_csv_path = "/d/diagnostic-1.csv";
    summary.diagnostic_summary_path = "/d/summary-1.txt";

    // The closing brace is missing because each case that uses this text appends its empty_reason
    // member and then closes the object.
    const std::string kEmptyFinished =
        R"({"type":"finished","total":0,"success_count":0,"failed_count":0,"skipped_count":0,)"
        R"("cancelled_count":0,"was_cancelled":false,"total_before":0,"total_after":0,"elapsed_ms":0,)"
        R"("diagnostic_csv_path":"","diagnostic_summary_path":"","diagnostic_activity_path":"")";

    struct Case {
        ProgressEvent event;
        std::string expected;
    };
    // In CollectingEvent an absent second value leaves "collected" out, while a present 0 is
    // written, as in the third case. "too_long_paths" appears there with 2 and is absent from the
    // first two cases, which do not set it. The negative saved_bytes shows that this number is
    // signed.
    const Case cases[] = {
        {CollectingEvent{0, std::nullopt}, R"({"type":"collecting","scanned":0})"},
        {CollectingEvent{7, 3}, R"({"type":"collecting","scanned":7,"collected":3})"},
        {CollectingEvent{7, 0, 2}, R"({"type":"collecting","scanned":7,"collected":0,"too_long_paths":2})"},
        {StartedEvent{10, 4, 2, 123456789012},
         R"({"type":"started","total":10,"threads":4,"skipped_large":2,"total_bytes":123456789012})"},
        {FileStartedEvent{path_from_utf8("/写真/a.png"), 12},
         R"({"type":"file_started","path":"/写真/a.png","size":12})"},
        {FileDoneEvent{3, 5, sample_result(), {4096, 1024, 2, false}},
         std::string(R"({"type":"file_done","index":3,"total":5,"result":)") + kSampleResultJson +
             R"(,"done_bytes":4096,"saved_bytes":1024,"in_progress":2,"paused":false})"},
        {FileDoneEvent{4, 5, failure, {18, -3, 0, true}},
         R"({"type":"file_done","index":4,"total":5,"result":{"input_path":"C:\\in \"q\".png",)"
         R"("output_path":"C:\\in \"q\".png","before_size":18446744073709551615,"after_size":0,)"
         R"("success":false,"skipped_no_benefit":false,"cancelled":false,)"
         R"("error":"画像読込失敗: bad\n\tline\u0001","elapsed_ms":0,"ending":"failed"},)"
         R"("done_bytes":18,"saved_bytes":-3,"in_progress":0,"paused":true})"},
        {FinishedEvent{summary, std::nullopt},
         R"({"type":"finished","total":5,"success_count":3,"failed_count":1,"skipped_count":2,)"
         R"("cancelled_count":1,"was_cancelled":true,"total_before":9000,"total_after":7000,)"
         R"("elapsed_ms":1234,"diagnostic_csv_path":"/d/diagnostic-1.csv",)"
         R"("diagnostic_summary_path":"/d/summary-1.txt","diagnostic_activity_path":""})"},
        {FinishedEvent{{}, EmptyBatchReason::NoSuchPath}, kEmptyFinished + R"(,"empty_reason":"no_such_path"})"},
        {FinishedEvent{{}, EmptyBatchReason::NoImage}, kEmptyFinished + R"(,"empty_reason":"no_image"})"},
        {FinishedEvent{{}, EmptyBatchReason::FormatFilter}, kEmptyFinished + R"(,"empty_reason":"format_filter"})"},
        {FinishedEvent{{}, EmptyBatchReason::SizeLimit}, kEmptyFinished + R"(,"empty_reason":"size_limit"})"},
    };
    for (const Case& c : cases) {
        const auto json = to_json(c.event);
        // Dereferencing an empty optional is undefined, so a dropped event has to stop the test
        // here.
        ASSERT_TRUE(json.has_value()) << c.expected;
        EXPECT_EQ(*json, c.expected);
    }
}

TEST(ProgressJson, EventWithAPathThatIsNotUnicodeIsDropped) {
    const std::filesystem::path bad = test::not_unicode_path("/photos/", ".jpg");
    // The bad path is put into the input and the output separately, since either one alone must
    // drop the event. In the list the first result is good, yet the second takes the whole list
    // with it.
    FileResult in_input = sample_result();
    in_input.input_path = bad;
    FileResult in_output = sample_result();
    in_output.output_path = bad;

    EXPECT_FALSE(to_json(ProgressEvent{FileStartedEvent{bad, 1}}).has_value());
    EXPECT_FALSE(to_json(ProgressEvent{FileDoneEvent{1, 1, in_input, {}}}).has_value());
    EXPECT_FALSE(to_json(ProgressEvent{FileDoneEvent{1, 1, in_output, {}}}).has_value());
    EXPECT_FALSE(to_json(std::vector<FileResult>{sample_result(), in_output}).has_value());
}

TEST(ProgressJson, BadBytesInTextsOtherThanPathsBecomeReplacementCharacters) {
    FileResult r = sample_result();
    r.success = false;
    // The byte 0xFF cannot occur in UTF-8. It is expected back as EF BF BD, the encoding of
    // U+FFFD, with the text before it unchanged.
    r.error = std::string("PANIC: \xff");
    const auto json = to_json(ProgressEvent{FileDoneEvent{1, 1, r, {}}});
    ASSERT_TRUE(json.has_value());
    EXPECT_NE(json->find("\"error\":\"PANIC: \xEF\xBF\xBD\""), std::string::npos) << *json;
}

TEST(ProgressJson, ResultListIsAnArrayOfResultObjects) {
    // An empty list is a value, "[]", and must not be confused with the empty optional that stands
    // for a failed conversion.
    EXPECT_EQ(to_json(std::vector<FileResult>{}), "[]");

    FileResult cancelled;
    cancelled.input_path = cancelled.output_path = "b.jpg";
    cancelled.before_size = cancelled.after_size = 5;
    cancelled.cancelled = true;
    cancelled.ending = FileEnding::Cancelled;
    const std::string expected = std::string("[") + kSampleResultJson +
                                 R"(,{"input_path":"b.jpg","output_path":"b.jpg","before_size":5,"after_size":5,)"
                                 R"("success":false,"skipped_no_benefit":false,"cancelled":true,"error":null,)"
                                 R"("elapsed_ms":0,"ending":"cancelled"}])";
    EXPECT_EQ(to_json(std::vector<FileResult>{sample_result(), cancelled}), expected);
}

}  // namespace
}  // namespace pixlane
