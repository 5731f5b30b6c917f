// Lossless reductions of a raster: every form returned decodes to exactly the
// same RGBA pixels, fully transparent pixels keeping their colour.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "optimizer/formats/png/png_format.h"

namespace pixlane::png {

// 16-bit samples whose high and low bytes are equal everywhere (the key too)
// become 8-bit samples; decoders widen them back by byte replication.
std::optional<PngRaster> reduced_to_8_bit(const PngRaster& raster);

struct ReductionRules {
    // With an ICC profile the colour space of the profile must match the
    // image: gray stays gray, colour stays colour.
    bool keep_gray_and_colour_apart = false;
};

// The reduced forms of one image, built one at a time so that only the forms
// in use are held. Form 0 is the smallest direct form (fewest channels,
// alpha as a colour key where exact, smallest gray depth); forms 1.. are the
// palette forms when the image has at most 256 colours, one per palette
// ordering. There is always form 0.
class ReducedForms {
public:
    // A decoded raster, taken over: a direct form with the same samples
    // takes them instead of copying.
    ReducedForms(PngRaster raster, const ReductionRules& rules);
    // An 8-bit RGBA image read in place; it must outlive this object.
    ReducedForms(const Rgba8Image& image, const ReductionRules& rules);
    ~ReducedForms();
    ReducedForms(const ReducedForms&) = delete;
    ReducedForms& operator=(const ReducedForms&) = delete;

    std::size_t count() const;
    std::size_t pixel_count() const;
    // Calls use(form i) (i < count()) with the form built for the call, or
    // with the source itself when form 0 is the source as it is. Safe from
    // several threads at once.
    void visit(std::size_t i, const std::function<void(const PngRaster&)>& use) const;
    // Form i to keep; form 0 takes the source's samples when it is the
    // source as it is. Nothing is called after this.
    PngRaster take(std::size_t i);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace pixlane::png
