// Vorlan ONE: makes the low bass mono. The left–right difference loses its zero-phase
// low-passed part (first-order low-pass at 150 Hz, run forwards and then backwards: −6 dB at
// 150 Hz), while the sum L + R passes untouched:
//
//   forwards:  w = LP(x) for each channel
//   backwards: l = LP(w) run from the last frame to the first,
//              L' = L + (lR − lL)/2,  R' = R + (lL − lR)/2
//
// The low-pass is l[n] = p·l[n−1] + d·(x[n] + x[n−1]).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/dsp/primitives/FirstOrderSection.h"

namespace phonarium::dsp {

struct VorlanOneLowPass {
    double d, p;
};
inline constexpr VorlanOneLowPass kVorlanOneLowPass[4] = {
    {0.010573110751, 0.978853778498},  // 44100 Hz
    {0.009722340545, 0.98055531891},   // 48000 Hz
    {0.005314500667, 0.989370998666},  // 88200 Hz
    {0.004884799552, 0.990230400896},  // 96000 Hz
};

class VorlanOneKernel {
public:
    bool prepare(double rate);
    void reset() {
        for (int c = 0; c < 2; ++c) {
            forward_[c].reset();
            backward_[c].reset();
        }
    }
    // The forward pass: channels 0 and 1 of each input frame (inStride samples per frame)
    // low-passed into the two-channel work frames.
    void process(const double* in, std::size_t inStride, double* work, uint64_t frames) {
        for (uint64_t n = 0; n < frames; ++n) {
            work[2 * n] = forward_[0].processSample(in[n * inStride]);
            work[2 * n + 1] = forward_[1].processSample(in[n * inStride + 1]);
        }
    }
    // The backward pass over the same frames, from the last to the first: the work frames
    // low-passed again and the difference of the two taken out of channels 0 and 1 of the output
    // (outStride samples per frame). The output may be the input when the strides match, and
    // the work frames may be the output's (each frame is read before it is written).
    void processReverse(const double* in, std::size_t inStride, const double* work, double* out,
                        std::size_t outStride, uint64_t frames) {
        for (uint64_t n = frames; n-- > 0;) {
            const double lL = backward_[0].processSample(work[2 * n]);
            const double lR = backward_[1].processSample(work[2 * n + 1]);
            const double* x = in + n * inStride;
            double* y = out + n * outStride;
            const double left = x[0], right = x[1];
            y[0] = left + 0.5 * (lR - lL);
            y[1] = right + 0.5 * (lL - lR);
        }
    }

private:
    FirstOrderSection forward_[2], backward_[2];
};

}  // namespace phonarium::dsp
