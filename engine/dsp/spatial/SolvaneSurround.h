// Solvane surround up-mix: from a stereo pair, a centre channel (high-passed mid signal), a
// low-frequency channel (inverted, low-passed mid signal) and a pair of delayed, low-passed
// difference-signal surround channels; written as six channels L, R, C, LFE, sL, sR, or
// folded back into two channels for headphones.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/dsp/primitives/Biquad.h"
#include "engine/dsp/primitives/FirstOrderSection.h"

namespace phonarium::dsp {

// Centre high-pass HP(ha, hc); LFE second-order Butterworth low-pass with numerator
// (b0, b1, b0) and plus-sign feedback (a1, a2); surround low-pass LP(d, p).
// Index 0 serves 44100 and 48000 Hz (2000 Hz centre and 5000 Hz surround corners at 44100 Hz,
// 40 Hz LFE corner at 48000 Hz); index 1 serves 88200 and 96000 Hz (designed at 96000 Hz).
struct SolvaneCoefficients {
    double ha, hc, b0, b1, a1, a2, d, p;
};
inline constexpr SolvaneCoefficients kSolvaneCoefficients[2] = {
    {0.8745338513477726, 0.7490960131109649, 6.828590394e-06, 1.3657180788e-05, 1.99259411862793, -0.992621432989502,
     0.27116829175956925, 0.4576634164927145},
    {0.9384734533422353, 0.8769764629982587, 1.710305414e-06, 3.420610827e-06, 1.996297044647, -0.996303885868655,
     0.1417090336088375, 0.7165898660956543},
};

// The −3 dB gain of the headphone fold-down.
inline constexpr double kSolvaneFoldDownGain = 0.7079457843841379;

struct SolvaneMix {
    double surroundGain = 1.0;       // g
    uint32_t surroundDelay = 0;      // frames
    double frontGain = 1.0;
    double centreGain = 0.5;
    double lfeGain = -1.0;
    double rightSurroundSign = -1.0;
    bool frontFromDestination = false;  // keep channels 0 and 1 already in the destination
};

// Surround coefficient from the channel correlation coefficient in dB:
// 0.35 + 0.65·(ccc − 3)/3, limited to 0.35 .. 1.0; 0.35 when ccc is not a number (silence).
double SolvaneSurroundCoefficient(double cccDb);

// Surround delay in frames: ⌊seconds·rate + 0.5⌋.
uint32_t SolvaneSurroundDelay(double seconds, double rate);

// The up-mix of one row. The input has two channels, the output `outputChannels` (6: L, R, C,
// LFE, sL, sR; 2: the −3 dB fold-down of front, centre, LFE and surround). Per frame:
// M = (L + R)/2, C = centreGain·HP(M), LFE = lfeGain·LP2(M); s = LP((L − R)/2 of frame
// n − delay) from zero history at frame `delay`, 0 before; sL = g·s, sR = sign·g·s. The
// difference signals of the last `delay` frames are kept in a ring, so the signal may come in
// blocks.
class SolvaneSurroundKernel {
public:
    SolvaneSurroundKernel() = default;
    SolvaneSurroundKernel(const SolvaneCoefficients& coefficients, const SolvaneMix& mix, uint32_t outputChannels);

    // The coefficient row of the rate; false for a rate outside the tables or a channel count
    // other than 2 or 6.
    bool prepare(double rate, const SolvaneMix& mix, uint32_t outputChannels);
    void reset();
    void process(const double* in, double* out, uint64_t frames);

private:
    FirstOrderSection centre_;
    Biquad lfe_;
    FirstOrderSection surround_;
    SolvaneMix mix_;
    uint32_t channels_ = 6;
    std::vector<double> ring_;  // (L − R)/2 of the last `delay` frames
    uint64_t frame_ = 0, slot_ = 0;
};

}  // namespace phonarium::dsp
