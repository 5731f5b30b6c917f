/*
 * Decides from the header alone whether an ICC profile suits RGB or grey output. Both public
 * checks hand their colour-space signature to one shared test, which stops at the first mismatch
 * and does not look at the tags.
 */
#include "optimizer/formats/icc_profile.h"
#include "util/byte_fields.h"

#include <cstring>

namespace pixlane {
namespace {

constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kTagCountBytes = 4;

bool signature_at(std::span<const std::uint8_t> profile, std::size_t at, const char (&sig)[5]) {
    return std::memcmp(profile.data() + at, sig, 4) == 0;
}

bool fits_output(std::span<const std::uint8_t> profile, const char (&colour_space)[5]) {
    // Has to come first: signature_at does no bounds check, and the reads below reach byte 39.
    if (profile.size() < kHeaderBytes + kTagCountBytes) return false;
    const std::size_t declared = be32_at(profile, 0);
    if (declared != profile.size()) return false;
    if (!signature_at(profile, 36, "acsp")) return false;
    if (!signature_at(profile, 16, colour_space)) return false;
    return signature_at(profile, 12, "mntr") || signature_at(profile, 12, "scnr") ||
           signature_at(profile, 12, "prtr") || signature_at(profile, 12, "spac");
}

}  // namespace

bool fits_rgb_output(std::span<const std::uint8_t> profile) { return fits_output(profile, "RGB "); }

bool fits_gray_output(std::span<const std::uint8_t> profile) { return fits_output(profile, "GRAY"); }

}  // namespace pixlane
