/*
 * Prepare routines for the disc repair kernels, plus the gain-ranging pass. Each prepare checks
 * its arguments, derives its constants from the rate or full scale and, for the stateful kernels,
 * clears state. Rate-dependent kernels take their row from ProcessingRateIndex, whose negative
 * result means an unsupported rate.
 */
#include "engine/dsp/restoration/DiscRepair.h"

#include "engine/dsp/primitives/ProcessingRate.h"

namespace phonarium::dsp {

bool GainRanging::prepare(double rate, double fullScale) {
    // The negated comparisons also reject NaN. A rate below 10 would give a chunk of 0 frames, and
    // process() would then never advance.
    if (!(rate >= 10.0) || !(fullScale > 0.0)) return false;
    chunk_ = static_cast<uint64_t>(rate * 0.1);
    threshold_ = fullScale * kGainRangingThreshold;
    attenuated_ = 0;
    return true;
}

void GainRanging::process(double* buffer, uint64_t frames) {
    for (uint64_t begin = 0; begin < frames; begin += chunk_) {
        // The last chunk takes the remainder: 10000 frames at 44100 Hz (4410-frame chunks) split
        // into 0–4410, 4410–8820 and 8820–10000.
        const uint64_t end = frames - begin < chunk_ ? frames : begin + chunk_;
        double* chunk = buffer + 2 * begin;
        const uint64_t samples = 2 * (end - begin);
        bool loud = false;
        // The scan stops at the first sample above the threshold, since one is enough to keep the
        // chunk.
        for (uint64_t i = 0; i < samples && !loud; ++i) loud = std::fabs(chunk[i]) > threshold_;
        if (loud) continue;
        for (uint64_t i = 0; i < samples; ++i) chunk[i] *= kGainRangingGain;
        ++attenuated_;
    }
}

bool CartridgeBalance::prepare(double rmsRatio) {
    if (!(rmsRatio > 0.0) || !std::isfinite(rmsRatio)) {
        left_ = right_ = 1.0;
        return false;
    }
    // Splitting √r across both channels keeps their product at 1. For r = 4, left is halved and
    // right doubled, so both RMS values meet.
    const double root = std::sqrt(rmsRatio);
    left_ = 1.0 / root;
    right_ = root;
    return true;
}

bool DiscEchoRemoval::prepare(double rate, double fullScale) {
    if (!(rate > 0.0) || !(fullScale > 0.0)) return false;
    threshold_ = fullScale * kDiscEchoThreshold;
    // This is the per-frame factor for 192 dB per second: 0.004 dB a frame at 48000 Hz.
    recovery_ = std::pow(10.0, (kDiscEchoRecoverydBPerSecond / rate) / 20.0);
    reset();
    return true;
}

bool RaredEvCorrection::prepare(double rate) {
    const int r = ProcessingRateIndex(rate);
    if (r < 0) return false;
    const auto c = FirstOrderCoefficients::LowPass(kRaredEvLowPass[r].b, kRaredEvLowPass[r].p);
    lowPass_ = FirstOrderPair(c);
    return true;
}

bool LpDistortionCancellation::prepare(double stylusRadius, double fullScale) {
    if (!(fullScale > 0.0) || !std::isfinite(stylusRadius)) return false;
    td_ = (stylusRadius - 2.0) * 0.03;
    factor_ = td_ * 0.25;
    fullScale_ = fullScale;
    return true;
}

template <std::size_t N>
bool ZeroPhaseLowPass<N>::prepare(double rate, const LowPassSection (&table)[4], double gain) {
    const int r = ProcessingRateIndex(rate);
    if (r < 0) return false;
    BiquadCoefficients sections[N];
    // Every one of the N sections gets the same coefficients, and both directions use the same
    // cascade.
    for (auto& s : sections) s = table[r].coefficients();
    for (auto* c : {&forward_, &backward_}) {
        c->setCoefficients(sections);
        c->reset();
    }
    gain_ = gain;
    return true;
}

// The template's prepare is defined here, so only these two sizes exist.
template class ZeroPhaseLowPass<2>;
template class ZeroPhaseLowPass<4>;

bool Exciter::prepare(double rate) {
    const int r = ProcessingRateIndex(rate);
    if (r < 0) return false;
    const BiquadCoefficients h1[2] = {kExciterHighPass1[r].coefficients(), kExciterHighPass1[r].coefficients()};
    const BiquadCoefficients h2[2] = {kExciterHighPass2[r].coefficients(), kExciterHighPass2[r].coefficients()};
    h1_.setCoefficients(h1);
    h2_.setCoefficients(h2);
    reset();
    return true;
}

}  // namespace phonarium::dsp
