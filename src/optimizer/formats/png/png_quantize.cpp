/*
 * Reduces RGBA pixels to palette indices with libimagequant and expands such a result back to
 * RGBA. quantize_png builds the attributes, image and result in that order, since each step needs
 * the one before. Each handle is owned by a unique_ptr, so an early return frees what exists so
 * far. A failed step ends the call with its own prefix and the library's error code as text.
 */
#include "optimizer/formats/png/png_quantize.h"

#include <libimagequant.h>

#include <algorithm>
#include <memory>
#include <string>

// libimagequant runs its loops on OpenMP threads. The batch already keeps one
// file per core busy, and two OpenMP threads per call measured slower than
// one, so each call is held to the calling thread (same output either way).
// libgomp comes in with libimagequant; the weak reference needs no link flag
// and is simply skipped if OpenMP is absent.
extern "C" void omp_set_num_threads(int) __attribute__((weak));

namespace pixlane::png {
namespace {

struct AttrFree {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
};
struct ImageFree {
    void operator()(liq_image* p) const { liq_image_destroy(p); }
};
struct ResultFree {
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};

std::string text_of(liq_error e) {
    switch (e) {
        case LIQ_OK: return "OK";
        case LIQ_QUALITY_TOO_LOW: return "QUALITY_TOO_LOW";
        case LIQ_VALUE_OUT_OF_RANGE: return "VALUE_OUT_OF_RANGE";
        case LIQ_OUT_OF_MEMORY: return "OUT_OF_MEMORY";
        case LIQ_ABORTED: return "ABORTED";
        case LIQ_BITMAP_NOT_AVAILABLE: return "BITMAP_NOT_AVAILABLE";
        case LIQ_BUFFER_TOO_SMALL: return "BUFFER_TOO_SMALL";
        case LIQ_INVALID_POINTER: return "INVALID_POINTER";
        case LIQ_UNSUPPORTED: return "UNSUPPORTED";
    }
    // Reached for a code the switch does not list: 7 would give "error 7".
    return "error " + std::to_string(static_cast<int>(e));
}

Error failed(const char* step, const std::string& detail) { return Error{std::string(step) + detail}; }

}  // namespace

Result<QuantizedImage> quantize_png(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                    int minimum, int maximum) {
    // Without OpenMP the weak symbol is null, hence the test. The setting belongs to the calling
    // thread and stays in force after the return.
    if (omp_set_num_threads) omp_set_num_threads(1);

    std::unique_ptr<liq_attr, AttrFree> attr(liq_attr_create());
    if (!attr) return failed("imagequant quality設定失敗: ", text_of(LIQ_OUT_OF_MEMORY));
    // The range must lie within 0 to 100 with minimum not above maximum. A result below minimum
    // makes the quantize step fail with QUALITY_TOO_LOW.
    if (liq_error e = liq_set_quality(attr.get(), minimum, maximum); e != LIQ_OK)
        return failed("imagequant quality設定失敗: ", text_of(e));

    // The library takes int sizes and is not told the buffer's length, so both are checked before
    // the casts. It may read the pixels until the image is destroyed, so `rgba` must stay valid
    // throughout.
    if (width > INT32_MAX || height > INT32_MAX || rgba.size() != std::size_t{width} * height * 4)
        return failed("imagequant new_image失敗: ", text_of(LIQ_VALUE_OUT_OF_RANGE));
    std::unique_ptr<liq_image, ImageFree> image(
        liq_image_create_rgba(attr.get(), rgba.data(), static_cast<int>(width), static_cast<int>(height), 0));
    if (!image) return failed("imagequant new_image失敗: ", text_of(LIQ_INVALID_POINTER));

    liq_result* raw_result = nullptr;
    if (liq_error e = liq_image_quantize(image.get(), attr.get(), &raw_result); e != LIQ_OK)
        return failed("imagequant quantize失敗: ", text_of(e));
    // Ownership is taken only after success; on failure there is no result to free.
    std::unique_ptr<liq_result, ResultFree> result(raw_result);

    // Full dithering, set before remapping because it changes the indices written.
    if (liq_error e = liq_set_dithering_level(result.get(), 1.0f); e != LIQ_OK)
        return failed("imagequant remap失敗: ", text_of(e));
    QuantizedImage quantized;
    // One byte per pixel is enough, as a palette has at most 256 entries.
    quantized.indices.resize(std::size_t{width} * height);
    if (liq_error e =
            liq_write_remapped_image(result.get(), image.get(), quantized.indices.data(), quantized.indices.size());
        e != LIQ_OK)
        return failed("imagequant remap失敗: ", text_of(e));

    // The palette is final only after remapping.
    const liq_palette* palette = liq_get_palette(result.get());
    // The palette belongs to `result`, so its entries are copied out before that is freed.
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color c = palette->entries[i];
        quantized.palette.push_back({c.r, c.g, c.b, c.a});
    }
    return quantized;
}

// Indices are not checked here: each must be below the palette's size. Pixel 3 fills bytes 12 to
// 15.
std::vector<std::uint8_t> expanded_rgba(const QuantizedImage& image) {
    std::vector<std::uint8_t> rgba(image.indices.size() * 4);
    for (std::size_t i = 0; i < image.indices.size(); ++i) {
        const std::array<std::uint8_t, 4>& c = image.palette[image.indices[i]];
        std::copy(c.begin(), c.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i * 4));
    }
    return rgba;
}

}  // namespace pixlane::png
