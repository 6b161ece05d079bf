// WEXHOLDEN: a frequency-dependent exchange of high-frequency difference signal between the
// two channels. Each channel is high-passed (first order, corner 530 Hz; 822 Hz for the
// time-symmetric form) and w times the other channel's high-pass minus its own is added:
//
//   L' = L + w·(hR − hL),  R' = R + w·(hL − hR)
//
// so L + R passes unchanged and L − R keeps its full width at low frequencies while losing
// 2w of it above the corner. WEXHOLDEN T-Sym runs the exchange forwards and then backwards in
// time (no net phase shift of the high-pass) and raises the difference signal afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/dsp/primitives/FirstOrderSection.h"

namespace phonarium::dsp {

// High-pass coefficients (a, c) of HP(a, c) per processing rate (44100, 48000, 88200, 96000).
struct WexholdenHighPass {
    double a, c;
};
inline constexpr WexholdenHighPass kWexholdenHighPass[4] = {  // corner 530 Hz
    {0.9633010892879788, 0.9272017776140402},
    {0.9664567256528063, 0.9329230491842609},
    {0.9813193389946383, 0.9629391320753141},
    {0.9827453784941348, 0.965899606046072},
};
inline constexpr WexholdenHighPass kTsymHighPass[4] = {  // corner 822 Hz
    {0.944589788684716, 0.8892438351211535},
    {0.9488456368556549, 0.8978001580638825},
    {0.9715299563053935, 0.9430923475375605},
    {0.973771191504174, 0.9475972145906227},
};

inline constexpr double kWexholdenWidth = 0.16;       // WEXHOLDEN
inline constexpr double kWexholdenWidthBride = 0.12;  // Bride of WEXHOLDEN and the 4.0 front pair
inline constexpr double kWexholdenWidthTsym = 0.06;   // WEXHOLDEN T-Sym, per pass

// The cross-coupled high-pass over interleaved frames. Reads channels 0 and 1 of each input
// frame (inStride samples per frame) and writes channels 0 and 1 of each output frame
// (outStride samples per frame; other channels are left as they are). The high-pass of each
// channel is h[n] = c·h[n−1] + a·x[n] − a·x[n−1]. processReverse visits the frames from the
// last to the first, the frame visited just before counting as the previous one. Input and
// output may be the same buffer when the strides match.
class WexholdenKernel {
public:
    WexholdenKernel() = default;
    WexholdenKernel(const WexholdenHighPass& hp, double width) { setCoefficients(hp, width); }

    // The 530 Hz table (WEXHOLDEN, Bride, the 4.0 front pair) or, for T-Sym, the 822 Hz table.
    bool prepare(double rate, bool timeSymmetric, double width);
    void setCoefficients(const WexholdenHighPass& hp, double width) {
        pair_.setCoefficients(FirstOrderCoefficients::HighPass(hp.a, hp.c));
        width_ = width;
    }
    void reset() { pair_.reset(); }
    void process(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        run<false>(in, inStride, out, outStride, frames);
    }
    void processReverse(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        run<true>(in, inStride, out, outStride, frames);
    }

private:
    // Both channels at once, (hl, hr) in one pair: left gains width·(hr − hl), right
    // width·(hl − hr). The section is worked on as a local.
    template <bool Reverse>
    void run(const double* in, std::size_t inStride, double* out, std::size_t outStride, uint64_t frames) {
        FirstOrderPair section = pair_;
        const SamplePair width = SplatPair(width_);
        for (uint64_t k = 0; k < frames; ++k) {
            const uint64_t n = Reverse ? frames - 1 - k : k;
            const SamplePair x = LoadPair(in + n * inStride);
            const SamplePair h = section.processSample(x);
            StorePair(out + n * outStride, x + width * (SwapPair(h) - h));
        }
        pair_ = section;
    }
    FirstOrderPair pair_;
    double width_ = 0;
};

// The width compensation that closes WEXHOLDEN T-Sym: L' = 1.15·L − 0.15·R, R' = 1.15·R − 0.15·L
// (the difference signal raised by 1.3, the sum unchanged), over two-channel frames.
void TsymWidthCompensation(const double* in, double* out, uint64_t frames);

}  // namespace phonarium::dsp
