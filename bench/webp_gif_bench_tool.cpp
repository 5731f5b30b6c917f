// Bench driver: encodes one PAM image with our WebP or GIF writer and prints
// "<bytes> <milliseconds>" (encode only, file write included).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "optimizer/formats/gif/gif_encoder.h"
#include "optimizer/formats/webp/webp_encoder.h"
#include "platform/platform.h"

namespace {

// Reads a binary PAM (P7) with depth 1-4 and maxval 255, as ImageMagick writes.
bool read_pam(const std::string& path, pixlane::DecodedImage& image) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != "P7") return false;
    unsigned depth = 0;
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
    if (depth < 1 || depth > 4) return false;
    image.layout = layouts[depth - 1];
    image.pixels.resize(std::size_t{image.width} * image.height * depth);
    in.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
    return static_cast<std::size_t>(in.gcount()) == image.pixels.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: webp_gif_bench_tool webp|gif in.pam out\n";
        return 2;
    }
    const std::string kind = argv[1];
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
    } else if (auto webp = pixlane::encode_webp(image, file.value()); !webp) {
        status = pixlane::Error{webp.error()};
    }
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!status || !file.value().close()) {
        std::cerr << status.error() << "\n";
        return 1;
    }
    std::printf("%llu %.1f\n", static_cast<unsigned long long>(pixlane::platform::file_size(argv[3]).value_or(0)), ms);
    return 0;
}
