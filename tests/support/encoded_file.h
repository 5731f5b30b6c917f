// Runs an encoder into a real file, as the pipeline does, and reads back
// what it wrote.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "util/result.h"

namespace pixlane::test {

// The bytes `encode(file)` wrote to `path`, or the error text of the encoder
// (or of creating, closing or reading the file). `encode` returns a Status
// or a Result.
template <class Encode>
Result<std::string> bytes_written_by(const std::filesystem::path& path, Encode encode) {
    auto file = platform::WritableFile::create(path);
    if (!file) return Error{file.error()};
    const auto status = encode(file.value());
    if (!file.value().close()) return Error{"close failed"};
    if (!status) return Error{status.error()};
    auto bytes = platform::read_file(path);
    if (!bytes) return Error{bytes.error()};
    return std::move(bytes).value();
}

}  // namespace pixlane::test
