// The Blumlein shuffler: the difference signal below 160 Hz raised about four times (12 dB),
// blended with the untouched stereo pair. Serves Blumlein Delta (shuffled only) and
// WEXHOLDEN WS1 and Crossed-Fours (0.4125 shuffled + 0.5875 direct).
#pragma once

#include <cstdint>

#include "engine/dsp/primitives/FirstOrderSection.h"
#include "engine/dsp/primitives/Progress.h"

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
void BlumleinShuffle(const double* source, double* destination, uint32_t frames, const FirstOrderCoefficients& lowPass,
                     double shuffledGain, double directGain, uint64_t progressStep, uint32_t progressStart,
                     const ProgressSink& progress = {});

}  // namespace phonarium::dsp
