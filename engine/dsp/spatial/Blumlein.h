// The Blumlein shuffler: the difference signal below 160 Hz raised about four times (12 dB),
// blended with the untouched stereo pair. Serves Blumlein Delta (shuffled only) and
// WEXHOLDEN WS1 and Crossed-Fours (0.4125 shuffled + 0.5875 direct).
#pragma once

#include <cstdint>

#include "engine/dsp/primitives/FirstOrderSection.h"

namespace phonarium::dsp {

// Difference-signal low-pass LP(d, p), corner 160 Hz, per processing rate.
struct BlumleinLowPass {
    double d, p;
};
inline constexpr BlumleinLowPass kBlumleinLowPass[4] = {
    {0.011303481165654728, 0.9774598014411536},
    {0.010413193155793463, 0.9792723507257841},
    {0.0056834951918209396, 0.9886663992930564},
    {0.005233450566265294, 0.989582475318754},
};

inline constexpr double kBlumleinBoost = 2.981;  // S' = S + 2.981·LP(S)

// Two channels in and out: M = (L + R)/2, S = (L − R)/2, S' = S + 2.981·LP(S);
// L' = shuffled·(M + S') + direct·L, R' = shuffled·(M − S') + direct·R.
class BlumleinShuffler {
public:
    BlumleinShuffler() = default;
    BlumleinShuffler(const FirstOrderCoefficients& lowPass, double shuffledGain, double directGain)
        : lp_(lowPass), shuffled_(shuffledGain), direct_(directGain) {}

    bool prepare(double rate, double shuffledGain, double directGain);
    void reset() { lp_.reset(); }
    void process(const double* in, double* out, uint64_t frames) {
        for (uint64_t n = 0; n < frames; ++n) {
            const double l = in[2 * n], r = in[2 * n + 1];
            const double m = 0.5 * (l + r);
            const double s = 0.5 * (l - r);
            const double shuffled = s + kBlumleinBoost * lp_.processSample(s);
            out[2 * n] = shuffled_ * (m + shuffled) + direct_ * l;
            out[2 * n + 1] = shuffled_ * (m - shuffled) + direct_ * r;
        }
    }

private:
    FirstOrderSection lp_;
    double shuffled_ = 0, direct_ = 0;
};

}  // namespace phonarium::dsp
