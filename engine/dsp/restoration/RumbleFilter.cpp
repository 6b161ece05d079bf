/*
 * Runs the rumble high-pass chosen at prepare. Both the single gentle section and the four-section
 * steep cascade are loaded from the rate's table row, and reset clears both. process and
 * processReverse hand the frames to the chosen filter only.
 */
#include "engine/dsp/restoration/RumbleFilter.h"

#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

bool RumbleFilter::prepare(double rate, RumbleFilterType type) {
    const int r = ProcessingRateIndex(rate);
    // Refused before anything is set, so a failed call leaves the earlier rate, type and state in
    // place.
    if (r < 0 || (type != RumbleFilterType::kGentle && type != RumbleFilterType::kSteep)) return false;
    pair_.setCoefficients(kRumbleHighPass[r]);
    steep_.setCoefficients(kSteepRumbleHighPass[r]);
    isSteep_ = type == RumbleFilterType::kSteep;
    reset();
    return true;
}

void RumbleFilter::reset() {
    pair_.reset();
    steep_.reset();
}

// Both channels of a frame together.
void RumbleFilter::process(const double* in, std::size_t inStride, double* out, std::size_t outStride,
                           uint64_t frames) {
    if (isSteep_) steep_.process(in, inStride, out, outStride, frames);
    else pair_.process(in, inStride, out, outStride, frames);
}

void RumbleFilter::processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride,
                                  uint64_t frames) {
    if (isSteep_) steep_.processReverse(in, inStride, out, outStride, frames);
    else pair_.processReverse(in, inStride, out, outStride, frames);
}

}  // namespace phonarium::dsp
