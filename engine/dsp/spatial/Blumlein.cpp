#include "engine/dsp/spatial/Blumlein.h"

#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/job/treatments/TreatmentSupport.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace dsp {

void BlumleinShuffle(const double* source, double* destination, uint32_t frames, const FirstOrderCoefficients& lowPass,
                     double shuffledGain, double directGain, uint64_t progressStep, uint32_t progressStart,
                     const ProgressSink& progress) {
    FirstOrderSection lp(lowPass);
    ProgressTicker ticker(progressStep, progressStart, progress);
    for (uint64_t n = 0; n < frames; ++n) {
        const double l = source[2 * n], r = source[2 * n + 1];
        const double m = 0.5 * (l + r);
        const double s = 0.5 * (l - r);
        const double shuffled = s + kBlumleinBoost * lp.processSample(s);
        destination[2 * n] = shuffledGain * (m + shuffled) + directGain * l;
        destination[2 * n + 1] = shuffledGain * (m - shuffled) + directGain * r;
        ticker.Tick();
    }
}

}  // namespace dsp

void AudioFile::BlumleinDelta(int slot) {
    static const char* kSignature = "-[AudioFile BlumleinDelta:]";
    const FilterType type = SlotFilter(slot);
    double shuffled = 0, direct = 0;
    switch (type) {
        case filter::kBlumleinDelta:
            shuffled = 1.0;
            direct = 0.0;
            break;
        case filter::kWexholdenWS1:
        case filter::kCrossedFours:
            shuffled = 0.4125;
            direct = 0.5875;
            break;
        default:
            UnknownEnhancementType(type, kSignature);
            return;
    }
    treatments::BeginTreatment(*this, FilterName(type));
    const auto view = treatments::OpenSlot(*this, slot, 2, kSignature);
    if (!view) return;

    const int r = dsp::ProcessingRateIndex(view->rate);
    const dsp::FirstOrderCoefficients lp =
        r < 0 ? dsp::FirstOrderCoefficients{}
              : dsp::FirstOrderCoefficients::LowPass(dsp::kBlumleinLowPass[r].d, dsp::kBlumleinLowPass[r].p);
    dsp::BlumleinShuffle(view->input, view->output, view->frames, lp, shuffled, direct, ProgressStep(view->frames), 0,
                         treatments::JobProgress(*this));
    error = 0;
}

}  // namespace phonarium
