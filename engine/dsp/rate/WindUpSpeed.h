// Wind-up speed change: a record captured at the wrong turntable speed is played faster by the
// rational factor D / 3 at an unchanged sample rate. The signal is interpolated by 3 (two zeros
// after every frame, then a 31-tap low-pass with its taps tripled) and every D-th frame of the
// result is kept, so the track becomes 3 / D as long and every pitch rises by D / 3.
//
//   out frame i = Σ over j = 0 … min(i·D, 30) of 3·h[j] · X[i·D − j],   X[3k] = in frame k, 0 between,
//
// summed in increasing j with the zero terms left out. The filter is not delay-compensated:
// the output lags by 15 samples of the interpolated rate (5 source frames).
#pragma once

#include <array>
#include <cstdint>

namespace phonarium::rate {

inline constexpr int kWindUpTaps = 31;

// The speed conversions of the capture-speed setting (3 … 6): decimation D and the row label.
struct WindUpConversion {
    int captureSpeed;
    uint32_t decimation;
    const char* label;
};
inline constexpr WindUpConversion kWindUpConversions[4] = {
    {3, 7, "33.3 to 78 RPM"},
    {4, 6, "33.3 to 68 RPM"},
    {5, 8, "33.3 to 89 RPM"},
    {6, 4, "25 to 33.3 RPM"},
};

// The conversion of a capture-speed value, or nullptr for the normal speeds (which change nothing).
const WindUpConversion* FindWindUpConversion(int captureSpeed);

// Frames left of `frames` after the change: ⌊3·frames / D⌋.
inline uint64_t WindUpFrames(uint64_t frames, uint32_t decimation) { return 3 * frames / decimation; }

// The interpolation filter of a rate and conversion (h[0 … 30], DC gain 1, before tripling), or
// nullptr for a rate outside 44.1, 48, 88.2 and 96 kHz.
const std::array<double, kWindUpTaps>* WindUpFilter(double rate, int captureSpeed);

// Two-channel interleaved frames. The resampler produces output frames in ascending order over
// any split into ranges and may write over its own input: it keeps the last input frames it has
// read (the 11 a tap window can reach) in a ring of its own and reads every input frame before
// the output frame at the same index is written (D > 3).
class WindUpResampler {
public:
    // Picks the conversion and the filter table; refuses a capture speed outside 3 … 6 and a
    // rate outside the processing rates.
    bool prepare(double rate, int captureSpeed);
    void reset();
    uint32_t decimation() const { return decimation_; }
    uint64_t outputFrames(uint64_t inFrames) const { return WindUpFrames(inFrames, decimation_); }

    // Output frames [begin, end) of an input of `inFrames` frames; ranges must follow each other
    // from 0 up (begin equal to the previous end). `out` may be `in`.
    void process(const double* in, uint64_t inFrames, double* out, uint64_t begin, uint64_t end);

private:
    static constexpr uint64_t kRing = 16;  // a power of two above the 11 frames a window reaches
    std::array<double, kWindUpTaps> taps3_{};
    uint32_t decimation_ = 0;
    uint64_t nextInput_ = 0;  // the next input frame to copy into the ring
    double ring_[kRing * 2] = {};
};

}  // namespace phonarium::rate
