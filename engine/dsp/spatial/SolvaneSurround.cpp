/*
 * Turns a stereo pair into centre, LFE and surround channels, using three per-rate filter sections
 * and a mix, for six-channel output or a two-channel fold-down. prepare picks the coefficient row
 * for the rate pair and rebuilds the kernel, which clears filter state, the ring and the counters;
 * reset clears them in place. process copies the state into locals, runs the frame loop, then
 * writes the state back, so successive blocks continue one signal.
 */
#include "engine/dsp/spatial/SolvaneSurround.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/primitives/Biquad.h"
#include "engine/dsp/primitives/FirstOrderSection.h"
#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

double SolvaneSurroundCoefficient(double cccDb) {
    // A silent source has no correlation (0/0 in the measurement): take the lowest coefficient
    // rather than carry the NaN into every surround sample.
    if (std::isnan(cccDb)) return 0.35;
    // 3 dB maps to 0.35 and 6 dB to 1.0. At 4.5 dB: 0.35 + 0.65·1.5/3 = 0.675. Values below 3 dB
    // or above 6 dB are clamped.
    return std::clamp(0.35 + 0.65 * (cccDb - 3.0) / 3.0, 0.35, 1.0);
}

uint32_t SolvaneSurroundDelay(double seconds, double rate) {
    // For 0.02 s at 44100 Hz, floor(882 + 0.5) gives 882 frames; a non-positive or NaN product
    // gives 0.
    const double frames = std::floor(seconds * rate + 0.5);
    return frames > 0 ? static_cast<uint32_t>(frames) : 0;
}

SolvaneSurroundKernel::SolvaneSurroundKernel(const SolvaneCoefficients& c, const SolvaneMix& mix,
                                             uint32_t outputChannels)
    : centre_(FirstOrderCoefficients::HighPass(c.ha, c.hc)),
      lfe_(BiquadCoefficients{c.b0, c.b1, c.b0, c.a1, c.a2}),
      surround_(FirstOrderCoefficients::LowPass(c.d, c.p)),
      mix_(mix),
      channels_(outputChannels),
      ring_(mix.surroundDelay) {}

bool SolvaneSurroundKernel::prepare(double rate, const SolvaneMix& mix, uint32_t outputChannels) {
    const int r = ProcessingRatePairIndex(rate);
    // The checks come before the rebuild, so a bad rate or channel count leaves the kernel
    // unchanged.
    if (r < 0 || (outputChannels != 2 && outputChannels != 6)) return false;
    *this = SolvaneSurroundKernel(kSolvaneCoefficients[r], mix, outputChannels);
    return true;
}

void SolvaneSurroundKernel::reset() {
    centre_.reset();
    lfe_.reset();
    surround_.reset();
    std::fill(ring_.begin(), ring_.end(), 0.0);
    frame_ = slot_ = 0;
}

void SolvaneSurroundKernel::process(const double* in, double* out, uint64_t frames) {
    // The sections, the mix and the counters are worked on as locals, so they stay in registers
    // whatever the output may alias.
    const SolvaneMix mix = mix_;
    const uint64_t delay = mix.surroundDelay;
    const uint32_t channels = channels_;
    FirstOrderSection centre = centre_, surround = surround_;
    Biquad lfe = lfe_;
    double* ring = ring_.data();
    uint64_t frame = frame_, slot = slot_;
    for (uint64_t n = 0; n < frames; ++n, ++frame) {
        const double l = in[2 * n], r = in[2 * n + 1];
        const double m = 0.5 * (l + r);
        const double centreOut = mix.centreGain * centre.processSample(m);
        const double lfeOut = mix.lfeGain * lfe.processSample(m);
        const double difference = 0.5 * (l - r);
        double s = 0;
        if (delay == 0) {
            s = surround.processSample(difference);
        } else {
            double& past = ring[slot];  // the difference signal `delay` frames ago
            // Until frame reaches delay the surround filter is not run at all, so its history
            // stays zero until the first delayed sample arrives.
            if (frame >= delay) s = surround.processSample(past);
            past = difference;
            if (++slot == delay) slot = 0;
        }
        const double surroundLeft = mix.surroundGain * s;
        const double surroundRight = mix.rightSurroundSign * mix.surroundGain * s;
        double* o = out + n * channels;
        double frontLeft, frontRight;
        // frontFromDestination applies only to six-channel output. L and R are read from the
        // output frame before it is overwritten, so they must already be there on entry.
        if (mix.frontFromDestination && channels == 6) {
            frontLeft = o[0];
            frontRight = o[1];
        } else {
            frontLeft = mix.frontGain * l;
            frontRight = mix.frontGain * r;
        }
        if (channels == 6) {
            o[0] = frontLeft;
            o[1] = frontRight;
            o[2] = centreOut;
            o[3] = lfeOut;
            o[4] = surroundLeft;
            o[5] = surroundRight;
        } else {
            o[0] = kSolvaneFoldDownGain * (frontLeft + centreOut + lfeOut + surroundLeft);
            o[1] = kSolvaneFoldDownGain * (frontRight + centreOut + lfeOut + surroundRight);
        }
    }
    centre_ = centre;
    surround_ = surround;
    lfe_ = lfe;
    frame_ = frame;
    slot_ = slot;
}

}  // namespace phonarium::dsp
