/*
 * Builds progress events by hand and compares the text console_lines returns for them character by
 * character, line breaks included. An empty expected string means the event must print nothing.
 * The events share no state, so their order in the table is free.
 */
#include "support/not_unicode_path.h"
#include "console/console_sink.h"

#include <gtest/gtest.h>

namespace pixlane {
namespace {

TEST(ConsoleLines, EveryEventAsPrinted) {
    // Sizes 1000 and 640 give "-360 bytes" in the result line, and equal sizes give "+0". The
    // failed file has size 0 after, so its line shows the whole 34567 as a drop; its error text is
    // not part of that line.
    FileResult ok{"d/a.jpg", "d/a.jpg", 1000, 640, true, false, false, std::nullopt, 5};
    FileResult kept{"d/b.png", "d/b.png", 300, 300, true, true, false, std::nullopt, 5};
    FileResult failed{"d/c.gif", "d/c.gif", 34567, 0, false, false, false, "画像decode失敗: d/c.gif", 5};
    // The percentage comes from the byte totals: (1300 - 940) / 1300 is 27.7%, while growth from
    // 1000 to 1021 gives -2.1%. With zero bytes before, 0.0% is expected instead of a division by
    // zero. The 元保持 part appears only in the summary that has a kept file.
    BatchSummary summary{3, 2, 1, 1, 0, false, 1300, 940, 1234, "", "", ""};
    BatchSummary grew{1, 1, 0, 0, 0, false, 1000, 1021, 7, "", "", ""};
    BatchSummary nothing{0, 0, 0, 0, 0, false, 0, 0, 3, "", "", ""};

    struct Case {
        ProgressEvent event;
        std::string expected;
    };
    // A missing count means collecting still runs and prints nothing, unlike a count of 0. The
    // large-file line starts at exactly 10 × 1,048,576 = 10,485,760 bytes; one byte less is
    // silent.
    const Case cases[] = {
        {CollectingEvent{12, std::nullopt}, ""},
        {CollectingEvent{12, 0}, "[Pixlane] 処理対象ファイルなし\n"},
        {CollectingEvent{12, 3}, "[Pixlane] 処理対象 3 ファイル\n"},
        {CollectingEvent{12, 3, 2}, "[Pixlane] パスが長すぎて除外: 2 件\n[Pixlane] 処理対象 3 ファイル\n"},
        {CollectingEvent{12, 0, 1}, "[Pixlane] パスが長すぎて除外: 1 件\n[Pixlane] 処理対象ファイルなし\n"},
        {StartedEvent{3, 2, 0, 0}, "[Pixlane] 開始: 3 ファイル (2並列・サイズ降順)\n"},
        {StartedEvent{0, 1, 4, 0},
         "[Pixlane] サイズ超過で除外: 4 ファイル\n[Pixlane] 開始: 0 ファイル (1並列・サイズ降順)\n"},
        {FileStartedEvent{"big.png", 26'214'400}, "  ...処理中 (大): big.png (25 MB)\n"},
        {FileStartedEvent{"big.png", 10'485'760}, "  ...処理中 (大): big.png (10 MB)\n"},
        {FileStartedEvent{"small.png", 10'485'759}, ""},
        {FileDoneEvent{1, 3, ok, {}}, "  [1/3] OK d/a.jpg (1000→640 bytes, -360 bytes)\n"},
        {FileDoneEvent{2, 3, kept, {}}, "  [2/3] OK d/b.png (300→300 bytes, +0 bytes)\n"},
        {FileDoneEvent{3, 3, failed, {}}, "  [3/3] NG d/c.gif (34567→0 bytes, -34567 bytes)\n"},
        {FinishedEvent{summary, std::nullopt},
         "[Pixlane] 完了: 成功2 / 失敗1 / 元保持1 / 合計3 / 27.7% 削減 (1300 → 940 bytes) / 1234 ms\n"},
        {FinishedEvent{grew, std::nullopt},
         "[Pixlane] 完了: 成功1 / 失敗0 / 合計1 / -2.1% 削減 (1000 → 1021 bytes) / 7 ms\n"},
        {FinishedEvent{nothing, EmptyBatchReason::SizeLimit},
         "[Pixlane] 完了: 成功0 / 失敗0 / 合計0 / 0.0% 削減 (0 → 0 bytes) / 3 ms\n"},
        // Nothing collected: the collection line said it all.
        {FinishedEvent{{}, EmptyBatchReason::NoSuchPath}, ""},
        {FinishedEvent{{}, EmptyBatchReason::NoImage}, ""},
        {FinishedEvent{{}, EmptyBatchReason::FormatFilter}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(console_lines(c.event), c.expected);
}

TEST(ConsoleLines, InvalidUnicodeInPathsShowsReplacementCharacter) {
    // 11,000,000 bytes is above the large-file limit, so a line with the path is printed.
    const std::filesystem::path odd = test::not_unicode_path("d/", ".jpg");
    EXPECT_EQ(console_lines(FileStartedEvent{odd, 11'000'000}),
              "  ...処理中 (大): d/\xEF\xBF\xBD\xEF\xBF\xBD.jpg (10 MB)\n");
}

}  // namespace
}  // namespace pixlane
