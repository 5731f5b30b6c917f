#include "optimizer/file_claims.h"

#include <gtest/gtest.h>

#include "optimizer/pipeline.h"
#include "support/scratch_dir.h"

namespace pixlane {
namespace {

using test::ScratchDir;

TEST(FileClaim, OnePathOneHolder) {
    ScratchDir dir;
    const auto a = dir / "a.jpg";
    auto first = FileClaim::acquire({a});
    ASSERT_TRUE(first.has_value());
    // The same file spelled differently is still the same file.
    EXPECT_FALSE(FileClaim::acquire({dir.path() / "." / "a.jpg"}).has_value());
    // All or nothing: a free path is not claimed when another one is taken.
    EXPECT_FALSE(FileClaim::acquire({dir / "b.jpg", a}).has_value());
    EXPECT_TRUE(FileClaim::acquire({dir / "b.jpg"}).has_value());
    first.reset();
    EXPECT_TRUE(FileClaim::acquire({a}).has_value());
}

TEST(FileClaim, PipelineRefusesAFileStillHeldByAnotherWriter) {
    ScratchDir dir;
    const auto input = dir.write("a.png", "not really a png");
    BatchSettings settings;
    settings.output_format = OutputFormat::Webp;
    // A given-up worker still writing a.webp holds its claim.
    const auto held = FileClaim::acquire({dir / "a.webp"});
    const FileOutcome o = optimize_file(input, settings);
    EXPECT_FALSE(o.result.success);
    EXPECT_EQ(o.result.error, "同じファイルを処理中: " + input.string());
    EXPECT_EQ(test::temp_files_in(dir.path()), std::set<std::string>{});
    EXPECT_EQ(test::read_all(input), "not really a png");
}

}  // namespace
}  // namespace pixlane
