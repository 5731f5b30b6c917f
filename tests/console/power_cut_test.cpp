// A power cut right after a batch loses nothing the batch reported: the
// program on a real ext4 file system in a loop-mounted disk image, whose
// image file is copied the moment the program exits, before anything else
// is written back. The copy holds what the disk held; mounted (its journal
// replayed, as after a power cut), it must show every file and every backup
// exactly as the batch left them. Needs root, for the mounts: skipped
// otherwise.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/buffers.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

std::string first_existing(std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
        if (fs::exists(path)) return path;
    }
    return {};
}

// A mounted image, unmounted when the test ends however it ends.
class LoopMount {
public:
    LoopMount(const fs::path& image, const fs::path& at) : at_(at) {
        fs::create_directories(at);
        const test::ProcessResult run = test::run_process({"/bin/mount", "-o", "loop", image.string(), at.string()});
        mounted_ = run.status == 0;
        error_ = run.err + run.start_error;
    }
    ~LoopMount() {
        if (mounted_) (void)test::run_process({"/bin/umount", at_.string()});
    }
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string error_;
};

// Every file below `root` with its bytes, by path relative to it.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path relative = entry.path().lexically_relative(root);
        if (!entry.is_regular_file() || *relative.begin() == "lost+found") continue;
        files[relative.generic_string()] = test::read_all(entry.path());
    }
    return files;
}

TEST(PowerCut, EverythingTheBatchReportedIsOnTheDiskWhenItEnds) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a disk image needs root";
    const std::string mkfs = first_existing({"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"});
    if (mkfs.empty()) GTEST_SKIP() << "no mkfs.ext4";
    ScratchDir dir;
    const fs::path image = dir / "disk.img";
    { std::ofstream(image, std::ios::binary); }
    fs::resize_file(image, 64u << 20);
    ASSERT_EQ(test::run_process({mkfs, "-q", "-F", image.string()}).status, 0);

    std::map<std::string, std::string> originals;
    std::map<std::string, std::string> live;
    {
        LoopMount disk(image, dir / "live");
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a loop device here: " << disk.error();
        // Photos that shrink (and get a backup), photos already small, and
        // PNGs: replaced in place, kept, and converted nowhere.
        for (std::uint32_t i = 0; i < 12; ++i) {
            const std::string name = "photos/" + std::to_string(i) + ".jpg";
            const auto bytes = test::jpeg_bytes(test::gradient_image(160 + 16 * i, 120, ChannelLayout::Rgb), 98);
            originals[name] = std::string(bytes.begin(), bytes.end());
        }
        for (std::uint32_t i = 0; i < 6; ++i) {
            const std::string name = "art/" + std::to_string(i) + ".png";
            const auto bytes = test::png_bytes(test::gradient_image(96 + 8 * i, 64, ChannelLayout::Rgba));
            originals[name] = std::string(bytes.begin(), bytes.end());
        }
        for (const auto& [name, bytes] : originals) {
            fs::create_directories((dir / "live" / name).parent_path());
            std::ofstream(dir / "live" / name, std::ios::binary) << bytes;
        }
        // The originals are on the disk before the batch starts.
        ASSERT_EQ(test::run_process({"/bin/sync"}).status, 0);

        const test::ProcessResult run =
            test::run_process({PIXLANE_EXE, "-q", "high", "-b", "-r", "--threads", "2", (dir / "live").string()});
        ASSERT_EQ(run.status, 0) << run.err;
        // The power goes now: the disk keeps what reached it.
        live = tree(dir / "live");
        fs::copy_file(image, dir / "after-power-cut.img");
    }
    // The batch did replace files, and kept each original it replaced.
    std::size_t replaced = 0;
    for (const auto& [name, bytes] : originals) {
        if (live.at(name) == bytes) continue;
        ++replaced;
        const fs::path path(name);
        EXPECT_EQ(live[(path.parent_path() / "_backup" / path.filename()).generic_string()], bytes) << name;
    }
    ASSERT_GT(replaced, 0u) << "nothing was replaced: the test shows nothing";

    LoopMount after(dir / "after-power-cut.img", dir / "after");
    ASSERT_TRUE(after.mounted()) << after.error();
    const std::map<std::string, std::string> survived = tree(dir / "after");
    EXPECT_EQ(survived.size(), live.size());
    for (const auto& [name, bytes] : live) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(survived.contains(name)) << "lost";
        EXPECT_EQ(survived.at(name).size(), bytes.size());
        EXPECT_TRUE(survived.at(name) == bytes) << "not as the batch left it";
    }
}

}  // namespace
}  // namespace pixlane
#endif
