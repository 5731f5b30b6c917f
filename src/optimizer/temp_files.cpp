#include "optimizer/temp_files.h"

#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>

namespace pixlane {
namespace {

struct InFlight {
    std::filesystem::path path;
    platform::FileIdentity identity;
};

// Process-wide on purpose: workers given up on by a time limit outlive their
// batch, and the face ending the process must reach their files too.
// Creating, removing and unregistering happen under the one lock, so a file
// is never created after the registry closed, nor removed twice.
struct Registry {
    std::mutex mutex;
    bool closed = false;
    std::uint64_t next_key = 1;
    std::unordered_map<std::uint64_t, InFlight> files;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Names are only ever tried, never trusted: a taken one is passed over.
constexpr int kNameAttempts = 16;

constexpr std::string_view kOurSuffix = ".pixlane.tmp";

// Room for the unique part ("." + 16 hex digits + kOurSuffix) within 255
// bytes (UTF-16 units on Windows).
constexpr std::size_t kMaxVisibleName = 255 - 1 - 16 - kOurSuffix.size();

std::uint64_t fresh_number() {
    static std::mutex mutex;
    static std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    static std::uint64_t counter = 0;
    std::lock_guard lock(mutex);
    // The counter is a second difference between this process's names; a
    // name taken all the same is passed over by create_beside.
    return generator() ^ (++counter * 0x9E3779B97F4A7C15ull);
}

// The name cut to at most kMaxVisibleName units, never inside a character.
template <class Char>
std::basic_string<Char> visible_part(std::basic_string<Char> name) {
    if (name.size() <= kMaxVisibleName) return name;
    std::size_t end = kMaxVisibleName;
    const auto inside_a_character = [&](std::size_t i) {
        const auto unit = static_cast<std::uint32_t>(name[i]);
        if constexpr (sizeof(Char) == 1) return (unit & 0xC0) == 0x80;  // a UTF-8 continuation byte
        return unit >= 0xDC00 && unit <= 0xDFFF;                           // a low surrogate
    };
    while (end > 0 && inside_a_character(end)) --end;
    name.resize(end);
    return name;
}

}  // namespace

Result<TempFile> TempFile::create(const std::filesystem::path& path) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.closed) return Error{"終了処理中のため一時ファイルを作らない"};
    Result<platform::WritableFile> file = platform::WritableFile::create_new(path);
    if (!file) return Error{file.error()};
    const std::optional<platform::FileIdentity> identity = file.value().identity();
    if (!identity) {
        // Without its identity the file could never be told from another;
        // just created and unwritten, it is still certainly ours.
        (void)file.value().close();
        platform::remove_file(path);
        return Error{"一時ファイルを確認できない"};
    }
    const std::uint64_t key = r.next_key++;
    r.files.emplace(key, InFlight{path, *identity});
    return TempFile(key, path, std::move(file).value(), *identity);
}

Result<TempFile> TempFile::create_beside(const std::filesystem::path& target, std::filesystem::path& tried) {
    for (int attempt = 1;; ++attempt) {
        tried = unique_temp_path_beside(target);
        Result<TempFile> file = create(tried);
        // Another file has the name (it is never ours: every name is new).
        if (!file && attempt < kNameAttempts && platform::exists_no_follow(tried)) continue;
        return file;
    }
}

TempFile::TempFile(TempFile&& other) noexcept
    : key_(std::exchange(other.key_, 0)),
      path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      identity_(other.identity_) {}

TempFile::~TempFile() {
    if (key_ == 0) return;
    (void)file_.close();
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // A renamed file is no longer at its path; a removed one is gone.
    (void)platform::remove_if_same_file(path_, identity_);
    r.files.erase(key_);
}

std::filesystem::path unique_temp_path_beside(const std::filesystem::path& target) {
    std::string unique(16, '0');
    std::uint64_t number = fresh_number();
    for (std::size_t i = unique.size(); i-- > 0; number >>= 4) unique[i] = "0123456789abcdef"[number & 0xF];
    std::filesystem::path name(visible_part(target.filename().native()));
    name += "." + unique + std::string(kOurSuffix);
    return target.parent_path() / name;
}

std::size_t remove_temp_files_in_flight() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.closed = true;
    std::size_t removed = 0;
    for (const auto& [key, file] : r.files) {
        if (platform::remove_if_same_file(file.path, file.identity)) ++removed;
    }
    r.files.clear();
    return removed;
}

}  // namespace pixlane
