// Why a file did not decode: the short texts the per-format decoders fail
// with. decode_image_file puts the reason after the path, in full-width
// parentheses, so one list keeps the wording the same across formats.
#pragma once

#include <cstdint>
#include <string>

namespace pixlane::decode_reason {

inline constexpr const char* kTruncated = "データが途中で切れている";
inline constexpr const char* kBadCrc = "CRCが一致しない";
inline constexpr const char* kCorrupt = "データが壊れている";
inline constexpr const char* kUnsupported = "未対応の機能を使っている";
inline constexpr const char* kOutOfMemory = "メモリ不足";
inline constexpr const char* kReadFailed = "読み込みに失敗した";
inline constexpr const char* kEmptyFile = "空のファイル";
inline constexpr const char* kOtherFormat = "未対応の画像形式";
inline constexpr const char* kNotPng = "PNGではない";
inline constexpr const char* kNotJpeg = "JPEGではない";
inline constexpr const char* kNotGif = "GIFではない";
inline constexpr const char* kNotWebp = "WebPではない";
inline constexpr const char* kNoImage = "画像がない";

// "画像が大きすぎる: N MP" for an image of width × height pixels, the
// megapixels as a viewer would show them.
std::string too_large(std::uint64_t width, std::uint64_t height);

}  // namespace pixlane::decode_reason
