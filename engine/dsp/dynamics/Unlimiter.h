// Unlimiting: the subsonic and DC content of every channel removed by two first-order 10 Hz
// high-pass sections in cascade, both run forwards in time (a second-order high-pass with its
// natural phase shift, not zero-phase).
#pragma once

#include <cstdint>

#include "engine/dsp/primitives/FirstOrderSection.h"

namespace phonarium::dsp {

// High-pass HP(a, c) with its corner at 10 Hz (bilinear), per processing rate.
struct UnlimiterCoefficients {
    double a, c;
};
inline constexpr UnlimiterCoefficients kUnlimiterHighPass[4] = {
    {0.999288127716, 0.998576255432},
    {0.999345929525, 0.99869185905},
    {0.999643937168, 0.999287874335},
    {0.999672857811, 0.999345715621},
};

class Unlimiter {
public:
    static constexpr uint32_t kMaxChannels = 6;

    // The row of the rate for `channels` interleaved channels (0 to 6); false for a rate
    // outside the tables or more channels.
    bool prepare(double rate, uint32_t channels);
    void reset();
    // `frames` frames of `channels` interleaved channels, in and out alike; in place allowed.
    void process(const double* in, double* out, uint64_t frames);

private:
    FirstOrderSection first_[kMaxChannels], second_[kMaxChannels];
    uint32_t channels_ = 0;
};

}  // namespace phonarium::dsp
