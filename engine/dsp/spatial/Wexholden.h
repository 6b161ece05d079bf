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

#include <cstdint>

#include "engine/dsp/primitives/FirstOrderSection.h"
#include "engine/dsp/primitives/Progress.h"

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

// The cross-coupled high-pass over interleaved frames. Reads channels 0 and 1 of each source
// frame (srcStride channels per frame) and writes channels 0 and 1 of each destination frame
// (dstStride channels per frame; other channels are left as they are). The high-pass of each
// channel is h[n] = c·h[n−1] + a·x[n] + b·x[n−1] (b is −a), from zero history. With `backward`
// the frames are visited from the last to the first, the sample visited just before counting as
// the previous one. Source and destination may be the same buffer when the strides match.
// Progress: the count starts at progressStart and goes up by one every progressStep frames.
void WexholdenFilter(const double* source, double* destination, uint32_t frames, uint32_t srcStride, double a,
                     double b, double c, double w, uint32_t dstStride, bool backward, uint64_t progressStep,
                     uint32_t progressStart, const ProgressSink& progress = {});

// The width compensation that closes WEXHOLDEN T-Sym: L' = 1.15·L − 0.15·R, R' = 1.15·R − 0.15·L
// (the difference signal raised by 1.3, the sum unchanged). Returns false, writing nothing, when
// the channel count is not 2.
bool TsymWidthCompensationFilter(const double* source, double* destination, uint32_t frames, uint32_t channels,
                                 uint64_t progressStep, uint32_t progressStart, const ProgressSink& progress = {});

}  // namespace phonarium::dsp
