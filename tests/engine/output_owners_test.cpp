// Who owns an output name that two conversions want, or that a file already
// holds: decided the same way whatever the order of the work list, and the
// other claimants fail as ordinary failed files without being run.
#include "engine/output_owners.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "engine/executor.h"
#include "platform/platform.h"
#include "support/buffers.h"
#include "support/per_file_tasks.h"
#include "support/recording_sink.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "util/text.h"

namespace pixlane {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// Both helpers spell out the whole message, and the tests compare with EXPECT_EQ, so a change in
// wording, punctuation or path display fails here.
std::string already_there(const fs::path& output) { return "出力先が既に存在: " + path_display(output); }

// The plain message comes first and the owner is appended, so a case that expects an owner cannot
// pass on the plain text alone.
std::string owned_by(const fs::path& output, const fs::path& owner) {
    return already_there(output) + "（" + path_display(owner) + " の出力と重複）";
}

// What one item is told: nothing when it keeps its name; else its output,
// and the input owning it (none: a file is already there).
struct Told {
    // Null means the item keeps its name. Otherwise it is a name relative to the scratch
    // directory, joined to it when the expected message is built.
    const char* output = nullptr;
    // Spelt as in the work list, since the message repeats that spelling: "./a.jpg" stays
    // "./a.jpg". Read only when output is set.
    const char* owner = nullptr;
};

struct OwnerCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    OutputFormat format;
    std::vector<const char*> items;      // in work-list order
    std::vector<const char*> elsewhere;  // on disk, not in the batch
    // Needs one entry per item, in the same order; the test indexes it by item without checking
    // its length.
    std::vector<Told> told;              // per item
};

class LostOutputNames : public testing::TestWithParam<OwnerCase> {};

TEST_P(LostOutputNames, OwnerAndMessages) {
    const OwnerCase& c = GetParam();
    const ScratchDir dir;
    std::vector<WorkItem> items;
    for (const char* name : c.items) items.push_back({dir.write(name, "x"), 1, std::nullopt});
    // These paths never enter items, so lost_output_names can learn of them only from the disk.
    for (const char* name : c.elsewhere) dir.write(name, "theirs");
    BatchSettings settings;
    settings.output_format = c.format;

    const std::vector<std::optional<std::string>> lost = lost_output_names(items, settings);
    // Stops the test on a mismatch, because the loop indexes lost by item.
    ASSERT_EQ(lost.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(c.items[i]);
        const Told& told = c.told[i];
        if (!told.output) {
            EXPECT_EQ(lost[i], std::nullopt);
        } else if (!told.owner) {
            EXPECT_EQ(lost[i], already_there(dir / told.output));
        } else {
            EXPECT_EQ(lost[i], owned_by(dir / told.output, dir / told.owner));
        }
    }
}

#ifdef _WIN32
// Names differing only in case are one file there.
const std::vector<Told> kCaseOnlyNames = {{}, {"a.webp", "A.png"}};
// The second item, a.png, wants a.webp, which A.WEBP already holds there. No owner is named, as
// with any name held by an existing file.
const std::vector<Told> kCaseOnlyExisting = {{}, {"a.webp"}};
#else
// Where case counts, A.webp and a.webp are two outputs, so neither item loses its name.
const std::vector<Told> kCaseOnlyNames = {{}, {}};
const std::vector<Told> kCaseOnlyExisting = {{}, {}};
#endif

INSTANTIATE_TEST_SUITE_P(
    Cases, LostOutputNames,
    testing::Values(
        OwnerCase{"FirstByNameOwns", OutputFormat::Webp, {"a.png", "a.jpg"}, {}, {{"a.webp", "a.jpg"}, {}}},
        OwnerCase{"WorkListOrderDoesNotMatter", OutputFormat::Webp, {"a.jpg", "a.png"}, {}, {{}, {"a.webp", "a.jpg"}}},
        OwnerCase{"ThreeWantOneName",
                  OutputFormat::Webp,
                  {"a.png", "a.jpg", "a.gif"},
                  {},
                  {{"a.webp", "a.gif"}, {"a.webp", "a.gif"}, {}}},
        OwnerCase{"AnInputHoldsTheName", OutputFormat::Webp, {"a.png", "a.webp"}, {}, {{"a.webp"}, {}}},
        OwnerCase{"AnInputHoldsTheNameOfAPng", OutputFormat::Png, {"a.png", "a.jpg"}, {}, {{}, {"a.png"}}},
        OwnerCase{"AFileOutsideTheBatchHoldsTheName",
                  OutputFormat::Webp,
                  {"a.png", "a.jpg"},
                  {"a.webp"},
                  {{"a.webp"}, {"a.webp"}}},
        // The pipeline itself refuses a lone claimant when a file is there.
        OwnerCase{"ALoneClaimantIsLeftToThePipeline", OutputFormat::Webp, {"a.png"}, {"a.webp"}, {{}}},
        OwnerCase{"OneFolderSpeltTwoWays", OutputFormat::Webp, {"a.png", "./a.jpg"}, {}, {{"a.webp", "./a.jpg"}, {}}},
        OwnerCase{"OtherStems", OutputFormat::Webp, {"a.png", "b.jpg", "sub/a.jpg"}, {}, {{}, {}, {}}},
        OwnerCase{"NamesKeptWithTheOriginalFormat", OutputFormat::Original, {"a.png", "a.webp"}, {}, {{}, {}}},
        OwnerCase{"NamesDifferingInCase", OutputFormat::Webp, {"A.png", "a.jpg"}, {}, kCaseOnlyNames},
        OwnerCase{"AnInputHoldsTheNameInOtherCase", OutputFormat::Webp, {"A.WEBP", "a.png"}, {}, kCaseOnlyExisting}),
    [](const testing::TestParamInfo<OwnerCase>& param_info) { return std::string(param_info.param.name); });

// Splits on every comma and ignores quoting, so the fields read below must hold no comma. Empty
// fields between commas are kept, which keeps positions fixed; an empty last field is dropped.
std::vector<std::string> csv_fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ',');) out.push_back(f);
    return out;
}

struct BatchCase {
    std::uint64_t threads;
    // 0 runs without a limit, which the generated test name shows as "untimed".
    std::uint64_t timeout_sec;
};

class NameClashBatch : public testing::TestWithParam<BatchCase> {};

// Whichever worker reaches a file first: the losers are never run, and fail
// in the results, the progress events and the diagnostic rows alike.
TEST_P(NameClashBatch, LosersFailWithoutRunningWhateverTheWorkers) {
    const ScratchDir inputs;
    // Kept apart from inputs, because that whole folder is handed to run_batch and the test counts
    // exactly four results.
    const ScratchDir appdata;
    test::ScopedEnv env("APPDATA", appdata.path().string());
    // a.png is the largest, so it is first in the work list.
    const fs::path a_png = inputs.write("a.png", std::string(40, 'p'));
    // The smallest file, yet it owns a.webp. With sizes 40, 30, 20 and 10, both losers are larger
    // than the files they lose to, so a rule of first come, first served would pick the wrong
    // owners.
    const fs::path a_jpg = inputs.write("a.jpg", std::string(10, 'j'));
    const fs::path b_png = inputs.write("b.png", std::string(30, 'q'));
    const fs::path b_webp = inputs.write("b.webp", std::string(20, 'w'));

    BatchSettings settings;
    settings.output_format = OutputFormat::Webp;
    settings.concurrency.threads = GetParam().threads;
    settings.per_file_timeout_sec = GetParam().timeout_sec;
    settings.diagnostic_mode = true;
    // Guards ran, since up to four workers may call the task at once.
    std::mutex mutex;
    std::set<fs::path> ran;
    const auto task = [&](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
        const std::filesystem::path& p = item.path;
        std::lock_guard lock(mutex);
        ran.insert(p);
        return test::ok_outcome(p);
    };
    BatchControl control;
    test::RecordingSink sink;
    const std::vector<FileResult> results = run_batch({inputs.path()}, settings, control, sink, test::with_task(task));

    // Fails both when a loser was run and when an owner was not.
    EXPECT_EQ(ran, (std::set<fs::path>{a_jpg, b_webp}));
    const std::map<fs::path, std::string> expected = {
        {a_png, owned_by(inputs / "a.webp", a_jpg)},
        {b_png, already_there(b_webp)},
    };
    // Losers count too: four inputs give four results although only two ran.
    ASSERT_EQ(results.size(), 4u);
    for (const FileResult& r : results) {
        const auto loser = expected.find(r.input_path);
        if (loser == expected.end()) continue;
        SCOPED_TRACE(path_display(r.input_path));
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, loser->second);
        // A loser still reports the output it wanted, not an empty path.
        EXPECT_EQ(r.output_path, fs::path(r.input_path).replace_extension(".webp"));
        EXPECT_EQ(r.before_size, platform::file_size(r.input_path).value_or(0));
    }
    // Collects every event with an error, so the comparison also proves that neither owner was
    // reported as failed.
    std::map<fs::path, std::string> reported;
    for (const FileDoneEvent& e : sink.of_type<FileDoneEvent>()) {
        if (e.result.error) reported.emplace(e.result.input_path, *e.result.error);
    }
    EXPECT_EQ(reported, expected);

    const auto finished = sink.of_type<FinishedEvent>();
    ASSERT_EQ(finished.size(), 1u);
    // The size test comes first, so shorter rows are never indexed out of range. Field 13 selects
    // error rows, 14 is the message and 15 the input path.
    std::map<fs::path, std::string> rows;
    for (const std::string& line : test::split_lines(test::read_all(finished[0].summary.diagnostic_csv_path))) {
        const std::vector<std::string> f = csv_fields(line);
        if (f.size() == 16 && f[13] == "error") rows.emplace(path_from_utf8(f[15]), f[14]);
    }
    EXPECT_EQ(rows, expected);
}

// One and four workers, each with and without a limit. The task returns at once, so 30 seconds
// leaves ample room and no timeout message should replace the expected ones.
INSTANTIATE_TEST_SUITE_P(Workers, NameClashBatch,
                         testing::Values(BatchCase{1, 0}, BatchCase{4, 0}, BatchCase{1, 30}, BatchCase{4, 30}),
                         [](const testing::TestParamInfo<BatchCase>& param_info) {
                             return std::to_string(param_info.param.threads) + "_workers_" +
                                    (param_info.param.timeout_sec ? "timed" : "untimed");
                         });

}  // namespace
}  // namespace pixlane
