#include "engine/dsp/restoration/RumbleFilter.h"

#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

bool RumbleFilter::prepare(double rate) {
    const int r = ProcessingRateIndex(rate);
    if (r < 0) return false;
    pair_.setCoefficients(kRumbleHighPass[r]);
    reset();
    return true;
}

void RumbleFilter::reset() { pair_.reset(); }

// Both channels of a frame together.
void RumbleFilter::process(const double* in, std::size_t inStride, double* out, std::size_t outStride,
                           uint64_t frames) {
    pair_.process(in, inStride, out, outStride, frames);
}

void RumbleFilter::processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride,
                                  uint64_t frames) {
    pair_.processReverse(in, inStride, out, outStride, frames);
}

}  // namespace phonarium::dsp
