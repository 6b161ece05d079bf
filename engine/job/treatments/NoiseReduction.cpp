// Cassette noise reduction (its own row and the last step of the Cinema rows, where it treats
// the surround pair) and the Zoz 22 decoder.
#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/dsp/dynamics/NoiseReduction.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"
#include "engine/job/treatments/TreatmentSupport.h"

namespace phonarium {

// Runs the reducer as two sweeps over the frames. The first only measures the peak and reports
// progress 0 to 20. The second processes and reports 20 to 100. Input offsets use 2 channels a
// frame, while output offsets use the slot's output channel count.
void AudioFile::CassetteNoiseReduction(int slot) {
    static const char* kSignature = "-[AudioFile CassetteNoiseReduction:]";
    const FilterType type = SlotFilter(slot);
    if (type != filter::kCassetteNR && type != filter::kCinema51 && type != filter::kCinema40) {
        InternalError("Filter type is unknown in %s", kSignature);
        return;
    }
    // Cinema rows open six output channels, because the up-mix has already written them; the
    // cassette row opens a stereo destination.
    const auto view = treatments::OpenSlot(*this, slot, type == filter::kCassetteNR ? 2 : 6, kSignature);
    if (!view) return;
    const std::optional<ForwardPass> pass = CassetteNoiseReductionPass(slot);
    if (!pass) return;
    const uint32_t channels = view->outputChannels;
    RunInBlocks(
        *this, view->frames, 0,
        [&](uint64_t b, uint64_t e) { pass->measure(view->input + 2 * b, view->output + channels * b, e - b); }, 0, 20);
    // The threshold depends on the peak over every frame, so processing must wait until the whole
    // measuring sweep ends. A failed prepare returns before any output is written.
    if (!pass->prepareMeasured()) return;
    RunInBlocks(
        *this, view->frames, 0,
        [&](uint64_t b, uint64_t e) { pass->process(view->input + 2 * b, view->output + channels * b, e - b); }, 20,
        100);
}

// Builds the pass for CassetteNoiseReduction. Its closures share one heap State through the
// shared_ptr, so the peak and reducer outlive this call and every closure sees the same ones.
std::optional<AudioFile::ForwardPass> AudioFile::CassetteNoiseReductionPass(int slot) {
    static const char* kSignature = "-[AudioFile CassetteNoiseReduction:]";
    const FilterType type = SlotFilter(slot);
    if (type != filter::kCassetteNR && type != filter::kCinema51 && type != filter::kCinema40) {
        InternalError("Filter type is unknown in %s", kSignature);
        return std::nullopt;
    }
    treatments::BeginTreatment(*this, FilterName(type));
    // The Cinema rows have already up-mixed into six channels; only the surround pair (channels
    // 4 and 5) is treated, in place, and every other channel keeps what the up-mix wrote.
    const bool cinema = type != filter::kCassetteNR;
    // Frames are interleaved six channels wide in the Cinema destination and two wide in the
    // cassette source.
    const std::size_t stride = cinema ? 6 : 2;
    // The limiting threshold is a share of the peak of everything the reducer reads.
    struct State {
        // The peak only grows through std::max from zero, so all-silent input gives a threshold of
        // zero.
        double peak = 0;
        dsp::CassetteNoiseReducer reducer;
    };
    auto state = std::make_shared<State>();
    ForwardPass pass;
    pass.measure = [state, cinema, stride](const double* in, const double* out, uint64_t frames) {
        // In Cinema mode the surround pair is read from the destination (out + 4), where the
        // up-mix put it. For frame f these are out[6f+4] and out[6f+5].
        state->peak = std::max(state->peak, dsp::PeakMagnitude(cinema ? out + 4 : in, stride, 2, frames));
    };
    pass.prepareMeasured = [this, state] {
        const double threshold = dsp::kCassetteThresholdShare * state->peak;
        Log(Format("<Info>  Limiting threshold = %f", threshold));
        return treatments::Prepared(*this, state->reducer.prepare(dstFrameRate, threshold), kSignature);
    };
    // Clears the reducer's state so a later process sweep starts from the beginning.
    pass.reset = [state] { state->reducer.reset(); };
    pass.process = [state, cinema, stride](const double* in, double* out, uint64_t frames) {
        // In Cinema mode the source and target are the same out + 4, so the surround pair is
        // overwritten in place.
        state->reducer.process(cinema ? out + 4 : in, stride, cinema ? out + 4 : out, stride, frames);
    };
    return pass;
}

void AudioFile::Cat22NoiseReduction(int slot) {
    static const char* kSignature = "-[AudioFile Cat22NoiseReduction:]";
    if (SlotFilter(slot) != filter::kZoz22) {
        InternalError("Filter type is unknown in %s", kSignature);
        return;
    }
    const auto view = treatments::OpenSlot(*this, slot, 2, kSignature);
    if (!view) return;
    // Runs in a single forward pass with no measuring sweep, because the threshold comes from the
    // tape tone rather than from the signal.
    if (const std::optional<ForwardPass> pass = Cat22NoiseReductionPass(slot))
        treatments::RunForwardPass(*this, *view, *pass);
}

std::optional<AudioFile::ForwardPass> AudioFile::Cat22NoiseReductionPass(int slot) {
    static const char* kSignature = "-[AudioFile Cat22NoiseReduction:]";
    const FilterType type = SlotFilter(slot);
    if (type != filter::kZoz22) {
        InternalError("Filter type is unknown in %s", kSignature);
        return std::nullopt;
    }
    treatments::BeginTreatment(*this, FilterName(type));

    // The limiters hold each band 22 dB below the tape's reference tone.
    const double fullScale = std::ldexp(1.0, static_cast<int>(dstSampleBits) - 1);
    const double threshold = dsp::Zoz22Threshold(dolbyTone, fullScale);
    Log(Format("<Info>  Dolby tone (dBFS) = %f", dolbyTone));
    // The logged dBFS value is the tone minus the fixed offset, while the decoder receives what
    // Zoz22Threshold computes from the tone and full scale.
    Log(Format("<Info>  Limiting threshold (dBFS)  = %f", dolbyTone - dsp::kZoz22ToneToThresholdDb));

    auto decoder = std::make_shared<dsp::Zoz22Decoder>();
    // Any prepare failure is reported as an unknown destination frame rate.
    if (!decoder->prepare(dstFrameRate, threshold)) {
        InternalError(Format("Destination frame rate %f is unknown in %@", dstFrameRate, std::string(kSignature)));
        return std::nullopt;
    }
    // Each call decodes interleaved stereo with stride 2 on both sides, through the decoder shared
    // by the pass.
    return treatments::KernelPass(decoder, [](dsp::Zoz22Decoder& k, const double* in, double* out, uint64_t frames) {
        k.process(in, 2, out, 2, frames);
    });
}

}  // namespace phonarium
