// Davu Rivuv: a headphone treatment. The first stage mixes each channel with its own
// high-pass and a delayed, low-passed feed of the other channel (a cross-feed of 0.4 ms);
// the second stage adds a cross-coupled feedback echo of 18 ms (left) and 20 ms (right),
// gain 0.4, band-limited to 180 Hz .. 3 kHz.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/dsp/primitives/FirstOrderSection.h"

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

// Frames of the echo stage's delay line.
inline uint64_t HeadSpaceReverbDelayLineFrames(uint32_t delayLeft, uint32_t delayRight) {
    return uint64_t{delayLeft > delayRight ? delayLeft : delayRight} + 1;
}

// First stage, two channels in and out:
//   L' = 0.63·L + 0.32·HP(L) + 0.45·LP(R delayed by `delay` frames), and mirrored for R.
// The delayed low-pass starts from zero history at frame `delay` with input frame 0; the last
// `delay` input frames are kept in a ring, so the signal may come in blocks.
class HeadSpaceCrossFeed {
public:
    HeadSpaceCrossFeed() = default;
    HeadSpaceCrossFeed(const FirstOrderCoefficients& highPass, const FirstOrderCoefficients& lowPass, uint32_t delay);

    // The 530 Hz high-pass, the 1 kHz cross-feed low-pass and the 0.4 ms delay of the rate.
    bool prepare(double rate);
    void reset();
    void process(const double* in, double* out, uint64_t frames);

private:
    FirstOrderSection hpL_, hpR_, lpL_, lpR_;
    uint32_t delay_ = 0;
    std::vector<double> ring_;  // 2·delay samples: the input frames not yet fed to the low-passes
    uint64_t frame_ = 0, slot_ = 0;
};

// Second stage, in place on a two-channel buffer. T is the delay line: per frame n it takes
// the frame's samples, then
//   revL = LP(HP(T_L[n − delayLeft])) once n ≥ delayLeft, revR likewise from the right;
//   out_L = T_L[n] + 0.4·revL, out_R = T_R[n] + 0.4·revR;
//   T_L[n] += 0.4·revR, T_R[n] += 0.4·revL  (each echo feeds the other channel's line).
// Each band-limiting filter advances only on frames where its tap exists. Only the last
// max(delayLeft, delayRight) + 1 frames of T are ever read, so the delay line is a ring of that
// length (never read before it is written, so never cleared), not a copy of the whole buffer.
class HeadSpaceReverb {
public:
    HeadSpaceReverb() = default;
    HeadSpaceReverb(const FirstOrderCoefficients& highPass, const FirstOrderCoefficients& lowPass, uint32_t delayLeft,
                    uint32_t delayRight);

    // The echo band filters and the 18 / 20 ms taps of the rate.
    bool prepare(double rate);
    void reset();
    void process(double* buffer, uint64_t frames);

private:
    FirstOrderSection hpL_, hpR_, lpL_, lpR_;
    uint32_t delayLeft_ = 0, delayRight_ = 0;
    std::vector<double> line_;
    uint64_t length_ = 1, frame_ = 0, slot_ = 0, slotL_ = 0, slotR_ = 0;
    double revL_ = 0, revR_ = 0;
};

}  // namespace phonarium::dsp
