#include "engine/dsp/restoration/RumbleFilter.h"

#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

bool RumbleFilter::prepare(double rate) {
    const int r = ProcessingRateIndex(rate);
    if (r < 0) return false;
    left_.setCoefficients(kRumbleHighPass[r]);
    right_.setCoefficients(kRumbleHighPass[r]);
    reset();
    return true;
}

void RumbleFilter::reset() {
    left_.reset();
    right_.reset();
}

// Both channels of a frame together; the sections are worked on as locals so their state stays
// in registers whatever the output pointer may alias.
void RumbleFilter::process(const double* in, std::size_t inStride, double* out, std::size_t outStride,
                           uint64_t frames) {
    Biquad l = left_, r = right_;
    for (uint64_t k = 0; k < frames; ++k) {
        const double yl = l.processSample(in[k * inStride]);
        const double yr = r.processSample(in[k * inStride + 1]);
        out[k * outStride] = yl;
        out[k * outStride + 1] = yr;
    }
    left_ = l;
    right_ = r;
}

void RumbleFilter::processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride,
                                  uint64_t frames) {
    Biquad l = left_, r = right_;
    for (uint64_t k = frames; k-- > 0;) {
        const double yl = l.processSample(in[k * inStride]);
        const double yr = r.processSample(in[k * inStride + 1]);
        out[k * outStride] = yl;
        out[k * outStride + 1] = yr;
    }
    left_ = l;
    right_ = r;
}

}  // namespace phonarium::dsp
