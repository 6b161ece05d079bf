#include "engine/dsp/spatial/SolvaneSurround.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/primitives/Biquad.h"
#include "engine/dsp/primitives/FirstOrderSection.h"
#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/job/treatments/TreatmentSupport.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace dsp {

double SolvaneSurroundCoefficient(double cccDb) {
    // A silent source has no correlation (0/0 in the measurement): take the lowest coefficient
    // rather than carry the NaN into every surround sample.
    if (std::isnan(cccDb)) return 0.35;
    return std::clamp(0.35 + 0.65 * (cccDb - 3.0) / 3.0, 0.35, 1.0);
}

uint32_t SolvaneSurroundDelay(double seconds, double rate) {
    const double frames = std::floor(seconds * rate + 0.5);
    return frames > 0 ? static_cast<uint32_t>(frames) : 0;
}

void SolvaneSurroundFilter(const double* source, double* destination, uint32_t frames, uint32_t dstChannels,
                           const SolvaneCoefficients& c, const SolvaneMix& mix, uint64_t progressStep,
                           uint32_t progressStart, const ProgressSink& progress) {
    if (dstChannels != 2 && dstChannels != 6) return;
    FirstOrderSection centre(FirstOrderCoefficients::HighPass(c.ha, c.hc));
    Biquad lfe(BiquadCoefficients{c.b0, c.b1, c.b0, c.a1, c.a2});
    FirstOrderSection surround(FirstOrderCoefficients::LowPass(c.d, c.p));
    ProgressTicker ticker(progressStep, progressStart, progress);
    const uint64_t delay = mix.surroundDelay;
    for (uint64_t n = 0; n < frames; ++n) {
        const double l = source[2 * n], r = source[2 * n + 1];
        const double m = 0.5 * (l + r);
        const double centreOut = mix.centreGain * centre.processSample(m);
        const double lfeOut = mix.lfeGain * lfe.processSample(m);
        double s = 0;
        if (n >= delay) {
            const double* past = source + 2 * (n - delay);
            s = surround.processSample(0.5 * (past[0] - past[1]));
        }
        const double surroundLeft = mix.surroundGain * s;
        const double surroundRight = mix.rightSurroundSign * mix.surroundGain * s;
        double* out = destination + n * dstChannels;
        double frontLeft, frontRight;
        if (mix.frontFromDestination && dstChannels == 6) {
            frontLeft = out[0];
            frontRight = out[1];
        } else {
            frontLeft = mix.frontGain * l;
            frontRight = mix.frontGain * r;
        }
        if (dstChannels == 6) {
            out[0] = frontLeft;
            out[1] = frontRight;
            out[2] = centreOut;
            out[3] = lfeOut;
            out[4] = surroundLeft;
            out[5] = surroundRight;
        } else {
            out[0] = kSolvaneFoldDownGain * (frontLeft + centreOut + lfeOut + surroundLeft);
            out[1] = kSolvaneFoldDownGain * (frontRight + centreOut + lfeOut + surroundRight);
        }
        ticker.Tick();
    }
}

}  // namespace dsp

void AudioFile::SolvaneSurround(int slot) {
    static const char* kSignature = "-[AudioFile SolvaneSurround:]";
    const FilterType type = SlotFilter(slot);
    dsp::SolvaneMix mix;
    const char* channelsText = nullptr;
    bool solvane = true;  // the Solvane rows; otherwise the Cinema rows
    switch (type) {
        case filter::kSolvane20: mix.frontGain = 0.795; break;
        case filter::kSolvane51: channelsText = "2 > 5.1"; break;
        case filter::kSolvane50:
            channelsText = "2 > 5.0";
            mix.lfeGain = 0;
            break;
        case filter::kSolvane40:
            channelsText = "2 > 4.0";
            mix.centreGain = mix.lfeGain = 0;
            mix.frontFromDestination = true;
            break;
        case filter::kCinema51:
            channelsText = "2 > 5.1";
            solvane = false;
            break;
        case filter::kCinema40:
            channelsText = "2 > 4.0";
            mix.centreGain = mix.lfeGain = 0;
            mix.frontFromDestination = true;
            solvane = false;
            break;
        default: InternalError("Unexpected enhancement type in %s", kSignature); return;
    }
    const uint32_t channels = type == filter::kSolvane20 ? 2 : 6;
    const auto view = treatments::OpenSlot(*this, slot, channels, kSignature);
    if (!view) return;
    if (channelsText) treatments::SetSurroundChannelsText(*this, channelsText);
    treatments::BeginTreatment(*this, FilterName(type));

    if (solvane && type != filter::kSolvane20) {
        mix.surroundGain = dsp::SolvaneSurroundCoefficient(ccc);
        Log(Format("<Info>  Surround coefficient = %.3f", mix.surroundGain));
    }
    mix.surroundDelay = dsp::SolvaneSurroundDelay(solvane ? 0.012 : 0.02, view->rate);
    mix.rightSurroundSign = solvane ? -1.0 : 1.0;

    const int r = dsp::ProcessingRatePairIndex(view->rate);
    const dsp::SolvaneCoefficients c = r < 0 ? dsp::SolvaneCoefficients{} : dsp::kSolvaneCoefficients[r];
    dsp::SolvaneSurroundFilter(view->input, view->output, view->frames, channels, c, mix, ProgressStep(view->frames),
                               0, treatments::JobProgress(*this));
    error = 0;
}

}  // namespace phonarium
