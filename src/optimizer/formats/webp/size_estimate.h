// A quick estimate of an image's coded size, a small part of the cost of
// coding it: lets the writer tell early that a full encode cannot come out
// small enough to be of use.
#pragma once

#include <cstdint>
#include <span>

namespace pixlane::vp8l {

// Estimated bytes of write_coded_image() for the main image: a greedy parse
// with one hash-chain step per position (the full coder walks 32 and then
// refines the parse), with and without a 10-bit colour cache, priced by one
// histogram (the full coder may give regions codes of their own). Nearly
// always above the full coder's size, rarely far above it on photographs.
double estimated_coded_bytes(std::span<const std::uint32_t> argb, std::uint32_t xsize);

}  // namespace pixlane::vp8l
