// A fresh temporary folder per test, removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pixlane::test {

class ScratchDir {
public:
    ScratchDir() : ScratchDir(std::filesystem::temp_directory_path()) {}
    // Below `parent` instead of the temporary folder.
    // A new folder of a random name, only its owner's, as mkdtemp makes.
    explicit ScratchDir(const std::filesystem::path& parent) {
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = "pixlane-test-";
            for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
            std::error_code ec;
            if (std::filesystem::create_directory(parent / name, ec)) {
                path_ = parent / name;
                std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
                return;
            }
            if (ec) break;
        }
        throw std::runtime_error("cannot make a scratch folder");
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes `bytes` to a file below the folder, creating parent folders.
    std::filesystem::path write(std::string_view name, std::string_view bytes) const {
        const auto p = path_ / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    std::filesystem::path path_;
};

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file and folder below `folder`, as relative paths with '/' between
// components: a test compares it with the exact set it expects, so a
// temporary file left under any name shows.
inline std::set<std::string> folder_listing(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.insert(entry.path().lexically_relative(folder).generic_string());
    }
    return names;
}

// The entries of folder_listing() whose names end in ".tmp": none is left
// after a run, whatever name the program gave its temporary files.
inline std::set<std::string> temp_files_in(const std::filesystem::path& folder) {
    std::set<std::string> temps;
    for (const std::string& name : folder_listing(folder)) {
        if (name.ends_with(".tmp")) temps.insert(name);
    }
    return temps;
}

}  // namespace pixlane::test
