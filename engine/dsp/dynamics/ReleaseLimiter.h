// Peak limiter with a release of 192 dB per second, one gain state per channel.
//
// The gain g starts at 1. For each sample x: the candidate g' is r·g while g is below 1 (the
// gain recovers by the factor r = 10^(192 / rate / 20) per sample), otherwise g; a sample
// above the threshold T in magnitude pulls the candidate down to T/|x| if that is lower. While
// g' is below 1 the sample is scaled by g' and g' becomes the gain; otherwise the sample passes
// and the gain returns to 1. Attack is immediate, so no output sample exceeds T.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace phonarium::dsp {

// Recovery of the limiters in the noise reducers, in dB per second.
inline constexpr double kLimiterReleaseDbPerSecond = 192.0;

class ReleaseLimiter {
public:
    // The per-sample release factor of the rate; false for a rate that is not a positive number.
    bool prepare(double rate, double threshold) {
        if (!(rate > 0) || !std::isfinite(rate) || !(threshold >= 0)) return false;
        release_ = std::pow(10.0, kLimiterReleaseDbPerSecond / rate / 20.0);
        threshold_ = threshold;
        reset();
        return true;
    }
    void reset() { gain_ = 1.0; }

    double threshold() const { return threshold_; }
    double releaseFactor() const { return release_; }
    double gain() const { return gain_; }

    double processSample(double x) {
        double g = gain_ < 1.0 ? release_ * gain_ : gain_;
        const double magnitude = std::fabs(x);
        if (magnitude > threshold_) {
            const double ceiling = threshold_ / magnitude;
            if (ceiling < g) g = ceiling;
        }
        if (g < 1.0) {
            gain_ = g;
            return x * g;
        }
        gain_ = 1.0;
        return x;
    }

    // One channel of `frames` frames: in[k·inStride] → out[k·outStride]; in and out may be
    // the same buffer.
    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        for (uint64_t k = 0; k < frames; ++k) out[k * outStride] = processSample(in[k * inStride]);
    }

private:
    double release_ = 1.0;
    double threshold_ = 0.0;
    double gain_ = 1.0;
};

}  // namespace phonarium::dsp
