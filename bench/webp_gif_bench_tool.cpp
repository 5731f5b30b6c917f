// Bench driver for our WebP and GIF writers.
//   webp|gif in.pam out      encodes one PAM image; prints "<bytes> <milliseconds>"
//                            (encode only, file write included); webp is lossless
//   webp-qN in.pam out       lossy WebP at quality N, same output
//   webp-graphic-qN in.pam out  lossy at N or lossless when smaller, as a PNG or
//                            GIF converted to WebP is written
//   webp-look in.webp        the skip check's view of a WebP file:
//                            "<lossy|lossless|animated|unknown> <quality|->"
//   skip-time a.webp b.jpg   microseconds per file of the WebP and the JPEG
//                            skip checks (each run 200 times): "<webp us> <jpeg us>"
//   webp-estimate in.pam     the WebP early stop's estimate against the full
//                            encode: "<pixels> <estimated bytes> <full bytes>"
//   webp-outcome in.webp     a WebP file re-encoded in place as the pipeline
//                            does at High (lossy at 90, lossless for a lossless
//                            input), with the early stop and in full:
//                            "<original bytes> <kept|bytes> <full bytes>"
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "optimizer/decode/image_decoder.h"
#include "optimizer/formats/gif/gif_encoder.h"
#include "optimizer/formats/webp/size_estimate.h"
#include "optimizer/formats/webp/vp8l_transforms.h"
#include "optimizer/formats/webp/webp_encoder.h"
#include "optimizer/jpeg_quality_estimate.h"
#include "optimizer/orientation.h"
#include "optimizer/webp_quality_estimate.h"
#include "platform/platform.h"

namespace {

// Reads a binary PAM (P7) with depth 1-4 and maxval 255, as ImageMagick writes.
bool read_pam(const std::string& path, pixlane::DecodedImage& image) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != "P7") return false;
    unsigned depth = 0;
    // Header fields may come in any order, and keys not tested below, such as TUPLTYPE, are passed
    // over. Reading the ENDHDR line also consumes its line break, which leaves the stream at the
    // first pixel byte.
    while (std::getline(in, line) && line != "ENDHDR") {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "WIDTH") fields >> image.width;
        if (key == "HEIGHT") fields >> image.height;
        if (key == "DEPTH") fields >> depth;
    }
    const pixlane::ChannelLayout layouts[] = {pixlane::ChannelLayout::Gray, pixlane::ChannelLayout::GrayAlpha,
                                              pixlane::ChannelLayout::Rgb, pixlane::ChannelLayout::Rgba};
    // Guards the table index below. depth starts at 0, so a header without a DEPTH line is
    // rejected here too.
    if (depth < 1 || depth > 4) return false;
    image.layout = layouts[depth - 1];
    // The first factor is widened so that the product is not computed in 32 bits: 70000 x 70000 x
    // 4 is 19.6 billion, far past that range.
    image.pixels.resize(std::size_t{image.width} * image.height * depth);
    in.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
    // A file with too few pixel bytes fails, while bytes after the image are ignored.
    return static_cast<std::size_t>(in.gcount()) == image.pixels.size();
}

}  // namespace

// Encodes into a scratch file; the file's size, or 0 when nothing was
// written (the early stop).
std::uint64_t webp_size(const pixlane::DecodedImage& image, const std::string& path, std::uint64_t size_to_beat,
                        const pixlane::WebpEncodeSettings& settings = {}) {
    auto file = pixlane::platform::WritableFile::create(path);
    if (!file) throw std::runtime_error(file.error());
    const auto encoded = pixlane::encode_webp(image, settings, file.value(), size_to_beat);
    if (!encoded || !file.value().close()) throw std::runtime_error(encoded ? "close failed" : encoded.error());
    const std::uint64_t size = pixlane::platform::file_size(path).value_or(0);
    pixlane::platform::remove_file(path);
    return encoded.value() == pixlane::Encoded::CannotWin ? 0 : size;
}

int webp_estimate(const std::string& pam) {
    pixlane::DecodedImage image;
    if (!read_pam(pam, image)) {
        std::cerr << "cannot read " << pam << "\n";
        return 1;
    }
    // The estimate is made from the residual image alone, without encoding, so it can be set
    // against the real file size below.
    const auto residuals = pixlane::vp8l::residual_image(image);
    const double estimate = pixlane::vp8l::estimated_coded_bytes(residuals.pixels(), residuals.width);
    // With no size to beat the encoder has no reason to stop early, so this is the complete size.
    const std::uint64_t full = webp_size(image, pam + ".webp", pixlane::kNoSizeToBeat);
    std::printf("%zu %.0f %llu\n", residuals.pixels().size(), estimate, static_cast<unsigned long long>(full));
    return 0;
}

int webp_outcome(const std::string& webp) {
    auto decoded = pixlane::decode_image_file(std::filesystem::path(webp), pixlane::ImageFormat::Webp);
    if (!decoded) {
        std::cerr << decoded.error() << "\n";
        return 1;
    }
    pixlane::DecodedImage& image = decoded.value().image;
    pixlane::apply_orientation(image, decoded.value().orientation);
    const std::uint64_t original = pixlane::platform::file_size(webp).value_or(0);
    pixlane::WebpEncodeSettings settings;
    if (pixlane::look_at_webp_file(webp).coding == pixlane::WebpCoding::Lossy) settings.lossy_quality = 90;
    const std::uint64_t early = webp_size(image, webp + ".early.tmp", original, settings);
    const std::uint64_t full = webp_size(image, webp + ".full.tmp", pixlane::kNoSizeToBeat, settings);
    std::printf("%llu %s %llu\n", static_cast<unsigned long long>(original),
                early == 0 ? "kept" : std::to_string(early).c_str(), static_cast<unsigned long long>(full));
    return 0;
}

int skip_time(const std::string& webp, const std::string& jpeg) {
    constexpr int kRuns = 200;
    const auto per_file_us = [&](const auto& check) {
        const auto start = std::chrono::steady_clock::now();
        int skipped = 0;
        for (int i = 0; i < kRuns; ++i) skipped += check() ? 1 : 0;
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kRuns;
        return skipped == kRuns ? us : -us;  // negative: the file was not skipped
    };
    const double webp_us = per_file_us([&] { return pixlane::should_skip_webp(pixlane::look_at_webp_file(webp), 90); });
    const double jpeg_us = per_file_us([&] { return pixlane::should_skip_jpeg(jpeg, 90); });
    std::printf("%.1f %.1f\n", webp_us, jpeg_us);
    return 0;
}

int webp_look(const std::string& webp) {
    const pixlane::WebpLook look = pixlane::look_at_webp_file(webp);
    const char* names[] = {"lossy", "lossless", "animated", "unknown"};
    std::printf("%s %s\n", names[static_cast<int>(look.coding)],
                look.estimated_quality ? std::to_string(*look.estimated_quality).c_str() : "-");
    return 0;
}

// "webp", "webp-qN" or "webp-graphic-qN" as settings; none for another kind.
std::optional<pixlane::WebpEncodeSettings> webp_settings(const std::string& kind) {
    pixlane::WebpEncodeSettings settings;
    if (kind == "webp") return settings;
    for (const std::string prefix : {"webp-q", "webp-graphic-q"}) {
        if (kind.rfind(prefix, 0) == 0) {
            settings.lossy_quality = std::stoi(kind.substr(prefix.size()));
            settings.smaller_of_lossless = prefix == "webp-graphic-q";
            return settings;
        }
    }
    return std::nullopt;
}

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    try {
        if (kind == "webp-estimate" && argc == 3) return webp_estimate(argv[2]);
        if (kind == "webp-outcome" && argc == 3) return webp_outcome(argv[2]);
        if (kind == "webp-look" && argc == 3) return webp_look(argv[2]);
        if (kind == "skip-time" && argc == 4) return skip_time(argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    if (argc != 4) {
        std::cerr << "usage: webp_gif_bench_tool webp|webp-qN|webp-graphic-qN|gif in.pam out | webp-estimate in.pam |"
                     " webp-outcome in.webp | webp-look in.webp | skip-time a.webp b.jpg\n";
        return 2;
    }
    pixlane::DecodedImage image;
    if (!read_pam(argv[2], image)) {
        std::cerr << "cannot read " << argv[2] << "\n";
        return 1;
    }
    auto file = pixlane::platform::WritableFile::create(argv[3]);
    if (!file) {
        std::cerr << file.error() << "\n";
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    pixlane::Status status;
    if (kind == "gif") {
        status = pixlane::encode_gif(image, file.value());
    } else if (const auto settings = webp_settings(kind)) {
        if (auto webp = pixlane::encode_webp(image, *settings, file.value()); !webp) {
            status = pixlane::Error{webp.error()};
        }
    } else {
        std::cerr << "unknown kind " << kind << "\n";
        return 2;
    }
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!status || !file.value().close()) {
        std::cerr << status.error() << "\n";
        return 1;
    }
    std::printf("%llu %.1f\n", static_cast<unsigned long long>(pixlane::platform::file_size(argv[3]).value_or(0)), ms);
    return 0;
}
