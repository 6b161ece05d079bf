// First-order recursive section.
//
//   y[n] = b0·x[n] + b1·x[n−1] + a1·y[n−1]
//
// The feedback coefficient enters with a plus sign, as in Biquad (a stable section has
// |a1| < 1; a low-frequency pole has a1 > 0). Coefficients are kept apart from the state so that
// one table of coefficients per processing rate serves any number of sections. The state starts
// at zero (all earlier inputs and outputs taken as 0) and reset() returns it there.
//
// The two shapes the treatments tabulate:
//   HighPass(a, c):  h[n] = c·h[n−1] + a·x[n] − a·x[n−1]   (zero at DC, pole c)
//   LowPass(d, p):   l[n] = p·l[n−1] + d·(x[n] + x[n−1])   (zero at Nyquist, pole p)
// a and d are the tabulated gains, not values derived from the pole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/dsp/primitives/SamplePair.h"

namespace phonarium::dsp {

struct FirstOrderCoefficients {
    double b0 = 0, b1 = 0, a1 = 0;

    static constexpr FirstOrderCoefficients HighPass(double a, double c) { return {a, -a, c}; }
    static constexpr FirstOrderCoefficients LowPass(double d, double p) { return {d, d, p}; }
};

class FirstOrderSection {
public:
    FirstOrderSection() = default;
    explicit FirstOrderSection(const FirstOrderCoefficients& c) : c_(c) {}

    void setCoefficients(const FirstOrderCoefficients& c) { c_ = c; }
    const FirstOrderCoefficients& coefficients() const { return c_; }
    void reset() { x1_ = y1_ = 0; }

    double processSample(double x) {
        const double y = c_.b0 * x + c_.b1 * x1_ + c_.a1 * y1_;
        x1_ = x;
        y1_ = y;
        return y;
    }

    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        for (uint64_t k = 0; k < frames; ++k) out[k * outStride] = processSample(in[k * inStride]);
    }
    void processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        for (uint64_t k = frames; k-- > 0;) out[k * outStride] = processSample(in[k * inStride]);
    }

private:
    FirstOrderCoefficients c_;
    double x1_ = 0, y1_ = 0;
};

// One first-order section over both channels of a stereo pair (SamplePair.h), each lane
// computing exactly what FirstOrderSection computes for its channel.
class FirstOrderPair {
public:
    FirstOrderPair() = default;
    explicit FirstOrderPair(const FirstOrderCoefficients& c) { setCoefficients(c); }

    void setCoefficients(const FirstOrderCoefficients& c) {
        b0_ = SplatPair(c.b0), b1_ = SplatPair(c.b1), a1_ = SplatPair(c.a1);
    }
    void reset() { x1_ = y1_ = SamplePair{}; }

    SamplePair processSample(SamplePair x) {
        const SamplePair y = b0_ * x + b1_ * x1_ + a1_ * y1_;
        x1_ = x;
        y1_ = y;
        return y;
    }

private:
    SamplePair b0_{}, b1_{}, a1_{};
    SamplePair x1_{}, y1_{};
};

}  // namespace phonarium::dsp
