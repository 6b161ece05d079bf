// The rate plan of a job: halving 176.4 and 192 kHz material before the enhancements, restoring
// it after them, and the Hi-Res doubling of 44.1 and 48 kHz sources.
#include "engine/dsp/rate/FullBandFilter.h"
#include "engine/dsp/rate/HalfRateFilters.h"
#include "engine/dsp/rate/TwoTimesResampling.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Text.h"

namespace phonarium {

void AudioFile::QuadDownSample() {
    static constexpr const char* kSignature = "-[AudioFile QuadDownSample]";
    if (upsampleType != kUpsampleHalveRestore && upsampleType != kUpsampleHalveKeep) return;
    if (srcFrameRate != 176400 && srcFrameRate != 192000) {
        InternalError("Unexpected frame rate in %s", kSignature);
        return;
    }
    if (srcChannels == 0 || audioIn.size() < uint64_t{srcChannels} * srcFrames) {
        InternalError("Unexpected buffer size in %s", kSignature);
        return;
    }
    Log("<Info>  High sample rate processing (1/2)");
    BeginStep("High sample rate processing...");

    // Filtered and decimated in place: audioIn keeps its first srcFrames / 2 frames.
    const uint64_t outFrames = srcFrames / 2;
    try {
        rate::InPlaceDecimator decimator(rate::kDecimatorTaps, audioIn.data(), srcFrames, srcChannels);
        RunInBlocks(*this, outFrames, 0, [&](uint64_t b, uint64_t e) { decimator.process(b, e); });
        decimator.finish();
    } catch (const std::bad_alloc&) {
        MemoryError();
        return;
    }
    audioIn.resize(outFrames * srcChannels);

    srcFrames = static_cast<uint32_t>(outFrames);
    dstFrames >>= 1;
    srcFrameRate *= 0.5;
    dstFrameRate *= 0.5;
}

void AudioFile::DualUpSample() {
    static constexpr const char* kSignature = "-[AudioFile DualUpSample]";
    if (srcChannels != 2) {
        InternalError("The number of channels must be 2 in %s", kSignature);
        return;
    }
    const uint64_t srcCount = uint64_t{srcChannels} * srcFrames;
    if (audioIn.size() < srcCount) {
        InternalError("Unexpected buffer size in %s", kSignature);
        return;
    }
    if (upsampleType == kUpsampleDouble) {
        if (srcFrames == dstFrames && srcFrames != 0) {  // an empty source has nothing to double
            InternalError("Source and destination frames match in %s", kSignature);
            return;
        }
        if (uint64_t{dstFrames} != 2 * uint64_t{srcFrames} || audioBuf_0.size() < 2 * srcCount) {
            InternalError("Unexpected buffer size in %s", kSignature);
            return;
        }
        Log(Format("<Info>  Hi-Res upconversion to %.1f Hz", dstFrameRate));
        const bool fullBand = hiResFilterType == 2;
        if (fullBand) Log("<Info>  Hi-Res filter: Full band");
        BeginStep("Hi-Res upconversion...");
        setFrameRateTableText(Format("%.0f > %.0f", srcFrameRate, dstFrameRate));
        RefreshView();
        // Time-aligned with the source: the filter's delay is taken out and its tail at the end
        // is produced, so the doubled signal keeps every source sample in place.
        const std::span<const double> taps = rate::HiResInterpolatorTaps(fullBand);
        RunInBlocks(*this, srcFrames, 0, [&](uint64_t b, uint64_t e) {
            rate::InterpolateByTwoAligned(taps, audioIn.data(), srcFrames, audioBuf_0.data(), srcChannels, b, e);
        });
        return;
    }
    if (srcFrames != dstFrames) {
        InternalError("Source and destination frames do not match in %s", kSignature);
        return;
    }
    if (audioBuf_0.empty()) {
        // Nothing to change: the decoded samples become the enhancement input without a copy.
        audioIn.resize(srcCount);
        audioBuf_0.swap(audioIn);
        Free(audioIn);
        return;
    }
    if (audioBuf_0.size() < srcCount) {
        InternalError("Unexpected buffer size in %s", kSignature);
        return;
    }
    std::copy(audioIn.begin(), audioIn.begin() + static_cast<std::ptrdiff_t>(srcCount), audioBuf_0.begin());
}

void AudioFile::QuadUpSample() {
    static constexpr const char* kSignature = "-[AudioFile QuadUpSample]";
    if (upsampleType != kUpsampleHalveRestore) return;
    if (dstFrameRate != 88200 && dstFrameRate != 96000) {
        InternalError("Unexpected frame rate in %s", kSignature);
        return;
    }
    const uint64_t halfFrames = dstFrames;
    const uint64_t fullFrames = 2 * halfFrames;
    if (fullFrames > UINT32_MAX || 2 * uint64_t{srcFrames} > UINT32_MAX || dstChannels_2 == 0 ||
        audioBuf_2.size() < fullFrames * dstChannels_2) {
        InternalError("Unexpected buffer size in %s", kSignature);
        return;
    }
    srcFrames *= 2;
    dstFrames = static_cast<uint32_t>(fullFrames);
    srcFrameRate *= 2;
    dstFrameRate *= 2;
    Log("<Info>  Hi-Res processing (2/2)");
    BeginStep("Hi-Res processing...");

    // Interpolated in place, from the last frame down, into the room left after the half-rate
    // result.
    double* samples = audioBuf_2.data();
    RunInBlocksReverse(*this, halfFrames, 0, [&](uint64_t b, uint64_t e) {
        rate::InterpolateByTwo(rate::kQuadInterpolatorTaps, samples, samples, dstChannels_2, b, e);
    });
}

}  // namespace phonarium
