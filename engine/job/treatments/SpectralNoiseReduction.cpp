// Spectral noise reduction: the noise is learned first (a pass over the quietest passages of the
// whole input, or over a stretch the user names), then the reducer runs over the input; its
// transform's delay is taken out, so the output lines up with the input frame for frame.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/dsp/dynamics/SpectralNoiseReduction.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/job/treatments/TreatmentSupport.h"

namespace phonarium {

void AudioFile::SpectralNoiseReduction(int slot) {
    static const char* kSignature = "-[AudioFile SpectralNoiseReduction:]";
    if (SlotFilter(slot) != filter::kSpectralNR) {
        InternalError("Filter type is unknown in %s", kSignature);
        return;
    }
    const auto view = treatments::OpenSlot(*this, slot, 2, kSignature);
    if (!view) return;
    treatments::BeginTreatment(*this, FilterName(filter::kSpectralNR));
    double reduction = std::clamp(spectralReduction, 0.0, 30.0);
    Log(Format("<Info>  Reduction = %.1f dB", reduction));

    // The noise: from the stretch named, when it holds at least one transform frame, otherwise
    // from the quietest passages.
    dsp::NoiseProfile noise;
    if (reduction > 0) {
        const std::size_t frameSize = dsp::SpectralFrameSize(view->rate);
        uint64_t first = 0, count = view->frames;
        auto method = dsp::NoiseProfileLearner::Method::kQuietest;
        if (spectralNoiseProfile == 2) {
            const auto at = [&](double seconds) {
                return static_cast<uint64_t>(std::llround(std::clamp(seconds, 0.0, 1e7) * view->rate));
            };
            const uint64_t from = std::min<uint64_t>(at(spectralNoiseStart), view->frames);
            const uint64_t length = std::min<uint64_t>(at(spectralNoiseLength), view->frames - from);
            if (length >= frameSize) {
                first = from;
                count = length;
                method = dsp::NoiseProfileLearner::Method::kAverage;
                Log(Format("<Info>  Noise learned from %.3f s to %.3f s", from / view->rate,
                           (from + length) / view->rate));
            } else {
                Log(Format("<WARNING>  The noise stretch from %.3f s for %.3f s is not within the signal, so the "
                           "noise is learned from the quietest passages",
                           spectralNoiseStart, spectralNoiseLength));
            }
        }
        if (method == dsp::NoiseProfileLearner::Method::kQuietest) Log("<Info>  Noise learned from the quietest passages");
        dsp::NoiseProfileLearner learner;
        if (!treatments::Prepared(*this, learner.prepare(view->rate, method), kSignature)) return;
        RunInBlocks(
            *this, count, 0, [&](uint64_t b, uint64_t e) { learner.process(view->input + 2 * (first + b), 2, e - b); },
            0, 30);
        if (learner.hasProfile()) {
            noise = learner.profile();
        } else {
            Log("<WARNING>  Too little signal to learn the noise from, so nothing is reduced");
            reduction = 0;
        }
    }

    dsp::SpectralNoiseReducer reducer;
    if (!treatments::Prepared(*this, reducer.prepare(view->rate, reduction, noise), kSignature)) return;
    // Output frame n of the reducer is input frame n − latency: the first `latency` frames it
    // makes are dropped, and as many frames of silence after the input bring out its end.
    const uint64_t latency = reducer.latency();
    uint64_t made = 0;
    std::vector<double> piece(2 * 4096);
    const auto feed = [&](const double* in, std::size_t inStride, uint64_t frames) {
        while (frames > 0) {
            const uint64_t n = std::min<uint64_t>(frames, piece.size() / 2);
            if (made >= latency) {
                reducer.process(in, inStride, view->output + 2 * (made - latency), 2, n);
            } else {
                reducer.process(in, inStride, piece.data(), 2, n);
                for (uint64_t i = 0; i < n; ++i)
                    if (made + i >= latency) {
                        view->output[2 * (made + i - latency)] = piece[2 * i];
                        view->output[2 * (made + i - latency) + 1] = piece[2 * i + 1];
                    }
            }
            made += n;
            in += n * inStride;
            frames -= n;
        }
    };
    RunInBlocks(
        *this, view->frames, 0, [&](uint64_t b, uint64_t e) { feed(view->input + 2 * b, 2, e - b); },
        reduction > 0 ? 30 : 0, 100);
    const double silence[2] = {0.0, 0.0};
    while (made < latency + view->frames) feed(silence, 0, std::min<uint64_t>(latency + view->frames - made, 4096));
}

}  // namespace phonarium
