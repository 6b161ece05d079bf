// Hum removal that spares the music: the mains frequency of the recording is measured (its
// family, 50 or 60 Hz, chosen or found, and its exact value within ±1 %), the harmonics that
// stand above the music's floor in the quietest passages are chosen, and only those are notched,
// each with a narrow notch that follows a slow drift of the mains frequency.
//
// Analysis (AnalyseHum):
//  1. The mid signal (L + R)/2 is low-passed (fourth-order Butterworth at 700 Hz, run forwards)
//     and decimated to about 2.8 kHz (by 16 at 44.1 and 48 kHz, by 32 at 88.2 and 96 kHz).
//  2. It is cut into blocks of 4 s; the quietest quarter (at most 8 blocks, at least one) is
//     where the hum shows best.
//  3. Over those blocks, for each candidate fundamental f in steps of 0.01 Hz within ±1 % of the
//     nominal value, the Hann-windowed power at k·f (k = 1 … 10) is summed over the blocks; a
//     harmonic's prominence (counted only where it peaks, see 4) is that power over the floor beside it (the median of the powers
//     1.5 … 3 Hz either side). The candidate with the largest summed log prominence wins;
//     parabolic interpolation of the sum refines it. In automatic mode both families are
//     searched and the one with the larger sum is taken.
//  4. Harmonics that peak there (the largest power within ±1.5 Hz) with a prominence above
//     12 dB are the hum's; fewer than two leave nothing to do (one line alone is more likely a
//     note of the music).
//  5. The drift: over the whole track, in blocks of 2 s every 1 s, the phase of each chosen
//     harmonic at k·f advances by 2π·k·Δf per second; the advances of all harmonics, weighted by
//     their power, give Δf per second, which is smoothed over ±8 s (a weighted straight line
//     through the neighbouring points) and kept as a track.
//
// Notching (HumTracker): for each chosen harmonic a notch of bandwidth B (Q = k·f / B), the
// standard notch design; the fundamental is read from the track every 512 frames (on a grid of
// absolute frame numbers, so a forward and a backward pass use the same coefficients). Run
// forwards and then backwards in time for zero phase, as the fixed hum filter is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/dsp/primitives/Biquad.h"

namespace phonarium::dsp {

// Which mains family to look for: both (the fixed notches of HumFilters.h), 50 Hz, 60 Hz, or
// whichever the recording holds. The values are those of the hum-frequency setting.
enum class HumFamily { kBoth = 1, kFifty = 2, kSixty = 3, kAutomatic = 4 };

inline constexpr int kHumMaxHarmonics = 10;

struct HumProfile {
    bool found = false;
    double nominal = 0;      // 50 or 60 Hz
    double fundamental = 0;  // the measured mains frequency, Hz (the mean of the track)
    std::vector<int> harmonics;          // the harmonic numbers (1 … 10) that carry hum
    std::vector<double> prominenceDb;    // their prominence over the floor, as chosen
    double trackStep = 1.0;              // seconds between the points of the track
    std::vector<double> track;           // fundamental at 0.5·step + i·step seconds, Hz
    double bandwidth = 0.4;              // notch bandwidth, Hz

    // The fundamental at a time (seconds), interpolated linearly along the track.
    double FundamentalAt(double seconds) const;
};

// Measures the hum of two-channel interleaved frames (channels 0 and 1 read at `stride`
// samples per frame). `family` must not be kBoth.
HumProfile AnalyseHum(const double* frames, std::size_t stride, uint64_t count, double rate, HumFamily family);

// The notches of a profile over channels 0 and 1 of interleaved frames, optionally followed
// by the +1.5 dB bass shelf of HumFilters.h.
class HumTracker {
public:
    static constexpr uint64_t kUpdateFrames = 512;

    // False for a rate outside the processing rates.
    bool prepare(double rate, const HumProfile& profile, bool bassCompensation);
    void reset();
    // Settles the notches on the hum before the track starts, so its first seconds lose their
    // hum as the rest does: the hum of channels 0 and 1 over the first 2 s of `in` (`count`
    // frames of the track from frame 0) is fitted harmonic by harmonic and its continuation
    // over the 8 s before frame 0 run through the filter. Call after reset(), before the
    // forward pass.
    void prime(const double* in, std::size_t inStride, uint64_t count);
    // Frames [first, first + count) of the track, `in` and `out` pointing at frame `first`.
    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t first,
                 uint64_t count);
    // The same frames from the last to the first.
    void processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t first,
                        uint64_t count);

    // The notch of one harmonic at a fundamental (exposed for tests).
    static BiquadCoefficients Notch(double centre, double bandwidth, double rate);

private:
    void setFundamentalFor(uint64_t segment);
    template <bool Reverse>
    void run(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t first,
             uint64_t count);

    HumProfile profile_;
    double rate_ = 0;
    bool shelfOn_ = false;
    uint64_t segment_ = UINT64_MAX;
    BiquadPair notches_[kHumMaxHarmonics];
    BiquadPair shelf_;
};

}  // namespace phonarium::dsp
