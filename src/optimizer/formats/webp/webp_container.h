// The RIFF container around a WebP bitstream: libwebp writes the simple
// form (and VP8X + ALPH + VP8 for lossy with alpha); an ICC profile or an
// EXIF block needs the extended form, with the chunks in the order readers
// expect: VP8X, ICCP, [ALPH,] VP8/VP8L, EXIF.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "util/result.h"

namespace pixlane::webp {

// A RIFF chunk's size field is 32 bits; the whole file must fit.
inline constexpr std::size_t kMaxIccBytes = 64u * 1024 * 1024;

// `file` (libwebp's output for a `width` x `height` image) with `icc` and
// `exif` added (either may be empty; both empty: the file as it is).
// Failure: the file is not a WebP as libwebp writes one.
Result<std::vector<std::uint8_t>> with_metadata(std::vector<std::uint8_t> file, std::uint32_t width,
                                                std::uint32_t height, std::span<const std::uint8_t> icc,
                                                std::span<const std::uint8_t> exif);

}  // namespace pixlane::webp
