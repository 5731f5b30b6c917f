// Files compiled into the program, gzip-compressed (cmake/EmbedAssets.cmake
// generates the tables): the page served to the web view, the window icon and
// the window module.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pixlane {

struct EmbeddedAsset {
    std::string_view name;  // path relative to the embedded folder, '/'-separated
    const unsigned char* gzip_data;
    std::size_t gzip_size;
    std::size_t size;  // uncompressed
};

struct EmbeddedAssetSet {
    const EmbeddedAsset* items;
    std::size_t count;
    std::string_view source_dir;  // where the files came from at build time
};

// Every file under ui/ (index.html, styles.css, main.js).
extern const EmbeddedAssetSet kUiAssets;
// "icon-16.png": the 16 × 16 RGBA window icon.
extern const EmbeddedAssetSet kIconAssets;

// "pixlane-window.so" (kWindowModuleName): the window, loaded when it opens.
extern const EmbeddedAssetSet kWindowModuleAssets;

// The file's bytes; none when the set has no such name or it does not inflate.
std::optional<std::string> load_asset(const EmbeddedAssetSet& set, std::string_view name);

// MIME type from the name's extension; "application/octet-stream" if unknown.
std::string_view content_type_for(std::string_view name);

}  // namespace pixlane
