// Column helpers for the summary text: widths count characters (Unicode
// scalar values), not bytes, so Japanese or accented extensions line up;
// values wider than their field are printed in full.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pixlane {

std::string align_right(std::string_view text, std::size_t width);
std::string align_left(std::string_view text, std::size_t width);
std::string align_right(std::uint64_t value, std::size_t width);

// Fixed-point text with `decimals` digits, rounded to nearest (exact ties to even).
std::string fixed(double value, int decimals);

}  // namespace pixlane
