// The disc repair kernels of the phonograph restoration chain, each over two-channel interleaved
// frames (left at even, right at odd indices) in the integer full-scale units of the job:
//
//   GainRanging              quiet 100 ms chunks (nothing above −65 dBFS) lowered by 20 dB
//   CartridgeBalance         left × 1/√r, right × √r from the measured left/right RMS ratio r
//   DiscEchoRemoval          a downward expander for passages below −60 dBFS
//   RaredEvCorrection        x − 0.16·LP1k(x): a −1.5 dB shelf below 1 kHz
//   LpDistortionCancellation L += s²·factor/FS, R −= s²·factor/FS with s = L + R
//   NeedleScratchLowPass     zero-phase low-pass: a cascade forwards, the same backwards
//   Exciter                  |H1(x)| forwards, then 0.25·H2 of it backwards, added to x
//
// Each keeps its state in members, so a signal cut into blocks gives the output of the whole
// signal; a backward pass is fed its blocks from the last to the first. Nothing allocates.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "engine/dsp/primitives/Biquad.h"
#include "engine/dsp/primitives/FirstOrderSection.h"

namespace phonarium::dsp {

// ---- Gain ranging -------------------------------------------------------------------------

inline constexpr double kGainRangingThreshold = 0.0005623413251903491;  // −65 dBFS
inline constexpr double kGainRangingGain = 0.1;                          // −20 dB

class GainRanging {
public:
    // Chunks of ⌊rate × 0.1⌋ frames; the threshold relative to `fullScale`. Refuses a rate too
    // low to make a chunk of one frame and a full scale that is not positive.
    bool prepare(double rate, double fullScale);
    void reset() { attenuated_ = 0; }

    uint64_t chunkFrames() const { return chunk_; }
    // ⌈frames / chunk⌉: the last chunk holds the remainder.
    uint64_t chunkCount(uint64_t frames) const { return chunk_ == 0 ? 0 : (frames + chunk_ - 1) / chunk_; }

    // In place on `frames` frames that begin on a chunk boundary of the signal; only the last
    // block of a signal may end inside a chunk (that part is the signal's short last chunk).
    // A chunk in which no sample of either channel has a magnitude above the threshold is
    // multiplied by 0.1 and counted.
    void process(double* buffer, uint64_t frames);
    uint64_t attenuatedChunks() const { return attenuated_; }

private:
    uint64_t chunk_ = 0;
    double threshold_ = 0;
    uint64_t attenuated_ = 0;
};

// ---- Cartridge channel balance ------------------------------------------------------------

class CartridgeBalance {
public:
    // Refuses a ratio that is not a finite positive number (one silent channel gives 0 or
    // infinity, both silent give NaN): balancing by it would turn a channel into NaN or infinity.
    bool prepare(double rmsRatio);
    void reset() {}
    void process(const double* in, double* out, uint64_t frames) const {
        for (uint64_t n = 0; n < frames; ++n) {
            out[2 * n] = in[2 * n] * left_;
            out[2 * n + 1] = in[2 * n + 1] * right_;
        }
    }

private:
    double left_ = 1, right_ = 1;
};

// ---- Disc echo removal --------------------------------------------------------------------

inline constexpr double kDiscEchoThreshold = 0.001;  // −60 dBFS
inline constexpr double kDiscEchoDepth = 0.7;
inline constexpr double kDiscEchoRecoverydBPerSecond = 192.0;

class DiscEchoRemoval {
public:
    // The threshold relative to `fullScale`; the gain recovers by 10^((192 / rate) / 20) a frame.
    bool prepare(double rate, double fullScale);
    void reset() { gain_ = SplatPair(1.0); }
    // Per channel and frame, with g the channel's gain:
    //   g < 1: g ×= recovery;  |x| > threshold and threshold/|x| < g: g = threshold/|x|;
    //   y = g < 1 ? x − 0.7·x·g : x − 0.7·x;  g > 1: g = 1.
    // Both channels at once, the gains kept in a local.
    void process(const double* in, double* out, uint64_t frames) {
        const SamplePair one = SplatPair(1.0), recovery = SplatPair(recovery_), threshold = SplatPair(threshold_),
                         depth = SplatPair(kDiscEchoDepth);
        SamplePair g = gain_;
        for (uint64_t n = 0; n < frames; ++n) {
            const SamplePair x = LoadPair(in + 2 * n);
            g = SelectPair(g < one, g * recovery, g);
            const SamplePair magnitude = AbsPair(x);
            const SamplePair limit = threshold / magnitude;
            g = SelectPair((magnitude > threshold) & (limit < g), limit, g);
            const SamplePair dx = depth * x;
            StorePair(out + 2 * n, SelectPair(g < one, x - dx * g, x - dx));
            g = SelectPair(g > one, one, g);
        }
        gain_ = g;
    }

private:
    double threshold_ = 0, recovery_ = 1;
    SamplePair gain_ = SplatPair(1.0);
};

// ---- RARED-EV response correction ---------------------------------------------------------

// First-order low-pass y[n] = b·(x[n] + x[n−1]) + p·y[n−1], corner 1 kHz, per processing rate.
struct RaredEvLowPass {
    double b, p;
};
inline constexpr RaredEvLowPass kRaredEvLowPass[4] = {
    {0.06660578025, 0.8667884395},
    {0.061511768504, 0.876976462993},
    {0.034407941555, 0.93118411689},
    {0.031698896004, 0.936602207992},
};
inline constexpr double kRaredEvShelf = 0.16;

class RaredEvCorrection {
public:
    bool prepare(double rate);
    void reset() { lowPass_.reset(); }
    // x − 0.16·LP(x), the low-pass running on the uncorrected input. In and out may coincide.
    void process(const double* in, double* out, uint64_t frames) {
        FirstOrderPair lp = lowPass_;
        const SamplePair shelf = SplatPair(kRaredEvShelf);
        for (uint64_t n = 0; n < frames; ++n) {
            const SamplePair x = LoadPair(in + 2 * n);
            StorePair(out + 2 * n, x - shelf * lp.processSample(x));
        }
        lowPass_ = lp;
    }

private:
    FirstOrderPair lowPass_;
};

// ---- LP distortion cancellation -----------------------------------------------------------

class LpDistortionCancellation {
public:
    // Td = (radius − 2.0) × 0.03, factor = Td × 0.25; a radius of 2.0 changes nothing.
    bool prepare(double stylusRadius, double fullScale);
    void reset() {}
    double td() const { return td_; }
    double factor() const { return factor_; }
    void process(const double* in, double* out, uint64_t frames) const {
        for (uint64_t n = 0; n < frames; ++n) {
            const double l = in[2 * n], r = in[2 * n + 1];
            const double s = l + r;
            const double d = s * s * factor_ / fullScale_;
            out[2 * n] = l + d;
            out[2 * n + 1] = r - d;
        }
    }

private:
    double td_ = 0, factor_ = 0, fullScale_ = 1;
};

// ---- Needle-scratch low-passes ------------------------------------------------------------

// Butterworth low-pass sections (b1 = 2·b0, b2 = b0), per processing rate.
struct LowPassSection {
    double b0, a1, a2;
    constexpr BiquadCoefficients coefficients() const { return {b0, 2 * b0, b0, a1, a2}; }
};
// −3 dB at 10 kHz per section.
inline constexpr LowPassSection kNeedleScratchLowPass[4] = {
    {0.251364366857874, 0.171230745208854, -0.17668821264035},
    {0.220181204525015, 0.307547509029395, -0.188272327129454},
    {0.083155899975269, 1.03512179187915, -0.36774539178023},
    {0.072227592596372, 1.1091783806868, -0.398088751072289},
};
// −3 dB at 8.4, 8.5, 8.9 and 9.0 kHz per section.
inline constexpr LowPassSection kGradientNeedleScratchLowPass[4] = {
    {0.191355247177976, 0.4406140916992, -0.206035080411104},
    {0.170628996105448, 0.541264083244042, -0.223780067665832},
    {0.068482612423853, 1.13556880942401, -0.409499259119423},
    {0.060495930586556, 1.19386251080095, -0.435846233147175},
};
inline constexpr double kGradientNeedleScratchGain = 0.8413951416451951;  // −1.5 dB a direction

// A zero-phase low-pass of 2·N sections: N cascaded sections forwards in time, then the same N
// sections, from zero state, backwards over the forward result; each direction's output scaled
// by `gain`. Both channels of a frame advance together.
template <std::size_t N>
class ZeroPhaseLowPass {
public:
    bool prepare(double rate, const LowPassSection (&table)[4], double gain);
    void reset() {
        forward_.reset();
        backward_.reset();
    }
    void processForward(const double* in, double* out, uint64_t frames) {
        BiquadPairCascade<N> f = forward_;
        const SamplePair gain = SplatPair(gain_);
        for (uint64_t n = 0; n < frames; ++n) StorePair(out + 2 * n, f.processSample(LoadPair(in + 2 * n)) * gain);
        forward_ = f;
    }
    // The frames of the block from the last to the first; blocks are given last block first.
    void processReverse(const double* in, double* out, uint64_t frames) {
        BiquadPairCascade<N> b = backward_;
        const SamplePair gain = SplatPair(gain_);
        for (uint64_t n = frames; n-- > 0;) StorePair(out + 2 * n, b.processSample(LoadPair(in + 2 * n)) * gain);
        backward_ = b;
    }

private:
    BiquadPairCascade<N> forward_, backward_;
    double gain_ = 1;
};

// Needle-scratch removal: 2 + 2 sections at 10 kHz, unity gain.
class NeedleScratchLowPass : public ZeroPhaseLowPass<2> {
public:
    bool prepare(double rate) { return ZeroPhaseLowPass<2>::prepare(rate, kNeedleScratchLowPass, 1.0); }
};

// Gradient needle-scratch removal: 4 + 4 sections near 8.5 kHz, −1.5 dB each direction.
class GradientNeedleScratchLowPass : public ZeroPhaseLowPass<4> {
public:
    bool prepare(double rate) {
        return ZeroPhaseLowPass<4>::prepare(rate, kGradientNeedleScratchLowPass, kGradientNeedleScratchGain);
    }
};

// ---- Exciter chain ------------------------------------------------------------------------

// Butterworth high-pass sections (b1 = −2·b0, b2 = b0), per processing rate: bilinear with the
// corner prewarped, Q 0.707.
struct HighPassSection {
    double b0, a1, a2;
    constexpr BiquadCoefficients coefficients() const { return {b0, -2 * b0, b0, a1, a2}; }
};
// H1: −3 dB at 2450 Hz.
inline constexpr HighPassSection kExciterHighPass1[4] = {
    {0.780949289282331, 1.51333727103477, -0.610459886094555},
    {0.796856797717006, 1.55202192205648, -0.635405268811546},
    {0.883860228682238, 1.7541898543361, -0.781251060392853},
    {0.892775303278677, 1.77402336051358, -0.797077852601131},
};
// H2: −3 dB at 4200 Hz.
inline constexpr HighPassSection kExciterHighPass2[4] = {
    {0.652980183039171, 1.18170209432552, -0.430218637831168},
    {0.676383974697379, 1.24516817555559, -0.460367723233928},
    {0.80912116281810309, 1.5814786900030007, -0.6550059612694118},
    {0.823200755792825, 1.61490333812079, -0.677899685050511},
};
inline constexpr double kExciterMix = 0.25;

class Exciter {
public:
    bool prepare(double rate);
    void reset() {
        h1_.reset();
        h2_.reset();
    }
    // First pass, forwards: harmonics[i] = |H1(in[i])| (two H1 sections).
    void processRectify(const double* in, double* harmonics, uint64_t frames) {
        BiquadPairCascade<2> h1 = h1_;
        for (uint64_t n = 0; n < frames; ++n) StorePair(harmonics + 2 * n, AbsPair(h1.processSample(LoadPair(in + 2 * n))));
        h1_ = h1;
    }
    // Second pass, backwards (frames of the block from the last to the first, blocks last
    // first): out[i] += 0.25 · H2(harmonics[i]) (two H2 sections).
    void processAddReverse(const double* harmonics, double* out, uint64_t frames) {
        BiquadPairCascade<2> h2 = h2_;
        const SamplePair mix = SplatPair(kExciterMix);
        for (uint64_t n = frames; n-- > 0;) {
            const SamplePair y = h2.processSample(LoadPair(harmonics + 2 * n));
            StorePair(out + 2 * n, LoadPair(out + 2 * n) + mix * y);
        }
        h2_ = h2;
    }

private:
    BiquadPairCascade<2> h1_, h2_;
};

}  // namespace phonarium::dsp
