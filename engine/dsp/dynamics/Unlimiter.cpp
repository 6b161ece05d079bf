/*
 * Each channel's interleaved samples pass through first_ then second_, both loaded with the rate's
 * 10 Hz high-pass row; prepare sets coefficients for all six slots and clears their state.
 */
#include "engine/dsp/dynamics/Unlimiter.h"

#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

bool Unlimiter::prepare(double rate, uint32_t channels) {
    const int r = ProcessingRateIndex(rate);
    // Checked before anything changes, so a refused prepare keeps the previous setup.
    if (r < 0 || channels > kMaxChannels) return false;
    const auto c = FirstOrderCoefficients::HighPass(kUnlimiterHighPass[r].a, kUnlimiterHighPass[r].c);
    for (uint32_t ch = 0; ch < kMaxChannels; ++ch) {
        first_[ch].setCoefficients(c);
        second_[ch].setCoefficients(c);
    }
    channels_ = channels;
    reset();
    return true;
}

void Unlimiter::reset() {
    for (uint32_t ch = 0; ch < kMaxChannels; ++ch) {
        first_[ch].reset();
        second_[ch].reset();
    }
}

void Unlimiter::process(const double* in, double* out, uint64_t frames) {
    const uint32_t channels = channels_;
    for (uint64_t f = 0; f < frames; ++f) {
        const double* x = in + f * channels;
        double* y = out + f * channels;
        // x[ch] is read before y[ch] is written, so in and out may be the same buffer.
        for (uint32_t ch = 0; ch < channels; ++ch) y[ch] = second_[ch].processSample(first_[ch].processSample(x[ch]));
    }
}

}  // namespace phonarium::dsp
