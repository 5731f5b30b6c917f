// Files kept under tests/optimizer/fixtures (each folder's README says where
// they come from), compiled into the tests: fixture("gif/interlace.gif").
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace pixlane::test {

// The bytes of the named file; throws for a name that is not there.
std::span<const std::uint8_t> fixture(std::string_view name);

}  // namespace pixlane::test
