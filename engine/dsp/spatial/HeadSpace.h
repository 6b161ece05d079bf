// Davu Rivuv: a headphone treatment. The first stage mixes each channel with its own
// high-pass and a delayed, low-passed feed of the other channel (a cross-feed of 0.4 ms);
// the second stage adds a cross-coupled feedback echo of 18 ms (left) and 20 ms (right),
// gain 0.4, band-limited to 180 Hz .. 3 kHz.
#pragma once

#include <cstdint>

#include "engine/dsp/primitives/FirstOrderSection.h"
#include "engine/dsp/primitives/Progress.h"

namespace phonarium::dsp {

// Cross-feed low-pass LP(d, p), corner 1000 Hz, per processing rate (44100, 48000, 88200, 96000).
struct HeadSpaceLowPass {
    double d, p;
};
inline constexpr HeadSpaceLowPass kHeadSpaceCrossFeedLowPass[4] = {
    {0.06661340372007263, 0.8667884394996352},
    {0.06152655044462871, 0.8769764629927569},
    {0.03441182321438735, 0.931184116890369},
    {0.031706389159147565, 0.9366022079920614},
};

// Echo band-limiting HP(a, c) then LP(d, p): index 0 serves 44100 and 48000 Hz (designed for
// 180 Hz and 3 kHz at 48000 Hz), index 1 serves 88200 and 96000 Hz (designed at 96000 Hz).
struct HeadSpaceReverbFilters {
    double hpA, hpC, lpD, lpP;
};
inline constexpr HeadSpaceReverbFilters kHeadSpaceReverbFilters[2] = {
    {0.9883274, 0.97671134, 0.1659107, 0.6681786},
    {0.9941298, 0.98828788, 0.0896606, 0.82067879},
};

// Cross-feed delay in frames: ⌊0.0004·rate + 0.5⌋.
uint32_t HeadSpaceCrossFeedDelay(double rate);
// Echo taps in frames: ⌊0.018·rate + 0.5⌋ (left) and ⌊0.020·rate + 0.5⌋ (right).
uint32_t HeadSpaceReverbDelayLeft(double rate);
uint32_t HeadSpaceReverbDelayRight(double rate);

// First stage, two channels in and out (separate buffers):
//   L' = 0.63·L + 0.32·HP(L) + 0.45·LP(R delayed by `delay` frames), and mirrored for R.
// The delayed low-pass starts from zero history at frame `delay` with source frame 0.
// Progress: one tick per frame from progressStart.
void HeadSpaceFilter(const double* source, double* destination, uint32_t frames, const FirstOrderCoefficients& highPass,
                     const FirstOrderCoefficients& lowPass, uint32_t delay, uint64_t progressStep,
                     uint32_t progressStart, const ProgressSink& progress = {});

// Second stage, in place on a two-channel buffer. T is the delay line: per frame n it takes
// the frame's samples, then
//   revL = LP(HP(T_L[n − delayLeft])) once n ≥ delayLeft, revR likewise from the right;
//   out_L = T_L[n] + 0.4·revL, out_R = T_R[n] + 0.4·revR;
//   T_L[n] += 0.4·revR, T_R[n] += 0.4·revL  (each echo feeds the other channel's line).
// Each band-limiting filter advances only on frames where its tap exists. Only the last
// max(delayLeft, delayRight) + 1 frames of T are ever read, so `delayLine` is a ring of
// HeadSpaceReverbDelayLineFrames(...) two-channel frames (no need to clear it), not a copy
// of the whole buffer.
void HeadSpaceReverbFilter(double* buffer, double* delayLine, uint32_t frames, const FirstOrderCoefficients& highPass,
                           const FirstOrderCoefficients& lowPass, uint32_t delayLeft, uint32_t delayRight,
                           uint64_t progressStep, uint32_t progressStart, const ProgressSink& progress = {});

// Frames of the echo stage's delay line.
inline uint64_t HeadSpaceReverbDelayLineFrames(uint32_t delayLeft, uint32_t delayRight) {
    return uint64_t{delayLeft > delayRight ? delayLeft : delayRight} + 1;
}

}  // namespace phonarium::dsp
