#include "engine/dsp/spatial/Wexholden.h"

#include "engine/dsp/primitives/ProcessingRate.h"
#include "engine/job/treatments/TreatmentSupport.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"

namespace phonarium {

namespace dsp {

void WexholdenFilter(const double* source, double* destination, uint32_t frames, uint32_t srcStride, double a,
                     double b, double c, double w, uint32_t dstStride, bool backward, uint64_t progressStep,
                     uint32_t progressStart, const ProgressSink& progress) {
    const FirstOrderCoefficients hp{a, b, c};
    FirstOrderSection left(hp), right(hp);
    ProgressTicker ticker(progressStep, progressStart, progress);
    for (uint32_t k = 0; k < frames; ++k) {
        const uint64_t frame = backward ? frames - 1 - k : k;
        const double* in = source + frame * srcStride;
        double* out = destination + frame * dstStride;
        const double l = in[0], r = in[1];
        const double hl = left.processSample(l), hr = right.processSample(r);
        out[0] = l + w * (hr - hl);
        out[1] = r + w * (hl - hr);
        ticker.Tick();
    }
}

bool TsymWidthCompensationFilter(const double* source, double* destination, uint32_t frames, uint32_t channels,
                                 uint64_t progressStep, uint32_t progressStart, const ProgressSink& progress) {
    if (channels != 2) return false;
    ProgressTicker ticker(progressStep, progressStart, progress);
    for (uint64_t n = 0; n < frames; ++n) {
        const double l = source[2 * n], r = source[2 * n + 1];
        destination[2 * n] = 1.15 * l - 0.15 * r;
        destination[2 * n + 1] = 1.15 * r - 0.15 * l;
        ticker.Tick();
    }
    return true;
}

}  // namespace dsp

void AudioFile::Wexholden(int slot) {
    static const char* kSignature = "-[AudioFile Wexholden:]";
    const FilterType type = SlotFilter(slot);
    double w = 0;
    uint32_t channels = 2;
    switch (type) {
        case filter::kWexholden: w = dsp::kWexholdenWidth; break;
        case filter::kBrideOfWexholden: w = dsp::kWexholdenWidthBride; break;
        case filter::kSolvane40:
        case filter::kCinema40:
            w = dsp::kWexholdenWidthBride;
            channels = 6;
            break;
        default:
            UnknownEnhancementType(type, kSignature);
            return;
    }
    treatments::BeginTreatment(*this, FilterName(type));
    const auto view = treatments::OpenSlot(*this, slot, channels, kSignature);
    if (!view) return;

    const int r = dsp::ProcessingRateIndex(view->rate);
    const dsp::WexholdenHighPass hp = r < 0 ? dsp::WexholdenHighPass{0, 0} : dsp::kWexholdenHighPass[r];
    dsp::WexholdenFilter(view->input, view->output, view->frames, 2, hp.a, -hp.a, hp.c, w, channels, false,
                         ProgressStep(view->frames), 0, treatments::JobProgress(*this));
    error = 0;
}

void AudioFile::WexholdenTSym(int slot) {
    static const char* kSignature = "-[AudioFile WexholdenTSym:]";
    const FilterType type = SlotFilter(slot);
    if (type != filter::kWexholdenTSym) {
        UnknownEnhancementType(type, kSignature);
        return;
    }
    treatments::BeginTreatment(*this, FilterName(type));
    const auto view = treatments::OpenSlot(*this, slot, 2, kSignature);
    if (!view) return;

    const int r = dsp::ProcessingRateIndex(view->rate);
    const dsp::WexholdenHighPass hp = r < 0 ? dsp::WexholdenHighPass{0, 0} : dsp::kTsymHighPass[r];
    const double w = dsp::kWexholdenWidthTsym;
    // Three passes over the frames share one progress run (0, 33, 66). The work is counted in
    // 64 bits so that a very long file does not wrap the count and race the display to 100%.
    const uint64_t step = ProgressStep(3 * static_cast<uint64_t>(view->frames));
    const auto progress = treatments::JobProgress(*this);
    // The slot's input buffer serves as scratch for the backward pass and holds the two-pass
    // result afterwards.
    double* scratch = SlotInput(slot).data();
    dsp::WexholdenFilter(view->input, view->output, view->frames, 2, hp.a, -hp.a, hp.c, w, 2, false, step, 0,
                         progress);
    dsp::WexholdenFilter(view->output, scratch, view->frames, 2, hp.a, -hp.a, hp.c, w, 2, true, step, 33, progress);
    if (!dsp::TsymWidthCompensationFilter(scratch, view->output, view->frames, 2, step, 66, progress)) {
        InternalError("The number of channels must be 2 in %s", "-[AudioFile TsymWidthCompensationFilter::::::]");
        return;
    }
    error = 0;
}

}  // namespace phonarium
