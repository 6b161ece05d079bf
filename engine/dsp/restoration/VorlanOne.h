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
        forward_.reset();
        backward_.reset();
    }
    // The forward pass: channels 0 and 1 of each input frame (inStride samples per frame)
    // low-passed into channels 0 and 1 of the work frames (workStride samples per frame).
    void process(const double* in, std::size_t inStride, double* work, std::size_t workStride, uint64_t frames) {
        FirstOrderPair f = forward_;
        for (uint64_t n = 0; n < frames; ++n)
            StorePair(work + n * workStride, f.processSample(LoadPair(in + n * inStride)));
        forward_ = f;
    }
    // The backward pass over the same frames, from the last to the first: the work frames
    // low-passed again and the difference of the two taken out of channels 0 and 1 of the output
    // (outStride samples per frame). The output may be the input when the strides match, and
    // the work frames may be the output's (each frame is read before it is written).
    void processReverse(const double* in, std::size_t inStride, const double* work, std::size_t workStride,
                        double* out, std::size_t outStride, uint64_t frames) {
        FirstOrderPair b = backward_;
        const SamplePair half = SplatPair(0.5);
        for (uint64_t n = frames; n-- > 0;) {
            // (lL, lR): left gains (lR − lL)/2, right (lL − lR)/2.
            const SamplePair l = b.processSample(LoadPair(work + n * workStride));
            StorePair(out + n * outStride, LoadPair(in + n * inStride) + half * (SwapPair(l) - l));
        }
        backward_ = b;
    }

private:
    FirstOrderPair forward_, backward_;
};

}  // namespace phonarium::dsp
