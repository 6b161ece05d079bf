// Clip management of the destination signal: measures the samples beyond full scale and applies
// the user's policy (ask, clamp, or attenuate the whole file).
#include "engine/samples/ClipManagement.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "engine/dsp/primitives/SamplePair.h"
#include "engine/job/AudioFile.h"
#include "engine/job/Text.h"
#include "engine/job/BlockLoop.h"
#include "engine/samples/StreamPrefetch.h"

namespace phonarium {

namespace samples {

void ClipMeasure::Add(const double* x, uint64_t count, double lo, double hi) {
    // Four samples a step in two pairs of lanes, each lane with its own largest, smallest and
    // count (a comparison that holds is -1 in its lane), so no lane waits on another; NaN takes
    // part in no comparison. Extremes and counts do not depend on the order they are taken in.
    using dsp::LanePair;
    using dsp::SamplePair;
    const SamplePair loPair = dsp::SplatPair(lo), hiPair = dsp::SplatPair(hi);
    SamplePair max0 = {0, 0}, max1 = {0, 0}, min0 = {0, 0}, min1 = {0, 0};
    LanePair n0 = {0, 0}, n1 = {0, 0};
    uint64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        PrefetchForRead(x + i);
        const SamplePair a = dsp::LoadPair(x + i), b = dsp::LoadPair(x + i + 2);
        max0 = dsp::MaxPair(a, max0);
        min0 = dsp::MinPair(a, min0);
        max1 = dsp::MaxPair(b, max1);
        min1 = dsp::MinPair(b, min1);
        n0 -= (a > hiPair) + (a < loPair);
        n1 -= (b > hiPair) + (b < loPair);
    }
    double largest = std::max({maxAbs, max0[0], max0[1], max1[0], max1[1], -min0[0], -min0[1], -min1[0], -min1[1]});
    uint64_t n = static_cast<uint64_t>(n0[0] + n0[1] + n1[0] + n1[1]);
    for (; i < count; ++i) {
        const double a = x[i];
        largest = a > largest ? a : largest;
        largest = -a > largest ? -a : largest;
        n += static_cast<uint64_t>(a > hi) + static_cast<uint64_t>(a < lo);
    }
    maxAbs = largest;
    outOfRange += n;
}

void ClampSamples(double* x, uint64_t count, double lo, double hi) {
    for (uint64_t i = 0; i < count; ++i) {
        const double v = x[i];
        x[i] = v > hi ? hi : (v < lo ? lo : v);
    }
}

void AttenuateSamples(double* x, uint64_t count, double gain, double lo, double hi) {
    for (uint64_t i = 0; i < count; ++i) {
        const double v = x[i] * gain;
        x[i] = v > hi ? hi : (v < lo ? lo : v);
    }
}

int ParseClipPolicy(const std::string& text) {
    if (text.empty()) return 0;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return 0;
    return static_cast<int>(value);
}

}  // namespace samples

void AudioFile::ClippingManagement(uint32_t stage) {
    static constexpr const char* kSignature = "-[AudioFile ClippingManagement:]";
    if (stage != 4) {
        InternalError(Format("Unexpected type %u in %s", stage, kSignature));
        return;
    }
    const uint64_t count = uint64_t{dstFrames} * dstChannels_2;
    // A measurement gathered while the samples streamed stands for the measuring pass.
    std::optional<samples::ClipMeasure> gathered;
    gathered.swap(destinationClip);
    const bool held = audioBuf_2.size() >= count;
    if ((!gathered && !held) || dstSampleBits < 2 || dstSampleBits > 32) {
        InternalError("Unexpected buffer size in %s", kSignature);
        return;
    }
    const samples::ClampRange range = samples::ClampRangeOf(dstSampleBits);
    const double lowClamp = range.low, highClamp = range.high;

    Log("<Info> Perform clip management");
    Log(Format("<Info>  highClamp = %.1f, lowClamp = %.1f", highClamp, lowClamp));
    BeginStep("Clipping management...");

    double* x = audioBuf_2.data();
    samples::ClipMeasure measure;
    if (gathered) {
        measure = *gathered;
    } else {
        // The channel levels of the converted file are gathered in the same pass; they stand
        // while clip management leaves the samples as they are.
        const uint32_t channels = dstChannels_2;
        std::optional<metrics::ChannelLevels> levels = metrics::ChannelLevels::For(channels);
        RunInBlocks(
            *this, dstFrames, 0,
            [&](uint64_t begin, uint64_t end) {
                const double* block = x + begin * channels;
                measure.Add(block, (end - begin) * channels, lowClamp, highClamp);
                if (levels) levels->Add(block, end - begin);
            },
            0, 50);
        destinationLevels = levels;
    }
    clipPercent = count == 0 ? 0.0 : static_cast<double>(measure.outOfRange) * 100.0 / static_cast<double>(count);
    clipFactor = measure.maxAbs / highClamp;
    clipdB = 20.0 * std::log10(clipFactor);
    Log(Format("<Info>  Maximum absolute value = %.1f (%f dB)", measure.maxAbs, clipdB));
    updateProgressTableText(50);

    if (measure.outOfRange == 0) {
        updateProgressTableText(100);
        return;
    }
    destinationLevels.reset();  // the samples may change from here
    if (!held && !treatmentStream) {
        // Streamed samples are already written: only a copy that cannot leave the range streams.
        InternalError("Unexpected buffer size in %s", kSignature);
        return;
    }

    Log(Format("<Info>  Clipping threshold is %.3f dB", clipThreshold));
    Log(Format("<WARNING> %.2f%% of audio samples are out of range. Worst case clipping is %.3f dBFS.", clipPercent,
               clipdB));

    samples::ClipAction action;
    action.range = range;
    switch (samples::ParseClipPolicy(host().StoredSetting("ClipManagement"))) {
        case samples::kClipAttenuate:
            Log("<WARNING>  Attenuating entire audio file to prevent any clipping");
            warning |= warning_bit::kAttenuated;
            action.kind = samples::ClipAction::kAttenuate;
            break;
        case samples::kClipClamp:
            Log("<WARNING>  Automatically clamping processed samples which clip");
            if (clipdB > clipThreshold) warning |= warning_bit::kExcessiveClipping;
            action.kind = samples::ClipAction::kClamp;
            break;
        case samples::kClipAsk:
            if (clipdB > clipThreshold) {
                Log("<WARNING>  Showing clip warning dialog");
                clipOption = host().ShowClippingGainWarning(*this);
                if (clipOption == samples::kAnswerClamp) {
                    Log("<WARNING>  <Clamp> Clamping processed samples which clip");
                    warning |= warning_bit::kExcessiveClipping;
                    action.kind = samples::ClipAction::kClamp;
                } else if (clipOption == samples::kAnswerAttenuate) {
                    Log("<WARNING>  <Attenuate> Attenuating entire audio file to prevent any clipping");
                    warning |= warning_bit::kAttenuated;
                    action.kind = samples::ClipAction::kAttenuate;
                }
            } else {
                Log("<WARNING>  Automatically clamping processed samples which clip");
                action.kind = samples::ClipAction::kClamp;
            }
            break;
        default:
            break;
    }

    // Clamping that raised no warning of its own still shows in the row: how many samples and
    // how far over full scale the largest was.
    if (action.kind == samples::ClipAction::kClamp) {
        clampedSamples = measure.outOfRange;
        if (!(warning & warning_bit::kExcessiveClipping)) warning |= warning_bit::kClamped;
        Log(Format("<WARNING>  Clamped %llu samples (max %.2f dB over full scale)",
                   static_cast<unsigned long long>(clampedSamples), clipdB));
    }

    // Dividing by clipFactor, as one multiplication per sample: the largest magnitude becomes
    // highClamp.
    if (action.kind == samples::ClipAction::kAttenuate) action.gain = highClamp / measure.maxAbs;
    if (!held) {
        // A streamed treatment makes its samples again as it writes them and applies this there.
        deferredClipAction = action;
    } else if (action.kind != samples::ClipAction::kNone) {
        RunInBlocks(
            *this, count, 0, [&](uint64_t begin, uint64_t end) { action.Apply(x + begin, end - begin); }, 50, 100);
    }
    updateProgressTableText(100);
}

}  // namespace phonarium
