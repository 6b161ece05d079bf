// Pop-click and crackle removal on a two-channel interleaved track held whole in memory.
//
// A click is a run of samples that stand far above the RMS of the 20 ms around them. Each pass
// first measures every frame's level ratio |x| / RMS (and, in the second pass, the ratio of the
// half difference (L − R)/2 against the same RMS), then scans each channel: a click opens at a
// frame that meets the pass's test, stays open while a frame within the look-ahead D still meets
// it, and on closing every sample from H frames before its first to H frames after its last
// frame that stands above the RMS is scaled to the pass's target level below the RMS, keeping
// its sign.
//
//   pass 1 (channels that are not near-mono): ratio above 16 dB, target −14 dB
//   pass 2: ratio above 14 dB and difference ratio above 9 dB, target −16 dB
//
// Ratios are kept as linear magnitudes (the thresholds are compared as 10^(dB/20)), so a sample
// of 0 never meets a test and the repair gain is target / ratio. In the second pass a frame whose
// difference ratio fails its test keeps its level ratio negated: one number per frame and
// channel carries both tests, and its magnitude the level for the repair. Work runs over ranges of frames
// [begin, end) visited in order; measuring and scanning state is carried from range to range and
// indices are absolute, so any cutting of the work gives the same result.
//
// Crackle mode repairs only the band above 2 kHz: a zero-phase second-order Butterworth
// low-pass of the unrepaired input and a zero-phase high-pass of the repaired signal with the
// same poles add back to the input wherever nothing was repaired (the squared magnitudes of the
// two sum to one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/dsp/primitives/Biquad.h"
#include "engine/dsp/primitives/RunningRms.h"

namespace phonarium::dsp {

// Window W (20 ms), look-ahead D (0.57 ms) and repair margin H (0.35 ms) per processing rate,
// each the integer part of rate × duration.
struct PopClickLengths {
    uint32_t window, lookAhead, margin;
};
inline constexpr PopClickLengths kPopClickLengths[4] = {
    {882, 25, 15},   // 44100 Hz
    {960, 27, 16},   // 48000 Hz
    {1764, 50, 30},  // 88200 Hz
    {1920, 54, 33},  // 96000 Hz
};
inline constexpr uint32_t kPopClickMaxLookAhead = 149;

struct PopClickPass {
    double startRatio;       // level ratio a frame must exceed (linear)
    double differenceRatio;  // difference ratio it must also exceed (linear); 0: not tested
    double target;           // repaired magnitude relative to the RMS (linear)
};
// 16 dB, target −14 dB
inline constexpr PopClickPass kPopClickPass1 = {6.309573444801933, 0.0, 0.19952623149688797};
// 14 dB and difference 9 dB, target −16 dB
inline constexpr PopClickPass kPopClickPass2 = {5.011872336272722, 2.8183829312644537, 0.15848931924611134};

// The first pass runs only when the channels are not near-mono (correlation below this, dB).
inline constexpr double kPopClickPass1MaxCorrelation = 20.0;

class PopClickRemover {
public:
    // Chooses W, D and H for the rate; false for a rate the table lacks.
    bool prepare(double rate);
    const PopClickLengths& lengths() const { return lengths_; }

    // Starts a pass over `track` (two channels, interleaved, `frames` frames).
    void beginPass(const PopClickPass& pass, const double* track, uint64_t frames);

    // Level ratios of frames [begin, end) into ratio[2n + c], negated where the pass tests the
    // difference and it fails. Counts the frames that meet the test. The ratios only steer the
    // tests and the repair gain, so single precision holds them (a quarter of the memory of the
    // track).
    void measure(const double* track, uint64_t begin, uint64_t end, float* ratio);
    // Frames of channel c that met the pass's test so far.
    uint64_t count(int c) const { return count_[c]; }

    // Scans channel c from frame begin to end (ranges in order) and repairs each click it closes
    // in `track`. A click still open at the last frame is repaired there.
    void repair(double* track, int c, uint64_t begin, uint64_t end, const float* ratio);

private:
    bool meets(int c, uint64_t n, const float* ratio) const { return ratio[2 * n + c] > pass_.startRatio; }
    void close(double* track, int c, const float* ratio);

    PopClickLengths lengths_{};
    PopClickPass pass_{};
    uint64_t frames_ = 0;
    CentredRunningRmsPair rms_;
    uint64_t count_[2] = {0, 0};
    struct Scan {
        bool open = false;
        uint64_t start = 0, last = 0, repairedEnd = 0, resume = 0;
    } scan_[2];
};

// The 2 kHz band split of crackle mode over channels 0 and 1 of interleaved frames: one
// second-order Butterworth section per channel, low-pass or high-pass (same poles).
struct CrackleCoefficients {
    double a1, a2, lowB0, highB0;
};
inline constexpr CrackleCoefficients kCrackleCoefficients[4] = {
    {1.60105229772851, -0.668327213336304, 0.016818728901948, 0.817344877766205},
    {1.63295500774148, -0.690559423196119, 0.014401103863659, 0.8308786077344},
    {1.79907161659565, -0.817487356709623, 0.004603935028493, 0.904139743326319},
    {1.81531791567421, -0.830982222409013, 0.003916076683699, 0.911575034520807},
};

class CrackleBandFilter {
public:
    bool prepare(double rate, bool highPass);
    void reset() { pair_.reset(); }
    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        pair_.process(in, inStride, out, outStride, frames);
    }
    void processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride,
                        uint64_t frames) {
        pair_.processReverse(in, inStride, out, outStride, frames);
    }

private:
    BiquadPair pair_;
};

}  // namespace phonarium::dsp
