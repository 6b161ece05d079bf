// The Orvalis rumble filter: a second-order high-pass with its −3 dB point at 17.05 Hz per pass,
//
//   y = b0·x + b1·x[n−1] + b0·x[n−2] + a1·y[n−1] + a2·y[n−2]
//
// run once forwards and once backwards in time (zero phase, fourth order overall, the state
// cleared between the two passes). Two channels: channels 0 and 1 of interleaved frames, read
// at inStride and written at outStride samples per frame (other channels are left as they are).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/dsp/primitives/Biquad.h"

namespace phonarium::dsp {

// b0 (= b2), b1, a1, a2 per processing rate (44100, 48000, 88200, 96000 Hz).
inline constexpr BiquadCoefficients kRumbleHighPass[4] = {
    {0.998309130024653, -1.99661826004931, 0.998309130024653, 1.99661460220398, -0.996621917894634},
    {0.998446436238529, -1.99689287247706, 0.998446436238529, 1.99688978446003, -0.996895960494091},
    {0.999154307264975, -1.99830861452995, 0.999154307264975, 1.99830769929526, -0.998309529764634},
    {0.999223000562458, -1.99844600112492, 0.999223000562458, 1.99844522852081, -0.998446773729021},
};

class RumbleFilter {
public:
    // Chooses the rate's coefficients and clears the state; false for a rate outside the table.
    bool prepare(double rate);
    // Clears the state: call between the forward and the backward pass.
    void reset();
    // One pass forwards over `frames` frames. Input and output may be the same buffer when
    // the strides match.
    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames);
    // One pass from the last frame to the first, the frame visited just before counting as the
    // previous one.
    void processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride,
                        uint64_t frames);

private:
    BiquadPair pair_;
};

}  // namespace phonarium::dsp
