// Wow detection: turns a two-channel disc transfer into a slow control signal whose zero
// crossings mark the half-revolutions of the record.
//
// The high-frequency content of each channel (above 0.125 of the rate, or 0.0521 and a further
// first-order high-pass at 78 rpm) is rectified and smoothed to an envelope; the left envelope
// minus the right one swings once per revolution with the tonearm's sway. That difference is
// decimated by 48 (63-tap FIR), band-limited to the revolution frequency by zero-phase low- and
// high-pass pairs, for 33⅓ and 45 rpm decimated by another 32 and smoothed again, and finally
// stretched back to the full rate by linear interpolation.
//
// Every zero-phase filter is a section run forwards over the whole signal and then backwards
// over the result, each pass from zero history; cascading two passes in the same direction
// sample by sample gives the same numbers as running them one after the other. The full-rate
// work is six such passes over a work buffer of frames × 2 (passes 0 … 5, alternately forwards
// and backwards); the decimated work is small and done by finish(). The coefficients do not
// depend on the rate: the corners scale with it.
#pragma once

#include <array>
#include <cstdint>

#include "engine/dsp/primitives/Biquad.h"

namespace phonarium::dsp {

inline constexpr uint32_t kWowFirstDecimation = 48;
inline constexpr uint32_t kWowSecondDecimation = 32;
inline constexpr int kWowDecimationTaps = 63;

// The fixed filters of one rotational speed.
struct WowDetectionFilters {
    BiquadCoefficients hp1, hp2, lp3, lp4, hp5, lp6;
    double envelopeGain;  // applied before the left-minus-right fold
    bool secondDecimation;
};

// The filters of a rotational speed (1: 33⅓, 2: 45, 3: 78 rpm), or nullptr for another value.
const WowDetectionFilters* FindWowDetectionFilters(int rotationalSpeed);
// The decimation filters before the decimation by 48 and by 32 (63 taps each).
const std::array<double, kWowDecimationTaps>& WowFirstDecimationFilter();
const std::array<double, kWowDecimationTaps>& WowSecondDecimationFilter();

class WowDetector {
public:
    static constexpr int kFullRatePasses = 6;

    // Chooses the filters of the rotational speed; refuses a speed outside 1 … 3 and a rate
    // outside the processing rates.
    bool prepare(double rate, int rotationalSpeed);

    // Passes 1, 3 and 5 run backwards in time.
    static bool IsReversePass(int pass) { return (pass & 1) != 0; }
    // Clears the sections for a pass; call before its first range.
    void beginPass(int pass);
    // Frames [begin, end) of a full-rate pass: pass 0 reads `source` (frames × 2) and writes
    // `work` (frames × 2); passes 1 … 5 work on `work` in place. A forward pass takes its ranges
    // in ascending order, a reverse pass in descending order (each range walked backwards).
    // After pass 5 channel 0 of `work` holds the folded envelope difference.
    void runPass(int pass, const double* source, double* work, uint64_t begin, uint64_t end);

    // Doubles of scratch finish() needs for a track of `frames` frames.
    static uint64_t ScratchLength(uint64_t frames);
    // Decimates the folded signal of `work` and runs the slow filters. Leaves the control signal
    // at 1/48 of the rate in scratch[0 … ⌊frames / 48⌋] (the full-rate signal is its linear
    // stretch by 48, see WowCrossingFinder). Slow passes run over the decimated signal with a
    // tail of zeros long enough for their ringing to die out.
    void finish(const double* work, uint64_t frames, double* scratch);

private:
    const WowDetectionFilters* filters_ = nullptr;
    Biquad left_[2], right_[2];
};

}  // namespace phonarium::dsp
