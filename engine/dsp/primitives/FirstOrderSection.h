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

// One first-order section over T (SamplePair.h): a double, one channel, or a SamplePair,
// channels 0 and 1 of a frame, each lane computing exactly what the one-channel section computes.
template <typename T>
class FirstOrderOf {
public:
    FirstOrderOf() = default;
    explicit FirstOrderOf(const FirstOrderCoefficients& c) { setCoefficients(c); }

    void setCoefficients(const FirstOrderCoefficients& c) {
        b0_ = Splat<T>(c.b0), b1_ = Splat<T>(c.b1), a1_ = Splat<T>(c.a1);
    }
    void reset() { x1_ = y1_ = T{}; }

    T processSample(T x) {
        const T y = b0_ * x + b1_ * x1_ + a1_ * y1_;
        x1_ = x;
        y1_ = y;
        return y;
    }

    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        FirstOrderOf s = *this;
        for (uint64_t k = 0; k < frames; ++k) Store(out + k * outStride, s.processSample(Load<T>(in + k * inStride)));
        *this = s;
    }
    void processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        FirstOrderOf s = *this;
        for (uint64_t k = frames; k-- > 0;) Store(out + k * outStride, s.processSample(Load<T>(in + k * inStride)));
        *this = s;
    }

private:
    T b0_{}, b1_{}, a1_{};
    T x1_{}, y1_{};
};

using FirstOrderSection = FirstOrderOf<double>;
using FirstOrderPair = FirstOrderOf<SamplePair>;

}  // namespace phonarium::dsp
