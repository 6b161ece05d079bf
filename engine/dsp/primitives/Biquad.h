// Second-order recursive section (direct form I) and its run over an interleaved buffer.
//
//   y[n] = b0·x[n] + b1·x[n−1] + b2·x[n−2] + a1·y[n−1] + a2·y[n−2]
//
// i.e. H(z) = (b0 + b1 z⁻¹ + b2 z⁻²) / (1 − a1 z⁻¹ − a2 z⁻²): the feedback coefficients enter
// with a plus sign, so a caller passes the denominator with its signs already turned (a stable
// low-frequency pole pair has a1 > 0, a2 < 0). A first-order section is b2 = a2 = 0.
// The sum is formed as (b0·x + b1·x[n−1]) + b2·x[n−2] plus (a2·y[n−2] + a1·y[n−1]).
// State starts at zero; Reset() returns it there.
#pragma once

#include <cstdint>

#include "engine/dsp/primitives/Progress.h"

namespace phonarium::dsp {

struct BiquadCoefficients {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

class Biquad {
public:
    Biquad() = default;
    explicit Biquad(const BiquadCoefficients& c) : c_(c) {}

    double Process(double x) {
        const double feedForward = (c_.b0 * x + c_.b1 * x1_) + c_.b2 * x2_;
        const double feedBack = c_.a2 * y2_ + c_.a1 * y1_;
        const double y = feedForward + feedBack;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

    void Reset() { x1_ = x2_ = y1_ = y2_ = 0; }
    const BiquadCoefficients& coefficients() const { return c_; }

private:
    BiquadCoefficients c_;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// Runs one section over every channel of an interleaved buffer, channel after channel, each
// channel from zero history. With `reverse` the frames are visited from the last to the first
// ("previous" meaning previously visited), so a forward run followed by a reverse run gives a
// zero-phase filter of twice the order. Source and destination may be the same buffer.
// Progress: one tick per sample (see ProgressTicker).
void BiquadFilterBuffer(const double* source, double* destination, uint64_t frames, uint32_t channels, bool reverse,
                        const BiquadCoefficients& coefficients, ProgressTicker& progress);

}  // namespace phonarium::dsp
