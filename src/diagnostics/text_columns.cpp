/*
 * Pads text and numbers to a column width, with padding_for supplying the spaces for either side,
 * and formats doubles.
 */
#include "diagnostics/text_columns.h"

#include <cstdio>

#include "util/text.h"

namespace pixlane {
namespace {

std::string padding_for(std::string_view text, std::size_t width) {
    const std::size_t length = utf8_length(text);
    // Compared before subtracting, because the unsigned difference would wrap to a huge count for
    // text wider than its field.
    return length >= width ? std::string() : std::string(width - length, ' ');
}

}  // namespace

std::string align_right(std::string_view text, std::size_t width) {
    return padding_for(text, width) + std::string(text);
}

std::string align_left(std::string_view text, std::size_t width) {
    return std::string(text) + padding_for(text, width);
}

std::string align_right(std::uint64_t value, std::size_t width) { return align_right(std::to_string(value), width); }

std::string fixed(double value, int decimals) {
    char text[352];  // room for the largest double in fixed notation
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace pixlane
