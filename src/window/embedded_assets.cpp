/*
 * Looks up a compiled-in file by its exact name and inflates it into a new string on each call,
 * with nothing cached. The MIME type is chosen separately, from the name alone.
 */
#include "window/embedded_assets.h"

#include <libdeflate.h>

#include <array>
#include <memory>
#include <utility>

namespace pixlane {

std::optional<std::string> load_asset(const EmbeddedAssetSet& set, std::string_view name) {
    for (std::size_t i = 0; i < set.count; ++i) {
        const EmbeddedAsset& asset = set.items[i];
        if (asset.name != name) continue;
        std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
            libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
        if (!inflater) return std::nullopt;
        std::string bytes(asset.size, '\0');
        std::size_t written = 0;
        // Output longer than the recorded size makes libdeflate fail, while shorter output still
        // counts as success, hence the separate check of written.
        if (libdeflate_gzip_decompress(inflater.get(), asset.gzip_data, asset.gzip_size, bytes.data(), bytes.size(),
                                       &written) != LIBDEFLATE_SUCCESS ||
            written != asset.size) {
            return std::nullopt;
        }
        return bytes;
    }
    return std::nullopt;
}

std::string_view content_type_for(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes = {{
        {".html", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
    }};
    // The match is case-sensitive: "main.js" gives text/javascript, "MAIN.JS" the fallback. No
    // listed extension is a suffix of another, so their order does not matter.
    for (const auto& [ext, type] : kTypes) {
        if (name.ends_with(ext)) return type;
    }
    return "application/octet-stream";
}

}  // namespace pixlane
