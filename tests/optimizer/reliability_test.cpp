// The promise every run keeps: an original is either left byte-identical or
// replaced by one rename of a complete, smaller, valid file — also when the
// process is killed mid-batch or its writes fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>

#include "optimizer/decode/image_decoder.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"
#include "support/unprivileged.h"

extern char** environ;

namespace pixlane {
namespace {

using namespace std::chrono_literals;
using test::read_all;
using test::ScratchDir;
using test::text_of;

// A folder of every input kind, each file able to shrink.
std::map<std::string, std::string> mixed_folder_files() {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 6; ++i) {
        const auto w = static_cast<std::uint32_t>(160 + 40 * i);
        files["photo" + std::to_string(i) + ".jpg"] = text_of(
            test::jpeg_bytes(test::noise_image(w, 120, ChannelLayout::Rgb, 8, static_cast<std::uint32_t>(i)), 98));
        files["art" + std::to_string(i) + ".png"] =
            text_of(test::png_bytes(test::gradient_image(w, 90, ChannelLayout::Rgba)));
    }
    files["flat.webp"] = text_of(test::webp_lossless_bytes(test::gradient_image(120, 80, ChannelLayout::Rgb)));
    const std::vector<std::array<std::uint8_t, 3>> palette = {{0, 0, 0}, {200, 10, 10}, {10, 200, 10}, {10, 10, 200}};
    test::Bytes indices(64 * 64);
    for (std::size_t k = 0; k < indices.size(); ++k) indices[k] = static_cast<std::uint8_t>((k / 7) % 4);
    files["still.gif"] = text_of(test::gif_bytes(64, 64, palette, {test::GifFrame{0, 0, 64, 64, indices, -1, false}}));
    return files;
}

void write_folder(const ScratchDir& dir, const std::map<std::string, std::string>& files) {
    for (const auto& [name, bytes] : files) dir.write(name, bytes);
}

// Every original is intact, or replaced by a smaller file that decodes.
void expect_originals_safe(const ScratchDir& dir, const std::map<std::string, std::string>& files) {
    for (const auto& [name, original] : files) {
        const auto path = dir / name;
        ASSERT_TRUE(std::filesystem::exists(path)) << name << " lost";
        const std::string now = read_all(path);
        if (now == original) continue;
        EXPECT_LT(now.size(), original.size()) << name;
        const auto format = format_from_extension(path);
        ASSERT_TRUE(format.has_value());
        EXPECT_TRUE(decode_image_file(path, *format).ok()) << name << " replaced by a damaged file";
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(files.count(name) || name.ends_with(".tmp")) << "unexpected " << name;
    }
}

pid_t spawn_pixlane(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string exe = PIXLANE_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

TEST(Reliability, KilledAtAnyMomentLosesNothing) {
    const auto files = mixed_folder_files();
    for (int round = 0; round < 16; ++round) {
        ScratchDir dir;
        write_folder(dir, files);
        const pid_t pid = spawn_pixlane({"-q", "high", "--threads", "2", dir.path().string()});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + round * round * 2));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        SCOPED_TRACE("killed after round " + std::to_string(round));
        expect_originals_safe(dir, files);

        // A later run over the same folder works normally, stray *.tmp included.
        const auto rerun = test::run_process({PIXLANE_EXE, "-q", "high", dir.path().string()});
        EXPECT_EQ(rerun.status, 0);
        EXPECT_NE(rerun.err.find("/ 失敗0"), std::string::npos) << rerun.err;
        expect_originals_safe(dir, files);
    }
}

// Killed while the backup copy is written: nothing but a whole copy ever
// stands under the original's name in "_backup", where every later run keeps
// it as the true original; the next run makes the whole copy.
TEST(Reliability, BackupCopyCutShortIsNeverKeptAsTheOriginal) {
    ScratchDir dir;
    std::string original = text_of(test::jpeg_bytes(test::noise_image(120, 90, ChannelLayout::Rgb, 8, 3), 98));
    original.append(std::size_t{64} << 20, '\0');  // bytes after the image: a copy that takes a while
    const auto input = dir.write("a.jpg", original);
    const auto backup = dir / "_backup";
    const pid_t pid = spawn_pixlane({"-q", "mid", "-b", input.string()});
    ASSERT_GT(pid, 0);
    // Killed as soon as anything shows in "_backup": the copy has begun.
    int status = 0;
    for (std::error_code ec; ::waitpid(pid, &status, WNOHANG) == 0;) {
        if (std::filesystem::exists(backup, ec) && !std::filesystem::is_empty(backup, ec)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
    }
    const auto copy = backup / "a.jpg";
    if (std::filesystem::exists(copy)) {
        EXPECT_TRUE(read_all(copy) == original) << "a partial copy under the name";
    }

    const auto again = test::run_process({PIXLANE_EXE, "-q", "mid", "-b", input.string()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(read_all(copy) == original);
}

TEST(Reliability, FailedWritesLeaveOriginalsAndNoTemporaryFile) {
    // Noise: every output is far above the limit below.
    std::map<std::string, std::string> files;
    for (std::uint32_t i = 0; i < 3; ++i) {
        files["n" + std::to_string(i) + ".jpg"] =
            text_of(test::jpeg_bytes(test::noise_image(120, 90, ChannelLayout::Rgb, 8, i), 98));
        files["n" + std::to_string(i) + ".png"] =
            text_of(test::png_bytes(test::noise_image(120, 90, ChannelLayout::Rgb, 8, i + 9)));
    }
    ScratchDir dir;
    write_folder(dir, files);
    // A file-size limit below every output: each write of a temporary file fails
    // with EFBIG (SIGXFSZ is ignored so the write reports it instead of killing).
    // Standard error goes through a pipe: the limit would cut a log file short.
    int err_pipe[2];
    ASSERT_EQ(::pipe(err_pipe), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            512, 512
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::dup2(err_pipe[1], 2);
        ::close(err_pipe[0]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::execl(PIXLANE_EXE, PIXLANE_EXE, "-q", "mid", dir.path().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(err_pipe[1]);
    std::string log;
    char buf[4096];
    for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) log.append(buf, static_cast<std::size_t>(n));
    ::close(err_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    EXPECT_NE(log.find("ERR: JPEG encode失敗: File too large (os error 27)"), std::string::npos) << log;
    EXPECT_NE(log.find("ERR: PNG出力失敗: File too large (os error 27)"), std::string::npos) << log;
    for (const auto& [name, original] : files) EXPECT_EQ(read_all(dir / name), original) << name;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
}

// --- permissions -------------------------------------------------------------

namespace fs = std::filesystem;

struct FileState {
    std::string bytes;
    unsigned mode = 0;  // permission bits, sticky bit included
    ::uid_t owner = 0;

    bool operator==(const FileState&) const = default;
};

FileState state_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {read_all(path), st.st_mode & 07777u, st.st_uid};
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Hands a path to the unprivileged user (when the tests can switch to it).
void give_to_nobody(const fs::path& path) {
    if (test::switches_to_nobody()) {
        ASSERT_EQ(::chown(path.c_str(), test::kNobodyUid, test::kNobodyGid), 0);
    }
}

// Standard error of one console batch run as the unprivileged user, who
// starts a copy of the program it can reach; an error says why there is none.
Result<std::string> run_pixlane_unprivileged(const std::vector<std::string>& args) {
    static const test::ReachableProgram program(PIXLANE_EXE);
    std::vector<std::string> argv = {program.path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_unprivileged([&]() -> Result<std::string> {
        const test::ProcessResult run = test::run_process(argv, "/");
        if (run.status == -1) return Error{run.start_error};
        return run.err;
    });
}

std::string err_line(const std::string& log) {
    const std::string prefix = "    ERR: ";
    const auto at = log.find(prefix);
    if (at == std::string::npos) return "";
    const auto start = at + prefix.size();
    return log.substr(start, log.find('\n', start) - start);
}

// `expected` with "{unique}" standing for a temporary file's 16 hex digits.
bool matches_with_unique_part(const std::string& line, const std::string& expected) {
    const auto at = expected.find("{unique}");
    if (at == std::string::npos) return line == expected;
    const std::string before = expected.substr(0, at);
    const std::string after = expected.substr(at + 8);
    if (line.size() != before.size() + 16 + after.size()) return false;
    if (!line.starts_with(before) || !line.ends_with(after)) return false;
    const std::string unique = line.substr(before.size(), 16);
    return unique.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Reliability, FolderThatCannotTakeANewFileFailsAndKeepsTheOriginal) {
    const std::string jpeg = text_of(test::jpeg_bytes(test::noise_image(96, 64, ChannelLayout::Rgb, 8, 3), 98));
    const std::string png = text_of(test::png_bytes(test::gradient_image(64, 48, ChannelLayout::Rgba)));
    constexpr unsigned kReadOnlyFolder = 0555;
    constexpr unsigned kShared = 01777;  // anyone may add files, only owners may replace them
    struct Case {
        const char* folder;
        const char* file;
        const std::string& content;
        unsigned folder_mode;
        unsigned file_mode;
        bool nobody_owns_folder;
        std::vector<std::string> options;
        std::string error;  // "{}" stands for the folder, "{unique}" for 16 hex digits
    };
    const Case cases[] = {
        // No temporary file can be made beside the original.
        {"ro",
         "a.jpg",
         jpeg,
         kReadOnlyFolder,
         0644,
         false,
         {"-q", "mid"},
         "出力作成失敗: {}/a.jpg.{unique}.pixlane.tmp: Permission denied (os error 13)"},
        {"ro_webp",
         "a.png",
         png,
         kReadOnlyFolder,
         0644,
         false,
         {"-f", "webp"},
         "出力作成失敗: {}/a.webp.{unique}.pixlane.tmp: Permission denied (os error 13)"},
        // The backup folder cannot be made: nothing else is tried.
        {"ro_backup",
         "a.jpg",
         jpeg,
         kReadOnlyFolder,
         0644,
         false,
         {"-q", "mid", "-b"},
         "Permission denied (os error 13)"},
        // The temporary file is written, but the original belongs to someone else.
        {"shared",
         "a.jpg",
         jpeg,
         kShared,
         0644,
         false,
         {"-q", "mid"},
         "一時ファイル置換失敗: {}/a.jpg: Operation not permitted (os error 1)"},
        // An original the user may not read.
        {"unreadable",
         "a.jpg",
         jpeg,
         0755,
         0000,
         true,
         {"-q", "mid"},
         "画像読込失敗: {}/a.jpg（Permission denied (os error 13)）"},
    };
    ScratchDir dir(test::reachable_temp_folder());
    fs::permissions(dir.path(), fs::perms(0755));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // Another owner's file needs a second user.
        if (c.folder_mode == kShared && !test::switches_to_nobody()) continue;
        const fs::path folder = dir / c.folder;
        fs::create_directory(folder);
        const fs::path input = dir.write(std::string(c.folder) + "/" + c.file, c.content);
        fs::permissions(input, fs::perms(c.file_mode));
        if (c.nobody_owns_folder) give_to_nobody(folder);
        fs::permissions(folder, fs::perms(c.folder_mode));
        const FileState before = state_of(input);

        std::vector<std::string> args = c.options;
        args.push_back(input.string());
        const Result<std::string> run = run_pixlane_unprivileged(args);
        ASSERT_TRUE(run.ok()) << run.error();
        const std::string& log = run.value();
        std::string expected = c.error;
        if (const auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, folder.string());
        EXPECT_NE(log.find("  [1/1] NG " + input.string() + " ("), std::string::npos) << log;
        EXPECT_TRUE(matches_with_unique_part(err_line(log), expected)) << log;
        EXPECT_NE(log.find("[Pixlane] 完了: 成功0 / 失敗1 / 合計1 / "), std::string::npos) << log;

        EXPECT_TRUE(state_of(input) == before) << "original changed";
        EXPECT_EQ(names_in(folder), std::vector<std::string>{c.file});
        fs::permissions(folder, fs::perms::owner_all);
    }
}

TEST(Reliability, ReadOnlyOriginalIsReplacedAndStaysReadOnly) {
    // A read-only file guards its content against writes, not the folder
    // entry against replacement; the smaller file keeps the read-only mode.
    const std::map<std::string, std::string> files = {
        {"a.jpg", text_of(test::jpeg_bytes(test::noise_image(96, 64, ChannelLayout::Rgb, 8, 5), 98))},
        {"b.png", text_of(test::png_bytes(test::gradient_image(96, 64, ChannelLayout::Rgba)))},
    };
    ScratchDir dir(test::reachable_temp_folder());
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path folder = dir / "mine";
    fs::create_directory(folder);
    give_to_nobody(folder);
    std::map<std::string, FileState> before;
    for (const auto& [name, bytes] : files) {
        const fs::path path = dir.write("mine/" + name, bytes);
        give_to_nobody(path);
        fs::permissions(path, fs::perms(0444));
        before[name] = state_of(path);
    }

    const Result<std::string> run = run_pixlane_unprivileged({"-q", "high", folder.string()});
    ASSERT_TRUE(run.ok()) << run.error();
    const std::string& log = run.value();
    EXPECT_NE(log.find("[Pixlane] 完了: 成功2 / 失敗0 / 合計2 / "), std::string::npos) << log;
    for (const auto& [name, original] : before) {
        SCOPED_TRACE(name);
        const FileState now = state_of(folder / name);
        EXPECT_LT(now.bytes.size(), original.bytes.size());
        EXPECT_EQ(now.mode, 0444u);
        EXPECT_EQ(now.owner, original.owner);
        const auto decoded = decode_image_file(folder / name, *format_from_extension(folder / name));
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(decoded.value().image.width, 96u);
    }
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a.jpg", "b.png"}));
}

TEST(Reliability, ReplacedFilesKeepTheirOwnerWhenTheSuperuserRuns) {
    if (!test::switches_to_nobody()) GTEST_SKIP() << "needs the superuser";
    ScratchDir dir;
    const fs::path jpeg =
        dir.write("a.jpg", text_of(test::jpeg_bytes(test::noise_image(96, 64, ChannelLayout::Rgb, 8, 5), 98)));
    const fs::path png =
        dir.write("b.png", text_of(test::png_bytes(test::gradient_image(96, 64, ChannelLayout::Rgba))));
    for (const fs::path& path : {jpeg, png}) {
        give_to_nobody(path);
        fs::permissions(path, fs::perms(0640));
    }
    const auto size_before = fs::file_size(jpeg) + fs::file_size(png);

    const auto run = test::run_process({PIXLANE_EXE, "-q", "high", jpeg.string(), png.string()});
    EXPECT_NE(run.err.find("成功2 / 失敗0 / 合計2"), std::string::npos) << run.err;
    EXPECT_LT(fs::file_size(jpeg) + fs::file_size(png), size_before);
    for (const fs::path& path : {jpeg, png}) {
        SCOPED_TRACE(path.filename().string());
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, test::kNobodyUid);
        EXPECT_EQ(st.st_gid, test::kNobodyGid);
        EXPECT_EQ(st.st_mode & 07777u, 0640u);
    }
}

TEST(Reliability, StaleTemporaryLinkNeverRedirectsTheWrite) {
    // A link left where the temporary file goes (by an earlier run's crash,
    // or planted) must not carry the new bytes into the file it points at.
    const std::string jpeg = text_of(test::jpeg_bytes(test::noise_image(80, 60, ChannelLayout::Rgb, 8, 4), 98));
    const std::string png = text_of(test::png_bytes(test::gradient_image(80, 60, ChannelLayout::Rgba)));
    struct Case {
        const char* file;
        const std::string& content;
        const char* quality;
    };
    const Case cases[] = {
        {"a.jpg", jpeg, "very-high"},  // copied unchanged
        {"b.png", png, "very-high"},   // lossless optimization
        {"c.jpg", jpeg, "mid"},        // decoded and encoded
    };
    ScratchDir dir;
    const std::string victim_bytes = "someone else's file";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto input = dir.write(c.file, c.content);
        const auto victim = dir.write(std::string("victim-of-") + c.file, victim_bytes);
        std::filesystem::create_symlink(victim, input.string() + ".tmp");
        const auto run = test::run_process({PIXLANE_EXE, "-q", c.quality, input.string()});
        EXPECT_NE(run.err.find("[Pixlane] 完了: 成功1 / 失敗0"), std::string::npos) << run.err;
        EXPECT_TRUE(read_all(victim) == victim_bytes) << "the write went through the link";
        // The link is no file of ours: it stays as it was.
        EXPECT_TRUE(std::filesystem::is_symlink(input.string() + ".tmp"));
        EXPECT_TRUE(std::filesystem::is_regular_file(input));
    }
}

}  // namespace
}  // namespace pixlane
